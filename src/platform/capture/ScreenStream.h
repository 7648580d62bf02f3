#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "util/Executor.h"
#include "util/Image.h"

// The screen as a stream of frames: the part of the desktop seam (platform/capture/Desktop.h) that
// captures. These types are the only description of displays, windows and streams in the program: the
// capture engine reads them, every desktop implementation (src/platform/x11 for X11 sessions; a portal and
// PipeWire source for Wayland sessions) fills them, and the engine's tests fake them. Nothing converts
// between two sets.
//
// Units: pixels, as whole numbers, origin at the top left of the desktop. Everything capture does with a
// geometry ends in pixels: the picture stored, the stream's sample size, the window rectangles painted out.
// X11 knows only pixels (one scale for the whole screen), and PipeWire buffers are pixels. A desktop that
// thinks in logical units (a scaled Wayland output) converts once, inside its own implementation, so the
// engine never carries a scale factor.
//
// Threads: "the engine's thread" is the thread the capture engine lives on (the application's main
// thread). ScreenSource and ScreenStream are called on it only; every Completion and every content answer
// is delivered on it, later, never inside the call that started the work. StreamOutput says where it runs.
// Ownership: the engine owns each ScreenStream it makes; destroying a running one stops it. Errors: a
// ScreenCaptureError, handed back as a value (in a completion or a variant); nothing here throws.
//
// What X11 can only approximate, compared with a compositor-side capture service:
//   - Leaving windows out: X11 cannot capture "the display without these windows". The stream paints the
//     visible part of every excluded window (its whole frame, title bar included) over with black, in
//     stacking order, before a frame leaves the layer; what lies behind such a window is lost, not shown.
//     Shaped (non-rectangular) windows are painted out by their bounding rectangle.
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
    // The owning application's id: on Linux its desktop-file id without ".desktop", else its WM_CLASS
    // class; empty when it has none. Privacy exclusions and stored frames use this id.
    std::string appID{};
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

// Why the screen cannot be captured. what() is the text the user sees; it never holds a window title or a
// pixel. Handed across the seam as a value; implementations may throw it internally.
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

// Where a stream delivers.
struct StreamOutput {
    // Each frame, on the stream's own thread, at most one call at a time; it must return quickly (take the
    // image and hand the work elsewhere).
    std::function<void(const ScreenFrame&)> onFrame{};
    // The stream stopped by itself (the server went away, the display vanished, the user revoked the
    // grant). At most once, on any thread; never after stop()'s completion ran.
    std::function<void(const ScreenCaptureError&)> onStoppedWithError{};
};

// The outcome of a stream operation: nothing on success.
using Completion = std::function<void(std::optional<ScreenCaptureError>)>;

// A capture of one display, made stopped by ScreenSource::makeStream. Engine's thread only; each operation
// is bounded and answers through its completion on the engine's thread. A failed update leaves the stream
// running with its previous settings.
class ScreenStream {
  public:
    virtual ~ScreenStream() = default;  // stops a running stream without waiting for more than its thread
    virtual void start(Completion done) = 0;
    // When `done` runs, no StreamOutput call runs or will run.
    virtual void stop(Completion done) = 0;
    // Takes effect from the next frame: no frame grabbed after `done` shows a newly excluded window. A
    // filter for another display is refused with displayGone.
    virtual void updateContentFilter(const ContentFilter& filter, Completion done) = 0;
    virtual void updateConfiguration(const StreamConfiguration& configuration, Completion done) = 0;
};

// The desktop's capture service. Engine's thread only.
class ScreenSource {
  public:
    virtual ~ScreenSource() = default;
    // Whether the screen may be recorded, without asking the user.
    virtual bool preflightPermission() = 0;
    // Asks for screen recording (may show the desktop's prompt); the answer.
    virtual bool requestPermission() = 0;
    // Shows the desktop's screen-recording settings, where there are any.
    virtual void openPermissionSettings() = 0;
    // The displays and the on-screen windows (front to back), or why they cannot be had (permission
    // declined, no display server, a session this source cannot capture).
    virtual void fetchShareableContent(std::function<void(std::variant<ShareableContent, ScreenCaptureError>)> done) = 0;
    // A stopped stream of `filter`'s display, or why none can be made.
    virtual std::variant<std::unique_ptr<ScreenStream>, ScreenCaptureError> makeStream(
        const ContentFilter& filter, const StreamConfiguration& configuration, StreamOutput output) = 0;
    // The display's frame now; nothing when it is not connected or the server does not answer. Bounded.
    virtual std::optional<DesktopRect> displayFrame(DisplayID display) = 0;
};

}  // namespace tavorin::platform
