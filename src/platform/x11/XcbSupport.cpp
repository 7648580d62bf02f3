#include "platform/x11/XcbSupport.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <cerrno>

namespace tavorin::platform::x11 {

std::optional<XcbDisplay> openXcbDisplay(const std::string& displayName) {
    int screenNumber = 0;
    XcbConnectionPtr connection(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get())) return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem || !it.data) return std::nullopt;
    XcbDisplay display;
    display.root = it.data->root;
    display.connection = std::move(connection);
    return display;
}

bool waitForXcbReply(xcb_connection_t* c, unsigned int sequence, XcbDeadline deadline, void** reply,
                     xcb_generic_error_t** error) {
    *reply = nullptr;
    *error = nullptr;
    if (xcb_flush(c) <= 0) return false;
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        if (xcb_poll_for_reply(c, sequence, reply, error)) return true;
        if (xcb_connection_has_error(c)) return false;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(remaining.count()) + 1);
        if (ready < 0 && errno != EINTR) break;
    }
    // The answer may still come; libxcb must not keep it for a caller who stopped waiting.
    xcb_discard_reply(c, sequence);
    return false;
}

bool syncXcb(xcb_connection_t* c, XcbDeadline deadline) {
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(c);
    return waitForXcbReply<xcb_get_input_focus_reply_t>(c, cookie.sequence, deadline) != nullptr;
}

XcbReply<xcb_generic_error_t> takeCheckedError(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(c, cookie.sequence, &reply, &error)) {
        // Not answered yet: the caller did not sync. Treat it as refused rather than block.
        xcb_discard_reply(c, cookie.sequence);
        auto unknown = static_cast<xcb_generic_error_t*>(std::calloc(1, sizeof(xcb_generic_error_t)));
        return XcbReply<xcb_generic_error_t>(unknown);
    }
    std::free(reply);
    return XcbReply<xcb_generic_error_t>(error);
}

std::optional<XcbExtension> queryXcbExtension(xcb_connection_t* c, const std::string& name, XcbDeadline deadline) {
    const auto cookie = xcb_query_extension(c, static_cast<std::uint16_t>(name.size()), name.c_str());
    auto reply = waitForXcbReply<xcb_query_extension_reply_t>(c, cookie.sequence, deadline);
    if (!reply || !reply->present) return std::nullopt;
    return XcbExtension{reply->major_opcode, reply->first_event, reply->first_error};
}

}  // namespace tavorin::platform::x11
