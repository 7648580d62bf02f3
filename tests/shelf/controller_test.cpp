// The shelf's controller driven through a fake desktop with a hand-moved clock, over a real vault: the
// switch, the hover wait, the zones that keep it open or close it, clicks, the tray's toggle, the card
// actions, screens that come and go, and the fetch of the newest frames.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ShelfFixtures.h"
#include "shelf/TopShelfController.h"
#include "shell/QtTestSupport.h"
#include "util/SettingsStore.h"

namespace tavorin::shelf {
namespace {

using testing::FakeShelfPlatform;

// A 1280 × 800 screen without a housing: dwell zone (520, 790, 240, 18), expanded (216, 580, 848, 220).
ShelfScreen plainScreen() { return {{0, 0, 1280, 800}}; }
// The housing screen of the geometry's worked example: closed (664, 950, 184, 32), expanded (332, 762, 848, 220).
ShelfScreen housingScreen() { return {{0, 0, 1512, 982}, 32, YUpRect{0, 950, 664, 32}, YUpRect{848, 950, 664, 32}}; }

class RecordingPins final : public shell::PinPresenter {
  public:
    std::vector<std::pair<std::int64_t, std::optional<QPointF>>> pins;
    void pin(const vault::FrameRecord& record, std::optional<QPointF> near) override { pins.emplace_back(record.id, near); }
    int pinnedCount() const override { return static_cast<int>(pins.size()); }
    bool hasGhostPrints() const override { return false; }
    void restoreAllGhostPrints() override {}
    void closeAll() override {}
    void shutdown() override {}
};

class ShelfControllerTest : public ::testing::Test {
  protected:
    ShelfControllerTest() { testing::qtApplication(); }

    TopShelfController& make(std::vector<ShelfScreen> screens = {plainScreen()}) {
        platform->screenList = std::move(screens);
        platform->pointer = QPointF(640, 400);
        controller = std::make_unique<TopShelfController>(
            vault.database, pins, settings, [this](std::optional<std::int64_t> id) { opened.push_back(id); }, platform);
        return *controller;
    }
    bool expanded() const { return controller->viewModel().isExpanded(); }
    bool onScreen() const { return platform->panel && platform->panel->visible; }
    // Rests the pointer in the dwell zone until the shelf opens and its first turn has run.
    void open() {
        platform->moveTo(640, 799);
        platform->advance(kEntryDwellSeconds);
        platform->runPosted();
        ASSERT_TRUE(expanded());
    }

