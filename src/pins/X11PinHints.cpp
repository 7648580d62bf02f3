#include "pins/X11PinHints.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/x11/XcbSupport.h"
#include "ui/X11GlassHints.h"

namespace tavorin::pins::x11 {

namespace {

namespace px = platform::x11;

// ICCCM WM_SIZE_HINTS: 18 values; the flags we set and where their fields are.
constexpr std::uint32_t kPMinSize = 1u << 4;
constexpr std::uint32_t kPAspect = 1u << 7;
constexpr int kFieldCount = 18;
constexpr int kMinWidth = 5, kMinHeight = 6, kMinAspectX = 11, kMinAspectY = 12, kMaxAspectX = 13, kMaxAspectY = 14;

constexpr double kAspectSlack = 0.005;

// A ratio as a fraction over 10,000 (window managers compare x × height with y × width).
std::pair<std::uint32_t, std::uint32_t> aspectFraction(double ratio) {
    return {static_cast<std::uint32_t>(std::lround(ratio * 10000)), 10000u};
}

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFFu;
constexpr std::uint32_t kNetWmStateAdd = 1;

std::optional<xcb_atom_t> atom(xcb_connection_t* c, const char* name) { return ui::x11::internAtom(c, name); }

void sendToRoot(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

}  // namespace

xcb_connection_t* qtConnection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

void keepOnAllWorkspaces(QWindow* window, bool mapped) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window) return;
    const auto w = static_cast<xcb_window_t>(window->winId());
    const auto desktop = atom(c, "_NET_WM_DESKTOP");
    const auto state = atom(c, "_NET_WM_STATE");
    const auto sticky = atom(c, "_NET_WM_STATE_STICKY");
    const auto skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const auto skipPager = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    if (!desktop || !state || !sticky || !skipTaskbar || !skipPager) return;
    if (!mapped) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, *desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
        const std::uint32_t states[] = {*sticky, *skipTaskbar, *skipPager};
        xcb_change_property(c, XCB_PROP_MODE_APPEND, w, *state, XCB_ATOM_ATOM, 32, 3, states);
    } else {
        const xcb_window_t root = ui::x11::rootWindow(c, 0);
        sendToRoot(c, root, w, *desktop, {kAllDesktops, 1, 0, 0, 0});
        sendToRoot(c, root, w, *state, {kNetWmStateAdd, *sticky, *skipTaskbar, 1, 0});
        sendToRoot(c, root, w, *state, {kNetWmStateAdd, *skipPager, 0, 1, 0});
    }
    xcb_flush(c);
}

void cancelWindowManagerMove(QWindow* window) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window) return;
    ui::x11::cancelMoveResize(c, ui::x11::rootWindow(c, 0), static_cast<xcb_window_t>(window->winId()));
}

std::optional<std::vector<std::uint32_t>> sizeHints(xcb_connection_t* c, xcb_window_t window) {
    const auto cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, kFieldCount);
    auto reply = px::waitForXcbReply<xcb_get_property_reply_t>(c, cookie.sequence,
                                                               px::deadlineIn(std::chrono::milliseconds(500)));
    if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE) return std::nullopt;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(data, data + count);
}

void setSizeHints(QWindow* window, const QSize& minimum, const QSize& aspect) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window || aspect.isEmpty()) return;
    const auto w = static_cast<xcb_window_t>(window->winId());
    std::vector<std::uint32_t> hints = sizeHints(c, w).value_or(std::vector<std::uint32_t>{});
    hints.resize(kFieldCount, 0);
    // A window of whole pixels rarely has the picture's exact ratio (460 × 259 is not 16 : 9), and a
    // window manager held to the exact ratio shrinks it by a pixel: allow half a percent either way.
    const double ratio = double(aspect.width()) / aspect.height();
    const auto [minX, minY] = aspectFraction(ratio * (1 - kAspectSlack));
    const auto [maxX, maxY] = aspectFraction(ratio * (1 + kAspectSlack));
    hints[0] |= kPMinSize | kPAspect;
    hints[kMinWidth] = static_cast<std::uint32_t>(std::max(1, minimum.width()));
    hints[kMinHeight] = static_cast<std::uint32_t>(std::max(1, minimum.height()));
    hints[kMinAspectX] = minX;
    hints[kMinAspectY] = minY;
    hints[kMaxAspectX] = maxX;
    hints[kMaxAspectY] = maxY;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        kFieldCount, hints.data());
    xcb_flush(c);
}

}  // namespace tavorin::pins::x11
