// The shelf's state object over records read from a real vault, and the desktop's fetch of the newest
// frames (in the background, back on the GUI thread, empty on an error).

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

#include <cstdlib>

#include "ShelfFixtures.h"
#include "shelf/DesktopShelfPlatform.h"
#include "shelf/NotchShelfViewModel.h"
#include "shell/QtTestSupport.h"

namespace tavorin::shelf {
namespace {

TEST(ShelfViewModel, StartsAsAClosedStripAndNotifiesOnlyRealChanges) {
    testing::qtApplication();
    NotchShelfViewModel model;
    EXPECT_FALSE(model.isExpanded());
    EXPECT_FALSE(model.hasPhysicalNotch());
    EXPECT_EQ(model.notchClosedWidth(), 185);
    EXPECT_EQ(model.notchHeight(), 32);
    EXPECT_EQ(model.recordCount(), 0);

    QSignalSpy expanded(&model, &NotchShelfViewModel::isExpandedChanged);
    QSignalSpy notch(&model, &NotchShelfViewModel::hasPhysicalNotchChanged);
    QSignalSpy width(&model, &NotchShelfViewModel::notchClosedWidthChanged);
    QSignalSpy height(&model, &NotchShelfViewModel::notchHeightChanged);
    QSignalSpy records(&model, &NotchShelfViewModel::recentRecordsChanged);
    model.setExpanded(false, NotchShelfViewModel::Animation::none);
    model.setHasPhysicalNotch(false);
    model.setNotchClosedWidth(185);
    model.setNotchHeight(32);
    model.setRecentRecords({});
    EXPECT_EQ(expanded.count() + notch.count() + width.count() + height.count() + records.count(), 0);

    testing::ShelfVault vault;
    vault.add(1'700'000'000, "Editor", "a.txt", "one");
    vault.add(1'700'000'060, "Mail", "", "two");
    model.setRecentRecords(vault.database->recentFrames(std::nullopt, std::nullopt, 24, false));
    EXPECT_EQ(records.count(), 1);
    // The same list read again (equal record by record) is no change.
    model.setRecentRecords(vault.database->recentFrames(std::nullopt, std::nullopt, 24, false));
    EXPECT_EQ(records.count(), 1);
    model.setExpanded(true, NotchShelfViewModel::Animation::open);
    model.setExpanded(true, NotchShelfViewModel::Animation::open);
    EXPECT_EQ(expanded.count(), 1);
    model.setNotchClosedWidth(220);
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
    NotchShelfViewModel model;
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
