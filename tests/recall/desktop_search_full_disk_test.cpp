// The desktop's search index on a disk that fills up while frames are published, for real: a small tmpfs
// that tests/vault/with-small-tmpfs mounts in a private mount namespace. What it took stays whole and
// answered; what the user takes out meanwhile (the screen's text, a frame, everything) leaves the answers
// at once although the file cannot be written, and leaves the file once it has room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recall/DesktopSearchIndexer.h"
#include "recall/SearchableIndex.h"
#include "support/SmallTmpfs.h"

namespace tavorin::recall {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::string>;
using tavorin::testing::fillTheDisk;

// A terminal frame whose screen holds "zeppelin" and a few hundred other words; its title holds "build".
vault::FrameRecord frameOf(std::int64_t id) {
    vault::FrameRecord frame;
    frame.id = id;
    frame.appID = "org.gnome.Terminal";
    frame.appName = "Terminal";
    frame.windowTitle = "build " + std::to_string(id);
    frame.ocrText = "zeppelin";
    for (int i = 0; i < 300; ++i) frame.ocrText += " lorem" + std::to_string(i);
    return frame;
}

SearchableIndex::Clock::time_point later() {
    return SearchableIndex::Clock::now() + std::chrono::seconds(30);
}

std::size_t finds(const SearchableIndex& index, const std::string& word) {
    return index.search({word}, 100000, later()).identifiers.size();
}

std::string integrityOf(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

class DesktopSearchOnAFullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_SMALL_TMPFS();
        disk = std::getenv("TAVORIN_SMALL_TMPFS");
        directory = disk / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(disk / "ballast", ignored);
        fs::remove_all(directory, ignored);
    }
    std::shared_ptr<SearchableIndex> openIndex() {
        auto index = SearchableIndex::open(directory, key);
        index->waitUntilLoaded();
        return index;
    }

    fs::path disk, directory;
    const vault::SymmetricKey key = vault::SymmetricKey::random();
};

TEST_F(DesktopSearchOnAFullDisk, WhatItTookStaysWholeAndWhatIsTakenOutLeavesTheAnswersAtOnce) {
    auto index = openIndex();
    {
        DesktopSearchIndexer indexer(index);
        for (int id = 1; id <= 20; ++id) indexer.indexFrame(frameOf(id), true, true).get();
        ASSERT_EQ(finds(*index, "zeppelin"), 20u);

        // The disk fills while frames keep coming: they are refused whole, the rest keeps answering.
        const fs::path ballast = fillTheDisk(disk);
        for (int id = 21; id <= 40; ++id) indexer.indexFrame(frameOf(id), true, true).get();
        const std::size_t taken = finds(*index, "build");
        EXPECT_GE(taken, 20u);
        EXPECT_LT(taken, 40u) << "a full disk took every frame";
        EXPECT_EQ(finds(*index, "zeppelin"), taken);

        // The user switches the screen's text off and a frame goes (storage eviction): the file cannot
        // take either, the answers follow at once, descriptions included.
        indexer.removeFullText().get();
        indexer.removeFrame(3).get();
        EXPECT_EQ(finds(*index, "zeppelin"), 0u) << "the screen's text still finds frames";
        EXPECT_EQ(finds(*index, "lorem7"), 0u);
        EXPECT_EQ(finds(*index, "build"), taken - 1);
        EXPECT_TRUE(index->items({"frame-3"}, later()).empty()) << "a removed frame is still described";
        const auto shown = index->items({"frame-2"}, later());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], DesktopSearchIndexer::makeSearchableItem(frameOf(2), false));
        EXPECT_TRUE(index->hasOwedChanges());

        // Room again: the next change the file takes carries what it owed.
        fs::remove(ballast);
        indexer.indexFrame(frameOf(41), true, false).get();
        EXPECT_FALSE(index->hasOwedChanges());
        EXPECT_EQ(finds(*index, "build"), taken);
    }
    index.reset();

    // The file holds what the answers said: nothing half-written, the text and the frame gone.
    EXPECT_EQ(integrityOf(directory / SearchableIndex::fileName), "ok");
    auto reopened = openIndex();
    EXPECT_EQ(reopened->count(), finds(*reopened, "build"));
    EXPECT_EQ(finds(*reopened, "zeppelin"), 0u);
    EXPECT_TRUE(reopened->items({"frame-3"}, later()).empty());
    EXPECT_EQ(reopened->items({"frame-41"}, later()).size(), 1u);
}

TEST_F(DesktopSearchOnAFullDisk, ClearingAnswersNothingAtOnceAndTheFileForgetsOnceItHasRoom) {
    auto index = openIndex();
    {
        DesktopSearchIndexer indexer(index);
        for (int id = 1; id <= 20; ++id) indexer.indexFrame(frameOf(id), true, false).get();
        const fs::path ballast = fillTheDisk(disk);

        indexer.removeAll().get();
        EXPECT_EQ(index->count(), 0u);
        EXPECT_EQ(finds(*index, "tavorin"), 0u);
        EXPECT_TRUE(index->items({"frame-1", "frame-20"}, later()).empty());

        fs::remove(ballast);
        indexer.indexFrame(frameOf(21), true, false).get();
        EXPECT_EQ(finds(*index, "tavorin"), 1u);
        EXPECT_FALSE(index->hasOwedChanges());
    }
    index.reset();
    auto reopened = openIndex();
    EXPECT_EQ(reopened->count(), 1u) << "cleared items came back";
    EXPECT_EQ(reopened->items({"frame-21"}, later()).size(), 1u);
}

}  // namespace
}  // namespace tavorin::recall
