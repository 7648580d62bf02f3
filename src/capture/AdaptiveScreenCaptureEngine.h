#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureSettings.h"
#include "capture/CapturePlatform.h"
#include "capture/CaptureTypes.h"
#include "capture/FrameAdmission.h"
#include "capture/FramePipeline.h"
#include "capture/StreamLifecycle.h"
#include "privacy/PrivacyFilter.h"
#include "util/Image.h"
#include "util/SettingsStore.h"
#include "vault/Records.h"

namespace tavorin {
class SerialExecutor;
namespace vault {
class VaultDatabase;
class StorageEvictionActor;
}  // namespace vault
namespace recall {
class DesktopSearchIndexer;
}
}  // namespace tavorin

namespace tavorin::capture {

class LumaTileDeduplicator;

// The one capture engine of the application: it keeps a screen stream matched to what the user is doing,
// at a cadence that follows their activity, and turns the samples worth keeping into frames in the vault.
//
// Threads: the engine lives on the thread that created it (the application's main thread); every
// operation, property and signal below belongs to that thread unless its comment says otherwise. The
// heavy work of a frame (luma signature, text recognition, secret masking, the vault insert) runs on the
// engine's own frame thread, one frame at a time; samples that arrive meanwhile are dropped.
//
// Properties notify only on a real change; the side effects of a setting (persisting it, refreshing the
// stream's filter, removing desktop-search items, evicting) run on every assignment.
//
// Errors never leave the engine: a failure shows in `state` (error or awaitingPermission).
class AdaptiveScreenCaptureEngine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavorin::capture::ScreenCaptureState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool hasScreenRecordingPermission READ hasScreenRecordingPermission NOTIFY
                   hasScreenRecordingPermissionChanged)
    Q_PROPERTY(bool isPausedByUser READ isPausedByUser NOTIFY isPausedByUserChanged)
    Q_PROPERTY(bool permissionLeaseExpired READ permissionLeaseExpired NOTIFY permissionLeaseExpiredChanged)
    Q_PROPERTY(tavorin::capture::CaptureCadence activeCadence READ activeCadence NOTIFY activeCadenceChanged)
    Q_PROPERTY(tavorin::privacy::PrivacyFilter privacyFilter READ privacyFilter WRITE setPrivacyFilter NOTIFY
                   privacyFilterChanged)
    Q_PROPERTY(bool isScreenOnlyAudioOff READ isScreenOnlyAudioOff WRITE setScreenOnlyAudioOff NOTIFY
                   isScreenOnlyAudioOffChanged)
    Q_PROPERTY(bool isDesktopSearchIndexingEnabled READ isDesktopSearchIndexingEnabled WRITE
                   setDesktopSearchIndexingEnabled NOTIFY isDesktopSearchIndexingEnabledChanged)
    Q_PROPERTY(bool isDesktopSearchFullTextEnabled READ isDesktopSearchFullTextEnabled WRITE
                   setDesktopSearchFullTextEnabled NOTIFY isDesktopSearchFullTextEnabledChanged)
    Q_PROPERTY(int storageCapGigabytes READ storageCapGigabytes WRITE setStorageCapGigabytes NOTIFY
                   storageCapGigabytesChanged)

  public:
    // Settings keys the engine owns (the privacy filter owns its four); CaptureSettings keeps them.
    static constexpr const char* kStorageCapKey = CaptureSettings::kStorageCapKey;
    static constexpr const char* kScreenOnlyAudioOffKey = CaptureSettings::kScreenOnlyAudioOffKey;
    static constexpr const char* kDesktopSearchIndexingEnabledKey = CaptureSettings::kDesktopSearchIndexingEnabledKey;
    static constexpr const char* kDesktopSearchFullTextEnabledKey = CaptureSettings::kDesktopSearchFullTextEnabledKey;

    static constexpr int kDefaultStorageCapGigabytes = CaptureSettings::kDefaultStorageCapGigabytes;
    static constexpr int kLowestStorageCapGigabytes = CaptureSettings::kLowestStorageCapGigabytes;
    static constexpr int kHighestStorageCapGigabytes = CaptureSettings::kHighestStorageCapGigabytes;

    static constexpr double kStaticIdleInputSeconds = 300;   // no input for this long …
    static constexpr double kStaticIdleVisualSeconds = 300;  // … and no visual change: the stream sleeps
    static constexpr double kUnattendedInputSeconds = 60;    // the overnight cadence starts here
    static constexpr double kEvictionCheckIntervalSeconds = 300;
    static constexpr double kMaintenanceIntervalSeconds = 15;
    static constexpr double kBurstRevertSeconds = 3;
    static constexpr int kMaximumLongEdge = 1920;
    // The error state's text while frames cannot be stored because the vault's disk is full, and how often
    // the disk is looked at again meanwhile (a new frame is tried too, whenever the screen changes).
    static constexpr const char* kStorageFullMessage = "Not Recording: Disk Full";
    static constexpr double kStorageRecheckSeconds = 10;
    // What a full disk means for the user and what helps, said alike wherever it is shown (the
    // notification, the settings window); `vaultDirectory` names the folder whose disk needs room.
    static std::string storageFullAdvice(const std::filesystem::path& vaultDirectory);
    // The application's own id: its windows are never captured.
    static constexpr std::string_view kOwnAppID = "com.tavorin.Tavorin";

    // The engine on the real desktop. `database` is open read-write; the engine keeps the three it is
    // given. Builds the engine without starting capture: its state is pausedByUser (not started) or
    // awaitingPermission. Never fails.
    AdaptiveScreenCaptureEngine(std::shared_ptr<vault::VaultDatabase> database,
                                std::shared_ptr<recall::DesktopSearchIndexer> desktopSearchIndexer,
                                std::shared_ptr<SettingsStore> defaults, QObject* parent = nullptr);
    // The same on the given platform (tests and measurements).
    AdaptiveScreenCaptureEngine(std::shared_ptr<vault::VaultDatabase> database,
                                std::shared_ptr<recall::DesktopSearchIndexer> desktopSearchIndexer,
                                std::shared_ptr<SettingsStore> defaults, CapturePlatform platform,
                                QObject* parent = nullptr);
    // Stops everything. A frame being processed is finished (stored whole) or not stored at all.
    ~AdaptiveScreenCaptureEngine() override;

    // ---- Capture lifecycle ----

    // Clears the user's pause and captures: trigger monitor, session observers, the interaction burst
    // and the 15-second maintenance, whose first pass builds the stream. Checks no permission.
    void startCapture();
    // The user's pause: stops the triggers, observers and tasks and tears the stream down; the state
    // becomes pausedByUser (awaitingPermission without permission). A frame still in flight may be
    // stored, but does not change the state.
    void pauseCapture();
    // Pause while running with permission; otherwise start.
    void togglePause();
    // Pauses and keeps capture off for the engine's life: every later start (the tray, the settings
    // window's switch, a granted permission, the auto-start) leaves it paused. For a vault of made-up
    // frames, such as the demo's, that real screen contents must never join.
    void keepCaptureOff();
    bool isCaptureKeptOff() const { return captureKeptOff_; }
    // At quit: stops everything, keeping the state and the pause flag, and returns once the frame thread
    // has stored (or failed) the frame in flight and the picture of the last typed frame, so that the
    // vault can be closed right after.
    void shutdown();
    // Probes whether the screen can be recorded and starts capture when it can and the user has not
    // paused. `done` runs on the engine's thread once the probe has been answered.
    void checkPermissionAndAutoStart(std::function<void()> done = {});
    // Asks for screen recording; starts capture when granted (unless paused), shows the system's
    // settings when refused. The answer.
    bool requestScreenRecordingPermission();
    // The permission without a probe; a stopped engine is not started.
    bool refreshPermissionStatus();
    void openSystemScreenRecordingSettings();
    // Removes every desktop-search item of the application; `done` runs on the engine's thread after.
    void purgeDesktopSearchIndex(std::function<void()> done = {});
    // Asks a running stream to rebuild its filter (excluded windows) from the privacy filter.
    void scheduleStreamFilterRefresh();

    // ---- Hand-off of stored frames ----

    // Called on the engine's thread right after each frame is stored with its picture, and right after a
    // typed frame's held picture is attached to it, with the picture as stored (secrets painted over) and
    // the frame's id: the application fills its image cache with it.
    using FrameImageSink = std::function<void(std::shared_ptr<const Image> image, std::int64_t frameID)>;
    void setFrameImageSink(FrameImageSink sink);

    // ---- Observable state ----

    const ScreenCaptureState& state() const { return state_; }
    // Frames cannot be stored because the vault's disk is full (the error state kStorageFullMessage).
    bool isStorageFull() const { return state_ == ScreenCaptureState::error(kStorageFullMessage); }
    bool hasScreenRecordingPermission() const { return hasScreenRecordingPermission_; }
    bool isPausedByUser() const { return isPausedByUser_; }
    bool permissionLeaseExpired() const { return permissionLeaseExpired_; }
    CaptureCadence activeCadence() const { return activeCadence_; }

    // ---- Settings ----

    const privacy::PrivacyFilter& privacyFilter() const { return settings_.privacyFilter(); }
    void setPrivacyFilter(const privacy::PrivacyFilter& filter);
    // An in-place edit of the filter, one assignment: engine.modifyPrivacyFilter([](auto& f) {...}).
    void modifyPrivacyFilter(const std::function<void(privacy::PrivacyFilter&)>& edit);
    // Stored and restored only: audio is never captured.
    bool isScreenOnlyAudioOff() const { return settings_.isScreenOnlyAudioOff(); }
    void setScreenOnlyAudioOff(bool value);
    bool isDesktopSearchIndexingEnabled() const { return settings_.isDesktopSearchIndexingEnabled(); }
    void setDesktopSearchIndexingEnabled(bool value);
    bool isDesktopSearchFullTextEnabled() const { return settings_.isDesktopSearchFullTextEnabled(); }
    void setDesktopSearchFullTextEnabled(bool value);
    int storageCapGigabytes() const { return settings_.storageCapGigabytes(); }
    // Clamped to 10...50; persisted; starts one eviction with the clamped cap.
    void setStorageCapGigabytes(int gigabytes);

    const std::shared_ptr<recall::DesktopSearchIndexer>& desktopSearchIndexer() const { return desktopSearchIndexer_; }

    // ---- What the engine decides from (engine's thread unless stated) ----

    // Any thread.
    double secondsSinceUserInput() const;
    bool hasActiveDisplaySleepAssertion() const;
    bool isScreenLocked() const;

    // passiveMedia while something keeps the display awake, unattendedOvernight after 60 s without
    // input, else idleHeartbeat. Without an argument the input time is measured.
    CaptureCadence preferredRestingCadence(std::optional<double> secondsSinceInput = std::nullopt) const;
    // 300 s without input and 300 s without a visual change, and nothing keeps the display awake.
    bool shouldSleepForStaticIdle(std::optional<double> secondsSinceInput = std::nullopt) const;
    bool isFrontmostAppExcluded() const;

    // Started (triggers, observers and maintenance installed) until a pause or shut-down.
    bool isStarted() const { return maintenanceTask_ != nullptr; }
    bool hasActiveStream() const { return activeStreamID_.has_value(); }
    std::optional<std::uint32_t> activeDisplayID() const { return activeDisplayID_; }
    const std::set<std::uint32_t>& activeExcludedWindowIDs() const { return activeExcludedWindowIDs_; }
    bool isProcessingFrame() const { return frames_->isProcessing(); }
    // Where the stream is in its life, and its last steps, oldest first.
    StreamPhase streamPhase() const { return streamLife_.phase(); }
    const std::deque<StreamTransition>& streamTrace() const { return streamLife_.trace(); }

    // ---- Pure rules (any thread) ----

    // Token-set similarity of two texts, 0...1: lower-cased words of at least two characters.
    static double tokenJaccardSimilarity(std::string_view a, std::string_view b);
    static bool isRedundantFrame(std::string_view previousText, std::uint64_t previousDHash,
                                 std::string_view candidateText, std::uint64_t candidateDHash, bool sameContext,
                                 double secondsSincePreviousSave, double secondsSinceUserInput);
    static bool isRedundantPassiveVideoFrame(std::string_view previousText, std::uint64_t previousDHash,
                                             std::string_view candidateText, std::uint64_t candidateDHash,
                                             bool sameContext);
    // The display that shows most of the frontmost application's first ordinary window (wider and taller
    // than 50 pixels); the first display when there is none. `displays` is not empty.
    static const platform::ShareableDisplay& resolveTargetDisplay(const std::vector<platform::ShareableDisplay>& displays,
                                                        const std::vector<platform::ShareableWindow>& windows,
                                                        std::optional<std::int32_t> frontmostPID);
    // Our own windows, excluded applications' windows and private browser windows stay out of the
    // picture.
    static bool shouldExcludeWindow(const std::optional<std::string>& appID,
                                    const std::optional<std::string>& windowTitle,
                                    const privacy::PrivacyFilter& privacyFilter);
    // The stream's sample size (long edge at most 1920 pixels, never enlarged beyond the display's
    // pixels, even sizes, at least 320 × 200) and frame interval for a display of the given size in pixels.
    static platform::StreamConfiguration makeStreamConfiguration(int displayWidth, int displayHeight,
                                                                 CaptureCadence cadence);
    // The context key of a frame: application id, title and address joined by "|".
    static std::string contextKey(std::string_view appID, std::string_view sanitizedTitle,
                                  const std::optional<std::string>& sanitizedURL);

  signals:
    void stateChanged(const tavorin::capture::ScreenCaptureState& state);
    void hasScreenRecordingPermissionChanged(bool value);
    void isPausedByUserChanged(bool value);
    void permissionLeaseExpiredChanged(bool value);
    void activeCadenceChanged(tavorin::capture::CaptureCadence cadence);
    void privacyFilterChanged(const tavorin::privacy::PrivacyFilter& filter);
    void isScreenOnlyAudioOffChanged(bool value);
    void isDesktopSearchIndexingEnabledChanged(bool value);
    void isDesktopSearchFullTextEnabledChanged(bool value);
    void storageCapGigabytesChanged(int gigabytes);
    // A frame was stored and the engine's bookkeeping updated; `sampleToStoredSeconds` is the time from
    // the sample's arrival to this moment.
    void frameStored(qint64 frameID, double sampleToStoredSeconds);
    // A frame that reached the frame thread came back: stored, dropped, or failed.
    void frameProcessed(tavorin::capture::FrameOutcomeKind outcome);

  private:
    using Done = std::function<void()>;

    // Runs `f` only while the engine exists (callbacks that come back through the scheduler).
    template <typename F>
    auto guarded(F f) {
        return [weak = std::weak_ptr<int>(lifetime_), f = std::move(f)](auto&&... args) mutable {
            if (weak.expired()) return;
            f(std::forward<decltype(args)>(args)...);
        };
    }

    void setState(ScreenCaptureState state);
    void enterStorageFull();
    void setPermission(bool value);
    void setPausedByUser(bool value);
    void setLeaseExpired(bool value);
    void setActiveCadence(CaptureCadence cadence);

    // Lifecycle pieces.
    void stopEverything();
    void installSystemSleepAndLockObservers();
    void removeSystemSleepAndLockObservers();
    // Lets go of the active stream. `why` is the step in the stream's life (none while a new stream
    // replaces it).
    void teardownStream(std::optional<StreamEvent> why, Done done = {});
    void sleepStream(std::string reason, Done done = {});

    // Cadence and maintenance.
    void scheduleBurstRevert();
    void startMaintenance();
    void scheduleNextMaintenancePass(std::shared_ptr<struct MaintenanceTask> task);
    void evaluateStreamSleepOrMaintain(Done done);
    void applyCadence(CaptureCadence cadence, std::uint64_t streamID, std::uint32_t displayID, Done done);

    // Triggers.
    void handleAppSwitchTrigger();
    void triggerInteractionBurst();
    void wakeFromIdleIfNeeded();
    bool sleepIfLockedOrExcluded();

    // The stream.
    void ensureStreamMatchesActiveDisplay(bool forceReconfigure, Done done = {});
    void reconcileStream(bool forceReconfigure, Done finish);
    void startNewStream(platform::ShareableDisplay display, platform::ContentFilter filter, std::set<std::uint32_t> excluded,
                        Done finish);
    void retireStream(std::uint64_t streamID, Done done);
    void handleStreamError(const platform::ScreenCaptureError& error);
    platform::StreamOutput makeStreamOutput(std::uint64_t streamID);

    // Frames: what to do with each picture (FrameAdmission keeps the frame thread and the waiting slot).
    void admitSample(std::uint64_t streamID, std::shared_ptr<const Image> image, double secondsSinceInput,
                     double arrivedAt);
    std::optional<FrameContext> readFrameContext();
    void considerFrame(PendingSample sample, double secondsSinceInput);
    void handleFrameOutcome(ProcessedFrameOutcome outcome, PendingSample sample);
    // The newest picture that was put off (a frame was in flight, or it came too soon after the last stored
    // frame) waits, to be looked at again `after` seconds later, or when the frame in flight is done.
    void keepWaiting(PendingSample sample, std::optional<double> after);
    void retryWaitingSample();
    // The picture of the newest frame stored with its text only while the user typed: attached to it on
    // the frame thread, now (another window, a stop) or once typing has paused long enough.
    void attachHeldPicture();
    void scheduleHeldPictureCheck();

    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);

    std::shared_ptr<vault::VaultDatabase> database_;
    std::shared_ptr<recall::DesktopSearchIndexer> desktopSearchIndexer_;
    std::shared_ptr<SettingsStore> defaults_;
    CapturePlatform platform_;
    std::shared_ptr<vault::StorageEvictionActor> evictionActor_;
    std::shared_ptr<LumaTileDeduplicator> deduplicator_;

    ScreenCaptureState state_;
    bool hasScreenRecordingPermission_ = false;
    bool isPausedByUser_ = false;
    bool captureKeptOff_ = false;
    bool permissionLeaseExpired_ = false;
    std::optional<vault::FrameRecord> latestFrame_;
    // The last stored frame's text could not be read (its failure has been said once).
    bool recognitionFailing_ = false;
    CaptureCadence activeCadence_ = CaptureCadence::idleHeartbeat;

    CaptureSettings settings_;

    std::unique_ptr<platform::TriggerMonitor> triggerMonitor_;
    std::unique_ptr<ScheduledJob> burstRevertTask_;
    std::unique_ptr<ScheduledJob> storageRecheck_;
    std::shared_ptr<struct MaintenanceTask> maintenanceTask_;
    std::unique_ptr<platform::SessionObservation> sleepObserver_, wakeObserver_, lockObserver_, unlockObserver_;

    // Every stream the engine made and has not yet seen stopped, by id; the active one among them.
    std::map<std::uint64_t, std::unique_ptr<platform::ScreenStream>> streams_;
    std::uint64_t nextStreamID_ = 1;
    std::optional<std::uint64_t> activeStreamID_;
    std::optional<std::uint32_t> activeDisplayID_;
    std::optional<platform::ShareableDisplay> activeDisplay_;
    std::set<std::uint32_t> activeExcludedWindowIDs_;
    // The stream's phase: building work whose phase has moved on since it began (a pause, a sleep, a
    // failure) is stale and brings no stream back.
    StreamLifecycle streamLife_;
    // Bringing the stream in line runs one call at a time; calls made meanwhile run once after it.
    bool reconcileRunning_ = false;
    struct QueuedReconcile {
        bool forceReconfigure = false;
        std::vector<Done> waiters;
    };
    std::optional<QueuedReconcile> reconcileQueued_;

    // Times on the continuous clock, in seconds.
    double lastVisualChangeAt_ = 0;
    double lastSavedAt_ = -std::numeric_limits<double>::infinity();
    // When the picture of the last stored frame arrived: under load it is read for seconds, and what the
    // user typed meanwhile is not in it.
    double lastSavedPictureAt_ = -std::numeric_limits<double>::infinity();
    double lastEvictionCheckAt_ = -std::numeric_limits<double>::infinity();
    std::string lastSavedContextKey_;
    // When a picture of the last stored frame's window was last stored (with its frame or attached later).
    double lastWindowPictureAt_ = -std::numeric_limits<double>::infinity();
    struct HeldPicture {
        std::int64_t frameID = 0;
        std::shared_ptr<const Image> image;  // secrets painted over, as it would have been stored
        std::string contextKey;
        // The frames typed into the same window before it since its last picture: they show this one.
        std::vector<std::int64_t> earlier;

        // Every frame typed since the window's last picture, this one last; `earlier` is left empty.
        std::vector<std::int64_t> takeTypedFrames() {
            std::vector<std::int64_t> typed = std::move(earlier);
            typed.push_back(frameID);
            return typed;
        }
    };
    std::optional<HeldPicture> heldPicture_;
    std::unique_ptr<ScheduledJob> heldPictureTimer_;
    CachedLineBoxes cachedBoxesByContext_;
    FrameImageSink frameImageSink_;

    std::unique_ptr<FrameAdmission> frames_;
};

}  // namespace tavorin::capture
