#include "platform/x11/XConnection.h"

#include <poll.h>
#include <xcb/xcbext.h>
#include <xcb/damage.h>
#include <xcb/dpms.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/screensaver.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <cerrno>
#include <cstring>

namespace tavorin::platform::x11 {

using Clock = std::chrono::steady_clock;

bool XConnection::isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::string_view(type) == "wayland") return true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland;
}

std::shared_ptr<XConnection> XConnection::open(const std::string& display) {
    using Kind = ScreenCaptureError::Kind;
    if (isWaylandSession())
        throw ScreenCaptureError(Kind::waylandSession,
                                 "This is a Wayland session: Tavorin can capture X11 sessions only. Log in to "
                                 "an X11 session (\"on Xorg\") to record the screen.");
    auto connection = tryOpen(display);
    if (!connection)
        throw ScreenCaptureError(Kind::noDisplay, "No X11 display to capture: the X server cannot be reached.");
    return connection;
}

std::shared_ptr<XConnection> XConnection::tryOpen(const std::string& display) {
    if (display.empty()) {
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem || !it.data) {
        xcb_disconnect(c);
        return nullptr;
    }
    auto connection = std::shared_ptr<XConnection>(new XConnection(c, it.data));
    // XCB looks up an extension's opcode with a blocking round trip the first time a request of it is
    // made. Asking for all of them now and waiting a bounded time for the answers leaves nothing
    // unbounded for later.
    for (xcb_extension_t* e : {&xcb_shm_id, &xcb_randr_id, &xcb_damage_id, &xcb_xfixes_id, &xcb_input_id,
                               &xcb_screensaver_id, &xcb_dpms_id, &xcb_res_id})
        xcb_prefetch_extension_data(c, e);
    if (!connection->sync()) return nullptr;
    return connection;
}

XConnection::~XConnection() { xcb_disconnect(c_); }

void* XConnection::awaitReply(unsigned int sequence, xcb_generic_error_t** errorOut, std::chrono::milliseconds deadline) {
    if (errorOut) *errorOut = nullptr;
    if (!isAlive()) {
        xcb_discard_reply(c_, sequence);
        return nullptr;
    }
    xcb_flush(c_);
    const auto end = Clock::now() + deadline;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c_, sequence, &reply, &error)) {
            if (error) {
                if (errorOut)
                    *errorOut = error;
                else
                    std::free(error);
                std::free(reply);
                return nullptr;
            }
            return reply;
        }
        if (xcb_connection_has_error(c_)) return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            xcb_discard_reply(c_, sequence);
            timedOut_ = true;
            return nullptr;
        }
        // Short slices: another thread on this connection may read our reply off the socket, and then
        // the descriptor never becomes readable for us.
        pollfd p{fd(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 5)));
    }
}

bool XConnection::check(xcb_void_cookie_t cookie) {
    // A request without a reply is known to be done once a later one has been answered.
    if (!sync()) {
        xcb_discard_reply(c_, cookie.sequence);
        return false;
    }
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const int done = xcb_poll_for_reply(c_, cookie.sequence, &reply, &error);
    std::free(reply);
    const bool ok = done && !error;
    std::free(error);
    return ok;
}

bool XConnection::sync() {
    return reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c_)) != nullptr;
}

xcb_atom_t XConnection::atom(std::string_view name) {
    {
        UniqueLock lock(atomsMutex_);
        if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    }
    auto r = reply<xcb_intern_atom_reply_t>(
        xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    if (!r) return XCB_ATOM_NONE;
    UniqueLock lock(atomsMutex_);
    atoms_[std::string(name)] = r->atom;
    return r->atom;
}

std::optional<std::string> XConnection::stringProperty(xcb_window_t window, xcb_atom_t property, std::size_t maxBytes) {
    auto typed = typedStringProperty(window, property, maxBytes);
    if (!typed) return std::nullopt;
    return std::move(typed->bytes);
}

std::optional<XConnection::TypedBytes> XConnection::typedStringProperty(xcb_window_t window, xcb_atom_t property,
                                                                        std::size_t maxBytes) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    auto r = reply<xcb_get_property_reply_t>(xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                              static_cast<std::uint32_t>((maxBytes + 3) / 4)));
    if (!r || r->format != 8 || r->type == XCB_ATOM_NONE) return std::nullopt;
    const char* data = static_cast<const char*>(xcb_get_property_value(r.get()));
    return TypedBytes{r->type, std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(r.get())))};
}

std::vector<std::uint32_t> XConnection::cardinalsProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                                          std::uint32_t maxItems) {
    std::vector<std::uint32_t> out;
    cardinalsProperty(window, property, type, out, maxItems);
    return out;
}

void XConnection::cardinalsProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                    std::vector<std::uint32_t>& out, std::uint32_t maxItems) {
    out.clear();
    if (property == XCB_ATOM_NONE) return;
    auto r = reply<xcb_get_property_reply_t>(xcb_get_property(c_, 0, window, property, type, 0, maxItems));
    if (!r || r->format != 32) return;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    out.assign(v, v + xcb_get_property_value_length(r.get()) / 4);
}

std::optional<std::uint32_t> XConnection::cardinalProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto values = cardinalsProperty(window, property, type, 1);
    if (values.empty()) return std::nullopt;
    return values.front();
}

bool XConnection::hasExtension(xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c_, extension);
    return data && data->present;
}

}  // namespace tavorin::platform::x11
