// A vault on a disk that is full, for real: a small tmpfs that tests/vault/with-small-tmpfs mounts in a
// private mount namespace. What was stored stays readable, stand-alone too; what cannot be written says
// why in words.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "recall/MCPServer.h"
#include "support/SmallTmpfs.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::vault {
namespace {

using tavorin::testing::fileMode;
using tavorin::testing::fillTheDisk;
using tavorin::testing::fixedKeyBytes;
using tavorin::testing::openVault;
using tavorin::testing::testPicture;
using tavorin::testing::textFrame;
using tavorin::testing::VaultSandbox;
using ::testing::HasSubstr;
using OpenMode = VaultDatabase::OpenMode;
namespace fs = std::filesystem;

TEST(FullDisk, ACleanlyClosedVaultIsReadStandAloneAndWhatCannotBeWrittenSaysWhy) {
    REQUIRE_SMALL_TMPFS();
    ::setenv("TMPDIR", std::getenv("TAVORIN_SMALL_TMPFS"), 1);  // the sandbox lives on the small disk
    VaultSandbox sandbox;
    auto keys = std::make_shared<InMemoryVaultKeyProvider>(fixedKeyBytes(3));
    const Image picture = testPicture(64, 48);
    {
        auto db = openVault(sandbox.databasePath(), *keys);
        for (int i = 0; i < 3; ++i) {
            auto frame = textFrame(1000 + i, "Terminal", "build log", "pelican migration step " + std::to_string(i));
            frame.image = &picture;
            db->insertFrame(frame);
        }
        db->close();
    }
    // Closed cleanly: the last connection folded its log into the database and removed it.
    ASSERT_FALSE(fs::exists(sandbox.databasePath().string() + "-wal"));
    const fs::path ballast = fillTheDisk(sandbox.root());

    // Read-only, as the stand-alone MCP process opens it: every frame, its picture, the search.
    {
        auto db = openVault(sandbox.databasePath(), *keys, OpenMode::readOnly);
        const auto frames = db->recentFrames();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].ocrText, "pelican migration step 2");
        EXPECT_TRUE(db->decodeImage(frames[0]).has_value());
        EXPECT_EQ(db->search("pelican").size(), 3u);
        // What such a read leaves behind is owner-only.
        for (const char* suffix : {"-wal", "-shm"}) {
            const fs::path p = sandbox.databasePath().string() + suffix;
            if (fs::exists(p)) {
                EXPECT_EQ(fileMode(p), 0600u) << suffix;
            }
        }
    }
    recall::MCPServer standalone(sandbox.databasePath(), std::nullopt, keys);
    const auto reply = standalone.handleLine(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_screen_memory","arguments":{"query":"pelican"}}})");
    ASSERT_TRUE(reply);
    const Json payload =
        Json::parse(Json::parse(*reply)["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(payload["count"], 3) << *reply;

    // Writing fails, and says so in words.
    try {
        auto db = openVault(sandbox.databasePath(), *keys);
        auto frame = textFrame(2000, "Terminal", "build log", "one more line");
        frame.image = &picture;
        db->insertFrame(frame);
        ADD_FAILURE() << "stored a frame on a full disk";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr("No space left on device"));
    }

    // Space again: nothing stored was lost, and the vault takes new frames.
    fs::remove(ballast);
    auto db = openVault(sandbox.databasePath(), *keys);
    EXPECT_EQ(db->recentFrames().size(), 3u);
    db->insertFrame(textFrame(3000, "Terminal", "build log", "after the cleanup"));
    EXPECT_EQ(db->recentFrames().size(), 4u);
}

TEST(FullDisk, AChunkFileThatCannotGrowSaysTheDiskIsFull) {
    REQUIRE_SMALL_TMPFS();
    ::setenv("TMPDIR", std::getenv("TAVORIN_SMALL_TMPFS"), 1);
    VaultSandbox sandbox;
    InMemoryVaultKeyProvider keys(fixedKeyBytes(4));
    auto db = openVault(sandbox.databasePath(), keys);
    db->insertFrame(textFrame(1000, "Terminal", "t", "first"));  // the database and its log exist
    const fs::path ballast = fillTheDisk(sandbox.root());
    auto frame = textFrame(1001, "Terminal", "t", "second");
    const Image picture = testPicture(640, 400);
    frame.image = &picture;
    try {
        db->insertFrame(frame);
        ADD_FAILURE() << "stored a picture on a full disk";
    } catch (const HEVCChunkStoreError& e) {
        EXPECT_STREQ(e.what(), "Chunk file I/O failed: No space left on device (errno 28).");
    }
    fs::remove(ballast);
    EXPECT_EQ(db->recentFrames().size(), 1u);
}

// The index keeps the frames stored inline in a batch and commits them a moment later; on a full disk that
// commit fails and the batch is rolled back out of the index. The vault holds those frames all the same:
// a search never answers as if they were not there. While the index cannot take them it says so, and once
// there is space the next search finds them, without waiting for another frame to be stored.
TEST(FullDisk, FramesWhoseIndexCommitFailedAreFoundByTheNextSearch) {
    REQUIRE_SMALL_TMPFS();
    ::setenv("TMPDIR", std::getenv("TAVORIN_SMALL_TMPFS"), 1);
    VaultSandbox sandbox;
    InMemoryVaultKeyProvider keys(fixedKeyBytes(5));
    auto db = openVault(sandbox.databasePath(), keys);
    db->insertFrame(textFrame(1000, "Terminal", "t", "first line"));
    ASSERT_EQ(db->search("first").size(), 1u);  // the index's batch is committed: its file and log exist
    const fs::path ballast = fillTheDisk(sandbox.root());
    // Space given back a page at a time until the vault can store the frame: what is left then is too
    // little for the index's commit of it.
    std::optional<FrameRecord> stored;
    for (int pages = 0; pages < 64 && !stored; ++pages) {
        fs::resize_file(ballast, fs::file_size(ballast) - 4096);
        try {
            stored = db->insertFrame(textFrame(1001, "Terminal", "t", "quokka census"));
        } catch (const VaultDatabaseError&) {
        }
    }
    ASSERT_TRUE(stored.has_value());
    // The search commits the batch first; that fails, and so does taking the frame in again on what is
    // left: the search says why rather than answer without the frame.
    try {
        const auto found = db->search("quokka");
        ADD_FAILURE() << found.size() << " frames given as the whole answer while the index lacked one";
    } catch (const VaultDatabaseError& e) {
        EXPECT_EQ(e.code() & 0xff, SQLITE_FULL) << e.what();
    }
    // The frame never reached the index file (another process's view of it), so the commit did fail.
    {
        auto reader = openVault(sandbox.databasePath(), keys, OpenMode::readOnly);
        EXPECT_EQ(reader->search("quokka").size(), 0u);
    }

    fs::remove(ballast);
    const auto found = db->search("quokka");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, stored->id);
}

}  // namespace
}  // namespace tavorin::vault
