#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "capture/CaptureTypes.h"
#include "platform/ocr/TextRecognizer.h"
#include "util/Image.h"

// What the capture engine needs of the desktop it runs on, as small interfaces the engine owns. The X11
// layers implement them for a real session (makeSystemCapturePlatform); the engine's tests implement
// them with fakes and a virtual clock. A screen source for Wayland sessions (desktop portal + PipeWire)
// would be one more implementation of ScreenSource.
//
// Threads: "the engine's thread" is the thread the engine lives on (the application's main thread).
// Every call below is made on it unless its comment says otherwise, and every completion is delivered on
// it, later, never inside the call that started the work.
namespace tavorin::capture {

// ---- The engine's thread and its clocks ----

// A pending job of CaptureScheduler::after; destroying the handle cancels the job if it has not run.
class ScheduledJob {
  public:
    virtual ~ScheduledJob() = default;
};

class CaptureScheduler {
  public:
    virtual ~CaptureScheduler() = default;
    // Seconds since 1970-01-01 UTC: the time stored with a frame. Any thread.
    virtual double wallSeconds() const = 0;
    // The continuous clock (it keeps counting while the machine sleeps), in seconds: every interval the
    // engine measures and every delay it waits. Any thread.
    virtual double continuousSeconds() const = 0;
    // Runs `job` on the engine's thread after the work already queued there. Any thread.
    virtual void post(std::function<void()> job) = 0;
    // Runs `job` on the engine's thread once `seconds` have passed on the continuous clock, unless the
    // handle is destroyed first. Engine's thread only.
    virtual std::unique_ptr<ScheduledJob> after(double seconds, std::function<void()> job) = 0;
};

// ---- Screen source ----

// A rectangle on the desktop in points, origin at the top left of the desktop.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct ShareableDisplay {
    std::uint32_t displayID = 0;
    ScreenRect frame;
    // Pixels per point: X11 measures in pixels (1).
    double pixelsPerPoint = 1;
    bool operator==(const ShareableDisplay&) const = default;
};

struct ShareableWindow {
    std::uint32_t windowID = 0;
    std::optional<std::int32_t> ownerPID;
    std::optional<std::string> bundleID;  // the owning application's id, when it has one
    std::optional<std::string> title;
    ScreenRect frame;
    int layer = 0;  // 0: an ordinary application window
    bool operator==(const ShareableWindow&) const = default;
};

// The displays and the on-screen windows, front to back.
struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableWindow> windows;
};

struct ScreenSourceError {
    enum class Kind {
        userDeclined,  // screen recording is not (or no longer) permitted
        failed,        // anything else: the session cannot be captured, the display server went away, …
    };
    Kind kind = Kind::failed;
    std::string message;  // for the user; never holds a window title or a pixel
    bool operator==(const ScreenSourceError&) const = default;
};

// One display with the given windows painted out. The stream honours it before any pixel leaves the
// source.
struct ContentFilter {
    std::uint32_t displayID = 0;
    std::vector<std::uint32_t> excludedWindowIDs;
    // Asked, on the stream's thread, about a window that appears after the filter was set: true leaves it
    // out at once rather than at the next filter update. Thread-safe; may be empty.
    std::function<bool(const ShareableWindow&)> excludeNewWindow;
};

struct StreamConfiguration {
    int width = 0;  // pixels of each delivered sample
    int height = 0;
    MediaTime minimumFrameInterval;
    int queueDepth = 3;  // samples the source may hold before the engine took them
    bool showsCursor = false;
    bool capturesAudio = false;
    bool operator==(const StreamConfiguration&) const = default;
};

// What the source says about a sample: a complete new picture, or a repeat of the last one (idle), or
// nothing to show (blank), … Only `complete` samples are worth looking at.
enum class FrameStatus { complete, idle, blank, suspended, started, stopped };

struct ScreenSample {
    bool isValid = true;
    std::optional<FrameStatus> status;  // absent when the source attaches none
    // BGRA; null when the sample carries no picture. It may belong to a small pool of the source that
    // refills only as its pictures are let go: hold it while working on it, copy it to keep it.
    std::shared_ptr<const Image> image;
};

// Where a stream delivers. `onSample` runs on the stream's own thread and must return quickly;
// `onStoppedWithError` may run on any thread. Both may be called until stop() has completed.
struct StreamOutput {
    std::function<void(ScreenSample)> onSample;
    std::function<void(ScreenSourceError)> onStoppedWithError;
};

