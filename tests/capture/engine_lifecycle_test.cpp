// The capture engine's settings, start, pause, permission, cadence, maintenance, triggers and stream,
// on the fake desktop with a virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "EngineFixture.h"

namespace tavorin::testing {
namespace {

using E = AdaptiveScreenCaptureEngine;
using Kind = ScreenCaptureState::Kind;

// ---------------------------------------------------------------------------------------------------
// Construction and settings

using EngineSettings = EngineFixture;

TEST_F(EngineSettings, FirstLaunchTakesTheDefaultsAndWritesNothing) {
    makeEngine();
    EXPECT_EQ(engine->storageCapGigabytes(), 25);
    EXPECT_TRUE(engine->isDesktopSearchIndexingEnabled());
    EXPECT_FALSE(engine->isDesktopSearchFullTextEnabled());
    EXPECT_TRUE(engine->isScreenOnlyAudioOff());
    EXPECT_EQ(engine->privacyFilter(), privacy::PrivacyFilter());
    EXPECT_EQ(engine->state(), ScreenCaptureState::pausedByUser());
    EXPECT_FALSE(engine->isPausedByUser());
    EXPECT_FALSE(engine->isStarted());
    for (const char* key : {E::kStorageCapKey, E::kScreenOnlyAudioOffKey, E::kDesktopSearchIndexingEnabledKey,
                            E::kDesktopSearchFullTextEnabledKey, privacy::PrivacyFilter::kBankingURLFirewallEnabledKey}) {
        EXPECT_FALSE(defaults->contains(key)) << key;
    }
}

TEST_F(EngineSettings, StoredValuesAreReadAndTheCapClampedInMemoryOnly) {
    struct Case {
        long long stored;
        int expected;
    };
    for (const Case c : {Case{5, 10}, Case{80, 50}, Case{30, 30}, Case{0, 10}}) {
        defaults->setInteger(E::kStorageCapKey, c.stored);
        defaults->setBool(E::kDesktopSearchIndexingEnabledKey, false);
        defaults->setBool(E::kScreenOnlyAudioOffKey, false);
        makeEngine();
        EXPECT_EQ(engine->storageCapGigabytes(), c.expected) << c.stored;
        EXPECT_EQ(defaults->getInteger(E::kStorageCapKey), c.stored) << "corrected only when next assigned";
        EXPECT_FALSE(engine->isDesktopSearchIndexingEnabled()) << "a stored false is respected";
        EXPECT_FALSE(engine->isScreenOnlyAudioOff());
    }
}

TEST_F(EngineSettings, WithoutPermissionTheEngineAwaitsIt) {
    screen->permitted = false;
    makeEngine();
    EXPECT_EQ(engine->state(), ScreenCaptureState::awaitingPermission());
    EXPECT_FALSE(engine->hasScreenRecordingPermission());
}

TEST_F(EngineSettings, CapAssignmentIsClampedPersistedAndNotifiedOnRealChangesOnly) {
    makeEngine();
    std::vector<int> notified;
    QObject::connect(engine.get(), &E::storageCapGigabytesChanged, [&](int v) { notified.push_back(v); });

    engine->setStorageCapGigabytes(60);
    EXPECT_EQ(engine->storageCapGigabytes(), 50);
    EXPECT_EQ(defaults->getInteger(E::kStorageCapKey), 50);
    EXPECT_EQ(notified, std::vector<int>{50});

    // The same value again: persisted again, no notification.
    defaults->remove(E::kStorageCapKey);
    engine->setStorageCapGigabytes(50);
    EXPECT_EQ(defaults->getInteger(E::kStorageCapKey), 50);
    EXPECT_EQ(notified, std::vector<int>{50});

    engine->setStorageCapGigabytes(3);
    EXPECT_EQ(engine->storageCapGigabytes(), 10);
    EXPECT_EQ(notified, (std::vector<int>{50, 10}));
}

TEST_F(EngineSettings, BooleanSettingsPersistOnEveryAssignment) {
    makeEngine();
    int notifications = 0;
    QObject::connect(engine.get(), &E::isDesktopSearchFullTextEnabledChanged, [&](bool) { ++notifications; });
    engine->setDesktopSearchFullTextEnabled(false);  // unchanged
    EXPECT_EQ(defaults->getBool(E::kDesktopSearchFullTextEnabledKey), false);
    EXPECT_EQ(notifications, 0);
    engine->setDesktopSearchFullTextEnabled(true);
    EXPECT_EQ(defaults->getBool(E::kDesktopSearchFullTextEnabledKey), true);
    EXPECT_EQ(notifications, 1);
    engine->setScreenOnlyAudioOff(false);
    EXPECT_EQ(defaults->getBool(E::kScreenOnlyAudioOffKey), false);
}

TEST_F(EngineSettings, SwitchingDesktopSearchOffRemovesItsItemsEveryTime) {
    makeEngine();
    vault::FrameRecord frame;
    frame.id = 7;
    frame.appName = "Editor";
    for (int round = 0; round < 2; ++round) {
        indexer->indexFrame(frame, true, false);
        ASSERT_EQ(searchItems(), 1u);
        engine->setDesktopSearchIndexingEnabled(false);  // the second time it is already off
        EXPECT_EQ(searchItems(), 0u) << round;
        EXPECT_EQ(defaults->getBool(E::kDesktopSearchIndexingEnabledKey), false);
    }
}

TEST_F(EngineSettings, ItemsLeftInTheDesktopSearchWhileItIsSwitchedOffGoAtTheNextStart) {
    // As an earlier run leaves them when its removal could not be written (a full disk).
    vault::FrameRecord frame;
    frame.id = 9;
    frame.appName = "Editor";
    indexer->indexFrame(frame, true, false);
    ASSERT_EQ(searchItems(), 1u);
    defaults->setBool(E::kDesktopSearchIndexingEnabledKey, false);
    makeEngine();
    EXPECT_EQ(searchItems(), 0u);
}

TEST_F(EngineSettings, PrivacyFilterIsPersistedAndRefreshesOnlyARunningUnpausedStream) {
    makeEngine();
    int notifications = 0;
    QObject::connect(engine.get(), &E::privacyFilterChanged, [&](const privacy::PrivacyFilter&) { ++notifications; });

    // Stopped: persisted, no stream work.
    engine->modifyPrivacyFilter([](privacy::PrivacyFilter& f) { f.addExcludedAppPattern("org.example.chat"); });
    scheduler->runPending();
    EXPECT_EQ(defaults->getStringList(privacy::PrivacyFilter::kUserExcludedAppPatternsKey),
              std::vector<std::string>{"org.example.chat"});
    EXPECT_EQ(screen->fetches, 0);
    EXPECT_EQ(notifications, 1);

    // The same value again: no notification, but persisted again.
    defaults->remove(privacy::PrivacyFilter::kUserExcludedAppPatternsKey);
    engine->setPrivacyFilter(engine->privacyFilter());
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(defaults->contains(privacy::PrivacyFilter::kUserExcludedAppPatternsKey));

    // Running: the filter of the running stream is rebuilt, no new stream.
    engine->startCapture();
    scheduler->runPending();
    auto stream = runningStream();
    ASSERT_TRUE(stream);
    screen->content.windows.push_back(
        window(31, 900, "org.example.vault", std::nullopt, {0, 0, 300, 300}));
    engine->modifyPrivacyFilter([](privacy::PrivacyFilter& f) { f.addExcludedAppPattern("org.example.vault"); });
    scheduler->runPending();
    EXPECT_EQ(screen->streams.size(), 1u);
    EXPECT_EQ(stream->filter.excludedWindows, std::vector<std::uint32_t>{31});
    EXPECT_EQ(engine->activeExcludedWindowIDs(), std::set<std::uint32_t>{31});
}

// ---------------------------------------------------------------------------------------------------
// Start, pause, shut-down and permission

using EngineLifecycle = EngineFixture;

TEST_F(EngineLifecycle, StartBuildsTheStreamInABurstWithItsMonitorObserversAndTasks) {
    makeEngine();
    engine->startCapture();
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
    EXPECT_EQ(engine->activeCadence(), CaptureCadence::interactionBurst);
    EXPECT_TRUE(engine->isStarted());
    scheduler->runPending();
    auto stream = runningStream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->filter.display, 1u);
    EXPECT_EQ(stream->configuration.minimumFrameInterval, (MediaTime{3, 2}).duration());
    EXPECT_EQ(stream->configuration.width, 1920);
    EXPECT_EQ(triggers.created, 1);
    EXPECT_EQ(triggers.starts, 1);
    for (SessionEvent e : {SessionEvent::screensDidSleep, SessionEvent::screensDidWake, SessionEvent::screenLocked,
                           SessionEvent::screenUnlocked}) {
        EXPECT_EQ(session->observerCount(e), 1);
    }
}

TEST_F(EngineLifecycle, StartingTwiceKeepsOneMonitorOneSetOfObserversAndOneStream) {
    startedEngine();
    const int fetches = screen->fetches;
    engine->startCapture();
    scheduler->runPending();
    EXPECT_EQ(triggers.created, 1);
    EXPECT_EQ(session->observerCount(SessionEvent::screenLocked), 1);
    EXPECT_EQ(screen->runningStreams().size(), 1u);
    EXPECT_EQ(screen->fetches, fetches) << "the burst finds the stream running: no stream work";
    // One maintenance loop and one burst revert.
    EXPECT_EQ(scheduler->pendingDelays(), 2u);
}

TEST_F(EngineLifecycle, PauseStopsEverythingAndTheStateFollowsThePermission) {
    startedEngine();
    auto stream = runningStream();
    engine->pauseCapture();
    scheduler->runPending();
    EXPECT_TRUE(engine->isPausedByUser());
    EXPECT_EQ(engine->state(), ScreenCaptureState::pausedByUser());
    EXPECT_FALSE(engine->isStarted());
    EXPECT_TRUE(stream->stopped);
    EXPECT_TRUE(stream->destroyed);
    EXPECT_EQ(triggers.stops, 1);
    EXPECT_EQ(session->observerCount(SessionEvent::screenLocked), 0);
    EXPECT_EQ(scheduler->pendingDelays(), 0u);

    // A stopped engine without permission: awaiting it.
    screen->permitted = false;
    makeEngine();
    engine->pauseCapture();
    EXPECT_TRUE(engine->isPausedByUser());
    EXPECT_EQ(engine->state(), ScreenCaptureState::awaitingPermission());
}

TEST_F(EngineLifecycle, ToggleResumesWhenPausedAndStartsWhenRunningWithoutPermission) {
    startedEngine();
    engine->togglePause();
    EXPECT_TRUE(engine->isPausedByUser());
    engine->togglePause();
    scheduler->runPending();
    EXPECT_FALSE(engine->isPausedByUser());
    EXPECT_TRUE(runningStream());

    screen->permitted = false;
    makeEngine();  // without permission, not paused: toggling starts
    engine->togglePause();
    EXPECT_TRUE(engine->isStarted());
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
}

TEST_F(EngineLifecycle, ShutdownKeepsStateAndPauseFlag) {
    startedEngine();
    auto stream = runningStream();
    engine->shutdown();
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
    EXPECT_FALSE(engine->isPausedByUser());
    EXPECT_TRUE(stream->stopped);
    EXPECT_EQ(scheduler->pendingDelays(), 0u);

    makeEngine();
    engine->pauseCapture();
    engine->shutdown();
    EXPECT_EQ(engine->state(), ScreenCaptureState::pausedByUser());
    EXPECT_TRUE(engine->isPausedByUser());
}

TEST_F(EngineLifecycle, PermissionProbe) {
    struct Case {
        const char* what;
        bool paused;
        bool noDisplays;
        std::optional<ScreenCaptureError> error;
        ScreenCaptureState expected;
        bool started;
        bool permission;
    };
    const ScreenCaptureError declined{ScreenCaptureError::Kind::permissionDeclined, "declined"};
    const ScreenCaptureError wayland{ScreenCaptureError::Kind::waylandSession, "This is a Wayland session"};
    const Case cases[] = {
        {"displays, not paused", false, false, std::nullopt, ScreenCaptureState::active(), true, true},
        {"displays, paused", true, false, std::nullopt, ScreenCaptureState::pausedByUser(), false, true},
        {"no displays: nothing changes", false, true, std::nullopt, ScreenCaptureState::pausedByUser(), false, true},
        {"declined", false, false, declined, ScreenCaptureState::awaitingPermission(), false, false},
        {"a session that cannot be captured", false, false, wayland, ScreenCaptureState::error(wayland.what()),
         false, true},
        {"cannot be captured, but paused", true, false, wayland, ScreenCaptureState::pausedByUser(), false, true},
    };
    for (const Case& c : cases) {
        screen->fetchError = c.error;
        screen->content.displays.clear();
        if (!c.noDisplays) screen->content.displays.push_back({.displayID = 1, .frame = {0, 0, 1920, 1080}});
        makeEngine();
        if (c.paused) engine->pauseCapture();
        bool done = false;
        engine->checkPermissionAndAutoStart([&] { done = true; });
        scheduler->runPending();
        EXPECT_TRUE(done) << c.what;
        EXPECT_EQ(engine->state(), c.expected) << c.what << ": " << toString(engine->state());
        EXPECT_EQ(engine->isStarted(), c.started) << c.what;
        EXPECT_EQ(engine->hasScreenRecordingPermission(), c.permission) << c.what;
    }
}

TEST_F(EngineLifecycle, CaptureKeptOffStaysOffWhateverAsksForIt) {
    // Started first, so keeping capture off must also tear a running stream down.
    startedEngine();
    auto stream = runningStream();
    engine->keepCaptureOff();
    scheduler->runPending();
    EXPECT_TRUE(stream->stopped);

    const std::pair<const char*, std::function<void()>> starts[] = {
        {"start", [&] { engine->startCapture(); }},
        {"toggle", [&] { engine->togglePause(); }},
        {"probe", [&] { engine->checkPermissionAndAutoStart(); }},
        {"permission", [&] { engine->requestScreenRecordingPermission(); }},
        {"user input", [&] { session->input(); }},
    };
    for (const auto& [what, start] : starts) {
        start();
        scheduler->advance(20);
        EXPECT_FALSE(engine->isStarted()) << what;
        EXPECT_TRUE(engine->isPausedByUser()) << what;
        EXPECT_EQ(engine->state(), ScreenCaptureState::pausedByUser()) << what;
        EXPECT_TRUE(screen->runningStreams().empty()) << what;
        EXPECT_EQ(triggers.starts, 1) << what << ": no new trigger monitor";
    }
}

TEST_F(EngineLifecycle, PermissionProbeWithARunningStreamOnlyConfirms) {
    startedEngine();
    const int fetches = screen->fetches;
    engine->checkPermissionAndAutoStart();
    scheduler->runPending();
    EXPECT_EQ(screen->fetches, fetches);
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
}

TEST_F(EngineLifecycle, PauseWhileTheProbeIsPendingWins) {
    makeEngine();
    screen->holdFetches = true;
    engine->checkPermissionAndAutoStart();
    engine->pauseCapture();
    screen->holdFetches = false;
    screen->releaseFetches();
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::pausedByUser());
    EXPECT_FALSE(engine->isStarted());
    EXPECT_TRUE(screen->runningStreams().empty());
}

