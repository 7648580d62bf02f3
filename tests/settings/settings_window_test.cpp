// The window and its tabs: tab names and tool bar identifiers, what an opening and a tool bar click do,
// the fixed size, hiding on close, and when the state derived from outside is read again.

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "SettingsFixture.h"
#include "settings/SettingsTabs.h"

namespace tavorin::testing {
namespace {

using settings::SettingsTab;

TEST(SettingsTabs, TitlesIdentifiersAndLookupsAreExact) {
    struct Case {
        SettingsTab tab;
        const char* title;
        const char* identifier;
    };
    const Case cases[] = {
        {SettingsTab::general, "General", "com.tavorin.settings.General"},
        {SettingsTab::shortcuts, "Shortcuts", "com.tavorin.settings.Shortcuts"},
        {SettingsTab::privacy, "Privacy", "com.tavorin.settings.Privacy"},
        {SettingsTab::mcp, "AI & MCP", "com.tavorin.settings.AI & MCP"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings::rawValue(c.tab), c.title);
        EXPECT_EQ(settings::toolbarIdentifier(c.tab), c.identifier);
        EXPECT_EQ(settings::settingsTabFromIdentifier(c.identifier), c.tab);
        EXPECT_EQ(settings::settingsTabFromRawValue(c.title), c.tab);
    }
    for (const char* other : {"com.tavorin.settings.general", "General", "", "com.tavorin.settings.AI && MCP",
                              "com.tavorin.settings.AI & MCP "}) {
        EXPECT_EQ(settings::settingsTabFromIdentifier(other), std::nullopt) << other;
    }
    EXPECT_EQ(settings::settingsTabFromRawValue("general"), std::nullopt);
}

class SettingsWindow : public SettingsFixture {};

TEST_F(SettingsWindow, IsBuiltHiddenOnGeneralWithAFixedToolbarOfFourTabs) {
    makeWindow();
    QMainWindow* window = controller->window();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "General — Tavorin Settings");
    EXPECT_EQ(controller->navigation().openCount(), 0);

    QToolBar* bar = controller->toolbar();
    EXPECT_EQ(bar->objectName(), "com.tavorin.settings.toolbar");
    EXPECT_FALSE(bar->isMovable());
    QStringList ids, shown;
    for (QAction* action : bar->actions()) {
        ids << action->objectName();
        // What the tool button paints: Qt's mnemonic marker is escaped, so one "&" shows.
        shown << action->iconText().replace("&&", "&");
        EXPECT_EQ(action->isChecked(), action->objectName() == "com.tavorin.settings.General");
    }
    EXPECT_EQ(ids, QStringList({"com.tavorin.settings.General", "com.tavorin.settings.Shortcuts",
                                "com.tavorin.settings.Privacy", "com.tavorin.settings.AI & MCP"}));
    EXPECT_EQ(shown, QStringList({"General", "Shortcuts", "Privacy", "AI & MCP"}));

