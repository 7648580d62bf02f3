#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <xcb/xcb.h>

namespace tavorin::platform::x11 {

// Small helpers shared by the XCB layers. The X server is another process: every wait on it here has a
// deadline, so a server that is grabbed by another client or stopped never freezes the caller's thread.
// A connection is used from one thread at a time; nothing here is thread-safe beyond that.

struct XcbConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnectionPtr = std::unique_ptr<xcb_connection_t, XcbConnectionCloser>;

struct XcbFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFreeDeleter>;

using XcbDeadline = std::chrono::steady_clock::time_point;

inline XcbDeadline deadlineIn(std::chrono::milliseconds timeout) {
    return std::chrono::steady_clock::now() + timeout;
}

// How long a layer waits for one answer of the X server before it gives up on it.
inline constexpr std::chrono::milliseconds kXcbReplyTimeout{2000};

struct XcbDisplay {
    XcbConnectionPtr connection;
    xcb_window_t root = XCB_NONE;
};

// Connects to `displayName` ($DISPLAY when empty). Nothing when the display cannot be reached.
// (The connection handshake itself is libxcb's; a local server answers it at once.)
std::optional<XcbDisplay> openXcbDisplay(const std::string& displayName);

// Waits until `deadline` for the reply (or error) to request `sequence`. Returns true when the request
// completed, with the reply and error set as libxcb gives them; false on timeout or a broken connection,
// in which case a late reply is discarded. Reading may queue events: the caller's event loop must drain
// xcb_poll_for_queued_event() afterwards, since its socket notifier will not see them.
bool waitForXcbReply(xcb_connection_t* c, unsigned int sequence, XcbDeadline deadline, void** reply,
                     xcb_generic_error_t** error);

// The typed form: the reply, or nothing on error or timeout.
template <typename Reply>
XcbReply<Reply> waitForXcbReply(xcb_connection_t* c, unsigned int sequence, XcbDeadline deadline) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!waitForXcbReply(c, sequence, deadline, &reply, &error)) return nullptr;
    std::free(error);
    return XcbReply<Reply>(static_cast<Reply*>(reply));
}

// Sends a request that has a reply after everything queued so far and waits for it: when it returns
// true, the errors of every earlier checked request have arrived and xcb_poll_for_reply() answers them
// without blocking.
bool syncXcb(xcb_connection_t* c, XcbDeadline deadline);

// The error of a checked request that syncXcb() has passed; nullptr when it succeeded. Never blocks.
XcbReply<xcb_generic_error_t> takeCheckedError(xcb_connection_t* c, xcb_void_cookie_t cookie);

struct XcbExtension {
    std::uint8_t majorOpcode = 0;
    std::uint8_t firstEvent = 0;
    std::uint8_t firstError = 0;
};

// Asks the server for an extension by name; nothing when it is absent or the server does not answer.
std::optional<XcbExtension> queryXcbExtension(xcb_connection_t* c, const std::string& name, XcbDeadline deadline);

}  // namespace tavorin::platform::x11
