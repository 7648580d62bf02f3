#pragma once

#include <cstdlib>
#include <cstring>

namespace tavorin::platform {

// Whether this process runs in a Wayland session: WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE says
// "wayland". Such a session is captured through the desktop portal even when Xwayland gives it an X
// display too: the X screen of Xwayland shows only the X11 windows, and X11 keys and input reach us only
// from them.
inline bool isWaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || (type && std::strcmp(type, "wayland") == 0);
}

}  // namespace tavorin::platform
