#pragma once

// What an X11 desktop offers a translucent window, and the one request we make of it: a compositing
// manager (without one the alpha channel of a window is ignored and its transparent pixels show black),
// and the blur behind a region of a window that KWin offers through the "_KDE_NET_WM_BLUR_BEHIND_REGION"
// property (it announces the support by setting a property of that name on the root window).
//
// Every function waits at most `bound` for the X server's answer and reports "not offered" when it does
// not come. Any thread (xcb is thread-safe); the connection stays the caller's.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavorin::ui::x11 {

inline constexpr std::chrono::milliseconds kReplyBound{500};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// The atom for `name`, created when missing; none when the server does not answer in time.
std::optional<xcb_atom_t> internAtom(xcb_connection_t* connection, const std::string& name,
                                     std::chrono::milliseconds bound = kReplyBound);

// Whether a compositing manager owns the "_NET_WM_CM_S<screen>" selection.
bool compositingManagerRunning(xcb_connection_t* connection, int screenNumber,
                               std::chrono::milliseconds bound = kReplyBound);

// Whether the root window announces blur behind regions.
bool blurBehindOffered(xcb_connection_t* connection, xcb_window_t root,
                       std::chrono::milliseconds bound = kReplyBound);

// Asks for blur behind `rects` (window coordinates, device pixels) of `window`; an empty list withdraws
// the request. Sends without waiting for an answer (the request has none).
void setBlurBehindRegion(xcb_connection_t* connection, xcb_window_t window, const std::vector<Rect>& rects,
                         std::chrono::milliseconds bound = kReplyBound);

// The 32-bit CARDINAL values of a window property, none when it is missing (for tests and diagnostics).
std::optional<std::vector<std::uint32_t>> readCardinals(xcb_connection_t* connection, xcb_window_t window,
                                                        const std::string& property,
                                                        std::chrono::milliseconds bound = kReplyBound);

// Asks the window manager to move `window` with the pointer while button 1 is held, as from its title
// bar, from the point (`windowX`, `windowY`) of the window (device pixels) where the button went down:
// the window manager keeps that point under the pointer. False, sending nothing, when the window manager
// does not offer moves (_NET_SUPPORTED) or the server does not answer in time.
bool startMove(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, int windowX, int windowY,
               std::chrono::milliseconds bound = kReplyBound);

// Ends a move or resize of `window` that the window manager began at our request
// (_NET_WM_MOVERESIZE_CANCEL, sent to `root`). Sends without waiting; harmless when none is under way.
void cancelMoveResize(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                      std::chrono::milliseconds bound = kReplyBound);

// The root window of screen `screenNumber` (0 when the display names none).
xcb_window_t rootWindow(xcb_connection_t* connection, int screenNumber);
// The screen number of $DISPLAY (":0.1" → 1), 0 when it names none.
int screenNumberFromDisplay(const char* display);

}  // namespace tavorin::ui::x11
