// The seeding tool: its input formats, and the real tavorin-bench executable writing a vault that a
// separate process (this one) opens with the same stored key, read-write and read-only.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "util/ImageCodec.h"
#include "vault/VaultDbTestSupport.h"
#include "vaultdb/Seeding.h"

extern char** environ;

namespace tavorin::bench {
namespace {

using tavorin::testing::VaultSandbox;
using platform::KeychainVaultKeyProvider;
using vault::VaultDatabase;
namespace fs = std::filesystem;

TEST(SeedTool, TimestampsInIso8601FormsAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", 0.0},
        {"2024-02-29T12:00:00Z", 1709208000.0},
        {"2024-02-29 12:00:00", 1709208000.0},
        {"2024-02-29T14:30:00+02:30", 1709208000.0},
        {"2024-02-29T07:00:00-0500", 1709208000.0},
        {"2024-02-29T12:00:00.250Z", 1709208000.25},
        {"2024-02-29T12:00Z", 1709208000.0},
        {"2024-02-29", 1709164800.0},
        {"1969-12-31T23:59:59Z", -1.0},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-02-29T12:00:00 trailing", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
        {"2024-02-29T12:00:00.Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseISO8601(c.text);
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            EXPECT_DOUBLE_EQ(*parsed, *c.seconds);
        }
    }
}

TEST(SeedTool, JsonLinesAreReadWholeOrRefusedWithTheLineOfTheProblem) {
    VaultSandbox sandbox;
    const fs::path file = sandbox.root() / "frames.jsonl";
    const Image picture = tavorin::testing::testPicture(40, 30);
    const Bytes png = encodePNG(picture);
    std::ofstream(sandbox.root() / "shot.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::ofstream(file)
        << R"({"capturedAt":"2025-01-02T03:04:05Z","appBundleID":"firefox","appName":"Firefox","windowTitle":"News","browserURL":"https://example.org/","ocrText":"headline","image":"shot.png"})"
        << "\n\n"
        << R"json({"capturedAt":1700000000.5,"appBundleID":"code","appName":"Code","windowTitle":"main.cpp","browserURL":null,"ocrText":"int main()"})json"
        << "\n";
    const auto frames = readJsonLinesFrames(file);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].capturedAt, 1735787045.0);
    EXPECT_EQ(frames[0].browserURL, "https://example.org/");
    // The picture is checked now and read again when the frame is stored.
    EXPECT_FALSE(frames[0].image);
    ASSERT_EQ(frames[0].imageFile, sandbox.root() / "shot.png");
    SeedFrame first = frames[0];
    first.loadImageFile();
    ASSERT_TRUE(first.image);
    EXPECT_TRUE(first.image->samePixels(picture));
    EXPECT_EQ(frames[1].capturedAt, 1700000000.5);
    EXPECT_FALSE(frames[1].browserURL);
    EXPECT_FALSE(frames[1].image);

    const std::vector<std::pair<std::string, std::string>> bad = {
        {R"({"appBundleID":"a","appName":"A"})", "line 2: \"capturedAt\" is missing"},
        {R"({"capturedAt":"soon","appBundleID":"a","appName":"A"})", "line 2: \"capturedAt\" is neither"},
        {R"({"capturedAt":1,"appBundleID":"a","appName":"A","ocrText":5})", "line 2: \"ocrText\" must be"},
        {R"({"capturedAt":1,"appBundleID":"a","appName":"A","image":"missing.png"})",
         "line 2: cannot read image"},
        {R"(not json)", "line 2: not a JSON object"},
    };
    for (const auto& [line, message] : bad) {
        SCOPED_TRACE(line);
        std::ofstream(file) << R"({"capturedAt":1,"appBundleID":"a","appName":"A"})"
                            << "\n"
                            << line << "\n";
        try {
            readJsonLinesFrames(file);
            ADD_FAILURE() << "accepted";
        } catch (const SeedInputError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(message));
        }
    }
}

TEST(SeedTool, SyntheticFramesSpreadOverAppsWindowsAndDaysInCaptureOrder) {
    SyntheticFrameGenerator generator(3, 1.75e9, 7);
    const auto frames = generator.make(3000);
    ASSERT_EQ(frames.size(), 3000u);
    std::set<std::string> apps, titles, days;
    std::size_t textBytes = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(frames[i].capturedAt, frames[i - 1].capturedAt);
        }
        EXPECT_LE(frames[i].capturedAt, 1.75e9 + 86400);
        apps.insert(frames[i].appID);
        titles.insert(frames[i].windowTitle);
        days.insert(std::to_string(static_cast<long>(frames[i].capturedAt / 86400)));
        textBytes += frames[i].ocrText.size();
        EXPECT_FALSE(frames[i].ocrBoxes.empty());
    }
    EXPECT_GE(apps.size(), 8u);
    EXPECT_GE(titles.size(), 1000u);
    EXPECT_GE(days.size(), 7u);
    EXPECT_GT(textBytes / frames.size(), 800u);  // a screenful of text, not a word
}