using Completion = std::function<void(std::optional<ScreenSourceError>)>;

// A capture of one display. Destroying a running stream stops it without waiting for anything but its
// own thread.
class ScreenStream {
  public:
    virtual ~ScreenStream() = default;
    virtual void start(Completion done) = 0;
    virtual void stop(Completion done) = 0;
    virtual void updateContentFilter(const ContentFilter& filter, Completion done) = 0;
    virtual void updateConfiguration(const StreamConfiguration& configuration, Completion done) = 0;
};

class ScreenSource {
  public:
    virtual ~ScreenSource() = default;
    // Whether screen recording is permitted, without asking the user.
    virtual bool preflightPermission() = 0;
    // Asks for screen recording (may show the system's prompt); the answer.
    virtual bool requestPermission() = 0;
    // Shows the system's screen-recording settings, where there are any.
    virtual void openPermissionSettings() = 0;
    // The displays and on-screen windows, or why they cannot be had.
    virtual void fetchShareableContent(
        std::function<void(std::variant<ShareableContent, ScreenSourceError>)> done) = 0;
    // A stream, not yet started; or why none can be made.
    virtual std::variant<std::unique_ptr<ScreenStream>, ScreenSourceError> makeStream(
        const ContentFilter& filter, const StreamConfiguration& configuration, StreamOutput output) = 0;
    // The display's size in points now; nothing when the display is gone.
    virtual std::optional<ScreenRect> displayBounds(std::uint32_t displayID) = 0;
};

// ---- Window context ----

struct FrontmostApplication {
    std::string bundleID;  // empty when the application has none
    std::string name;      // empty when it has none
    std::int32_t processID = 0;
};

struct FocusedWindowContext {
    std::optional<std::string> windowTitle;
    std::optional<std::string> browserURL;
    std::optional<ScreenRect> windowFrame;
};

// Synchronous and bounded: each call answers within a deadline, with nothing when it cannot tell.
class WindowContextSource {
  public:
    virtual ~WindowContextSource() = default;
    virtual std::optional<FrontmostApplication> frontmostApplication() = 0;
    virtual FocusedWindowContext focusedWindow(std::int32_t processID, std::string_view bundleID) = 0;
    // The title of the application's frontmost ordinary window, for when the focused window has none.
    virtual std::optional<std::string> fallbackWindowTitle(std::int32_t processID) = 0;
};

// ---- Session signals ----

enum class SessionEvent { screensAsleep, screensAwake, screenLocked, screenUnlocked };

// A registration of SessionSignals::observe; destroying it ends the observation.
class SessionObservation {
  public:
    virtual ~SessionObservation() = default;
};

// The three queries are cheap and safe on any thread (the stream's thread asks for each sample); an
// answer the session cannot give reads as 0 seconds, no assertion, not locked.
class SessionSignals {
  public:
    virtual ~SessionSignals() = default;
    virtual double secondsSinceUserInput() const = 0;
    // Something keeps the display awake, as a playing video does.
    virtual bool hasActiveDisplaySleepAssertion() const = 0;
    virtual bool isScreenLocked() const = 0;
    // `callback` runs on the engine's thread for each such event.
    virtual std::unique_ptr<SessionObservation> observe(SessionEvent event, std::function<void()> callback) = 0;
};

// ---- Triggers ----

// The three signals of what the user does; each runs on the engine's thread.
struct TriggerCallbacks {
    std::function<void()> onAppChanged;       // another application, or its focused window or title changed
    std::function<void()> onUserInteraction;  // input settled after clicks, scrolls or key releases
    std::function<void()> onMouseMovedWake;   // the mouse moved (at most once every 5 s)
};

class TriggerMonitor {
  public:
    virtual ~TriggerMonitor() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// ---- All of it ----

struct CapturePlatform {
    std::shared_ptr<CaptureScheduler> scheduler;
    std::shared_ptr<ScreenSource> screen;
    std::shared_ptr<WindowContextSource> windows;
    std::shared_ptr<SessionSignals> session;
    std::function<std::unique_ptr<TriggerMonitor>(TriggerCallbacks)> makeTriggerMonitor;
    // Reads the text of frames; called on the engine's frame thread.
    std::shared_ptr<platform::TextRecognizer> recognizer;
    // The engine never captures the windows of this process.
    std::int32_t ownProcessID = 0;
};

// The real desktop for an engine living on the calling thread, which runs a Qt event loop.
CapturePlatform makeSystemCapturePlatform();

}  // namespace tavorin::capture