    // Not resizable; the content is 540 x 480.
    EXPECT_EQ(view().size(), QSize(540, 480));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    // Nothing of the window or its tool bar is kept in the settings file.
    EXPECT_FALSE(std::filesystem::exists(store->file()) && fileContains(store->file(), "settings.toolbar"));
}

TEST_F(SettingsWindow, EveryOpeningCountsAndATabAlreadyShownIsNotAnnouncedAgain) {
    makeWindow();
    int tabChanges = 0;
    QObject::connect(&controller->navigation(), &settings::SettingsNavigationModel::selectedTabChanged,
                     [&] { ++tabChanges; });
    controller->show(SettingsTab::general);
    controller->show(SettingsTab::general);
    EXPECT_EQ(controller->navigation().openCount(), 2);
    EXPECT_EQ(tabChanges, 0);
    EXPECT_TRUE(controller->window()->isVisible());

    controller->show(SettingsTab::privacy);
    EXPECT_EQ(tabChanges, 1);
    EXPECT_EQ(controller->navigation().openCount(), 3);
    EXPECT_EQ(controller->window()->windowTitle(), "Privacy — Tavorin Settings");
    EXPECT_EQ(view().findChild<QStackedWidget*>()->currentWidget()->objectName(), "privacyTab");
    EXPECT_TRUE(controller->window()->findChild<QAction*>("com.tavorin.settings.Privacy")->isChecked());
}

TEST_F(SettingsWindow, AToolbarClickSwitchesTheTabWithoutCountingAnOpening) {
    makeWindow();
    controller->show(SettingsTab::general);
    QToolButton* mcp = qobject_cast<QToolButton*>(
        controller->toolbar()->widgetForAction(controller->window()->findChild<QAction*>("com.tavorin.settings.AI & MCP")));
    ASSERT_NE(mcp, nullptr);
    QTest::mouseClick(mcp, Qt::LeftButton);
    EXPECT_EQ(controller->navigation().selectedTab(), SettingsTab::mcp);
    EXPECT_EQ(controller->navigation().openCount(), 1);
    EXPECT_EQ(controller->window()->windowTitle(), "AI & MCP — Tavorin Settings");
    EXPECT_EQ(view().findChild<QStackedWidget*>()->currentWidget()->objectName(), "mcpTab");

    // The same tab again, and identifiers that name no tab, change nothing.
    QTest::mouseClick(mcp, Qt::LeftButton);
    controller->handleToolbarTabClick("com.tavorin.settings.general");
    controller->handleToolbarTabClick("Privacy");
    EXPECT_EQ(controller->navigation().selectedTab(), SettingsTab::mcp);
    EXPECT_EQ(controller->window()->windowTitle(), "AI & MCP — Tavorin Settings");
    EXPECT_EQ(controller->navigation().openCount(), 1);
}

TEST_F(SettingsWindow, ClosingHidesAndTheSameStateComesBackOnTheNextOpening) {
    makeWindow();
    controller->show(SettingsTab::privacy);
    settings::SettingsWindowView* before = &view();
    before->setNewDomainPattern("half-typed.example");
    controller->window()->close();
    EXPECT_FALSE(controller->window()->isVisible());
    controller->show(SettingsTab::general);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(&view(), before);
    EXPECT_EQ(view().newDomainPattern(), "half-typed.example");
}

TEST_F(SettingsWindow, OpenTimelineHidesTheWindowBeforeTheTimelineShows) {
    makeWindow();
    controller->show(SettingsTab::shortcuts);
    auto* button = find<QPushButton>("openTimelineButton");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(timelineOpened, 1);
    EXPECT_FALSE(windowVisibleWhenTimelineOpened);
    EXPECT_FALSE(controller->window()->isVisible());
}

class SettingsRefresh : public SettingsFixture {};

TEST_F(SettingsRefresh, AnOpeningRefreshesAtOnceAndAgainAfterThePermissionTestATabClickOnlyOnce) {
    makeWindow();
    int refreshes = 0;
    QObject::connect(&view(), &settings::SettingsWindowView::derivedStateRefreshed, [&] { ++refreshes; });

    controller->show(SettingsTab::general);
    settle();
    // The first opening is also the view's first appearance: two refreshes now, two after the tests.
    EXPECT_EQ(refreshes, 4);
    EXPECT_TRUE(engine->state().isActive());

    refreshes = 0;
    controller->show(SettingsTab::general);
    EXPECT_EQ(refreshes, 1);
    settle();
    EXPECT_EQ(refreshes, 2);

    refreshes = 0;
    controller->handleToolbarTabClick("com.tavorin.settings.Shortcuts");
    settle();
    EXPECT_EQ(refreshes, 1);
}

TEST_F(SettingsRefresh, TheVaultsFiguresAreAskedWithTheCapInDecimalGigabytesAndReadOnlyOnARefresh) {
    makeWindow();
    controller->show(SettingsTab::general);
    settle();
    ASSERT_TRUE(view().statusSnapshot().has_value());
    EXPECT_EQ(view().statusSnapshot()->storageCapBytes, 25'000'000'000LL);
    EXPECT_EQ(view().statusSnapshot()->frameCount, 0);
    auto* history = find<QLabel>("localHistory");
    EXPECT_TRUE(history->text().startsWith("0 frames (")) << history->text().toStdString();

    database->insertFrame(textFrame(1'700'000'000, "Editor", "notes.txt", "hello"));
    EXPECT_TRUE(history->text().startsWith("0 frames ("));
    controller->show(SettingsTab::general);
    EXPECT_TRUE(history->text().startsWith("1 frame (")) << history->text().toStdString();
}

TEST_F(SettingsRefresh, AVaultThatCannotBeReadShowsThePlaceholderAndNothingElseChanges) {
    makeWindow();
    controller->show(SettingsTab::general);
    settle();
    database->close();
    controller->show(SettingsTab::general);
    EXPECT_FALSE(view().statusSnapshot().has_value());
    EXPECT_EQ(find<QLabel>("localHistory")->text(), "Stored on this computer");
    EXPECT_EQ(view().mcpConnectionState().size(), 4u);
}

}  // namespace
}  // namespace tavorin::testing
