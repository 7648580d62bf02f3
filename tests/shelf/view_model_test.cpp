// The shelf's state object over records read from a real vault, and the desktop's fetch of the newest
// frames (in the background, back on the GUI thread, empty on an error).

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QThread>

#include <cstdlib>
#include <map>

#include "ShelfFixtures.h"
#include "shelf/DesktopShelfPlatform.h"
#include "shelf/TopShelfViewModel.h"
#include "shell/QtTestSupport.h"

namespace tavorin::shelf {
namespace {

TEST(ShelfViewModel, StartsAsAClosedStripAndNotifiesOnlyRealChanges) {
    testing::qtApplication();
    TopShelfViewModel model;
    EXPECT_FALSE(model.isExpanded());
    EXPECT_FALSE(model.hasCameraHousing());
    EXPECT_EQ(model.shelfClosedWidth(), 185);
    EXPECT_EQ(model.shelfHeight(), 32);
    EXPECT_EQ(model.recordCount(), 0);

    QSignalSpy expanded(&model, &TopShelfViewModel::isExpandedChanged);
    QSignalSpy topShelf(&model, &TopShelfViewModel::hasCameraHousingChanged);
    QSignalSpy width(&model, &TopShelfViewModel::shelfClosedWidthChanged);
    QSignalSpy height(&model, &TopShelfViewModel::shelfHeightChanged);
    QSignalSpy records(&model, &TopShelfViewModel::recentRecordsChanged);
    model.setExpanded(false, TopShelfViewModel::Animation::none);
    model.setHasCameraHousing(false);
    model.setShelfClosedWidth(185);
    model.setShelfHeight(32);
    model.setRecentRecords({});
    EXPECT_EQ(expanded.count() + topShelf.count() + width.count() + height.count() + records.count(), 0);

    testing::ShelfVault vault;
    vault.add(1'700'000'000, "Editor", "a.txt", "one");
    vault.add(1'700'000'060, "Mail", "", "two");
    model.setRecentRecords(vault.database->recentFrames(std::nullopt, std::nullopt, 24, false));
    EXPECT_EQ(records.count(), 1);
    // The same list read again (equal record by record) is no change.
    model.setRecentRecords(vault.database->recentFrames(std::nullopt, std::nullopt, 24, false));
    EXPECT_EQ(records.count(), 1);
    model.setExpanded(true, TopShelfViewModel::Animation::open);
    model.setExpanded(true, TopShelfViewModel::Animation::open);
    EXPECT_EQ(expanded.count(), 1);
    model.setShelfClosedWidth(220);
    EXPECT_EQ(width.count(), 1);
}

TEST(ShelfViewModel, CardRowsShowTheTitleOrTheAppNameAndTheLocalClockTime) {
    testing::qtApplication();
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    testing::ShelfVault vault;
    // 2023-11-14 22:13:20 UTC is 23:13 in Berlin; 05:03:20 UTC the next morning is 06:03.
    vault.add(1'700'000'000, "Editor", "notes.txt", "one");
    vault.add(1'700'024'600, "Mail", "", "two");
    TopShelfViewModel model;
    model.setRecentRecords(vault.database->recentFrames(std::nullopt, std::nullopt, 24, false));
    QAbstractListModel* rows = model.records();
    ASSERT_EQ(rows->rowCount(), 2);
    const auto role = [&](int row, const char* name) {
        return rows->data(rows->index(row), rows->roleNames().key(name)).toString().toStdString();
    };
    EXPECT_EQ(role(0, "title"), "Mail");  // newest first; an empty title shows the application's name
    EXPECT_EQ(role(0, "secondLine"), "Mail, 06:03");
    EXPECT_EQ(role(1, "title"), "notes.txt");
    EXPECT_EQ(role(1, "secondLine"), "Editor, 23:13");
    EXPECT_EQ(shelfClockTime(1'700'000'000), "23:13");
    ::unsetenv("TZ");
    ::tzset();
}

// A list of frames by id, each titled after its id unless `titles` says otherwise.
std::vector<vault::FrameRecord> framesWithIDs(const std::vector<std::int64_t>& ids,
                                              const std::map<std::int64_t, std::string>& titles = {}) {
    std::vector<vault::FrameRecord> frames;
    for (std::int64_t id : ids) {
        vault::FrameRecord frame;
        frame.id = id;
        frame.capturedAt = 1'700'000'000 + double(id);
        frame.appName = "Editor";
        frame.windowTitle = titles.count(id) ? titles.at(id) : "frame " + std::to_string(id);
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<std::int64_t> rowIDs(const QAbstractListModel& rows) {
    std::vector<std::int64_t> ids;
    for (int row = 0; row < rows.rowCount(); ++row)
        ids.push_back(rows.data(rows.index(row), rows.roleNames().key("frameID")).toLongLong());
    return ids;
}

// A new list reaches the card row row by row: frames present before and after keep their rows (a
// delegate and its loaded picture stay), the rest is removed or inserted, and the model never resets.
// Qt's model tester checks every signal against the rows it announces.
TEST(ShelfViewModel, ANewListChangesOnlyTheRowsThatDiffer) {
    testing::qtApplication();
    struct Case {
        const char* what;
        std::vector<std::int64_t> before;
        std::vector<std::int64_t> after;
        int inserted;  // rows announced as inserted
        int removed;   // rows announced as removed
        std::vector<std::int64_t> moved = {};  // frames in both lists whose row goes and comes back elsewhere
    };
    const Case cases[] = {
        {"a new frame arrives, the oldest falls off", {5, 4, 3, 2}, {6, 5, 4, 3}, 1, 1},
        {"two new frames at once", {5, 4, 3}, {7, 6, 5, 4, 3}, 2, 0},
        {"frames deleted in the middle", {6, 5, 4, 3, 2}, {6, 3, 2}, 0, 2},
        {"from nothing", {}, {3, 2, 1}, 3, 0},
        {"to nothing", {3, 2, 1}, {}, 0, 3},
        {"nothing in common", {3, 2}, {9, 8, 7}, 3, 2},
        {"a frame moves to the front", {4, 3, 2, 1}, {2, 4, 3, 1}, 1, 1, {2}},
        {"inserted and removed at both ends and between", {8, 6, 4, 2}, {9, 6, 5, 4, 1}, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TopShelfViewModel model;
        model.setRecentRecords(framesWithIDs(c.before));
        QAbstractListModel& rows = *model.records();
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
        std::vector<std::pair<std::int64_t, QPersistentModelIndex>> held;
        for (int row = 0; row < rows.rowCount(); ++row) held.emplace_back(c.before[std::size_t(row)], rows.index(row));
        QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
        int inserted = 0;
        int removed = 0;
        QObject::connect(&rows, &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
        QObject::connect(&rows, &QAbstractItemModel::rowsRemoved,
                         [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });

        model.setRecentRecords(framesWithIDs(c.after));

        EXPECT_EQ(rowIDs(rows), c.after);
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(inserted, c.inserted);
        EXPECT_EQ(removed, c.removed);
        // A row that stayed is still the same row (Qt moved its persistent index with it).
        for (const auto& [id, index] : held) {
            const bool gone = std::find(c.after.begin(), c.after.end(), id) == c.after.end();
            if (gone || std::find(c.moved.begin(), c.moved.end(), id) != c.moved.end()) {
                EXPECT_FALSE(index.isValid()) << id;
                continue;
            }
            ASSERT_TRUE(index.isValid()) << id;
            EXPECT_EQ(rowIDs(rows)[std::size_t(index.row())], id);
        }
        EXPECT_EQ(model.recentRecords(), framesWithIDs(c.after));
    }
}

TEST(ShelfViewModel, AFrameWhoseRecordChangedIsAnnouncedInItsRowAlone) {
    testing::qtApplication();
    TopShelfViewModel model;
    model.setRecentRecords(framesWithIDs({3, 2, 1}));
    QAbstractListModel& rows = *model.records();
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);

    model.setRecentRecords(framesWithIDs({3, 2, 1}, {{2, "renamed.txt"}}));

    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
    EXPECT_EQ(inserted.count() + removed.count(), 0);
    EXPECT_EQ(rows.data(rows.index(1), rows.roleNames().key("title")).toString(), "renamed.txt");
}

TEST(DesktopShelfPlatform, FetchesTheTwentyFourNewestInTheBackgroundAndNothingFromABrokenVault) {
    testing::qtApplication();
    testing::ShelfVault vault;
    for (int i = 0; i < 26; ++i) vault.add(1'700'000'000 + i, "Editor", std::to_string(i), "t");
    auto platform = makeDesktopShelfPlatform(nullptr);

    std::optional<std::vector<vault::FrameRecord>> result;
    QThread* deliveredOn = nullptr;
    platform->fetchRecentFrames(vault.database, [&](std::vector<vault::FrameRecord> records) {
        deliveredOn = QThread::currentThread();
        result = std::move(records);
    });
    ASSERT_TRUE(testing::processEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
    ASSERT_EQ(result->size(), 24u);
    EXPECT_EQ(result->front().windowTitle, "25");
    EXPECT_TRUE(result->front().ocrBoxes.empty());

    vault.database->close();
    result.reset();
    platform->fetchRecentFrames(vault.database, [&](std::vector<vault::FrameRecord> records) { result = std::move(records); });
    ASSERT_TRUE(testing::processEventsUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->empty());
}

}  // namespace
}  // namespace tavorin::shelf