TEST_F(EngineLifecycle, ProbeWhileTheStreamSleepsForIdlenessStartsAgain) {
    startedEngine();
    scheduler->advance(301);  // no input, no frame: the maintenance pass puts the stream to sleep
    ASSERT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Idle"));
    ASSERT_FALSE(engine->hasActiveStream());
    session->input();
    engine->checkPermissionAndAutoStart();
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
    EXPECT_EQ(engine->activeCadence(), CaptureCadence::interactionBurst);
    EXPECT_TRUE(runningStream());
}

TEST_F(EngineLifecycle, PermissionRequest) {
    screen->permitted = false;
    screen->grantOnRequest = false;
    makeEngine();
    EXPECT_FALSE(engine->requestScreenRecordingPermission());
    EXPECT_EQ(engine->state(), ScreenCaptureState::awaitingPermission());
    EXPECT_EQ(screen->settingsOpened, 1);

    screen->grantOnRequest = true;
    engine->pauseCapture();
    EXPECT_TRUE(engine->requestScreenRecordingPermission());
    EXPECT_EQ(engine->state(), ScreenCaptureState::pausedByUser());
    EXPECT_FALSE(engine->isStarted());

    engine->startCapture();
    engine->pauseCapture();
    screen->permitted = false;
    makeEngine();
    EXPECT_TRUE(engine->requestScreenRecordingPermission());
    EXPECT_TRUE(engine->isStarted());
    EXPECT_EQ(screen->settingsOpened, 1);
}

