#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/ScreenStream.h"
#include "platform/x11/DesktopEntries.h"
#include "platform/x11/XConnection.h"

// Reads what the window manager and the clients publish about top-level windows (EWMH and ICCCM
// properties, the X-Resource extension for the owning process). Shared by the screen stream, the window
// context and the trigger source. Threads: use one inspector from one thread at a time; the connection
// and the desktop-entry index may be shared.
namespace tavorin::platform::x11 {

class WindowInspector {
  public:
    WindowInspector(std::shared_ptr<XConnection> connection, std::shared_ptr<DesktopEntryIndex> entries);

    XConnection& connection() { return *c_; }

    // The managed client windows, bottom to top (_NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST, else
    // the mapped top-level windows when no window manager runs).
    std::vector<xcb_window_t> clientStacking();
    // The same into `out`, reusing its memory.
    void clientStacking(std::vector<xcb_window_t>& out);
    xcb_window_t activeWindow();  // 0 when none

    // _NET_WM_NAME, else WM_NAME (STRING, COMPOUND_TEXT or UTF8_STRING by its type), as UTF-8, trimmed;
    // nothing when empty.
    std::optional<std::string> title(xcb_window_t window);
    // _NET_WM_PID, else the process that created the window (X-Resource; local clients only).
    std::optional<pid_t> processID(xcb_window_t window);
    ResolvedApplication application(xcb_window_t window, std::optional<pid_t> pid);
    // The window's outer frame on screen (its decorations included), from the window manager's frame
    // window when it has one.
    std::optional<DesktopRect> frame(xcb_window_t window);
    // The top-level window (a child of the root) that holds `window`: the manager's frame, or itself.
    xcb_window_t topLevel(xcb_window_t window);
    std::optional<xcb_window_t> windowProperty(xcb_window_t window, const char* atom);
    bool isOnScreen(xcb_window_t window);
    int layer(xcb_window_t window);

    ShareableWindow describe(xcb_window_t window);

  private:
    std::shared_ptr<XConnection> c_;
    std::shared_ptr<DesktopEntryIndex> entries_;
};

}  // namespace tavorin::platform::x11
