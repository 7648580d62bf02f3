#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/Executor.h"
#include "util/Image.h"

// The screen as a stream of frames: what the capture engine asks of the desktop's capture service. The
// engine owns these interfaces; src/platform/x11 implements them for X11 sessions (MIT-SHM grabs), tests
// implement them with fakes, and a desktop-portal source can implement them for Wayland sessions later.
//
// What X11 can only approximate, compared with a compositor-side capture service:
//   - Leaving windows out: X11 cannot capture "the display without these windows". The stream paints the
//     visible part of every excluded window (its whole frame, title bar included) over with black, in
//     stacking order, before a frame leaves the layer; what lies behind such a window is lost, not shown.
//     Shaped (non-rectangular) windows are painted out by their bounding rectangle.
//   - There are no points: every geometry here is in screen pixels (X11 has one scale for the screen).
//   - "Nothing changed" comes from XDamage on the root window, which also reports cursor-free redraws
//     of identical pixels; an idle frame is therefore a promise that nothing was drawn, not a comparison.
//   - Permission: any X11 client may read the screen, so no permission error ever comes from X11.
namespace tavorin::platform {

using DisplayID = std::uint32_t;
using WindowID = std::uint32_t;

// A rectangle in screen pixels, origin at the top left of the X screen.
struct DesktopRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::int64_t area() const { return isEmpty() ? 0 : std::int64_t(width) * height; }
    DesktopRect intersected(const DesktopRect& o) const {
        const int left = std::max(x, o.x), top = std::max(y, o.y);
        const int right = std::min(x + width, o.x + o.width), bottom = std::min(y + height, o.y + o.height);
        if (right <= left || bottom <= top) return {};
        return {left, top, right - left, bottom - top};
    }
    bool operator==(const DesktopRect&) const = default;
};

// One monitor of the screen (RandR 1.5 monitors on X11; the whole screen when RandR has none).
struct ShareableDisplay {
    DisplayID displayID = 0;  // stable while the monitor keeps its name (X11: the monitor name's atom)
    std::string name{};       // "HDMI-1", for diagnostics only
    DesktopRect frame{};
    bool isPrimary = false;
    bool operator==(const ShareableDisplay&) const = default;
};

// One top-level application window.
struct ShareableWindow {
    WindowID windowID = 0;                 // the client window (X11: not the window manager's frame)
    std::optional<std::int32_t> processID{};// absent when the client names none (_NET_WM_PID, X-Resource)
    std::string applicationID{};           // the desktop-file id without ".desktop", else WM_CLASS; may be empty
    std::optional<std::string> title{};    // absent when the window has none
    DesktopRect frame{};                     // on screen, window-manager decorations included
    int layer = 0;                         // 0: ordinary window; 1: kept above, dock or panel
    bool isOnScreen = false;               // mapped, not minimised, on the current desktop
    bool operator==(const ShareableWindow&) const = default;
};

struct ShareableContent {
    std::vector<ShareableDisplay> displays;  // the primary monitor first, then left to right
    std::vector<ShareableWindow> windows;    // front to back: the topmost window first
};

// What a stream shows: one display, less the windows to leave out.
struct ContentFilter {
    DisplayID display = 0;
    // Painted out of every frame, with their transient windows (dialogs) and the override-redirect windows
    // (menus, tooltips) of the same process or client leader.
    std::vector<WindowID> excludedWindows{};
    // Asked, on the stream's thread, about each window that appears after the filter was set (a second
    // window of an excluded application, a new private browser window): true leaves it out at once rather
    // than at the engine's next filter refresh. Must be thread-safe; may be empty.
    std::function<bool(const ShareableWindow&)> excludeNewWindow{};
};

struct StreamConfiguration {
    int width = 0;   // delivered frame size in pixels; the display is scaled to it (aspect not kept)
    int height = 0;
    std::chrono::nanoseconds minimumFrameInterval = std::chrono::seconds(1);
    int queueDepth = 3;  // at most this many frames are held by the consumer at once
    bool showsCursor = false;  // X11: the cursor is never in an MIT-SHM grab; true is not supported
    bool operator==(const StreamConfiguration&) const = default;
};

enum class FrameStatus {
    complete,  // `image` holds the display as it is now
    idle,      // nothing was drawn on the display since the last delivered frame; `image` is empty
};

// One delivered frame. The image belongs to a small pool of the stream: hold it only while you work on
// it (copy the pixels to keep them); while the consumer holds `queueDepth` frames, the stream skips
// frames instead of allocating more.
struct ScreenFrame {
    FrameStatus status = FrameStatus::complete;
    std::shared_ptr<const Image> image{};  // BGRA, opaque, the configured size; null when idle
    DisplayID display = 0;
    BootClock::time_point capturedAt{};
};

class ScreenCaptureError : public std::runtime_error {
  public:
    enum class Kind {
        permissionDeclined,  // the user declined (portal sources); X11 never reports it
        noDisplay,           // no X server, or DISPLAY is not set
        waylandSession,      // a Wayland desktop: X11 sees only XWayland windows, so nothing is captured
        unsupported,         // the server lacks what capture needs (MIT-SHM, a 24/32-bit visual)
        displayGone,         // the display of the filter is no longer connected
        serverLost,          // the X server went away or stopped answering within its deadline
    };
    ScreenCaptureError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

struct StreamCallbacks {
    // Each frame, on the stream's own thread (the engine's stream queue), at most one call at a time.
    std::function<void(const ScreenFrame&)> onFrame{};
    // The stream stopped by itself (the server went away, the display vanished). Called once, on the
    // thread that created the stream, through its Qt event loop; never after stop() returned.
    std::function<void(const ScreenCaptureError&)> onStoppedWithError{};
};

// A running capture of one display. Created stopped by ScreenCaptureService::makeStream.
// Threads: start, stop and the updates are called on the thread that made the stream (the main thread);
// each is bounded (a server that does not answer fails it with serverLost).
class ScreenStream {
  public:
    virtual ~ScreenStream() = default;  // stops the stream first
    // Starts grabbing at the configured interval. Throws ScreenCaptureError.
    virtual void start() = 0;
    // Stops grabbing; when it returns, no callback runs or will run. Safe to call twice.
    virtual void stop() = 0;
    // Takes effect from the next frame. Throws ScreenCaptureError (the stream keeps its old settings).
    virtual void updateConfiguration(const StreamConfiguration& configuration) = 0;
    // Takes effect from the next frame: no frame grabbed after this returns shows a newly excluded window.
    // Throws ScreenCaptureError; a filter for another display is refused with displayGone.
    virtual void updateContentFilter(const ContentFilter& filter) = 0;
};

// The desktop's capture service. Threads: main thread. Every call is bounded.
class ScreenCaptureService {
  public:
    virtual ~ScreenCaptureService() = default;
    // The displays and the top-level windows now. Throws ScreenCaptureError (no server, a Wayland session,
    // the server lost). `onScreenOnly` leaves out minimised windows and those of other desktops.
    virtual ShareableContent shareableContent(bool onScreenOnly = true) = 0;
    // The frame of one display now; nothing when it is not connected (or the server does not answer).
    virtual std::optional<DesktopRect> displayFrame(DisplayID display) = 0;
    // A stopped stream. Throws ScreenCaptureError when the service cannot capture at all.
    virtual std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter,
                                                     const StreamConfiguration& configuration,
                                                     StreamCallbacks callbacks) = 0;
};

}  // namespace tavorin::platform