TEST_F(EngineLifecycle, PermissionRefreshWithoutProbe) {
    screen->permitted = false;
    makeEngine();
    EXPECT_FALSE(engine->refreshPermissionStatus());
    EXPECT_EQ(engine->state(), ScreenCaptureState::awaitingPermission());

    screen->permitted = true;
    engine->pauseCapture();
    EXPECT_TRUE(engine->refreshPermissionStatus());
    EXPECT_EQ(engine->state(), ScreenCaptureState::pausedByUser());
    EXPECT_FALSE(engine->isStarted()) << "a stopped engine is not started";
}

// ---------------------------------------------------------------------------------------------------
// Cadence and maintenance

using EngineCadence = EngineFixture;

TEST_F(EngineCadence, BurstRevertsToTheRestingCadenceAfterThreeSeconds) {
    struct Case {
        const char* what;
        double inputAgo;
        bool heldAwake;
        CaptureCadence expected;
    };
    const Case cases[] = {
        {"recent input", 0, false, CaptureCadence::idleHeartbeat},
        {"a minute without input", 58, false, CaptureCadence::unattendedOvernight},
        {"a video keeps the display awake", 58, true, CaptureCadence::passiveMedia},
    };
    for (const Case& c : cases) {
        makeEngine();
        session->input();
        scheduler->advance(c.inputAgo);
        session->setDisplayHeldAwake(c.heldAwake);
        engine->startCapture();
        scheduler->runPending();
        auto stream = runningStream();
        ASSERT_TRUE(stream) << c.what;
        scheduler->advance(2.9);
        EXPECT_EQ(engine->activeCadence(), CaptureCadence::interactionBurst) << c.what;
        scheduler->advance(0.2);
        EXPECT_EQ(engine->activeCadence(), c.expected) << c.what;
        EXPECT_EQ(stream->configuration.minimumFrameInterval, minimumFrameInterval(c.expected).duration()) << c.what;
        engine.reset();
        scheduler->runPending();
    }
}

