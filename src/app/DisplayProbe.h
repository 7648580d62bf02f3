#pragma once

#include <chrono>
#include <string>

namespace tavorin::app {

// Whether the application has somewhere to show itself. With QT_QPA_PLATFORM naming a platform other than
// "xcb" (the tests' "offscreen", for example) that platform is trusted; otherwise an X display must answer
// (XWayland counts) within `patience`, since the capture layers need X11 too. Checked before Qt starts,
// because Qt ends the process when it cannot reach its display.
bool displayIsAvailable(std::chrono::milliseconds patience = std::chrono::seconds(5));

// In a Wayland session, Qt is told to show the application through Xwayland (QT_QPA_PLATFORM=xcb) unless
// the person chose a platform: the panels place themselves and stay above other windows only as X11
// windows, and our own windows are left out of the recorded screen by where Xwayland says they are. Qt
// would otherwise open native Wayland windows wherever its Wayland plugin is installed (KDE Plasma).
// Returns whether it changed the environment. Call before Qt starts.
bool preferXwaylandForQt();

// The one line printed when there is none.
inline constexpr const char* noDisplayMessage =
    "tavorin: no display to show the application on (DISPLAY is not set or does not answer); "
    "`tavorin --mcp` serves agents without one";

}  // namespace tavorin::app
