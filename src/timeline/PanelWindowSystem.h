#pragma once

// What the timeline panel asks of the window system beyond Qt: to stay on every workspace, to take the
// keyboard when shown (a hot key pressed over another program gives us no input timestamp that a focus-
// stealing guard would accept), and to give the keyboard back to the window that had it before. On X11
// these are EWMH requests to the window manager on a connection of our own; elsewhere they do nothing.
//
// Threads: GUI thread. Every wait on the X server is bounded (500 ms); a server that does not answer
// means "no previous window", never a hang.

#include <QWindow>

#include <cstdint>
#include <memory>

namespace tavorin::timeline {

class PanelWindowSystem {
  public:
    virtual ~PanelWindowSystem() = default;
    // Marks the window as shown on every workspace; call before it is first shown and again after.
    virtual void showOnAllWorkspaces(QWindow& window) = 0;
    // The window that has the keyboard now (0 when none or unknown).
    virtual std::uint32_t activeWindow() = 0;
    // Asks the window manager to give `window` the keyboard. False when the request was not sent because
    // the window manager had not taken the window on within the bound (it would drop the request).
    virtual bool activate(std::uint32_t window) = 0;
    // Whether `window` still exists and is shown.
    virtual bool isViewable(std::uint32_t window) = 0;
};

// The X11 one when the application runs on X11, else one that does nothing.
std::unique_ptr<PanelWindowSystem> makePanelWindowSystem();

}  // namespace tavorin::timeline