TEST_F(EngineCadence, BurstRevertAfterAPauseLeavesTheCadence) {
    startedEngine();
    engine->pauseCapture();
    scheduler->advance(5);
    EXPECT_EQ(engine->activeCadence(), CaptureCadence::interactionBurst);
}

TEST_F(EngineCadence, LockWithoutNotificationSleepsAtTheNextPass) {
    startedEngine();
    auto stream = runningStream();
    session->setLocked(true);
    scheduler->advance(15.1);
    EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Screen locked"));
    EXPECT_TRUE(stream->stopped);
    EXPECT_TRUE(screen->runningStreams().empty());
}

TEST_F(EngineCadence, ExcludedApplicationInFrontSleepsAndItsLeavingWakes) {
    startedEngine();
    windows->frontmost = FrontmostApplication{.appID = "org.keepassxc.KeePassXC", .name = "KeePassXC", .processID = 55};
    scheduler->advance(15.1);
    EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Excluded app"));
    EXPECT_TRUE(screen->runningStreams().empty());

    windows->frontmost = FrontmostApplication{.appID = "org.example.Editor", .name = "Editor", .processID = 4242};
    session->input();
    scheduler->advance(15);
    EXPECT_TRUE(runningStream());
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
}

TEST_F(EngineCadence, StaticIdleComesAfterFiveStillMinutesAndLeavesWithInput) {
    startedEngine();
    // Four minutes: the resting cadence is the overnight one, but no sleep yet.
    scheduler->advance(240);
    EXPECT_EQ(engine->activeCadence(), CaptureCadence::unattendedOvernight);
    EXPECT_TRUE(runningStream());
    EXPECT_EQ(runningStream()->configuration.minimumFrameInterval, (MediaTime{10, 1}).duration());
    // Five: asleep, and it stays asleep while nobody comes back.
    scheduler->advance(61);
    EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Idle"));
    EXPECT_TRUE(screen->runningStreams().empty());
    const int fetches = screen->fetches;
    scheduler->advance(60);
    EXPECT_EQ(screen->fetches, fetches) << "no stream is built while the user is away";
    EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Idle"));
    // The first input: the next pass builds the stream at the resting cadence.
    session->input();
    scheduler->advance(15);
    ASSERT_TRUE(runningStream());
    EXPECT_EQ(engine->activeCadence(), CaptureCadence::idleHeartbeat);
}