// Seeding with pictures makes each frame as it is stored: the frames one at a time are those of the
// whole list, picture for picture, and the stored frames are those frames.
TEST(SeedTool, SyntheticFramesMadeOneAtATimeAreTheSameFrames) {
    const auto all = SyntheticFrameGenerator(5, 1.75e9, 3).make(40, true, 64, 40);
    SyntheticFrameGenerator generator(5, 1.75e9, 3);
    generator.start(40, true, 64, 40);
    std::size_t i = 0;
    while (auto frame = generator.next()) {
        ASSERT_LT(i, all.size());
        EXPECT_EQ(frame->capturedAt, all[i].capturedAt);
        EXPECT_EQ(frame->appID, all[i].appID);
        EXPECT_EQ(frame->windowTitle, all[i].windowTitle);
        EXPECT_EQ(frame->ocrText, all[i].ocrText);
        ASSERT_TRUE(frame->image);
        EXPECT_TRUE(frame->image->samePixels(*all[i].image));
        ++i;
    }
    EXPECT_EQ(i, all.size());
    EXPECT_FALSE(generator.next());

    VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    auto db = VaultDatabase::open(sandbox.databasePath(), std::nullopt,
                                  VaultDatabase::OpenMode::readWriteCreate, keys);
    SyntheticFrameGenerator again(5, 1.75e9, 3);
    again.start(40, true, 64, 40);
    const SeedReport report = seedFrames(*db, [&] { return again.next(); });
    EXPECT_EQ(report.frames, 40);
    const auto stored = db->recentFrames(std::nullopt, std::nullopt, 500);
    ASSERT_EQ(stored.size(), 40u);
    const auto image = db->decodeImage(stored.back());  // the oldest
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(stored.back().capturedAt, all.front().capturedAt);
}

// Seeding stores frames in batches, one transaction each: the vault must be the one frame-by-frame insertion
// makes of the same frames (rows, ids, episodes, documents shared by repeated screens, texts as redacted,
// index and answers), and a seeding told to stop at a document stops at the frame that stored it.
TEST(SeedTool, BatchedSeedingStoresWhatFrameByFrameInsertionStores) {
    VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys(tavorin::testing::fixedKeyBytes(0x33));
    // Several batches of 128 and a part of one; terminals now and then show a secret, which both must redact.
    constexpr std::size_t kBatch = 128;
    const auto frames = SyntheticFrameGenerator(11, 1.75e9, 2).make(700);
    auto openAt = [&](const std::string& name) {
        return VaultDatabase::open(sandbox.root() / name / "vault.sqlite", std::nullopt,
                                   VaultDatabase::OpenMode::readWriteCreate, keys, false,
                                   VaultDatabase::IndexBuild::onFirstUse);
    };
    auto oneByOne = openAt("one-by-one");
    std::vector<std::int64_t> documentOfFrame;
    for (const SeedFrame& frame : frames) documentOfFrame.push_back(oneByOne->insertFrame(frame.toInsert()).documentID);
    auto batched = openAt("batched");
    std::size_t next = 0;
    auto nextFrame = [&]() -> std::optional<SeedFrame> {
        return next < frames.size() ? std::optional(frames[next++]) : std::nullopt;
    };
    const SeedReport report = seedFrames(*batched, nextFrame, nullptr, std::nullopt, kBatch);
    EXPECT_EQ(report.frames, 700);
    ASSERT_LT(std::set<std::int64_t>(documentOfFrame.begin(), documentOfFrame.end()).size(), frames.size())
        << "the frames should repeat a screen now and then";

    // Told to stop at a document: exactly the frames frame-by-frame insertion needed to store it.
    const std::int64_t stopAt = documentOfFrame[400];
    const auto firstWithIt = std::find(documentOfFrame.begin(), documentOfFrame.end(), stopAt) - documentOfFrame.begin();
    auto stopped = openAt("stopped");
    next = 0;
    const SeedReport partial = seedFrames(*stopped, nextFrame, nullptr, stopAt, kBatch);
    EXPECT_EQ(partial.frames, firstWithIt + 1);

    for (const auto& db : {oneByOne, batched, stopped}) db->buildSearchIndex();
    const char* const tables[] = {
        "SELECT id, captured_at, episode_id, document_id, chunk_id, width, height, luma_dhash, masked_secret_count "
        "FROM frames ORDER BY id",
        "SELECT id, started_at, ended_at, app_bundle_id, app_name FROM episodes ORDER BY id",
        "SELECT id, text_sha256, created_at FROM documents ORDER BY id",
    };
    tavorin::testing::RawDatabase a(sandbox.root() / "one-by-one" / "vault.sqlite");
    tavorin::testing::RawDatabase b(sandbox.root() / "batched" / "vault.sqlite");
    for (const char* table : tables) EXPECT_EQ(a.rows(table), b.rows(table)) << table;
    // The index as searches see it (its digest also covers each document's sealing, which differs).
    EXPECT_EQ(oneByOne->searchIndexCounts().fullTextRows, batched->searchIndexCounts().fullTextRows);
    for (const auto table : {VaultDatabase::IndexTable::fullText, VaultDatabase::IndexTable::trigram}) {
        for (const char* expression : {"\"invoice\"", "\"meet\"*", "app_name : \"Terminal\" AND \"git\"", "\"ZÜRICH\""}) {
            EXPECT_EQ(oneByOne->matchIndexedDocuments(table, expression, -1),
                      batched->matchIndexedDocuments(table, expression, -1))
                << expression;
        }
    }
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(frames.size()); id += 97) {
        const auto left = oneByOne->frame(id);
        const auto right = batched->frame(id);
        ASSERT_TRUE(left && right) << id;
        EXPECT_EQ(left->ocrText, right->ocrText) << id;
        EXPECT_EQ(left->windowTitle, right->windowTitle) << id;
        EXPECT_EQ(left->ocrBoxes.size(), right->ocrBoxes.size()) << id;
    }
    for (const char* query : {"invoice", "kubectl", "meeting notes", "Zürich", "git status"}) {
        auto ids = [&](VaultDatabase& db) {
            std::vector<std::int64_t> out;
            for (const auto& f : db.search(query, std::nullopt, std::nullopt, 50)) out.push_back(f.id);
            return out;
        };
        const auto expected = ids(*oneByOne);
        EXPECT_FALSE(expected.empty()) << query;
        EXPECT_EQ(ids(*batched), expected) << query;
    }
    const std::string stoppedTable = std::string(tables[0]).insert(std::string(tables[0]).find(" ORDER"),
                                                                   " WHERE id <= " + std::to_string(firstWithIt + 1));
    tavorin::testing::RawDatabase c(sandbox.root() / "stopped" / "vault.sqlite");
    EXPECT_EQ(c.rows(tables[0]), a.rows(stoppedTable));
}

