// Storage eviction on real vaults with real chunk files: the cap rules of the actor, the oldest files
// going first down to the target, frames that stay searchable without their picture, and the failures
// that must leave nothing unreachable or dangling.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "util/Files.h"
#include "vault/VaultDbTestSupport.h"
#include "vault/chunks/StorageEvictionActor.h"

namespace tavorin::vault {
namespace {

using tavorin::testing::fileBytes;
using tavorin::testing::fixedKeyBytes;
using tavorin::testing::openVault;
using tavorin::testing::RawDatabase;
using tavorin::testing::testPicture;
using tavorin::testing::textFrame;
using tavorin::testing::VaultSandbox;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

TEST(StorageEvictionActorCap, GigabytesAreClampedAndBytesHaveAFloor) {
    struct Case {
        int gigabytes;
        std::int64_t bytes;
    };
    for (const Case& c : {Case{5, 10'000'000'000}, Case{10, 10'000'000'000}, Case{25, 25'000'000'000},
                          Case{50, 50'000'000'000}, Case{80, 50'000'000'000}, Case{-1, 10'000'000'000}}) {
        EXPECT_EQ(StorageEvictionActor::withCapGigabytes(c.gigabytes)->capBytes().get(), c.bytes)
            << c.gigabytes;
        auto actor = StorageEvictionActor::withCapGigabytes(25);
        actor->setCapGigabytes(c.gigabytes);
        EXPECT_EQ(actor->capBytes().get(), c.bytes) << c.gigabytes;
    }
    EXPECT_EQ(StorageEvictionActor::withCapBytes(1000)->capBytes().get(), 1'048'576);
    EXPECT_EQ(StorageEvictionActor::withCapBytes(5'000'000'000)->capBytes().get(), 5'000'000'000);

    auto actor = StorageEvictionActor::withCapBytes(2'000'000);
    actor->setCapBytes(3'000'000);
    actor->modifyCapBytes([](std::int64_t& cap) { cap *= 2; });
    EXPECT_EQ(actor->capBytes().get(), 6'000'000);

    EXPECT_EQ(StorageEvictionActor::thresholdBytes(25'000'000'000), 23'750'000'000);
    EXPECT_EQ(StorageEvictionActor::targetBytes(25'000'000'000), 20'000'000'000);
    EXPECT_EQ(StorageEvictionActor::thresholdBytes(1'048'576), 996'147);  // 996,147.2 truncated
    EXPECT_EQ(StorageEvictionActor::targetBytes(1'048'577), 838'861);
}

class StorageEviction : public ::testing::Test {
  protected:
    VaultSandbox sandbox;
    InMemoryVaultKeyProvider keys{fixedKeyBytes(9)};
    std::shared_ptr<VaultDatabase> db = openVault(sandbox.databasePath(), keys);
    std::vector<FrameRecord> frames;

    // Two frames with pictures in each of `windows` 300-second windows, oldest first, each with a word of
    // its own to search for.
    void fill(int windows, int firstWindow = 10) {
        for (int w = 0; w < windows; ++w) {
            for (int k = 0; k < 2; ++k) {
                const Image picture = testPicture(96 + 16 * w, 64, k);
                auto frame =
                    textFrame((firstWindow + w) * 300.0 + k * 10, "Editor", "window " + std::to_string(w),
                              "word" + std::to_string(w) + "x" + std::to_string(k));
                frame.image = &picture;
                frames.push_back(db->insertFrame(frame));
            }
        }
    }
    fs::path chunkPath(const FrameRecord& f) const { return sandbox.chunksDirectory() / *f.chunkFileName; }
    std::int64_t sizeOf(const FrameRecord& f) const { return *files::fileSize(chunkPath(f)); }
    std::int64_t total() const { return db->chunkStore().totalDiskBytes(); }
    std::int64_t chunkRows() {
        return RawDatabase(sandbox.databasePath()).scalarInt("SELECT COUNT(*) FROM chunks;");
    }

    // Every frame row that still has a chunk location points at a file that exists and whose header holds
    // the row's salt, so the picture can be read.
    void expectNoDanglingRows() {
        for (const FrameRecord& f : db->recentFrames(std::nullopt, std::nullopt, 500)) {
            if (!f.hasImage()) continue;
            const fs::path path = sandbox.chunksDirectory() / *f.chunkFileName;
            ASSERT_TRUE(fs::exists(path)) << *f.chunkFileName;
            const Bytes header = fileBytes(path);
            ASSERT_GE(header.size(), 32u);
            EXPECT_EQ(Bytes(header.begin() + 16, header.begin() + 32), *f.chunkSalt) << *f.chunkFileName;
            EXPECT_TRUE(db->decodeImage(f)) << f.id;
        }
    }
};

TEST_F(StorageEviction, TheOldestFilesGoUntilTheTargetAndTheirFramesStaySearchable) {
    fill(6);
    ASSERT_EQ(chunkRows(), 6);
    const std::int64_t before = total();
    const std::int64_t oldestTwo = sizeOf(frames[0]) + sizeOf(frames[2]);

    // At the threshold nothing happens.
    EXPECT_EQ(db->evictOldestChunksIfExceeding(before, 0), 0);
    EXPECT_EQ(total(), before);

    // One byte over: the two oldest files take the total exactly down to the target.
    EXPECT_EQ(db->evictOldestChunksIfExceeding(before - 1, before - oldestTwo), 2);
    EXPECT_EQ(total(), before - oldestTwo);
    EXPECT_EQ(chunkRows(), 4);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FrameRecord& stored = frames[i];
        const auto now = db->frame(stored.id);
        ASSERT_TRUE(now);
        const bool evicted = i < 4;
        EXPECT_EQ(fs::exists(chunkPath(stored)), !evicted) << i;
        EXPECT_EQ(now->hasImage(), !evicted) << i;
        EXPECT_FALSE(now->chunkFileName.has_value() && evicted);
        EXPECT_EQ(now->width, stored.width);  // the size of the picture it had stays
        EXPECT_EQ(now->height, stored.height);
        EXPECT_EQ(now->ocrText, stored.ocrText);
        EXPECT_EQ(db->decodeImage(*now).has_value(), !evicted) << i;
        // Still found by its words, and handed back without a chunk location.
        const auto found = db->search(stored.ocrText);
        ASSERT_EQ(found.size(), 1u) << stored.ocrText;
        EXPECT_EQ(found[0].id, stored.id);
        EXPECT_EQ(found[0].hasImage(), !evicted);
    }
    // The evicted frames keep their line boxes, episode and document rows.
    EXPECT_EQ(RawDatabase(sandbox.databasePath()).scalarInt("SELECT COUNT(*) FROM frames;"), 12);
    expectNoDanglingRows();
}

TEST_F(StorageEviction, TheActorEvictsFromNinetyFivePercentDownToEighty) {
    fill(8);
    std::vector<std::int64_t> sizes;
    for (std::size_t i = 0; i < frames.size(); i += 2) sizes.push_back(sizeOf(frames[i]));
    const std::int64_t before = total();

    // A cap the files fit under by more than 5 %: nothing.
    auto actor = StorageEvictionActor::withCapBytes(static_cast<std::int64_t>(before / 0.94));
    EXPECT_EQ(actor->evictIfNeeded(db).get(), 0);

    // A cap of exactly the total: over 95 %, so files go oldest first until at most 80 % remain.
    actor->setCapBytes(before);
    const std::int64_t target = StorageEvictionActor::targetBytes(before);
    int expected = 0;
    std::int64_t left = before;
    while (left > target) left -= sizes[static_cast<std::size_t>(expected++)];
    ASSERT_GT(expected, 0);
    EXPECT_EQ(actor->evictIfNeeded(db).get(), expected);
    EXPECT_EQ(total(), left);
    EXPECT_LE(total(), target);
    EXPECT_EQ(actor->evictIfNeeded(db).get(), 0);  // now under the threshold
    expectNoDanglingRows();

    // The database's error reaches whoever waits for the answer.
    actor->setCapBytes(1000);  // the setter takes any value; only the initialiser has a floor
    db->close();
    auto failed = actor->evictIfNeeded(db);
    EXPECT_THROW(failed.get(), VaultDatabaseError);
}

TEST_F(StorageEviction, AReadOnlyVaultRemovesNothing) {
    fill(3);
    const std::int64_t before = total();
    db.reset();
    auto readOnly = openVault(sandbox.databasePath(), keys, VaultDatabase::OpenMode::readOnly);
    EXPECT_EQ(readOnly->evictOldestChunksIfExceeding(0, 0), 0);
    EXPECT_EQ(readOnly->chunkStore().totalDiskBytes(), before);
    EXPECT_EQ(RawDatabase(sandbox.databasePath()).scalarInt("SELECT COUNT(*) FROM chunks;"), 3);
}

TEST_F(StorageEviction, AClosedVaultRefuses) {
    fill(1);
    db->close();
    try {
        db->evictOldestChunksIfExceeding(0, 0);
        FAIL() << "no error";
    } catch (const VaultDatabaseError& e) {
        EXPECT_EQ(e.kind(), VaultDatabaseError::Kind::closedDatabase);
    }
    EXPECT_GT(db->chunkStore().totalDiskBytes(), 0);
}

// Makes unlinking `path` fail: the immutable flag as root, a read-only directory otherwise. Returns false
// when this system allows neither.
bool makeUndeletable(const fs::path& path, bool on) {
    if (::geteuid() == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    return ::chmod(path.parent_path().c_str(), on ? 0500 : 0700) == 0;
}

TEST_F(StorageEviction, AFileThatCannotBeRemovedIsNeitherCountedNorDetached) {
    fill(4);
    const fs::path oldest = chunkPath(frames[0]);
    if (!makeUndeletable(oldest, true)) GTEST_SKIP() << "this file system cannot make a file undeletable";
    const std::int64_t before = total();
    const int removed = db->evictOldestChunksIfExceeding(before - 1, before - sizeOf(frames[0]));
    makeUndeletable(oldest, false);

    // Whatever could not go stays with its row and its frames; whatever went is counted and detached.
    int gone = 0;
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        const bool exists = fs::exists(chunkPath(frames[i]));
        if (!exists) ++gone;
        EXPECT_EQ(db->frame(frames[i].id)->hasImage(), exists) << i;
    }
    EXPECT_TRUE(fs::exists(oldest));
    EXPECT_EQ(removed, gone);
    EXPECT_EQ(chunkRows(), 4 - gone);
    // The removal went on past the stuck file (as root, where only that file is stuck) and stopped only
    // once enough was really freed.
    if (::geteuid() == 0) {
        EXPECT_GE(removed, 1);
        EXPECT_LE(total(), before - sizeOf(frames[0]));
    }
    expectNoDanglingRows();
}

TEST_F(StorageEviction, AStrayChunkFileWithoutARowIsReachedOldestFirst) {
    fill(3);
    // A file left behind by an insert that failed after its picture was appended: no row knows it.
    const fs::path stray = sandbox.chunksDirectory() / HEVCChunkStore::chunkFileName(1);
    fs::copy_file(chunkPath(frames[0]), stray);
    // Files that are not chunk files are never touched.
    const fs::path other = sandbox.chunksDirectory() / "notes.txt";
    files::writeFileAtomically(other, bytesOf(std::string(5000, 'x')));
    const std::int64_t before = total();

    EXPECT_EQ(db->evictOldestChunksIfExceeding(before - 1, before - 1), 1);
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(chunkRows(), 3);
    expectNoDanglingRows();

    // Asked to go to zero, everything reachable goes and the foreign file stays.
    EXPECT_EQ(db->evictOldestChunksIfExceeding(0, 0), 3);
    EXPECT_EQ(total(), 5000);
    EXPECT_EQ(chunkRows(), 0);
}

TEST_F(StorageEviction, RowsWhoseFileVanishedAreDetachedWithoutBeingCounted) {
    fill(3);
    fs::remove(chunkPath(frames[2]));  // the middle window's file, removed behind the vault's back
    const std::int64_t before = total();
    EXPECT_EQ(db->evictOldestChunksIfExceeding(before - 1, before - 1), 1);  // the oldest one goes
    EXPECT_FALSE(db->frame(frames[2].id)->hasImage());
    EXPECT_FALSE(db->frame(frames[3].id)->hasImage());
    EXPECT_FALSE(db->frame(frames[0].id)->hasImage());
    EXPECT_TRUE(db->frame(frames[4].id)->hasImage());
    EXPECT_EQ(chunkRows(), 1);
    expectNoDanglingRows();
}

TEST_F(StorageEviction, EqualCreationTimesGoInIdOrder) {
    fill(3);
    {
        RawDatabase raw(sandbox.databasePath(), true);
        raw.execute("UPDATE chunks SET created_at = 0;");
        raw.execute("UPDATE chunks SET created_at = -1 WHERE id = (SELECT MAX(id) FROM chunks);");
    }
    const std::int64_t before = total();
    const std::int64_t newestAndOldest = sizeOf(frames[4]) + sizeOf(frames[0]);
    EXPECT_EQ(db->evictOldestChunksIfExceeding(before - 1, before - newestAndOldest), 2);
    EXPECT_FALSE(fs::exists(chunkPath(frames[4])));  // created_at -1
    EXPECT_FALSE(fs::exists(chunkPath(frames[0])));  // created_at 0, lowest id
    EXPECT_TRUE(fs::exists(chunkPath(frames[2])));
}

TEST_F(StorageEviction, EvictingTheActiveFileThenStoringInItsWindowStartsItAfresh) {
    fill(2);
    const FrameRecord active = frames.back();
    EXPECT_EQ(db->evictOldestChunksIfExceeding(0, 0), 2);

    const Image picture = testPicture(128, 64, 3);
    auto frame = textFrame(active.capturedAt + 5, "Editor", "again", "again");
    frame.image = &picture;
    const FrameRecord again = db->insertFrame(frame);
    EXPECT_EQ(again.chunkFileName, active.chunkFileName);
    EXPECT_NE(again.chunkSalt, active.chunkSalt);
    EXPECT_EQ(again.byteOffset, 32);
    EXPECT_TRUE(db->decodeImage(*db->frame(again.id)));
    EXPECT_EQ(chunkRows(), 1);
    EXPECT_FALSE(db->frame(active.id)->hasImage());
}

TEST_F(StorageEviction, EvictionAlongsideInsertionsNeverDeadlocksOrLeavesDanglingRows) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 60; ++i) {
            const Image picture = testPicture(64, 32, i);
            auto frame = textFrame(3000.0 + i * 40, "Editor", "w", "frame" + std::to_string(i));
            frame.image = &picture;
            db->insertFrame(frame);
        }
        done = true;
    });
    int evictions = 0;
    while (!done) evictions += db->evictOldestChunksIfExceeding(0, 2000);
    writer.join();
    // One more run tidies up what a removal racing an insert may have left.
    db->evictOldestChunksIfExceeding(0, std::numeric_limits<std::int64_t>::max() / 2);
    EXPECT_GT(evictions, 0);
    expectNoDanglingRows();
    EXPECT_EQ(db->recentFrames(std::nullopt, std::nullopt, 500).size(), 60u);
    EXPECT_EQ(db->search("frame59").size(), 1u);
}

}  // namespace
}  // namespace tavorin::vault