TEST_F(EngineCadence, NoIdleSleepWhileAVideoKeepsTheDisplayAwake) {
    startedEngine();
    session->setDisplayHeldAwake(true);
    scheduler->advance(600);
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
    EXPECT_EQ(engine->activeCadence(), CaptureCadence::passiveMedia);
    EXPECT_TRUE(runningStream());
}

TEST_F(EngineCadence, NoIdleSleepWhileThePictureChanges) {
    startedEngine();
    // A slideshow: a new picture every 20 s, no input. Each stored frame moves the visual clock.
    for (int i = 0; i < 20; ++i) {
        scheduler->advance(20);
        ASSERT_TRUE(runningStream()) << "asleep after " << (i + 1) * 20 << " s";
        fakeRecognizer->lines = {{"quarterly review page " + std::to_string(100 + i), 0.9f, {10, 10, 300, 20}}};
        deliverAndProcess(otherScreen(i));
    }
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
    // Nobody at the keyboard: a frame of the same window at most every 45 s, still a picture a minute.
    EXPECT_GE(storedFrames().size(), 6u);
}

TEST_F(EngineCadence, PassDuringABurstLeavesTheCadence) {
    startedEngine();
    // Keep the burst going with interactions every 2 s past the first pass, no real input.
    scheduler->advance(60);
    for (int i = 0; i < 10; ++i) {
        triggers.callbacks.onUserInteraction();
        scheduler->advance(2);
    }
    EXPECT_EQ(engine->activeCadence(), CaptureCadence::interactionBurst);
}

