#include "timeline/PanelWindowSystem.h"

#include <QGuiApplication>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <xcb/xcb.h>

#include "platform/x11/XcbSupport.h"

namespace tavorin::timeline {

namespace {

namespace x = platform::x11;
constexpr std::chrono::milliseconds kBound{500};

class NoWindowSystem final : public PanelWindowSystem {
  public:
    void showOnAllWorkspaces(QWindow&) override {}
    std::uint32_t activeWindow() override { return 0; }
    bool activate(std::uint32_t) override { return true; }
    bool isViewable(std::uint32_t) override { return false; }
};

class X11WindowSystem final : public PanelWindowSystem {
  public:
    explicit X11WindowSystem(x::XcbDisplay display) : display_(std::move(display)) {}

    void showOnAllWorkspaces(QWindow& window) override {
        const auto desktop = atom("_NET_WM_DESKTOP");
        if (!desktop) return;
        const auto id = static_cast<xcb_window_t>(window.winId());
        const std::uint32_t all = 0xFFFFFFFF;
        // Read when the window manager takes the window on…
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, id, *desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
        // …and asked of it for a window it already manages.
        sendRootMessage(id, *desktop, {all, 2, 0, 0, 0});
        xcb_flush(c());
        drain();
    }

    std::uint32_t activeWindow() override {
        const auto active = atom("_NET_ACTIVE_WINDOW");
        if (!active) return 0;
        const auto cookie = xcb_get_property(c(), 0, display_.root, *active, XCB_ATOM_WINDOW, 0, 1);
        auto reply = x::waitForXcbReply<xcb_get_property_reply_t>(c(), cookie.sequence, x::deadlineIn(kBound));
        if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
            xcb_get_property_value_length(reply.get()) < 4)
            return 0;
        std::uint32_t window = 0;
        std::memcpy(&window, xcb_get_property_value(reply.get()), 4);
        return window;
    }

    bool activate(std::uint32_t window) override {
        const auto active = atom("_NET_ACTIVE_WINDOW");
        if (!active || window == 0) return true;
        // Source 2 ("pager"): the request comes from the user's own action (the hot key, Escape), which
        // window managers honour without their focus-stealing guard.
        // A panel just shown is mapped through Qt's own connection, and the window manager drops a request
        // to activate a window it has not taken on yet: push Qt's requests out and wait (bounded) until the
        // window is viewable, which it becomes only once the window manager has mapped it.
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>()) xcb_flush(x11->connection());
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        bool viewable = isViewable(window);
        while (!viewable && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            viewable = isViewable(window);
        }
        if (!viewable) return false;
        sendRootMessage(window, *active, {2, XCB_CURRENT_TIME, 0, 0, 0});
        xcb_flush(c());
        drain();
        return true;
    }

    bool isViewable(std::uint32_t window) override {
        if (window == 0) return false;
        const auto cookie = xcb_get_window_attributes(c(), window);
        auto reply =
            x::waitForXcbReply<xcb_get_window_attributes_reply_t>(c(), cookie.sequence, x::deadlineIn(kBound));
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

  private:
    xcb_connection_t* c() const { return display_.connection.get(); }

    // Nothing listens to this connection's events; errors of one-way requests are simply let go.
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c())) std::free(event);
    }

    std::optional<xcb_atom_t> atom(const char* name) {
        const auto cookie = xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        auto reply = x::waitForXcbReply<xcb_intern_atom_reply_t>(c(), cookie.sequence, x::deadlineIn(kBound));
        if (!reply || reply->atom == XCB_ATOM_NONE) return std::nullopt;
        return reply->atom;
    }

    void sendRootMessage(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        for (size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
        xcb_send_event(c(), 0, display_.root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }

    x::XcbDisplay display_;
};

}  // namespace

std::unique_ptr<PanelWindowSystem> makePanelWindowSystem() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto display = x::openXcbDisplay(std::string())) {
            return std::make_unique<X11WindowSystem>(std::move(*display));
        }
    }
    return std::make_unique<NoWindowSystem>();
}

}  // namespace tavorin::timeline
