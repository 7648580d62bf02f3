#pragma once

#include <memory>

#include "platform/capture/Desktop.h"
#include "util/SettingsStore.h"

// The desktop seam (platform/capture/Desktop.h) in a Wayland session:
//   - the screen: the ScreenCast portal (PortalScreenCast.h) shares the monitors once, its restore token kept
//     in `settings`; each stream is a PipeWire video stream of the shared node (PipeWireVideoStream.h), whose
//     buffers arrive only when the compositor redrew the screen, so a tick without one is an idle frame. A
//     refusal, or the person ending the sharing, is the engine's permission-declined error; the portal is not
//     asked again until the engine asks for the permission (a refused dialog must not come back every 15 s).
//   - the window in front: the accessibility bus's one active window (AT-SPI 2); X11 programs through
//     Xwayland by the X window manager's active window. Where neither tells, or they contradict each other,
//     the application is unknown (no id, no name): frames are kept, never put on a wrong application.
//   - session signals: WaylandSessionSignals.h (logind, the desktop's screen saver and idle monitor).
//   - triggers: input is seen only as the session's idle time dropping (the compositor's idle monitor), and
//     an application change as the window in front changing; both are polled on the main thread.
//   - our own windows: Tavorin's windows are X11 windows through Xwayland (Qt runs on xcb), and the portal
//     stream shows them. Each picture is painted black where they are (and where they were at the previous
//     picture) before it leaves the stream, from Xwayland's window positions; windows of excluded X11
//     applications likewise. Xwayland's coordinates are the compositor's logical layout at scale 1; scaled
//     outputs are not handled. Windows of native Wayland applications cannot be painted out: nothing tells
//     where they are.
//
// Threads and errors as the seam says: the engine's thread calls, answers come back through `post`. The
// first content request may wait for the person to answer the desktop's sharing dialog (in a local event
// loop, within the portal's deadline); requests made meanwhile get the same answer.
namespace tavorin::platform::wayland {

// `settings` keeps the portal's restore token (owner-only settings); null keeps it in memory for this run.
Desktop makeWaylandDesktop(PostToEngine post, std::shared_ptr<SettingsStore> settings);

}  // namespace tavorin::platform::wayland