// ---------------------------------------------------------------------------------------------------
// Triggers and session observers

using EngineTriggers = EngineFixture;

TEST_F(EngineTriggers, InteractionDuringARunningBurstOnlyRestartsTheRevert) {
    startedEngine();
    const int fetches = screen->fetches;
    scheduler->advance(2);
    triggers.callbacks.onUserInteraction();
    scheduler->advance(2);
    EXPECT_EQ(screen->fetches, fetches);
    EXPECT_EQ(engine->activeCadence(), CaptureCadence::interactionBurst) << "3 s from the last trigger";
    scheduler->advance(1.1);
    EXPECT_EQ(engine->activeCadence(), CaptureCadence::idleHeartbeat);
}

TEST_F(EngineTriggers, InteractionWithoutAStreamBuildsOne) {
    startedEngine();
    scheduler->advance(301);
    ASSERT_FALSE(engine->hasActiveStream());
    session->input();
    triggers.callbacks.onUserInteraction();
    scheduler->runPending();
    auto stream = runningStream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->configuration.minimumFrameInterval, (MediaTime{3, 2}).duration());
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
}

TEST_F(EngineTriggers, ApplicationSwitchChecksTheDisplayEvenDuringABurst) {
    screen->content.displays.push_back({.displayID = 2, .frame = {1920, 0, 1280, 1024}});
    startedEngine();
    ASSERT_EQ(engine->activeDisplayID(), 1u);
    auto first = runningStream();
    // The frontmost application's window is on the second display.
    screen->content.windows.push_back(
        window(8, 4242, "org.example.Editor", std::nullopt, {2000, 100, 800, 600}));
    triggers.callbacks.onAppChanged();
    scheduler->runPending();
    EXPECT_EQ(engine->activeDisplayID(), 2u);
    EXPECT_TRUE(first->stopped);
    auto second = runningStream();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filter.display, 2u);
    EXPECT_EQ(second->configuration.width, 1280);
}

TEST_F(EngineTriggers, TriggersSleepTheStreamWhenLockedOrExcluded) {
    startedEngine();
    session->setLocked(true);
    triggers.callbacks.onAppChanged();
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Screen locked"));
    EXPECT_TRUE(screen->runningStreams().empty());

    session->setLocked(false);
    windows->frontmost = FrontmostApplication{.appID = "com.bitwarden.desktop", .name = "Bitwarden", .processID = 5};
    triggers.callbacks.onUserInteraction();
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Excluded app"));
}

TEST_F(EngineTriggers, MouseMovementWakesOnlyAStreamThatSleeps) {
    startedEngine();
    const int fetches = screen->fetches;
    triggers.callbacks.onMouseMovedWake();
    scheduler->runPending();
    EXPECT_EQ(screen->fetches, fetches) << "a stream runs";

    engine->pauseCapture();
    scheduler->runPending();
    triggers.callbacks.onMouseMovedWake();  // a callback of the stopped monitor
    scheduler->runPending();
    EXPECT_EQ(screen->fetches, fetches) << "paused";
    EXPECT_TRUE(screen->runningStreams().empty());
}

TEST_F(EngineTriggers, SessionObserversSleepAndWake) {
    startedEngine();
    session->fire(SessionEvent::screensDidSleep);
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Screen asleep"));
    EXPECT_TRUE(screen->runningStreams().empty());

    scheduler->advance(400);  // long asleep: the picture clock is old
    session->fire(SessionEvent::screensDidWake);
    scheduler->runPending();
    EXPECT_TRUE(runningStream());
    EXPECT_FALSE(engine->shouldSleepForStaticIdle(400)) << "waking restarts the static-idle clock";

    session->fire(SessionEvent::screenLocked);
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Screen locked"));
    session->fire(SessionEvent::screenUnlocked);
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
}

TEST_F(EngineTriggers, SleepAfterAPauseKeepsThePausedState) {
    startedEngine();
    session->fire(SessionEvent::screensDidSleep);  // on its way to the engine's thread …
    engine->pauseCapture();                      // … when the user pauses
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::pausedByUser());
}

// ---------------------------------------------------------------------------------------------------
// The stream

using EngineStream = EngineFixture;

