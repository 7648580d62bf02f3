#pragma once

#include <QRect>

#include <cstdint>
#include <memory>
#include <vector>

namespace tavorin::platform::x11 {
class XConnection;
}

namespace tavorin::shelf {

// In a Wayland session the X server (Xwayland) hears the pointer only while it is over one of its own
// windows, so the shelf's pointer watch would never see it resting against the top of a screen. These are
// strips one pixel high over the given areas (the middle of each screen's top edge): fully transparent X11
// windows that the window manager leaves alone and keeps above the others, so the pointer's arrival there
// reaches the watch. They take the clicks on that one row of pixels; nothing else changes for the person.
// They carry no process id, so the recorded screen (which leaves our own windows out) keeps that row.
//
// Threads: the GUI thread. Errors: none; without Xwayland or a visual with transparency, no strips.
class TopEdgeStrips {
  public:
    // The strips, mapped; nothing when they cannot be made here.
    static std::unique_ptr<TopEdgeStrips> open(const std::vector<QRect>& areas);
    ~TopEdgeStrips();
    TopEdgeStrips(const TopEdgeStrips&) = delete;
    TopEdgeStrips& operator=(const TopEdgeStrips&) = delete;

    const std::vector<std::uint32_t>& windows() const { return windows_; }

    // Whether the pointer is over no X11 window: Xwayland then still reports the place where it left them.
    bool pointerLeftXwayland();

    // The area a strip covers over a screen's trigger zone (Qt's y-down coordinates): the zone's width
    // on the screen's top row.
    static QRect stripArea(const QRect& screen, const QRectF& zone);

  private:
    TopEdgeStrips(std::shared_ptr<platform::x11::XConnection> connection) : connection_(std::move(connection)) {}
    std::shared_ptr<platform::x11::XConnection> connection_;
    std::vector<std::uint32_t> windows_;
    std::uint32_t colormap_ = 0;
};

}  // namespace tavorin::shelf
