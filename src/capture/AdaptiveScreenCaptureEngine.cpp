#include "capture/AdaptiveScreenCaptureEngine.h"

#include <algorithm>
#include <future>
#include <thread>
#include <utility>

#include "capture/LumaTileDeduplicator.h"
#include "capture/OCREngine.h"
#include "recall/DesktopSearchIndexer.h"
#include "util/Executor.h"
#include "util/FailureLog.h"
#include "vault/chunks/StorageEvictionActor.h"
#include "vault/VaultDatabase.h"

namespace tavorin::capture {

using platform::ContentFilter;
using platform::FocusedWindowContext;
using platform::FrontmostApplication;
using platform::ScreenCaptureError;
using platform::ScreenFrame;
using platform::ScreenStream;
using platform::SessionEvent;
using platform::SessionSignals;
using platform::ShareableContent;
using platform::ShareableDisplay;
using platform::ShareableWindow;
using platform::StreamConfiguration;
using platform::StreamOutput;
using platform::TriggerCallbacks;

// The maintenance loop of one start: cancelled by pause and shut-down; its pending sleep goes with it.
struct MaintenanceTask {
    bool cancelled = false;
    std::unique_ptr<ScheduledJob> sleep;
};

// ---------------------------------------------------------------------------------------------------
// Construction

AdaptiveScreenCaptureEngine::AdaptiveScreenCaptureEngine(std::shared_ptr<vault::VaultDatabase> database,
                                                         std::shared_ptr<recall::DesktopSearchIndexer> desktopSearchIndexer,
                                                         std::shared_ptr<SettingsStore> defaults, QObject* parent)
    : AdaptiveScreenCaptureEngine(std::move(database), std::move(desktopSearchIndexer), defaults,
                                  makeSystemCapturePlatform(defaults), parent) {}

AdaptiveScreenCaptureEngine::AdaptiveScreenCaptureEngine(std::shared_ptr<vault::VaultDatabase> database,
                                                         std::shared_ptr<recall::DesktopSearchIndexer> desktopSearchIndexer,
                                                         std::shared_ptr<SettingsStore> defaults,
                                                         CapturePlatform platform, QObject* parent)
    : QObject(parent),
      database_(std::move(database)),
      desktopSearchIndexer_(std::move(desktopSearchIndexer)),
      defaults_(std::move(defaults)),
      platform_(std::move(platform)),
      deduplicator_(std::make_shared<LumaTileDeduplicator>()),
      // The settings are read directly: nothing is written back and no side effect runs.
      settings_(defaults_),
      frames_(std::make_unique<FrameAdmission>(platform_.scheduler, lifetime_)) {
    if (!platform_.recognizer) platform_.recognizer = OCREngine::sharedRecognizer();

    evictionActor_ = vault::StorageEvictionActor::withCapGigabytes(settings_.storageCapGigabytes());

    // Switched off in an earlier run whose removal the index could not write (a full disk): what the index
    // still holds must not be answered in this one either.
    if (desktopSearchIndexer_ && !settings_.isDesktopSearchIndexingEnabled()) desktopSearchIndexer_->removeAll();

    hasScreenRecordingPermission_ = platform_.desktop.screen->preflightPermission();
    try {
        const std::vector<vault::FrameRecord> newest = database_->recentFrames(std::nullopt, std::nullopt, 1, false);
        if (!newest.empty()) latestFrame_ = newest.front();
    } catch (const std::exception& error) {
        // An unreadable vault only means that no frame is known yet: the first picture is not compared
        // with the last one stored.
        logFailure("capture: the newest stored frame could not be read", error.what());
    }
    // The static-idle clock starts at launch.
    lastVisualChangeAt_ = platform_.scheduler->continuousSeconds();
    state_ = hasScreenRecordingPermission_ ? ScreenCaptureState::pausedByUser()
                                           : ScreenCaptureState::awaitingPermission();
}

AdaptiveScreenCaptureEngine::~AdaptiveScreenCaptureEngine() {
    // Nothing that comes back through the scheduler may reach this object from now on.
    lifetime_.reset();
    stopEverything();
    // Destroying a stream stops it; then the frame thread finishes the frame it holds (stored whole)
    // and ends. Its outcome finds the engine gone.
    streams_.clear();
    frames_.reset();
}

// ---------------------------------------------------------------------------------------------------
// Observable fields: a signal only on a real change.

void AdaptiveScreenCaptureEngine::setState(ScreenCaptureState state) {
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged(state_);
}

std::string AdaptiveScreenCaptureEngine::storageFullAdvice(const std::filesystem::path& vaultDirectory) {
    const std::string folder = vaultDirectory.empty() ? std::string() : " (" + vaultDirectory.string() + ")";
    return "Frames are not being stored until there is free space on the disk that holds the vault" + folder +
           ". Search and the timeline keep working, and recording resumes by itself.";
}

void AdaptiveScreenCaptureEngine::enterStorageFull() {
    setState(ScreenCaptureState::error(kStorageFullMessage));
    if (storageRecheck_) return;
    // Room can come back without the screen changing (the user empties a folder while reading): the disk
    // is looked at every few seconds, and with room again the engine stops saying it is full; the next
    // picture is stored as usual.
    storageRecheck_ = platform_.scheduler->after(kStorageRecheckSeconds, guarded([this] {
        storageRecheck_.reset();
        if (state_ != ScreenCaptureState::error(kStorageFullMessage)) return;
        if (database_ && hasRoomToStore(database_->chunksDirectory())) {
            setState(isStarted() && !isPausedByUser_ ? ScreenCaptureState::active() : ScreenCaptureState::pausedByUser());
        } else {
            enterStorageFull();
        }
    }));
}

void AdaptiveScreenCaptureEngine::setPermission(bool value) {
    if (value == hasScreenRecordingPermission_) return;
    hasScreenRecordingPermission_ = value;
    emit hasScreenRecordingPermissionChanged(value);
}

void AdaptiveScreenCaptureEngine::setPausedByUser(bool value) {
    if (value == isPausedByUser_) return;
    isPausedByUser_ = value;
    emit isPausedByUserChanged(value);
}

void AdaptiveScreenCaptureEngine::setLeaseExpired(bool value) {
    if (value == permissionLeaseExpired_) return;
    permissionLeaseExpired_ = value;
    emit permissionLeaseExpiredChanged(value);
}

void AdaptiveScreenCaptureEngine::setActiveCadence(CaptureCadence cadence) {
    if (cadence == activeCadence_) return;
    activeCadence_ = cadence;
    emit activeCadenceChanged(cadence);
}

// ---------------------------------------------------------------------------------------------------
// Settings: the side effects run on every assignment.

void AdaptiveScreenCaptureEngine::setPrivacyFilter(const privacy::PrivacyFilter& filter) {
    if (settings_.setPrivacyFilter(filter)) emit privacyFilterChanged(settings_.privacyFilter());
    scheduleStreamFilterRefresh();
}

void AdaptiveScreenCaptureEngine::modifyPrivacyFilter(const std::function<void(privacy::PrivacyFilter&)>& edit) {
    privacy::PrivacyFilter copy = settings_.privacyFilter();
    edit(copy);
    setPrivacyFilter(copy);
}

void AdaptiveScreenCaptureEngine::setScreenOnlyAudioOff(bool value) {
    if (settings_.setScreenOnlyAudioOff(value)) emit isScreenOnlyAudioOffChanged(value);
}

void AdaptiveScreenCaptureEngine::setDesktopSearchIndexingEnabled(bool value) {
    if (settings_.setDesktopSearchIndexingEnabled(value)) emit isDesktopSearchIndexingEnabledChanged(value);
    // Runs on the indexer's own executor; its outcome is not awaited.
    if (!value && desktopSearchIndexer_) desktopSearchIndexer_->removeAll();
}

void AdaptiveScreenCaptureEngine::setDesktopSearchFullTextEnabled(bool value) {
    if (settings_.setDesktopSearchFullTextEnabled(value)) emit isDesktopSearchFullTextEnabledChanged(value);
    // Off means the screen's text leaves the desktop's search too, not only that no more goes in. Runs on
    // the indexer's own executor, after any frame still being published with its text.
    if (!value && desktopSearchIndexer_) desktopSearchIndexer_->removeFullText();
}

void AdaptiveScreenCaptureEngine::setStorageCapGigabytes(int gigabytes) {
    const int clamped = CaptureSettings::clampStorageCap(gigabytes);
    if (clamped != gigabytes) {
        setStorageCapGigabytes(clamped);
        return;
    }
    if (settings_.setStorageCapGigabytes(gigabytes)) emit storageCapGigabytesChanged(gigabytes);
    // The actor runs the two in order, after any eviction asked for before; failures are dropped.
    evictionActor_->setCapGigabytes(gigabytes);
    evictionActor_->evictIfNeeded(database_);
}

void AdaptiveScreenCaptureEngine::setFrameImageSink(FrameImageSink sink) { frameImageSink_ = std::move(sink); }

// ---------------------------------------------------------------------------------------------------
// Session queries and the decisions built on them

// An answer the session cannot give reads as an active user, nothing held awake and no lock: capture
// carries on rather than stopping on a guess.
double AdaptiveScreenCaptureEngine::secondsSinceUserInput() const {
    return platform_.desktop.session->secondsSinceUserInput().value_or(0);
}

bool AdaptiveScreenCaptureEngine::hasActiveDisplaySleepAssertion() const {
    return platform_.desktop.session->isDisplayKeptAwake().value_or(false);
}

bool AdaptiveScreenCaptureEngine::isScreenLocked() const {
    return platform_.desktop.session->isScreenLocked().value_or(false);
}

CaptureCadence AdaptiveScreenCaptureEngine::preferredRestingCadence(std::optional<double> secondsSinceInput) const {
    if (hasActiveDisplaySleepAssertion()) return CaptureCadence::passiveMedia;
    const double input = secondsSinceInput ? *secondsSinceInput : secondsSinceUserInput();
    if (input >= kUnattendedInputSeconds) return CaptureCadence::unattendedOvernight;
    return CaptureCadence::idleHeartbeat;
}

bool AdaptiveScreenCaptureEngine::shouldSleepForStaticIdle(std::optional<double> secondsSinceInput) const {
    const double input = secondsSinceInput ? *secondsSinceInput : secondsSinceUserInput();
    const double visual = platform_.scheduler->continuousSeconds() - lastVisualChangeAt_;
    if (input < kStaticIdleInputSeconds || visual < kStaticIdleVisualSeconds) return false;
    return !hasActiveDisplaySleepAssertion();
}

bool AdaptiveScreenCaptureEngine::isFrontmostAppExcluded() const {
    const std::optional<FrontmostApplication> app = platform_.desktop.windows->frontmostApplication();
    if (!app || app->appID.empty()) return false;
    return settings_.privacyFilter().isAppExcluded(app->appID);
}

// ---------------------------------------------------------------------------------------------------
// Lifecycle

void AdaptiveScreenCaptureEngine::startCapture() {
    // Every way capture starts comes through here, so this one check holds the demo's promise.
    if (captureKeptOff_) {
        pauseCapture();
        return;
    }
    setPausedByUser(false);
    setLeaseExpired(false);
    setActiveCadence(CaptureCadence::interactionBurst);
    setState(ScreenCaptureState::active());
    streamLife_.apply(StreamEvent::start);

    if (!triggerMonitor_) {
        triggerMonitor_ = platform_.desktop.makeTriggerMonitor(TriggerCallbacks{
            .onAppChanged = guarded([this] { handleAppSwitchTrigger(); }),
            .onUserInteraction = guarded([this] { triggerInteractionBurst(); }),
            .onMouseMovedWake = guarded([this] { wakeFromIdleIfNeeded(); }),
        });
        if (triggerMonitor_) triggerMonitor_->start();
    }
    installSystemSleepAndLockObservers();
    scheduleBurstRevert();
    if (!maintenanceTask_) {
        startMaintenance();
    } else {
        // Started before and neither paused nor shut down since: make sure a stream runs.
        triggerInteractionBurst();
    }
}

void AdaptiveScreenCaptureEngine::stopEverything() {
    // The last typed frame's picture is not lost to a pause or a quit.
    attachHeldPicture();
    burstRevertTask_.reset();
    if (maintenanceTask_) {
        maintenanceTask_->cancelled = true;
        maintenanceTask_->sleep.reset();
        maintenanceTask_.reset();
    }
    removeSystemSleepAndLockObservers();
    if (triggerMonitor_) {
        triggerMonitor_->stop();
        triggerMonitor_.reset();
    }
    teardownStream(StreamEvent::stop);
}

void AdaptiveScreenCaptureEngine::pauseCapture() {
    // First, so that every task that wakes up from here on sees the pause.
    setPausedByUser(true);
    stopEverything();
    setState(hasScreenRecordingPermission_ ? ScreenCaptureState::pausedByUser()
                                           : ScreenCaptureState::awaitingPermission());
}

void AdaptiveScreenCaptureEngine::shutdown() {
    stopEverything();
    frames_->finishHandedWork();
}

void AdaptiveScreenCaptureEngine::keepCaptureOff() {
    captureKeptOff_ = true;
    pauseCapture();
}

void AdaptiveScreenCaptureEngine::togglePause() {
    if (!isPausedByUser_ && hasScreenRecordingPermission_) {
        pauseCapture();
    } else {
        startCapture();
    }
}

void AdaptiveScreenCaptureEngine::checkPermissionAndAutoStart(std::function<void()> done) {
    if (activeStreamID_) {
        // A running stream proves the grant, not that pictures can be kept: a full disk stays said (the
        // tray asks this each time its menu opens).
        setPermission(true);
        setLeaseExpired(false);
        if (isPausedByUser_) setState(ScreenCaptureState::pausedByUser());
        else if (!isStorageFull()) setState(ScreenCaptureState::active());
        if (done) done();
        return;
    }
    platform_.desktop.screen->fetchShareableContent(
        guarded([this, done = std::move(done)](std::variant<ShareableContent, ScreenCaptureError> result) {
            if (const auto* content = std::get_if<ShareableContent>(&result)) {
                if (!content->displays.empty()) {
                    setPermission(true);
                    setLeaseExpired(false);
                    // Read only now: a pause made while the probe was pending wins.
                    if (isPausedByUser_) {
                        setState(ScreenCaptureState::pausedByUser());
                    } else {
                        startCapture();
                    }
                }
                if (done) done();
                return;
            }
            const ScreenCaptureError& error = std::get<ScreenCaptureError>(result);
            if (error.kind() == ScreenCaptureError::Kind::permissionDeclined) {
                setPermission(false);
                teardownStream(StreamEvent::fail, guarded([this, done] {
                    setState(ScreenCaptureState::awaitingPermission());
                    if (done) done();
                }));
                return;
            }
            // A session that cannot be captured at all (a Wayland session, a display server that does
            // not answer) is said where the user looks, unless they paused; the probe is tried again
            // at the next activation.
            if (!isPausedByUser_ && !isStarted()) setState(ScreenCaptureState::error(error.what()));
            if (done) done();
        }));
}

bool AdaptiveScreenCaptureEngine::requestScreenRecordingPermission() {
    const bool granted = platform_.desktop.screen->requestPermission();
    setPermission(granted);
    if (granted) {
        setLeaseExpired(false);
        if (!isPausedByUser_) {
            startCapture();
        } else {
            setState(ScreenCaptureState::pausedByUser());
        }
    } else {
        setState(ScreenCaptureState::awaitingPermission());
        openSystemScreenRecordingSettings();
    }
    return granted;
}

bool AdaptiveScreenCaptureEngine::refreshPermissionStatus() {
    if (activeStreamID_ || hasScreenRecordingPermission_) {
        setPermission(true);
        setLeaseExpired(false);
        return true;
    }
    const bool permitted = platform_.desktop.screen->preflightPermission();
    setPermission(permitted);
    if (!permitted) {
        teardownStream(StreamEvent::fail);
        setState(ScreenCaptureState::awaitingPermission());
        return false;
    }
    if (isPausedByUser_) setState(ScreenCaptureState::pausedByUser());
    return true;
}

void AdaptiveScreenCaptureEngine::openSystemScreenRecordingSettings() { platform_.desktop.screen->openPermissionSettings(); }

void AdaptiveScreenCaptureEngine::purgeDesktopSearchIndex(std::function<void()> done) {
    if (!desktopSearchIndexer_) {
        if (done) done();
        return;
    }
    // Waits on the indexer's executor, off this thread, and comes back through the scheduler.
    auto removal = std::make_shared<std::future<void>>(desktopSearchIndexer_->removeAll());
    auto scheduler = platform_.scheduler;
    std::thread([removal, scheduler, done = guarded([done = std::move(done)] {
                     if (done) done();
                 })]() mutable {
        try {
            removal->get();
        } catch (...) {
            // The items stay in the desktop's search: said, since the user asked for them to go.
            logFailure("desktop search: removing the items failed", describeException(std::current_exception()));
        }
        scheduler->post(std::move(done));
    }).detach();
}

void AdaptiveScreenCaptureEngine::installSystemSleepAndLockObservers() {
    SessionSignals& session = *platform_.desktop.session;
    if (!sleepObserver_) {
        sleepObserver_ = session.observe(SessionEvent::screensDidSleep,
                                         guarded([this] { sleepStream(std::string(reasons::kScreenAsleep)); }));
    }
    if (!wakeObserver_) {
        wakeObserver_ = session.observe(SessionEvent::screensDidWake, guarded([this] {
                                            lastVisualChangeAt_ = platform_.scheduler->continuousSeconds();
                                            triggerInteractionBurst();
                                        }));
    }
    if (!lockObserver_) {
        lockObserver_ = session.observe(SessionEvent::screenLocked,
                                        guarded([this] { sleepStream(std::string(reasons::kScreenLocked)); }));
    }
    if (!unlockObserver_) {
        unlockObserver_ = session.observe(SessionEvent::screenUnlocked, guarded([this] {
                                              lastVisualChangeAt_ = platform_.scheduler->continuousSeconds();
                                              triggerInteractionBurst();
                                          }));
    }
}

void AdaptiveScreenCaptureEngine::removeSystemSleepAndLockObservers() {
    sleepObserver_.reset();
    wakeObserver_.reset();
    lockObserver_.reset();
    unlockObserver_.reset();
}

void AdaptiveScreenCaptureEngine::teardownStream(std::optional<StreamEvent> why, Done done) {
    if (why) streamLife_.apply(*why);
    frames_->dropWaiting();
    if (!activeStreamID_) {
        if (done) done();
        return;
    }
    const std::uint64_t id = *activeStreamID_;
    // Forgotten before the stop is awaited: from here on the engine has no stream, and another call may
    // build one while this one stops.
    activeStreamID_.reset();
    activeDisplayID_.reset();
    activeDisplay_.reset();
    activeExcludedWindowIDs_.clear();
    retireStream(id, std::move(done));
}

void AdaptiveScreenCaptureEngine::retireStream(std::uint64_t streamID, Done done) {
    const auto it = streams_.find(streamID);
    if (it == streams_.end()) {
        if (done) done();
        return;
    }
    it->second->stop(guarded([this, streamID, done = std::move(done)](std::optional<ScreenCaptureError>) {
        // Released from the queue rather than from inside the stream's own completion.
        platform_.scheduler->post(guarded([this, streamID] { streams_.erase(streamID); }));
        if (done) done();
    }));
}

void AdaptiveScreenCaptureEngine::sleepStream(std::string reason, Done done) {
    teardownStream(StreamEvent::sleep, guarded([this, reason = std::move(reason), done = std::move(done)] {
        // A pause or a lost permission meanwhile keeps its own state.
        if (!isPausedByUser_ && hasScreenRecordingPermission_) setState(ScreenCaptureState::idleSkipped(reason));
        if (done) done();
    }));
}

// ---------------------------------------------------------------------------------------------------
// Cadence and maintenance

void AdaptiveScreenCaptureEngine::scheduleBurstRevert() {
    burstRevertTask_ = platform_.scheduler->after(kBurstRevertSeconds, guarded([this] {
        if (isPausedByUser_) return;
        const CaptureCadence resting = preferredRestingCadence();
        if (resting == activeCadence_) return;
        setActiveCadence(resting);
        if (activeStreamID_ && activeDisplayID_) applyCadence(resting, *activeStreamID_, *activeDisplayID_, {});
    }));
}

void AdaptiveScreenCaptureEngine::startMaintenance() {
    auto task = std::make_shared<MaintenanceTask>();
    maintenanceTask_ = task;
    // The first pass builds a stream for the frontmost application's display, even when one runs.
    ensureStreamMatchesActiveDisplay(true, guarded([this, task] {
        if (!task->cancelled) scheduleNextMaintenancePass(task);
    }));
}

void AdaptiveScreenCaptureEngine::scheduleNextMaintenancePass(std::shared_ptr<MaintenanceTask> task) {
    // Measured from the end of the previous pass.
    task->sleep = platform_.scheduler->after(kMaintenanceIntervalSeconds, guarded([this, task] {
        if (task->cancelled) return;
        auto next = guarded([this, task] {
            if (!task->cancelled) scheduleNextMaintenancePass(task);
        });
        if (isPausedByUser_) {
            next();
            return;
        }
        evaluateStreamSleepOrMaintain(std::move(next));
    }));
}

void AdaptiveScreenCaptureEngine::evaluateStreamSleepOrMaintain(Done done) {
    if (isScreenLocked()) return sleepStream(std::string(reasons::kScreenLocked), std::move(done));
    if (isFrontmostAppExcluded()) return sleepStream(std::string(reasons::kExcludedApp), std::move(done));
    if (shouldSleepForStaticIdle()) return sleepStream(std::string(reasons::kIdle), std::move(done));

    auto maintainCadence = guarded([this, done] {
        // A burst is left to the burst revert.
        if (activeCadence_ == CaptureCadence::interactionBurst || !activeStreamID_ || !activeDisplayID_) {
            if (done) done();
            return;
        }
        const CaptureCadence resting = preferredRestingCadence();
        if (resting == activeCadence_) {
            if (done) done();
            return;
        }
        setActiveCadence(resting);
        applyCadence(resting, *activeStreamID_, *activeDisplayID_, done);
    });
    if (!activeStreamID_) {
        ensureStreamMatchesActiveDisplay(false, std::move(maintainCadence));
    } else {
        maintainCadence();
    }
}

void AdaptiveScreenCaptureEngine::applyCadence(CaptureCadence cadence, std::uint64_t streamID, std::uint32_t displayID,
                                               Done done) {
    const auto it = streams_.find(streamID);
    if (it == streams_.end()) {
        if (done) done();
        return;
    }
    std::optional<platform::DesktopRect> bounds = platform_.desktop.screen->displayFrame(displayID);
    if (!bounds && activeDisplay_ && activeDisplay_->displayID == displayID) bounds = activeDisplay_->frame;
    if (!bounds) {
        if (done) done();
        return;
    }
    const StreamConfiguration configuration = makeStreamConfiguration(bounds->width, bounds->height, cadence);
    // A stream that refuses keeps its previous interval.
    it->second->updateConfiguration(configuration, guarded([done = std::move(done)](std::optional<ScreenCaptureError>) {
                                        if (done) done();
                                    }));
}

// ---------------------------------------------------------------------------------------------------
// Triggers

bool AdaptiveScreenCaptureEngine::sleepIfLockedOrExcluded() {
    if (isScreenLocked()) {
        sleepStream(std::string(reasons::kScreenLocked));
        return true;
    }
    if (isFrontmostAppExcluded()) {
        sleepStream(std::string(reasons::kExcludedApp));
        return true;
    }
    return false;
}

void AdaptiveScreenCaptureEngine::handleAppSwitchTrigger() {
    if (isPausedByUser_ || !hasScreenRecordingPermission_) return;
    if (sleepIfLockedOrExcluded()) return;
    const bool cadenceChanged = activeCadence_ != CaptureCadence::interactionBurst;
    setActiveCadence(CaptureCadence::interactionBurst);
    scheduleBurstRevert();
    // The frontmost application decides the display, so every switch checks it.
    ensureStreamMatchesActiveDisplay(false, guarded([this, cadenceChanged] {
        if (cadenceChanged && activeStreamID_ && activeDisplayID_) {
            applyCadence(CaptureCadence::interactionBurst, *activeStreamID_, *activeDisplayID_, {});
        }
    }));
}

void AdaptiveScreenCaptureEngine::triggerInteractionBurst() {
    if (isPausedByUser_ || !hasScreenRecordingPermission_) return;
    if (sleepIfLockedOrExcluded()) return;
    const bool streamWasRunning = activeStreamID_.has_value();
    const bool cadenceChanged = activeCadence_ != CaptureCadence::interactionBurst;
    setActiveCadence(CaptureCadence::interactionBurst);
    scheduleBurstRevert();
    // A burst during a running burst only restarts the revert.
    if (streamWasRunning && !cadenceChanged) return;

    auto applyBurst = guarded([this, cadenceChanged] {
        if (cadenceChanged && activeStreamID_ && activeDisplayID_) {
            applyCadence(CaptureCadence::interactionBurst, *activeStreamID_, *activeDisplayID_, {});
        }
    });
    if (!activeStreamID_) {
        ensureStreamMatchesActiveDisplay(false, std::move(applyBurst));
    } else {
        applyBurst();
    }
}

void AdaptiveScreenCaptureEngine::wakeFromIdleIfNeeded() {
    if (isPausedByUser_ || !hasScreenRecordingPermission_ || activeStreamID_) return;
    if (isScreenLocked() || isFrontmostAppExcluded()) return;
    triggerInteractionBurst();
}

void AdaptiveScreenCaptureEngine::scheduleStreamFilterRefresh() {
    if (isPausedByUser_ || !activeStreamID_) return;
    ensureStreamMatchesActiveDisplay(true);
}

// ---------------------------------------------------------------------------------------------------
// The stream

void AdaptiveScreenCaptureEngine::ensureStreamMatchesActiveDisplay(bool forceReconfigure, Done done) {
    // One at a time: two overlapping calls would each start a stream, and the first would run on,
    // unstopped and with a stale filter. A call made meanwhile runs once after the current one.
    if (reconcileRunning_) {
        if (!reconcileQueued_) reconcileQueued_.emplace();
        reconcileQueued_->forceReconfigure = reconcileQueued_->forceReconfigure || forceReconfigure;
        if (done) reconcileQueued_->waiters.push_back(std::move(done));
        return;
    }
    reconcileRunning_ = true;
    reconcileStream(forceReconfigure, guarded([this, done = std::move(done)] {
        reconcileRunning_ = false;
        if (reconcileQueued_) {
            QueuedReconcile queued = std::move(*reconcileQueued_);
            reconcileQueued_.reset();
            ensureStreamMatchesActiveDisplay(queued.forceReconfigure, [waiters = std::move(queued.waiters)] {
                for (const Done& waiter : waiters) waiter();
            });
        }
        if (done) done();
    }));
}

void AdaptiveScreenCaptureEngine::reconcileStream(bool forceReconfigure, Done finish) {
    // Only a started engine that the user has not paused keeps a stream.
    if (isPausedByUser_ || !isStarted()) return finish();
    streamLife_.apply(StreamEvent::resolve);
    platform_.desktop.screen->fetchShareableContent(guarded([this, forceReconfigure, finish = std::move(finish)](
                                                        std::variant<ShareableContent, ScreenCaptureError> result) {
        if (const auto* error = std::get_if<ScreenCaptureError>(&result)) {
            handleStreamError(*error);
            return finish();
        }
        // Paused, shut down or put to sleep while the content was fetched: no stream comes back.
        const StreamPhase phase = streamLife_.phase();
        if (phase != StreamPhase::resolving && phase != StreamPhase::rechecking) return finish();
        const ShareableContent& content = std::get<ShareableContent>(result);
        if (content.displays.empty()) {
            streamLife_.apply(StreamEvent::nothingToCapture);
            return finish();
        }
        setPermission(true);
        setLeaseExpired(false);

        std::optional<std::int32_t> frontmostPID;
        if (auto app = platform_.desktop.windows->frontmostApplication()) frontmostPID = app->processID;
        const ShareableDisplay target = resolveTargetDisplay(content.displays, content.windows, frontmostPID);

        // Our own windows stay out by process too, whatever id the desktop gives our application. Windows
        // that open later (a second window of an excluded application) are judged by the same rule on the
        // stream's thread, with a copy of the filter.
        auto leaveOut = [privacyFilter = settings_.privacyFilter(), ownPID = platform_.ownProcessID](const ShareableWindow& w) {
            const std::optional<std::string> appID = w.appID.empty() ? std::nullopt : std::optional(w.appID);
            return (w.processID && *w.processID == ownPID) || shouldExcludeWindow(appID, w.title, privacyFilter);
        };
        ContentFilter filter{.display = target.displayID, .excludedWindows = {}, .excludeNewWindow = leaveOut};
        std::set<std::uint32_t> excluded;
        for (const ShareableWindow& window : content.windows) {
            if (leaveOut(window)) {
                filter.excludedWindows.push_back(window.windowID);
                excluded.insert(window.windowID);
            }
        }

        if (!activeStreamID_ || !activeDisplayID_ || *activeDisplayID_ != target.displayID) {
            return startNewStream(target, std::move(filter), std::move(excluded), finish);
        }
        streamLife_.apply(StreamEvent::keepStream);
        if (!forceReconfigure && excluded == activeExcludedWindowIDs_) return finish();
        const std::uint64_t streamID = *activeStreamID_;
        streams_.at(streamID)->updateContentFilter(
            filter, guarded([this, streamID, excluded, finish](std::optional<ScreenCaptureError> error) {
                if (activeStreamID_ == streamID) {
                    if (error) {
                        handleStreamError(*error);
                    } else {
                        activeExcludedWindowIDs_ = excluded;
                    }
                }
                finish();
            }));
    }));
}

void AdaptiveScreenCaptureEngine::startNewStream(ShareableDisplay display, ContentFilter filter,
                                                 std::set<std::uint32_t> excluded, Done finish) {
    streamLife_.apply(StreamEvent::replaceStream);
    teardownStream(std::nullopt, guarded([this, display, filter = std::move(filter), excluded = std::move(excluded),
                                          finish = std::move(finish)]() mutable {
        // A pause, shut-down, sleep or failure while the previous stream stopped: no stream comes back.
        if (streamLife_.phase() != StreamPhase::starting) return finish();
        const StreamConfiguration configuration =
            makeStreamConfiguration(display.frame.width, display.frame.height, activeCadence_);
        const std::uint64_t streamID = nextStreamID_++;
        auto made = platform_.desktop.screen->makeStream(filter, configuration, makeStreamOutput(streamID));
        if (auto* error = std::get_if<ScreenCaptureError>(&made)) {
            handleStreamError(*error);
            return finish();
        }
        streams_[streamID] = std::move(std::get<std::unique_ptr<ScreenStream>>(made));
        streams_[streamID]->start(guarded([this, streamID, display, excluded = std::move(excluded),
                                           finish = std::move(finish)](std::optional<ScreenCaptureError> error) {
            if (error) {
                platform_.scheduler->post(guarded([this, streamID] { streams_.erase(streamID); }));
                handleStreamError(*error);
                return finish();
            }
            // A pause, shut-down or sleep while the stream started: it must not run on unseen.
            if (streamLife_.phase() != StreamPhase::starting) {
                retireStream(streamID, {});
                return finish();
            }
            streamLife_.apply(StreamEvent::streamStarted);
            activeStreamID_ = streamID;
            activeDisplayID_ = display.displayID;
            activeDisplay_ = display;
            activeExcludedWindowIDs_ = excluded;
            setPermission(true);
            setLeaseExpired(false);
            // A stream started again (after sleep, say) does not make room on a full disk.
            if (!isStorageFull()) setState(ScreenCaptureState::active());
            finish();
        }));
    }));
}

StreamOutput AdaptiveScreenCaptureEngine::makeStreamOutput(std::uint64_t streamID) {
    // These run on the stream's thread: they touch no engine field, only the thread-safe session
    // queries, and hand the rest to the engine's thread.
    std::shared_ptr<CaptureScheduler> scheduler = platform_.scheduler;
    std::shared_ptr<SessionSignals> session = platform_.desktop.session;
    StreamOutput output;
    output.onFrame = [this, scheduler, session, streamID, weak = std::weak_ptr<int>(lifetime_)](const ScreenFrame& frame) {
        // An idle frame repeats the last picture: nothing new to look at.
        if (frame.status != platform::FrameStatus::complete || !frame.image) return;
        if (session->isScreenLocked().value_or(false)) return;
        const double input = session->secondsSinceUserInput().value_or(0);
        // The picture's time is when the source took it: a stream that hands out its newest buffer at its
        // own pace (PipeWire's) may give, after the last keystrokes, a picture taken before them, which
        // must wait for a newer one like any picture older than the input.
        double arrivedAt = scheduler->continuousSeconds();
        if (frame.capturedAt != BootClock::time_point{}) {
            const double age = std::chrono::duration<double>(BootClock::now() - frame.capturedAt).count();
            if (age > 0) arrivedAt -= age;
        }
        scheduler->post([this, weak, streamID, image = frame.image, input, arrivedAt]() mutable {
            if (weak.expired()) return;
            admitSample(streamID, std::move(image), input, arrivedAt);
        });
    };
    output.onStoppedWithError = [this, scheduler, streamID, weak = std::weak_ptr<int>(lifetime_)](
                                    const ScreenCaptureError& error) {
        scheduler->post([this, weak, streamID, error] {
            if (weak.expired()) return;
            // A stream the engine already let go of reports nothing that matters.
            if (activeStreamID_ == streamID) handleStreamError(error);
        });
    };
    return output;
}

void AdaptiveScreenCaptureEngine::handleStreamError(const ScreenCaptureError& error) {
    if (error.kind() == ScreenCaptureError::Kind::permissionDeclined) {
        setLeaseExpired(true);
        setPermission(false);
        teardownStream(StreamEvent::fail);
        setState(ScreenCaptureState::awaitingPermission());
        return;
    }
    teardownStream(StreamEvent::fail);
    setState(ScreenCaptureState::error(error.what()));
}

// ---------------------------------------------------------------------------------------------------
// Frames

void AdaptiveScreenCaptureEngine::admitSample(std::uint64_t streamID, std::shared_ptr<const Image> image,
                                              double secondsSinceInput, double arrivedAt) {
    // A sample of a stream already let go of (paused, asleep, replaced) is not captured.
    if (activeStreamID_ != streamID) return;
    // A delivered frame proves the grant.
    if (!hasScreenRecordingPermission_) {
        setPermission(true);
        setLeaseExpired(false);
    }
    if (isPausedByUser_) return;
    // A newer picture makes any waiting one stale.
    frames_->dropWaiting();
    if (frames_->isProcessing()) {
        // Not queued: only the newest picture waits, and it is looked at once the frame in flight is done.
        // Without it, a screen that changes while a frame is in flight and then stays still would never
        // have its last state stored (a still screen sends no more samples).
        keepWaiting({.streamID = streamID, .image = std::move(image), .arrivedAt = arrivedAt, .context = std::nullopt},
                    std::nullopt);
        return;
    }
    if (latestFrame_ && shouldSleepForStaticIdle(secondsSinceInput)) {
        sleepStream(std::string(reasons::kIdle));
        return;
    }
    std::optional<FrameContext> context = readFrameContext();
    if (!context) return;
    considerFrame(PendingSample{.streamID = streamID, .image = std::move(image), .arrivedAt = arrivedAt,
                                .context = std::move(context)},
                  secondsSinceInput);
}

std::optional<FrameContext> AdaptiveScreenCaptureEngine::readFrameContext() {
    const std::optional<FrontmostApplication> app = platform_.desktop.windows->frontmostApplication();
    if (!app) return std::nullopt;
    // Never our own windows.
    if (app->appID == kOwnAppID || app->processID == platform_.ownProcessID) return std::nullopt;
    const FocusedWindowContext window = platform_.desktop.windows->focusedWindow(app->processID, app->appID);
    std::string title;
    if (window.windowTitle) {
        title = *window.windowTitle;
    } else if (auto fallback = platform_.desktop.windows->fallbackWindowTitle(app->processID)) {
        title = *fallback;
    }
    const privacy::PrivacyFilter::Decision decision = settings_.privacyFilter().evaluate(app->appID, title, window.browserURL);
    if (!decision.isAllowed()) {
        setState(ScreenCaptureState::idleSkipped(decision.reason));
        return std::nullopt;
    }
    FrameContext context;
    context.key = contextKey(app->appID, decision.sanitizedTitle, decision.sanitizedURL);
    context.appID = app->appID;
    // An application without a name goes by its id; one without either by the system's name.
    context.appName = !app->name.empty() ? app->name : !app->appID.empty() ? app->appID : std::string("Linux");
    context.windowTitle = decision.sanitizedTitle;
    context.browserURL = decision.sanitizedURL;
    return context;
}

void AdaptiveScreenCaptureEngine::considerFrame(PendingSample sample, double secondsSinceInput) {
    const FrameContext& context = *sample.context;
    const double now = platform_.scheduler->continuousSeconds();
    const bool sameContext = latestFrame_ && lastSavedContextKey_ == context.key;
    const double sinceSave = now - lastSavedAt_;
    if (sameContext) {
        // Nobody is there and nothing plays: at most one frame of a window every 45 s; else every 0.65 s.
        const bool unattended = secondsSinceInput >= kUnattendedInputSeconds && !hasActiveDisplaySleepAssertion();
        const double window = unattended ? 45 : 0.65;
        if (sinceSave < window) {
            // Looked at again when the wait is over, unless a newer picture comes first.
            keepWaiting(std::move(sample), window - sinceSave);
            return;
        }
    }

    FrameTaskInput input{
        .image = sample.image,
        .contextKey = context.key,
        .sameContext = sameContext,
        .secondsSincePreviousSave = sinceSave,
        .secondsSinceUserInput = secondsSinceInput,
        .secondsSincePicture = now - sample.arrivedAt,
        .secondsSinceStoredPicture = now - lastSavedPictureAt_,
        .secondsSinceWindowPicture =
            sameContext ? now - lastWindowPictureAt_ : std::numeric_limits<double>::infinity(),
        .previousText = latestFrame_ ? latestFrame_->ocrText : std::string(),
        .previousDHash = latestFrame_ ? latestFrame_->lumaDHash : 0,
        .cachedBoxes = cachedBoxesByContext_,
        .maskOnImage = settings_.privacyFilter().isOnFrameSecretMaskingEnabled,
        .appID = context.appID,
        .appName = context.appName,
        .windowTitle = context.windowTitle,
        .browserURL = context.browserURL,
    };
    // The user has left the window whose typed frame waits for its picture: it shows what was typed last.
    if (heldPicture_ && heldPicture_->contextKey != context.key) attachHeldPicture();
    std::shared_ptr<CaptureScheduler> scheduler = platform_.scheduler;
    FrameTaskServices services{
        .database = database_,
        .deduplicator = deduplicator_,
        .recognizer = platform_.recognizer,
        .wallClock = [scheduler] { return scheduler->wallSeconds(); },
    };
    frames_->process(std::move(input), std::move(services), std::move(sample),
                     [this](ProcessedFrameOutcome outcome, PendingSample sample) {
                         handleFrameOutcome(std::move(outcome), std::move(sample));
                     });
}

void AdaptiveScreenCaptureEngine::keepWaiting(PendingSample sample, std::optional<double> after) {
    frames_->wait(std::move(sample), after, guarded([this] { retryWaitingSample(); }));
}

void AdaptiveScreenCaptureEngine::retryWaitingSample() {
    if (!frames_->hasWaiting() || frames_->isProcessing()) return;
    PendingSample sample = std::move(*frames_->takeWaiting());
    // A picture of a stream that was let go of since (a pause, a sleep, another display) is not stored.
    if (isPausedByUser_ || !isStarted() || activeStreamID_ != sample.streamID) return;
    if (!sample.context) {
        // It waited for the frame in flight: admitted now as if it had just arrived.
        admitSample(sample.streamID, std::move(sample.image), secondsSinceUserInput(), sample.arrivedAt);
        return;
    }
    // It waited up to 45 s: the window in front and the privacy settings are read again, so a picture is
    // never stored under a window it no longer shows or past an exclusion the user added meanwhile.
    std::optional<FrameContext> context = readFrameContext();
    if (!context || context->key != sample.context->key) return;
    sample.context = std::move(context);
    considerFrame(std::move(sample), secondsSinceUserInput());
}

void AdaptiveScreenCaptureEngine::scheduleHeldPictureCheck() {
    const double wait = std::max(kTypingPauseForPictureSeconds - secondsSinceUserInput(), 0.05);
    heldPictureTimer_ = platform_.scheduler->after(wait, guarded([this] {
        if (!heldPicture_) return;
        if (secondsSinceUserInput() < kTypingPauseForPictureSeconds) {
            scheduleHeldPictureCheck();
            return;
        }
        attachHeldPicture();
    }));
}

void AdaptiveScreenCaptureEngine::attachHeldPicture() {
    heldPictureTimer_.reset();
    if (!heldPicture_) return;
    auto held = std::make_shared<HeldPicture>(std::move(*heldPicture_));
    heldPicture_.reset();
    auto attached = std::make_shared<bool>(false);
    frames_->runAside(
        [database = database_, held, attached] {
            try {
                *attached = database->attachFramePicture(held->frameID, *held->image, held->earlier).has_value();
            } catch (const std::exception& error) {
                // The frame keeps its text; only its picture is missing (a full disk is said by the next
                // frame that cannot be stored).
                logFailure("capture: a typed frame's picture was not stored", error.what());
            }
        },
        guarded([this, held, attached] {
            if (!*attached) return;
            if (held->contextKey == lastSavedContextKey_) lastWindowPictureAt_ = platform_.scheduler->continuousSeconds();
            if (frameImageSink_) frameImageSink_(held->image, held->frameID);
        }));
}

void AdaptiveScreenCaptureEngine::handleFrameOutcome(ProcessedFrameOutcome outcome, PendingSample sample) {
    const std::string& contextKey = sample.context->key;
    const double arrivedAt = sample.arrivedAt;
    // A frame that finishes after a pause, or after its stream was put to sleep or failed, is still
    // kept, but it must not make the state say "capturing" again.
    // Every let-go forgets the active stream, and a new one has a new id: the sample's stream still active
    // means none of these happened since it arrived.
    const bool mayWriteState = !isPausedByUser_ && isStarted() && activeStreamID_ == sample.streamID;
    const double now = platform_.scheduler->continuousSeconds();
    const FrameOutcomeKind kind = outcome.kind;

    switch (kind) {
        case FrameOutcomeKind::unusable:
            break;
        // A picture that needed no storing proves nothing about the disk: while it is full, only a stored
        // picture or the disk's own recheck ends that state (else the tray would flip back to recording
        // between two pictures that cannot be kept).
        case FrameOutcomeKind::deduplicated:
            if (mayWriteState && !isStorageFull()) setState(ScreenCaptureState::active());
            break;
        case FrameOutcomeKind::deduplicatedVisualNoise:
            lastVisualChangeAt_ = now;  // the screen did change
            // Its reading is kept: the next frame (or this one again, after its wait) reads only what differs.
            if (outcome.updatedBoxes.plane) cachedBoxesByContext_ = std::move(outcome.updatedBoxes);
            if (mayWriteState && !isStorageFull()) setState(ScreenCaptureState::active());
            break;
        case FrameOutcomeKind::failed: {
            // Said once on standard error each time the failure changes what the state says (a full disk
            // fails every picture until there is room).
            const ScreenCaptureState failedState = outcome.storageFull ? ScreenCaptureState::error(kStorageFullMessage)
                                                                       : ScreenCaptureState::error(outcome.message);
            if (state_ != failedState) logFailure("capture: a frame was not stored", outcome.message);
            if (mayWriteState && outcome.storageFull) enterStorageFull();
            else if (mayWriteState) setState(failedState);
            break;
        }
        case FrameOutcomeKind::captured: {
            // A frame stored without its text cannot be found by a search, and nothing on screen says so:
            // one line for each run of such frames (a recogniser that cannot start fails every picture).
            if (!outcome.recognitionFailure.empty() && !recognitionFailing_) {
                logFailure("capture: a frame was stored without its text", outcome.recognitionFailure);
            }
            recognitionFailing_ = !outcome.recognitionFailure.empty();
            latestFrame_ = outcome.record;
            lastSavedAt_ = now;
            lastSavedPictureAt_ = arrivedAt;
            lastSavedContextKey_ = contextKey;
            lastVisualChangeAt_ = now;
            cachedBoxesByContext_ = std::move(outcome.updatedBoxes);
            if (mayWriteState) setState(ScreenCaptureState::active());
            if (outcome.pictureHeld) {
                // Only the newest typed frame's picture is kept for later: the one it replaces showed less,
                // and its frame will show the newest one.
                std::vector<std::int64_t> earlier;
                if (heldPicture_ && heldPicture_->contextKey == contextKey) earlier = heldPicture_->takeTypedFrames();
                heldPicture_ = HeldPicture{outcome.record.id, outcome.image, contextKey, std::move(earlier)};
                if (outcome.pictureDue) {
                    // Typed on for a minute without a pause: the picture is encoded now, after the text
                    // went in, and the window counts as pictured from here (the next typed frame, admitted
                    // before the attach is done, must not encode another).
                    lastWindowPictureAt_ = now;
                    attachHeldPicture();
                } else {
                    scheduleHeldPictureCheck();
                }
            } else {
                if (heldPicture_ && !outcome.newScene) {
                    // A whole frame of the window came while a typed frame's picture was held (the screen
                    // changed after the keys stopped): the frames typed since the window's last picture
                    // show this one.
                    frames_->runAside(
                        [database = database_, id = outcome.record.id, typed = heldPicture_->takeTypedFrames()] {
                            try {
                                database->shareFramePicture(id, typed);
                            } catch (const std::exception& error) {
                                logFailure("capture: typed frames were left without a picture", error.what());
                            }
                        },
                        {});
                    heldPicture_.reset();
                }
                // A new scene in the window (another file opened, a program started): the typed frames
                // show what they were typed into.
                attachHeldPicture();
                lastWindowPictureAt_ = now;
                if (frameImageSink_ && outcome.image) frameImageSink_(outcome.image, outcome.record.id);
            }
            if (settings_.isDesktopSearchIndexingEnabled() && desktopSearchIndexer_) {
                desktopSearchIndexer_->indexFrame(outcome.record, true, settings_.isDesktopSearchFullTextEnabled());
            }
            if (now - lastEvictionCheckAt_ > kEvictionCheckIntervalSeconds) {
                lastEvictionCheckAt_ = now;
                evictionActor_->evictIfNeeded(database_);
            }
            break;
        }
    }
    // Dropped only because it came too soon after the last stored frame: looked at again when that no
    // longer holds, unless a newer picture is already waiting.
    if (outcome.retryAfterSeconds && !frames_->hasWaiting() && mayWriteState) {
        keepWaiting(std::move(sample), *outcome.retryAfterSeconds);
    }
    emit frameProcessed(kind);
    if (kind == FrameOutcomeKind::captured) emit frameStored(outcome.record.id, now - arrivedAt);
    // A picture that arrived while this frame was in flight is looked at next (FrameAdmission posts it).
}

}  // namespace tavorin::capture