TEST_F(EngineStream, FilterLeavesOutOurOwnExcludedAndPrivateWindows) {
    screen->content.windows = {
        window(1, kOwnPID, "tavorin", std::nullopt, {0, 0, 400, 300}),
        window(2, 90, "org.keepassxc.KeePassXC", std::nullopt, {0, 0, 400, 300}),
        window(3, 91, "org.mozilla.firefox", "Bank (Private Browsing)", {0, 0, 400, 300}),
        window(4, 92, "org.mozilla.firefox", "News", {0, 0, 400, 300}),
        window(5, 93, std::string(E::kOwnAppID), std::nullopt, {0, 0, 400, 300}),
    };
    startedEngine();
    const ContentFilter& filter = runningStream()->filter;
    EXPECT_EQ(filter.excludedWindows, (std::vector<std::uint32_t>{1, 2, 3, 5}));
    // Windows that open later are judged by the same rule, before the next filter update.
    ASSERT_TRUE(filter.excludeNewWindow);
    EXPECT_TRUE(filter.excludeNewWindow(window(6, 94, "org.keepassxc.KeePassXC", "Unlock", {0, 0, 400, 300})));
    EXPECT_TRUE(filter.excludeNewWindow(window(7, kOwnPID, std::nullopt, std::nullopt, {0, 0, 400, 300})));
    EXPECT_FALSE(filter.excludeNewWindow(window(8, 95, "org.gnome.TextEditor", "notes", {0, 0, 400, 300})));
}

TEST_F(EngineStream, UnchangedWindowsNeedNoFilterUpdateUnlessForced) {
    startedEngine();
    auto stream = runningStream();
    triggers.callbacks.onAppChanged();  // not forced, same windows
    scheduler->runPending();
    EXPECT_EQ(stream->filterUpdates, 0);
    scheduler->advance(15.1);  // maintenance passes are not forced either
    EXPECT_EQ(stream->filterUpdates, 0);
    engine->setPrivacyFilter(engine->privacyFilter());  // forced
    scheduler->runPending();
    EXPECT_EQ(stream->filterUpdates, 1);
}

TEST_F(EngineStream, OverlappingCallsStartOneStream) {
    // Calls that overlap at each step: while the first call's content query, then its stream start, is
    // pending, a switch and an interaction ask for a stream too.
    for (bool holdStarts : {false, true}) {
        makeEngine();
        screen->streams.clear();
        screen->holdFetches = !holdStarts;
        screen->holdStarts = holdStarts;
        engine->startCapture();  // the maintenance loop's first pass
        scheduler->runPending();
        triggers.callbacks.onAppChanged();
        triggers.callbacks.onUserInteraction();
        scheduler->runPending();
        screen->holdFetches = screen->holdStarts = false;
        screen->releaseFetches();
        screen->releaseStarts();
        scheduler->runPending();
        EXPECT_EQ(screen->streams.size(), 1u) << "each overlapping call would start its own stream";
        EXPECT_EQ(screen->runningStreams().size(), 1u);
    }
}

TEST_F(EngineStream, PauseDuringTheContentQueryLeavesNoStream) {
    makeEngine();
    screen->holdFetches = true;
    engine->startCapture();
    engine->pauseCapture();
    screen->holdFetches = false;
    screen->releaseFetches();
    scheduler->runPending();
    EXPECT_TRUE(screen->streams.empty());
    EXPECT_EQ(engine->state(), ScreenCaptureState::pausedByUser());
}

TEST_F(EngineStream, PauseOrSleepWhileTheStreamStartsStopsIt) {
    for (bool pause : {true, false}) {
        makeEngine();
        screen->streams.clear();
        screen->holdStarts = true;
        engine->startCapture();
        scheduler->runPending();
        ASSERT_EQ(screen->streams.size(), 1u);
        if (pause) {
            engine->pauseCapture();
        } else {
            session->fire(SessionEvent::screenLocked);
        }
        scheduler->runPending();
        screen->holdStarts = false;
        screen->releaseStarts();
        scheduler->runPending();
        EXPECT_TRUE(screen->runningStreams().empty()) << (pause ? "pause" : "lock");
        EXPECT_FALSE(engine->hasActiveStream());
    }
}

TEST_F(EngineStream, ADisplayChangeStopsTheOldStreamEvenWhenTheNewOneFails) {
    screen->content.displays.push_back({.displayID = 2, .frame = {1920, 0, 1280, 1024}});
    startedEngine();
    auto first = runningStream();
    screen->content.windows.push_back(
        window(8, 4242, std::nullopt, std::nullopt, {2000, 100, 800, 600}));
    screen->startError = ScreenCaptureError{ScreenCaptureError::Kind::displayGone, "The display went away"};
    triggers.callbacks.onAppChanged();
    scheduler->runPending();
    EXPECT_TRUE(first->stopped);
    EXPECT_TRUE(screen->runningStreams().empty());
    EXPECT_EQ(engine->state(), ScreenCaptureState::error("The display went away"));
}