int runTool(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string tool = TAVORIN_BENCH_TOOL;
    argv.push_back(tool.data());
    std::vector<std::string> copies = arguments;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(SeedTool, TheToolSeedsTheDefaultVaultWithTheApplicationsKeyForOtherProcessesToRead) {
    VaultSandbox sandbox;  // HOME, XDG locations and the key files live in the sandbox
    const fs::path file = sandbox.root() / "frames.jsonl";
    std::ofstream(file)
        << R"({"capturedAt":"2025-01-02T03:04:05Z","appBundleID":"firefox","appName":"Firefox","windowTitle":"Pelican facts","browserURL":"https://example.org/p","ocrText":"pelicans glide"})"
        << "\n";
    ASSERT_EQ(runTool({"seed", "--frames", "300", "--from", file.string(), "--days", "3"}), 0);

    KeychainVaultKeyProvider keys(KeychainVaultKeyProvider::defaultService,
                                  KeychainVaultKeyProvider::defaultAccount);
    ASSERT_TRUE(keys.loadExistingMasterKey().has_value());
    for (auto mode : {VaultDatabase::OpenMode::readWriteCreate, VaultDatabase::OpenMode::readOnly}) {
        auto db = VaultDatabase::open(VaultDatabase::defaultDatabasePath(), std::nullopt, mode, keys);
        EXPECT_EQ(db->recentFrames(std::nullopt, std::nullopt, 500).size(), 301u);
        const auto firefox = db->recentFrames(1735787045.0 - 1, "firefox", 500);
        ASSERT_FALSE(firefox.empty());
        EXPECT_EQ(firefox.back().windowTitle, "Pelican facts");
        EXPECT_EQ(db->matchIndexedDocuments(VaultDatabase::IndexTable::fullText, "pelicans").size(), 1u);
    }

    // Into another directory, with pictures.
    const fs::path dir = sandbox.root() / "elsewhere";
    ASSERT_EQ(runTool({"seed", "--frames", "3", "--images", "--dir", dir.string()}), 0);
    auto db =
        VaultDatabase::open(dir / "vault.sqlite", std::nullopt, VaultDatabase::OpenMode::readOnly, keys);
    const auto frames = db->recentFrames();
    ASSERT_EQ(frames.size(), 3u);
    const auto image = db->decodeImage(frames[0]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1280);

    // Wrong usage and unreadable input are refused without touching any vault.
    EXPECT_EQ(runTool({"seed"}), 2);
    EXPECT_EQ(runTool({"seed", "--frames", "ten"}), 2);
    EXPECT_EQ(runTool({"seed", "--from", (sandbox.root() / "none.jsonl").string(), "--dir",
                       (sandbox.root() / "untouched").string()}),
              1);
    EXPECT_FALSE(fs::exists(sandbox.root() / "untouched"));
}

}  // namespace
}  // namespace tavorin::bench