    testing::ShelfVault vault;
    std::shared_ptr<FakeShelfPlatform> platform = std::make_shared<FakeShelfPlatform>();
    std::shared_ptr<RecordingPins> pins = std::make_shared<RecordingPins>();
    std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
    std::vector<std::optional<std::int64_t>> opened;
    std::unique_ptr<TopShelfController> controller;
};

TEST_F(ShelfControllerTest, TheSwitchIsOnByDefaultBuildsOneWindowAndOneWatchAndStoresEveryAssignment) {
    auto& shelf = make();
    EXPECT_TRUE(shelf.isEnabled());
    EXPECT_EQ(platform->panelsMade, 1);
    EXPECT_EQ(platform->pointerWatches, 1);
    EXPECT_FALSE(onScreen());
    EXPECT_TRUE(platform->panel->ignoresMouse);
    EXPECT_FALSE(settings->contains(kTopShelfEnabledKey));

    QSignalSpy changes(&shelf, &TopShelfController::isEnabledChanged);
    shelf.setEnabled(true);  // the same value: stored, installed again, still one of each
    EXPECT_EQ(settings->getBool(kTopShelfEnabledKey), true);
    EXPECT_EQ(platform->panelsMade, 1);
    EXPECT_EQ(platform->pointerWatches, 1);
    EXPECT_EQ(changes.count(), 0);

    shelf.setEnabled(false);
    EXPECT_EQ(settings->getBool(kTopShelfEnabledKey), false);
    EXPECT_FALSE(shelf.hasPanel());
    EXPECT_EQ(platform->pointerWatches, 0);
    EXPECT_EQ(changes.count(), 1);
    platform->moveTo(640, 799);
    platform->advance(1);
    EXPECT_FALSE(expanded());
}

// Whoever flips the switch, a view that shows it hears of the change while it lives, and only then.
TEST_F(ShelfControllerTest, ObserversOfTheSwitchHearEachChangeForAsLongAsTheyLive) {
    auto& shelf = make();
    int heard = 0;
    auto view = std::make_unique<QObject>();
    shelf.observeEnabled(view.get(), [&] { ++heard; });
    shelf.setEnabled(true);  // no change
    EXPECT_EQ(heard, 0);
    shelf.setEnabled(false);
    EXPECT_EQ(heard, 1);
    shelf.setEnabled(true);
    EXPECT_EQ(heard, 2);
    view.reset();
    shelf.setEnabled(false);
    EXPECT_EQ(heard, 2);
}

TEST_F(ShelfControllerTest, SwitchedOffInTheSettingsItBuildsNothingAndIgnoresTheTray) {
    settings->setBool(kTopShelfEnabledKey, false);
    auto& shelf = make();
    EXPECT_FALSE(shelf.isEnabled());
    EXPECT_EQ(platform->panelsMade, 0);
    EXPECT_EQ(platform->pointerWatches, 0);
    shelf.toggleExplicitly();
    platform->runPosted();
    EXPECT_FALSE(expanded());
    EXPECT_EQ(platform->panelsMade, 0);
}

TEST_F(ShelfControllerTest, RestingAtTheTopCentreOpensAfterTheWaitWithTheNewestFrames) {
    for (int i = 0; i < 30; ++i) vault.add(1'700'000'000 + i, "Editor", "file " + std::to_string(i), "text");
    auto& shelf = make();
    platform->moveTo(640, 799);
    EXPECT_TRUE(shelf.isDwelling());
    platform->advance(kEntryDwellSeconds - 0.001);
    EXPECT_FALSE(onScreen());
    platform->advance(0.001);
    // The window is on screen in its closed look for one turn, then the shelf animates open.
    EXPECT_TRUE(onScreen());
    EXPECT_FALSE(platform->panel->ignoresMouse);
    EXPECT_TRUE(platform->panel->shadow);
    EXPECT_EQ(platform->haptics, 1);
    EXPECT_FALSE(expanded());
    platform->runPosted();
    EXPECT_TRUE(expanded());
    EXPECT_EQ(shelf.viewModel().expansionAnimation(), "open");
    EXPECT_EQ(platform->panel->frameValue, (YUpRect{216, 580, 848, 220}));

    ASSERT_EQ(platform->pendingFetches(), 1u);
    platform->completeFetch(0);
    const auto& records = shelf.viewModel().recentRecords();
    ASSERT_EQ(records.size(), 24u);
    EXPECT_EQ(records.front().windowTitle, "file 29");
    EXPECT_EQ(records.back().windowTitle, "file 6");
}

TEST_F(ShelfControllerTest, PassingThroughTheStripNeverOpensIt) {
    auto& shelf = make();
    platform->moveTo(640, 799);
    platform->advance(0.05);
    platform->moveTo(640, 700);
    EXPECT_FALSE(shelf.isDwelling());
    platform->advance(1);
    platform->runPosted();
    EXPECT_FALSE(onScreen());
    EXPECT_FALSE(expanded());
}

TEST_F(ShelfControllerTest, WhenTheWaitEndsThePointerMustStillRestWhereItStoppedWithinTheStripGrownByEightPoints) {
    struct Case {
        const char* what;
        QPointF restedAt;  // the last move handled
        QPointF at;        // where the pointer is when the wait ends (moves not handled yet, as under load)
        bool opens;
        bool dwellsAgain;  // a pointer still on its way inside the strip waits again from there
    };
    const Case cases[] = {
        {"still", {640, 799}, {640, 799}, true, false},
        {"a hand's drift", {640, 799}, {643, 797}, true, false},
        // The strip is x 520…760, y 790…807; grown by eight points it reaches down to 782 and out to 512/768.
        {"drifted just out of the strip", {521, 790}, {519, 787}, true, false},
        {"drifted out of the strip at the right", {759, 791}, {762, 791}, true, false},
        {"overshot towards a tab bar", {640, 799}, {640, 785}, false, false},
        {"moving on along the top", {540, 799}, {700, 799}, false, true},
        {"gone past the end", {755, 799}, {769, 795}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform = std::make_shared<FakeShelfPlatform>();
        auto& shelf = make();
        platform->moveTo(c.restedAt.x(), c.restedAt.y());
        platform->pointer = c.at;
        platform->advance(kEntryDwellSeconds);
        platform->runPosted();
        EXPECT_EQ(expanded(), c.opens);
        EXPECT_EQ(shelf.isDwelling(), c.dwellsAgain);
        if (c.dwellsAgain) {
            // Resting there now opens it after a whole wait.
            platform->advance(kEntryDwellSeconds);
            platform->runPosted();
            EXPECT_TRUE(expanded());
        }
    }
}

TEST_F(ShelfControllerTest, APointerMovingAlongTheStripNeverOpensItUntilItRests) {
    auto& shelf = make();
    // Across the strip in 30 ms steps of 10 points, for 0.6 s: far longer than the wait, never at rest.
    for (int x = 520; x <= 720; x += 10) {
        platform->moveTo(x, 799);
        platform->advance(0.03);
        platform->runPosted();
        ASSERT_FALSE(expanded()) << "opened while passing at " << x;
    }
    EXPECT_TRUE(shelf.isDwelling());
    // Small tremors while resting do not restart the wait.
    platform->moveTo(722, 798);
    platform->advance(kEntryDwellSeconds - 0.03);
    platform->runPosted();
    EXPECT_TRUE(expanded());
}

TEST_F(ShelfControllerTest, OnlyAHousingOpensOnAClick) {
    make({plainScreen()});
    platform->clickAt(640, 799);  // the strip of a screen without a housing
    platform->runPosted();
    EXPECT_FALSE(onScreen());

    platform = std::make_shared<FakeShelfPlatform>();
    auto& shelf = make({housingScreen()});
    EXPECT_TRUE(shelf.viewModel().hasCameraHousing());
    EXPECT_EQ(shelf.viewModel().shelfClosedWidth(), 184);
    EXPECT_EQ(shelf.viewModel().shelfHeight(), 32);
    platform->clickAt(656, 960);  // 8 points left of the housing: outside its click zone
    platform->runPosted();
    EXPECT_FALSE(onScreen());
    platform->clickAt(659, 960);  // within 6 points of it: open at once, with the haptic
    EXPECT_TRUE(onScreen());
    EXPECT_EQ(platform->haptics, 1);
    platform->runPosted();
    EXPECT_TRUE(expanded());
    EXPECT_EQ(platform->panel->frameValue, (YUpRect{332, 762, 848, 220}));
}

TEST_F(ShelfControllerTest, WhileOpenThePointerMayWanderSixteenPointsOutBeyondThatItClosesAfterTheExitWait) {
    auto& shelf = make();
    open();
    platform->moveTo(216 - 15, 600);  // inside the stay zone
    EXPECT_FALSE(shelf.isLeaving());
    platform->moveTo(216 - 17, 600);  // outside it: leaving
    EXPECT_TRUE(shelf.isLeaving());
    platform->advance(0.15);
    platform->moveTo(100, 300);  // moving about outside does not restart the wait
    platform->advance(0.06);
    EXPECT_FALSE(expanded());  // closing: the flag is down, the window still shows the closing animation
    EXPECT_TRUE(onScreen());
    EXPECT_TRUE(shelf.isShrinking());
    platform->advance(kShrinkFrameSeconds);
    EXPECT_FALSE(onScreen());
    EXPECT_TRUE(platform->panel->ignoresMouse);
    EXPECT_FALSE(platform->panel->shadow);
}

TEST_F(ShelfControllerTest, ComingBackBeforeTheExitWaitEndsKeepsItOpen) {
    auto& shelf = make();
    open();
    platform->moveTo(100, 300);
    platform->advance(0.1);
    platform->moveTo(640, 700);  // a move back inside cancels the wait
    EXPECT_FALSE(shelf.isLeaving());
    platform->advance(1);
    EXPECT_TRUE(expanded());

    // The window reports the pointer left; it is back (without a move) when the wait ends: stays open.
    platform->panel->actions.mouseExitedZone();
    EXPECT_TRUE(shelf.isLeaving());
    platform->pointer = QPointF(1070, 570);
    platform->advance(kExitCollapseSeconds);
    EXPECT_TRUE(expanded());
    EXPECT_FALSE(shelf.isLeaving());
}

TEST_F(ShelfControllerTest, AClickJustBelowTheOpenShelfKeepsItAClickBesideItClosesIt) {
    struct Case {
        QPointF at;
        bool staysOpen;
    };
    // Expanded frame x 216..1064, y 580..800: the click keep zone reaches 6 points below and above only.
    for (const Case& c : {Case{{640, 575}, true}, Case{{640, 573}, false}, Case{{215, 700}, false},
                          Case{{1064, 700}, false}, Case{{1063, 700}, true}}) {
        SCOPED_TRACE(std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
        platform = std::make_shared<FakeShelfPlatform>();
        make();
        open();
        platform->clickAt(c.at.x(), c.at.y());
        EXPECT_EQ(expanded(), c.staysOpen);
    }
}

TEST_F(ShelfControllerTest, RestingAtTheTopAgainWhileItClosesReopensItWithoutLeavingTheScreen) {
    auto& shelf = make();
    open();
    platform->clickAt(100, 100);
    ASSERT_FALSE(expanded());
    platform->advance(0.1);
    platform->moveTo(640, 799);
    platform->advance(kEntryDwellSeconds);
    EXPECT_FALSE(shelf.isShrinking());
    platform->runPosted();
    EXPECT_TRUE(expanded());
    platform->advance(1);
    EXPECT_TRUE(onScreen());
    EXPECT_EQ(platform->pendingFetches(), 2u);  // each opening reads the vault anew
}

TEST_F(ShelfControllerTest, TheTrayToggleOpensWithoutHapticAndClosesWithTheSpring) {
    auto& shelf = make();
    shelf.toggleExplicitly();
    platform->runPosted();
    EXPECT_TRUE(expanded());
    EXPECT_EQ(platform->haptics, 0);
    shelf.toggleExplicitly();
    EXPECT_FALSE(expanded());
    EXPECT_EQ(shelf.viewModel().expansionAnimation(), "close");
    EXPECT_TRUE(onScreen());
    platform->advance(kShrinkFrameSeconds);
    EXPECT_FALSE(onScreen());
}

TEST_F(ShelfControllerTest, EveryCardActionClosesTheShelfAtOnceAndHandsOn) {
    const auto withText = vault.add(1'700'000'100, "Editor", "notes.txt", "hello from the frame");
    const auto withoutText = vault.add(1'700'000'000, "Terminal", "build", "");
    enum class Action { select, search, pin, pinNear, copy, copyWithoutText };
    for (Action action : {Action::select, Action::search, Action::pin, Action::pinNear, Action::copy,
                          Action::copyWithoutText}) {
        SCOPED_TRACE(static_cast<int>(action));
        platform = std::make_shared<FakeShelfPlatform>();
        pins->pins.clear();
        opened.clear();
        auto& shelf = make();
        open();
        platform->completeAllFetches();
        ShelfActions& actions = platform->panel->actions;
        switch (action) {
            case Action::select: actions.selectFrame(withText.id); break;
            case Action::search: actions.openSearch(); break;
            case Action::pin: actions.pinFrame(*shelf.viewModel().record(withText.id), std::nullopt); break;
            case Action::pinNear: actions.pinFrame(*shelf.viewModel().record(withText.id), QPointF(300, 500)); break;
            case Action::copy: actions.copyFrameText(*shelf.viewModel().record(withText.id)); break;
            case Action::copyWithoutText: actions.copyFrameText(*shelf.viewModel().record(withoutText.id)); break;
        }
        EXPECT_FALSE(expanded());
        EXPECT_FALSE(onScreen());  // no closing animation: off screen immediately
        EXPECT_FALSE(shelf.isShrinking());
        switch (action) {
            case Action::select: EXPECT_EQ(opened, (std::vector<std::optional<std::int64_t>>{withText.id})); break;
            case Action::search: EXPECT_EQ(opened, (std::vector<std::optional<std::int64_t>>{std::nullopt})); break;
            case Action::pin:
                ASSERT_EQ(pins->pins.size(), 1u);
                EXPECT_EQ(pins->pins[0].first, withText.id);
                EXPECT_FALSE(pins->pins[0].second);
                break;
            case Action::pinNear:
                ASSERT_EQ(pins->pins.size(), 1u);
                EXPECT_EQ(pins->pins[0].second, QPointF(300, 500));
                break;
            case Action::copy: EXPECT_EQ(platform->clipboard, (std::vector<std::string>{"hello from the frame"})); break;
            case Action::copyWithoutText: EXPECT_EQ(platform->clipboard, (std::vector<std::string>{"Terminal: build"})); break;
        }
    }
}

TEST_F(ShelfControllerTest, AShelfSwitchedOnWithoutAScreenComesAliveWhenOneAppears) {
    auto& shelf = make({});
    EXPECT_FALSE(shelf.hasPanel());
    EXPECT_EQ(platform->pointerWatches, 0);
    shelf.toggleExplicitly();
    platform->runPosted();
    EXPECT_FALSE(expanded());

    platform->screenList = {plainScreen()};
    platform->screensChanged();
    EXPECT_TRUE(shelf.hasPanel());
    EXPECT_EQ(platform->pointerWatches, 1);
    open();
}

TEST_F(ShelfControllerTest, AScreenChangeWhileOpenMovesTheWindowToTheNewGeometry) {
    auto& shelf = make();
    open();
    platform->screenList = {{{0, 0, 1920, 1080}}};
    platform->pointer = QPointF(960, 1000);
    platform->screensChanged();
    EXPECT_EQ(platform->panel->frameValue, (YUpRect{536, 860, 848, 220}));
    EXPECT_EQ(shelf.currentMetrics()->expandedFrame, (YUpRect{536, 860, 848, 220}));
}

// On the desktop the shelf's window is built on its first showing, not when the shelf is switched on. What
// happened before that (a screen change, the switch flipped, a hover that came to nothing) must still give
// a first window at the current geometry that takes the pointer, and closing must keep that one window.
TEST_F(ShelfControllerTest, AWindowBuiltOnTheFirstShowingOpensAtTheCurrentGeometryAndIsKeptUntilSwitchedOff) {
    platform->buildWindowsOnFirstShow = true;
    auto& shelf = make();
    EXPECT_TRUE(shelf.hasPanel());
    EXPECT_EQ(platform->pointerWatches, 1);
    shelf.setEnabled(false);
    shelf.setEnabled(true);
    platform->moveTo(640, 799);  // passing through the strip
    platform->moveTo(640, 400);
    platform->advance(1);
    // The display changed to one with a housing while the shelf was closed.
    platform->screenList = {housingScreen()};
    platform->pointer = QPointF(756, 500);
    platform->screensChanged();
    EXPECT_EQ(platform->windowsBuilt, 0);
    ASSERT_EQ(platform->panel, nullptr);

    shelf.toggleExplicitly();
    platform->runPosted();
    EXPECT_TRUE(expanded());
    ASSERT_EQ(platform->windowsBuilt, 1);
    ASSERT_NE(platform->panel, nullptr);
    EXPECT_EQ(platform->panel->frameValue, (YUpRect{332, 762, 848, 220}));
    EXPECT_TRUE(platform->panel->visible);
    EXPECT_FALSE(platform->panel->ignoresMouse);
    EXPECT_TRUE(platform->panel->shadow);

    // Closed with the spring and opened again by hovering: the same window.
    shelf.toggleExplicitly();
    platform->advance(kShrinkFrameSeconds);
    EXPECT_FALSE(platform->panel->visible);
    EXPECT_TRUE(platform->panel->ignoresMouse);
    EXPECT_FALSE(platform->panel->shadow);
    platform->moveTo(756, 981);
    platform->advance(kEntryDwellSeconds);
    platform->runPosted();
    EXPECT_TRUE(expanded());
    EXPECT_TRUE(platform->panel->visible);
    EXPECT_EQ(platform->windowsBuilt, 1);

    // Switched off and on: the window is gone, and the next one waits for the next showing.
    shelf.setEnabled(false);
    shelf.setEnabled(true);
    EXPECT_EQ(platform->panel, nullptr);
    EXPECT_EQ(platform->windowsBuilt, 1);
    shelf.toggleExplicitly();
    platform->runPosted();
    EXPECT_EQ(platform->windowsBuilt, 2);
    EXPECT_TRUE(platform->panel->visible);
}

TEST_F(ShelfControllerTest, OfTwoOverlappingFetchesTheLastToFinishWinsAndAFailureEmptiesTheList) {
    vault.add(1'700'000'000, "Editor", "one", "a");
    auto& shelf = make();
    open();
    shelf.toggleExplicitly();
    shelf.toggleExplicitly();
    platform->runPosted();
    ASSERT_EQ(platform->pendingFetches(), 2u);
    platform->completeFetch(1);
    EXPECT_EQ(shelf.viewModel().recentRecords().size(), 1u);
    vault.add(1'700'000'001, "Editor", "two", "b");
    platform->completeFetch(0);  // the older request finishes last and wins
    EXPECT_EQ(shelf.viewModel().recentRecords().size(), 2u);

    platform->fetchFails = true;
    shelf.toggleExplicitly();
    shelf.toggleExplicitly();
    platform->completeAllFetches();
    EXPECT_TRUE(shelf.viewModel().recentRecords().empty());
}

TEST_F(ShelfControllerTest, ShutdownTakesEverythingDownAndLaterEventsChangeNothing) {
    auto& shelf = make();
    open();
    platform->moveTo(100, 100);
    shelf.shutdown();
    EXPECT_FALSE(shelf.hasPanel());
    EXPECT_EQ(platform->pointerWatches, 0);
    EXPECT_EQ(platform->screenWatches, 0);
    EXPECT_FALSE(expanded());
    platform->advance(1);
    EXPECT_FALSE(expanded());
}

}  // namespace
}  // namespace tavorin::shelf