// The phases the engine's stream went through, from the n-th recorded step on.
std::vector<StreamPhase> phasesSince(const AdaptiveScreenCaptureEngine& engine, std::size_t n) {
    std::vector<StreamPhase> phases;
    const auto& trace = engine.streamTrace();
    for (std::size_t i = n; i < trace.size(); ++i) phases.push_back(trace[i].to);
    return phases;
}

TEST_F(EngineStream, EachStepOfTheStreamsLifeIsTraced) {
    using P = StreamPhase;
    startedEngine();
    EXPECT_EQ(phasesSince(*engine, 0), (std::vector<P>{P::noStream, P::resolving, P::starting, P::running}));
    EXPECT_EQ(engine->streamTrace().front().event, StreamEvent::start);

    std::size_t seen = engine->streamTrace().size();
    session->fire(SessionEvent::screenLocked);
    scheduler->runPending();
    session->fire(SessionEvent::screenLocked);  // a second lock notice changes nothing
    scheduler->runPending();
    EXPECT_EQ(phasesSince(*engine, seen), (std::vector<P>{P::asleep}));

    seen = engine->streamTrace().size();
    session->fire(SessionEvent::screenUnlocked);
    scheduler->runPending();
    EXPECT_EQ(phasesSince(*engine, seen), (std::vector<P>{P::resolving, P::starting, P::running}));

    seen = engine->streamTrace().size();
    engine->setPrivacyFilter(engine->privacyFilter());  // the same display: the stream is kept
    scheduler->runPending();
    EXPECT_EQ(phasesSince(*engine, seen), (std::vector<P>{P::rechecking, P::running}));

    seen = engine->streamTrace().size();
    runningStream()->output.onStoppedWithError({ScreenCaptureError::Kind::serverLost, "gone"});
    scheduler->runPending();
    engine->pauseCapture();
    EXPECT_EQ(phasesSince(*engine, seen), (std::vector<P>{P::failed, P::stopped}));
    EXPECT_EQ(engine->streamPhase(), P::stopped);
}

TEST_F(EngineStream, ALockWhileTheOldStreamStopsForAnotherDisplayLeavesCaptureAsleep) {
    // The switch to the second display lets go of the first stream, and the screen locks before that
    // stream has stopped: the new stream must not start behind the lock.
    screen->content.displays.push_back({.displayID = 2, .frame = {1920, 0, 1280, 1024}});
    startedEngine();
    auto first = runningStream();
    screen->content.windows.push_back(window(8, 4242, std::nullopt, std::nullopt, {2000, 100, 800, 600}));
    screen->holdStops = true;
    triggers.callbacks.onAppChanged();
    scheduler->runPending();
    ASSERT_TRUE(first->stopped);
    session->fire(SessionEvent::screenLocked);
    scheduler->runPending();
    screen->holdStops = false;
    screen->releaseStops();
    scheduler->runPending();
    EXPECT_TRUE(screen->runningStreams().empty());
    EXPECT_FALSE(engine->hasActiveStream());
    EXPECT_EQ(engine->state(), ScreenCaptureState::idleSkipped("Screen locked"));
}

TEST_F(EngineStream, StreamErrorsBecomeTheState) {
    startedEngine();
    runningStream()->output.onStoppedWithError({ScreenCaptureError::Kind::permissionDeclined, "declined"});
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::awaitingPermission());
    EXPECT_TRUE(engine->permissionLeaseExpired());
    EXPECT_FALSE(engine->hasScreenRecordingPermission());
    EXPECT_TRUE(screen->runningStreams().empty());
    EXPECT_TRUE(engine->isStarted()) << "the engine stays started";

    makeEngine();
    engine->startCapture();
    scheduler->runPending();
    runningStream()->output.onStoppedWithError({ScreenCaptureError::Kind::serverLost, "The X server went away"});
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::error("The X server went away"));
}

TEST_F(EngineStream, ASessionThatCannotBeCapturedShowsItsMessage) {
    screen->fetchError = ScreenCaptureError{ScreenCaptureError::Kind::waylandSession,
                                           "Capture needs an X11 session; this is a Wayland session"};
    makeEngine();
    engine->startCapture();
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::error(screen->fetchError->what()));
    // The maintenance loop keeps trying.
    screen->fetchError.reset();
    scheduler->advance(15.1);
    EXPECT_TRUE(runningStream());
    EXPECT_EQ(engine->state(), ScreenCaptureState::active());
}

}  // namespace
}  // namespace tavorin::testing
