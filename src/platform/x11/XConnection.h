#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/capture/ScreenStream.h"
#include "util/ThreadSafety.h"

// One connection to the X server with the two things every layer here needs: requests whose replies
// are awaited for a bounded time (a stopped or hung server fails a call instead of freezing the caller),
// and cached atoms. XCB itself is thread-safe; the atom cache has its own lock, so one connection may be
// used from several threads, though each layer keeps its own to stay out of the others' way.
namespace tavorin::platform::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XReply = std::unique_ptr<T, FreeDeleter>;

// How long one request may take before the server counts as not answering.
inline constexpr std::chrono::milliseconds kReplyDeadline{2000};

class XConnection {
  public:
    // Connects to `display` ($DISPLAY when empty). Throws ScreenCaptureError: noDisplay when there is no
    // server to connect to, waylandSession when the session is a Wayland desktop (its X server only
    // shows XWayland windows, so a picture of it would be black or partial).
    static std::shared_ptr<XConnection> open(const std::string& display = {});
    // The same without the exception: nothing when there is no usable server.
    static std::shared_ptr<XConnection> tryOpen(const std::string& display = {});
    // Whether this login session is a Wayland desktop, from XDG_SESSION_TYPE and WAYLAND_DISPLAY.
    static bool isWaylandSession();

    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* get() const { return c_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    int fd() const { return xcb_get_file_descriptor(c_); }
    // False once the server went away (the connection is then useless for good).
    bool isAlive() const { return !xcb_connection_has_error(c_) && !timedOut_; }

    // Waits at most `deadline` for the reply of request `sequence`; nothing on an error reply, a lost
    // connection or a deadline passed (then the connection counts as lost: a server that does not answer
    // one request within seconds will not answer the next either).
    void* awaitReply(unsigned int sequence, xcb_generic_error_t** error = nullptr,
                     std::chrono::milliseconds deadline = kReplyDeadline);
    template <typename Reply, typename Cookie>
    XReply<Reply> reply(Cookie cookie, std::chrono::milliseconds deadline = kReplyDeadline) {
        return XReply<Reply>(static_cast<Reply*>(awaitReply(cookie.sequence, nullptr, deadline)));
    }
    // Whether a request sent with a _checked function succeeded (waits, bounded, for the server to
    // handle it).
    bool check(xcb_void_cookie_t cookie);
    // Sends the request queue and waits until the server has handled everything sent before.
    bool sync();

    xcb_atom_t atom(std::string_view name);

    // Property readers; nothing when the property is missing, of another format or the call fails.
    std::optional<std::string> stringProperty(xcb_window_t window, xcb_atom_t property, std::size_t maxBytes = 4096);
    // The same with the property's type, for text whose encoding the type names (STRING, COMPOUND_TEXT...).
    struct TypedBytes {
        xcb_atom_t type = XCB_ATOM_NONE;
        std::string bytes;
    };
    std::optional<TypedBytes> typedStringProperty(xcb_window_t window, xcb_atom_t property,
                                                  std::size_t maxBytes = 4096);
    std::vector<std::uint32_t> cardinalsProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                                 std::uint32_t maxItems = 4096);
    // The same into `out` (emptied first), reusing its memory.
    void cardinalsProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::vector<std::uint32_t>& out,
                           std::uint32_t maxItems = 4096);
    std::optional<std::uint32_t> cardinalProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

    // True when the server has this extension.
    bool hasExtension(xcb_extension_t* extension);

  private:
    XConnection(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), screen_(screen) {}
    xcb_connection_t* c_;
    xcb_screen_t* screen_;
    bool timedOut_ = false;
    Mutex atomsMutex_;
    std::map<std::string, xcb_atom_t, std::less<>> atoms_ GUARDED_BY(atomsMutex_);  // looked up by string_view without a copy
};

}  // namespace tavorin::platform::x11
