// The import of a legacy "memory.sqlite" with its "Thumbnails" beside a real vault: every row becomes a
// sealed frame in capture order, the legacy files go only once everything was carried over, an import
// that stopped part-way resumes without storing anything twice, and thumbnails are read only from inside
// their directory.

#include <sqlite3.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "util/Files.h"
#include "util/ImageCodec.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::vault {
namespace {

using tavorin::testing::fixedKeyBytes;
using tavorin::testing::openVault;
using tavorin::testing::RawDatabase;
using tavorin::testing::testPicture;
using tavorin::testing::VaultSandbox;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

struct LegacyRow {
    std::optional<double> capturedAt;
    std::optional<std::string> appID;
    std::optional<std::string> appName;
    std::optional<std::string> windowTitle;
    std::optional<std::string> ocrText;
    std::optional<std::string> thumbPath;
    std::optional<std::int64_t> hash;
};

LegacyRow row(double t, const std::string& text, std::optional<std::string> thumb = std::nullopt) {
    return LegacyRow{t,
                     "com.example.legacy",
                     "Legacy",
                     "title " + text,
                     text,
                     std::move(thumb),
                     static_cast<std::int64_t>(t)};
}

// A legacy database as the older version of the application wrote it (plain SQLite, rollback journal).
void writeLegacyDatabase(const fs::path& path, const std::vector<LegacyRow>& rows, bool withCaptures = true) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    auto exec = [&](const char* sql) {
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    };
    if (!withCaptures) {
        exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT);");
        sqlite3_close_v2(db);
        return;
    }
    exec(
        "CREATE TABLE captures(id INTEGER PRIMARY KEY, captured_at REAL, app_bundle_id TEXT, app_name TEXT, "
        "window_title TEXT, ocr_text TEXT, thumbnail_path TEXT, perceptual_hash INTEGER, extra TEXT);");
    exec("BEGIN;");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db,
                           "INSERT INTO captures(captured_at, app_bundle_id, app_name, window_title, "
                           "ocr_text, thumbnail_path, perceptual_hash, extra) VALUES (?,?,?,?,?,?,?, 'x');",
                           -1, &st, nullptr),
        SQLITE_OK);
    for (const LegacyRow& r : rows) {
        if (r.capturedAt) {
            sqlite3_bind_double(st, 1, *r.capturedAt);
        } else {
            sqlite3_bind_null(st, 1);
        }
        int i = 2;
        for (const auto* text : {&r.appID, &r.appName, &r.windowTitle, &r.ocrText, &r.thumbPath}) {
            if (*text) {
                sqlite3_bind_text(st, i, (*text)->data(), static_cast<int>((*text)->size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(st, i);
            }
            ++i;
        }
        if (r.hash) {
            sqlite3_bind_int64(st, 7, *r.hash);
        } else {
            sqlite3_bind_null(st, 7);
        }
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec("COMMIT;");
    sqlite3_close_v2(db);
}

class LegacyImport : public ::testing::Test {
  protected:
    VaultSandbox sandbox;
    InMemoryVaultKeyProvider keys{fixedKeyBytes(11)};
    std::shared_ptr<VaultDatabase> db = open();

    std::shared_ptr<VaultDatabase> open() {
        auto vault = openVault(sandbox.databasePath(), keys);
        // The open's own background import has looked for legacy files (there were none) before the test
        // puts any there.
        VaultDatabase::waitForBackgroundTasks();
        return vault;
    }
    fs::path legacyPath() const { return sandbox.vaultDirectory() / "memory.sqlite"; }
    fs::path thumbnails() const { return sandbox.vaultDirectory() / "Thumbnails"; }
    void writePicture(const fs::path& path, int variant = 0) {
        fs::create_directories(path.parent_path());
        files::writeFileAtomically(path, encodePNG(testPicture(80, 48, variant)));
    }
    std::int64_t frameCount() {
        return RawDatabase(sandbox.databasePath()).scalarInt("SELECT COUNT(*) FROM frames;");
    }
    std::vector<FrameRecord> allFrames() {
        auto frames = db->recentFrames(std::nullopt, std::nullopt, 500);
        std::reverse(frames.begin(), frames.end());
        return frames;
    }
};

TEST_F(LegacyImport, WithoutALegacyDatabaseNothingIsTouched) {
    writePicture(thumbnails() / "a.png");
    db->migrateLegacyMemorySQLiteIfPresent();
    EXPECT_EQ(frameCount(), 0);
    EXPECT_TRUE(fs::exists(thumbnails() / "a.png"));
}

TEST_F(LegacyImport, EveryRowBecomesAFrameInCaptureOrderAndTheLegacyFilesGo) {
    std::vector<LegacyRow> rows;
    for (int i = 0; i < 1200; ++i) rows.push_back(row(1'600'000'000.0 + i * 7, "row" + std::to_string(i)));
    rows[3].thumbPath = "three.png";
    rows[4].thumbPath = (thumbnails() / "four.jpg").string();
    rows[5].thumbPath = "Thumbnails/five.heic";
    rows[6].thumbPath = "missing.png";
    rows[7] = LegacyRow{1'600'000'000.0 + 7 * 7,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt};
    rows[8].windowTitle = "export KEY=AKIAIOSFODNN7EXAMPLE";
    rows[9].hash = -2;                                        // the legacy hash is kept bit for bit
    std::shuffle(rows.begin(), rows.end(), std::mt19937(7));  // the table's own order does not matter
    writeLegacyDatabase(legacyPath(), rows);
    writePicture(thumbnails() / "three.png", 3);
    fs::create_directories(thumbnails());
    files::writeFileAtomically(thumbnails() / "four.jpg", encodeJPEG(testPicture(96, 64, 4), 0.9));
    const Bytes still = HEVCChunkStore::encodeImageIOFallback(testPicture(64, 64, 5));  // kind byte + file
    files::writeFileAtomically(thumbnails() / "five.heic", ByteView(still).subspan(1));
    for (const char* suffix : {"-wal", "-shm"})
        files::writeFileAtomically(fs::path(legacyPath().string() + suffix), Bytes{});

    db->migrateLegacyMemorySQLiteIfPresent();

    EXPECT_EQ(frameCount(), 1200);
    // Frame ids follow the capture times.
    RawDatabase raw(sandbox.databasePath());
    EXPECT_EQ(raw.scalarInt("SELECT COUNT(*) FROM frames a JOIN frames b ON b.id > a.id "
                            "WHERE b.captured_at < a.captured_at;"),
              0);
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(fs::exists(fs::path(legacyPath().string() + suffix))) << suffix;
    EXPECT_FALSE(fs::exists(thumbnails()));

    auto at = [&](int i) {
        const std::int64_t id = raw.scalarInt(
            "SELECT id FROM frames WHERE captured_at = " + std::to_string(1'600'000'000 + i * 7) + ";");
        return *db->frame(id);
    };
    for (int i : {3, 4, 5}) {
        const FrameRecord f = at(i);
        EXPECT_TRUE(f.hasImage()) << i;
        EXPECT_GT(f.width, 0);
        EXPECT_TRUE(db->decodeImage(f)) << i;
    }
    EXPECT_EQ(at(3).width, 80);
    EXPECT_FALSE(at(6).hasImage());
    EXPECT_EQ(at(6).width, 0);
    const FrameRecord empty = at(7);
    EXPECT_EQ(empty.appName, "");
    EXPECT_EQ(empty.appID, "");
    EXPECT_EQ(empty.windowTitle, "");
    EXPECT_EQ(empty.ocrText, "");
    EXPECT_EQ(empty.lumaDHash, 0u);
    EXPECT_EQ(at(8).windowTitle, "export KEY=[REDACTED]");
    EXPECT_EQ(at(9).lumaDHash, 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(at(100).ocrText, "row100");
    EXPECT_FALSE(at(100).browserURL);
    // Imported frames are searchable like captured ones.
    EXPECT_EQ(db->search("row1199").size(), 1u);

    // Later opens find nothing to import.
    db->migrateLegacyMemorySQLiteIfPresent();
    EXPECT_EQ(frameCount(), 1200);
}

TEST_F(LegacyImport, ALegacyDatabaseWithoutCapturesStaysAndAddsNothing) {
    writeLegacyDatabase(legacyPath(), {}, false);
    writePicture(thumbnails() / "a.png");
    db->migrateLegacyMemorySQLiteIfPresent();
    EXPECT_EQ(frameCount(), 0);
    EXPECT_TRUE(fs::exists(legacyPath()));
    EXPECT_TRUE(fs::exists(thumbnails() / "a.png"));

    // Not a database at all: also left alone.
    files::writeFileAtomically(legacyPath(), bytesOf(std::string("not a database, just text")));
    db->migrateLegacyMemorySQLiteIfPresent();
    EXPECT_EQ(frameCount(), 0);
    EXPECT_TRUE(fs::exists(legacyPath()));
}

TEST_F(LegacyImport, AnEmptyCapturesTableIsACompleteImport) {
    writeLegacyDatabase(legacyPath(), {});
    db->migrateLegacyMemorySQLiteIfPresent();
    EXPECT_FALSE(fs::exists(legacyPath()));
}

TEST_F(LegacyImport, ARowThatFailsIsRetriedAtEveryOpenWithoutStoringTheOthersAgain) {
    // Rows with a picture in one 300-second window cannot be stored while a directory stands where that
    // window's chunk file must go; every other row can.
    const double window = 1'700'000'100.0;
    const fs::path blocker =
        sandbox.chunksDirectory() / HEVCChunkStore::chunkFileName(HEVCChunkStore::bucketIndex(window));
    fs::create_directories(blocker);
    std::vector<LegacyRow> rows;
    for (int i = 0; i < 20; ++i) rows.push_back(row(1'700'000'000.0 + i, "plain" + std::to_string(i)));
    rows.push_back(row(window, "pictured", "p.png"));
    rows.push_back(row(window + 1, "pictured too", "p.png"));
    // The same row twice: two frames, never more.
    rows.push_back(row(1'700'000'050.0, "twin"));
    rows.push_back(row(1'700'000'050.0, "twin"));
    writeLegacyDatabase(legacyPath(), rows);
    writePicture(thumbnails() / "p.png");

    for (int open = 0; open < 3; ++open) {
        db->migrateLegacyMemorySQLiteIfPresent();
        EXPECT_EQ(frameCount(), 22) << open;
        EXPECT_TRUE(fs::exists(legacyPath()));
        EXPECT_TRUE(fs::exists(thumbnails()));
    }
    EXPECT_EQ(db->search("twin").size(), 1u);  // one document...
    EXPECT_EQ(RawDatabase(sandbox.databasePath())
                  .scalarInt("SELECT COUNT(*) FROM frames f JOIN episodes e ON "
                             "e.id = f.episode_id WHERE f.captured_at = 1700000050;"),
              2);  // ...shown by two frames

    fs::remove(blocker);
    db.reset();
    db = openVault(sandbox.databasePath(), keys);  // a new launch: the open imports in the background
    VaultDatabase::waitForBackgroundTasks();
    EXPECT_EQ(frameCount(), 24);
    EXPECT_FALSE(fs::exists(legacyPath()));
    EXPECT_FALSE(fs::exists(thumbnails()));
    const auto pictured = db->search("pictured");
    ASSERT_EQ(pictured.size(), 2u);
    for (const auto& f : pictured) EXPECT_TRUE(db->decodeImage(f));
}

TEST_F(LegacyImport, AnImportCutOffPartWayResumesWithoutDuplicates) {
    std::vector<LegacyRow> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(row(1'650'000'000.0 + i * 3, "text" + std::to_string(i % 50)));
    // The first launch got through the oldest 120 rows before the process ended.
    writeLegacyDatabase(legacyPath(), std::vector<LegacyRow>(rows.begin(), rows.begin() + 120));
    db->migrateLegacyMemorySQLiteIfPresent();
    ASSERT_EQ(frameCount(), 120);
    fs::remove(legacyPath());
    writeLegacyDatabase(legacyPath(), rows);

    db->migrateLegacyMemorySQLiteIfPresent();
    EXPECT_EQ(frameCount(), 300);
    EXPECT_EQ(RawDatabase(sandbox.databasePath())
                  .scalarInt("SELECT COUNT(*) FROM (SELECT captured_at FROM frames GROUP BY captured_at "
                             "HAVING COUNT(*) > 1);"),
              0);
    EXPECT_FALSE(fs::exists(legacyPath()));
}

TEST_F(LegacyImport, ThumbnailsAreReadOnlyFromInsideTheirDirectory) {
    const fs::path outside = sandbox.vaultDirectory() / "outside.png";
    writePicture(outside);
    writePicture(thumbnails() / "inside.png");
    writePicture(thumbnails() / "sub" / "nested.png");
    fs::create_symlink(outside, thumbnails() / "link-out.png");
    fs::create_symlink("../outside.png", thumbnails() / "relative-link-out.png");
    fs::create_symlink("inside.png", thumbnails() / "link-in.png");
    fs::create_directory_symlink(sandbox.vaultDirectory(), thumbnails() / "dir-link-out");
    fs::create_directories(thumbnails() / "a-directory");
    ASSERT_EQ(::mkfifo((thumbnails() / "fifo").c_str(), 0600), 0);

    struct Case {
        std::string path;
        bool image;
    };
    const std::vector<Case> cases = {
        {"inside.png", true},
        {"Thumbnails/inside.png", true},
        {(thumbnails() / "inside.png").string(), true},
        {"sub/nested.png", true},
        {"./sub/../inside.png", true},
        {"link-in.png", true},
        {"../outside.png", false},
        {"sub/../../outside.png", false},
        {"Thumbnails/../outside.png", false},
        {outside.string(), false},
        {(thumbnails() / ".." / "outside.png").string(), false},
        {"link-out.png", false},
        {"relative-link-out.png", false},
        {"dir-link-out/outside.png", false},
        {"/etc/passwd", false},
        {"fifo", false},
        {"a-directory", false},
        {"missing.png", false},
        {"", false},
        {".", false},
        {std::string("inside.png\0../../outside.png", 27), false},
    };
    std::vector<LegacyRow> rows;
    for (std::size_t i = 0; i < cases.size(); ++i)
        rows.push_back(
            row(1'660'000'000.0 + static_cast<double>(i), "case" + std::to_string(i) + "x", cases[i].path));
    writeLegacyDatabase(legacyPath(), rows);

    db->migrateLegacyMemorySQLiteIfPresent();
    ASSERT_EQ(frameCount(), static_cast<std::int64_t>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto found = db->search("case" + std::to_string(i) + "x");
        ASSERT_EQ(found.size(), 1u) << i;
        EXPECT_EQ(found[0].hasImage(), cases[i].image) << cases[i].path;
    }
    EXPECT_TRUE(fs::exists(outside));  // only the legacy files go, never what a path pointed at
}

TEST_F(LegacyImport, AThumbnailsDirectoryThatIsALinkLeadsNowhere) {
    const fs::path elsewhere = sandbox.root() / "elsewhere";
    writePicture(elsewhere / "inside.png");
    fs::create_directory_symlink(elsewhere, thumbnails());
    writeLegacyDatabase(legacyPath(), {row(1'670'000'000.0, "linked", "inside.png")});
    db->migrateLegacyMemorySQLiteIfPresent();
    const auto frames = allFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].hasImage());
    EXPECT_FALSE(fs::exists(thumbnails()));             // the link is removed...
    EXPECT_TRUE(fs::exists(elsewhere / "inside.png"));  // ...not what it pointed at
}

TEST_F(LegacyImport, OnlyAReadWriteOpenImports) {
    writeLegacyDatabase(legacyPath(), {row(1'680'000'000.0, "first"), row(1'680'000'001.0, "second")});
    db.reset();
    auto readOnly = openVault(sandbox.databasePath(), keys, VaultDatabase::OpenMode::readOnly);
    VaultDatabase::waitForBackgroundTasks();
    readOnly->migrateLegacyMemorySQLiteIfPresent();
    EXPECT_EQ(frameCount(), 0);
    EXPECT_TRUE(fs::exists(legacyPath()));
    readOnly.reset();

    db = openVault(sandbox.databasePath(), keys);
    VaultDatabase::waitForBackgroundTasks();
    EXPECT_EQ(frameCount(), 2);
    EXPECT_FALSE(fs::exists(legacyPath()));
}

}  // namespace
}  // namespace tavorin::vault
