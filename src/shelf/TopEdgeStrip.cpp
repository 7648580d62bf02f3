#include "shelf/TopEdgeStrip.h"

#include <xcb/xcb.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/x11/XConnection.h"

namespace tavorin::shelf {

namespace {

// A 32-bit TrueColor visual: its pixels carry alpha, so a window of it can be fully transparent.
xcb_visualid_t transparentVisual(xcb_screen_t* screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        if (depths.data->depth != 32) continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return visuals.data->visual_id;
    }
    return XCB_NONE;
}

}  // namespace

QRect TopEdgeStrips::stripArea(const QRect& screen, const QRectF& zone) {
    const int left = std::max(screen.left(), static_cast<int>(std::floor(zone.left())));
    const int right = std::min(screen.right() + 1, static_cast<int>(std::ceil(zone.right())));
    if (right <= left) return {};
    return QRect(left, screen.top(), right - left, 1);
}

std::unique_ptr<TopEdgeStrips> TopEdgeStrips::open(const std::vector<QRect>& areas) {
    auto connection = platform::x11::XConnection::tryOpen();
    if (!connection) return nullptr;
    xcb_connection_t* c = connection->get();
    const xcb_visualid_t visual = transparentVisual(connection->screen());
    if (visual == XCB_NONE) return nullptr;
    std::unique_ptr<TopEdgeStrips> strips(new TopEdgeStrips(connection));
    strips->colormap_ = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, strips->colormap_, connection->root(), visual);
    const xcb_atom_t name = connection->atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = connection->atom("UTF8_STRING");
    constexpr std::string_view title = "Tavorin top edge";
    for (const QRect& area : areas) {
        if (area.isEmpty()) continue;
        const xcb_window_t window = xcb_generate_id(c);
        // Background and border pixel 0 are fully transparent in this visual. No events are selected: the
        // pointer over the window is what makes Xwayland hear it, and the watch reads the raw events.
        const std::uint32_t values[] = {0, 0, 1, strips->colormap_};
        xcb_create_window(c, 32, window, connection->root(), static_cast<std::int16_t>(area.x()),
                          static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                          static_cast<std::uint16_t>(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP,
                          values);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, name, utf8, 8, title.size(), title.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                            title.data());
        xcb_map_window(c, window);
        const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
        strips->windows_.push_back(window);
    }
    connection->sync();
    if (strips->windows_.empty()) return nullptr;
    return strips;
}

bool TopEdgeStrips::pointerLeftXwayland() {
    auto reply = connection_->reply<xcb_query_pointer_reply_t>(xcb_query_pointer(connection_->get(), connection_->root()));
    return reply && reply->child == XCB_NONE;
}

TopEdgeStrips::~TopEdgeStrips() {
    if (!connection_->isAlive()) return;
    for (const std::uint32_t window : windows_) xcb_destroy_window(connection_->get(), window);
    if (colormap_) xcb_free_colormap(connection_->get(), colormap_);
    xcb_flush(connection_->get());
}

}  // namespace tavorin::shelf
