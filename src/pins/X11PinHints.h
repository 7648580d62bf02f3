#pragma once

// What a pin asks of an X11 window manager beyond what Qt's window flags say: to stay on every workspace
// (and out of the task bar and pager), and to keep the frame's aspect ratio and a minimum size while the
// person resizes it (WM_NORMAL_HINTS, which Qt writes without an aspect ratio).
//
// GUI thread (Qt's own X connection). Every wait on the server is bounded; on another platform, or when
// the server does not answer, nothing happens. Nothing throws.

#include <QSize>

#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

class QWindow;

namespace tavorin::pins::x11 {

// Qt's connection to the X server, none on another platform.
xcb_connection_t* qtConnection();

// Before the window is mapped: _NET_WM_DESKTOP = all and the sticky / skip-taskbar / skip-pager states
// as properties. Once mapped: the same asked of the window manager with client messages.
void keepOnAllWorkspaces(QWindow* window, bool mapped);

// Adds the minimum size and the aspect ratio (`aspect` as width : height, within half a percent) to the
// size hints Qt wrote, keeping its position, gravity and other fields.
void setSizeHints(QWindow* window, const QSize& minimum, const QSize& aspect);

// Ends a window-manager move of the window that a press started (_NET_WM_MOVERESIZE_CANCEL).
void cancelWindowManagerMove(QWindow* window);

// The window's WM_NORMAL_HINTS as 32-bit values (tests), none when absent.
std::optional<std::vector<std::uint32_t>> sizeHints(xcb_connection_t* connection, xcb_window_t window);

}  // namespace tavorin::pins::x11
