#include "ui/X11GlassHints.h"

#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <thread>

namespace tavorin::ui::x11 {

namespace {

// Waits for the reply to `sequence` for at most `bound`. Another thread (the toolkit's event reader) may
// be reading the same connection, so this polls xcb's queue instead of the socket. A reply that comes too
// late is discarded, so it does not pile up in xcb's queue.
void* boundedReply(xcb_connection_t* connection, unsigned int sequence, std::chrono::milliseconds bound) {
    xcb_flush(connection);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
            std::free(error);
            return reply;
        }
        if (xcb_connection_has_error(connection) || std::chrono::steady_clock::now() >= deadline) {
            xcb_discard_reply(connection, sequence);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

template <typename Reply>
struct FreeReply {
    void operator()(Reply* r) const { std::free(r); }
};

}  // namespace

std::optional<xcb_atom_t> internAtom(xcb_connection_t* connection, const std::string& name,
                                     std::chrono::milliseconds bound) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
    std::unique_ptr<xcb_intern_atom_reply_t, FreeReply<xcb_intern_atom_reply_t>> reply(
        static_cast<xcb_intern_atom_reply_t*>(boundedReply(connection, cookie.sequence, bound)));
    if (!reply || reply->atom == XCB_ATOM_NONE) return std::nullopt;
    return reply->atom;
}

bool compositingManagerRunning(xcb_connection_t* connection, int screenNumber, std::chrono::milliseconds bound) {
    const auto atom = internAtom(connection, "_NET_WM_CM_S" + std::to_string(screenNumber), bound);
    if (!atom) return false;
    const auto cookie = xcb_get_selection_owner(connection, *atom);
    std::unique_ptr<xcb_get_selection_owner_reply_t, FreeReply<xcb_get_selection_owner_reply_t>> reply(
        static_cast<xcb_get_selection_owner_reply_t*>(boundedReply(connection, cookie.sequence, bound)));
    return reply && reply->owner != XCB_WINDOW_NONE;
}

bool blurBehindOffered(xcb_connection_t* connection, xcb_window_t root, std::chrono::milliseconds bound) {
    const auto atom = internAtom(connection, "_KDE_NET_WM_BLUR_BEHIND_REGION", bound);
    if (!atom) return false;
    const auto cookie = xcb_list_properties(connection, root);
    std::unique_ptr<xcb_list_properties_reply_t, FreeReply<xcb_list_properties_reply_t>> reply(
        static_cast<xcb_list_properties_reply_t*>(boundedReply(connection, cookie.sequence, bound)));
    if (!reply) return false;
    const xcb_atom_t* atoms = xcb_list_properties_atoms(reply.get());
    const int count = xcb_list_properties_atoms_length(reply.get());
    for (int i = 0; i < count; ++i)
        if (atoms[i] == *atom) return true;
    return false;
}

void setBlurBehindRegion(xcb_connection_t* connection, xcb_window_t window, const std::vector<Rect>& rects,
                         std::chrono::milliseconds bound) {
    const auto atom = internAtom(connection, "_KDE_NET_WM_BLUR_BEHIND_REGION", bound);
    if (!atom) return;
    if (rects.empty()) {
        xcb_delete_property(connection, window, *atom);
    } else {
        std::vector<std::uint32_t> values;
        values.reserve(rects.size() * 4);
        for (const Rect& r : rects) {
            values.push_back(static_cast<std::uint32_t>(r.x));
            values.push_back(static_cast<std::uint32_t>(r.y));
            values.push_back(static_cast<std::uint32_t>(r.width));
            values.push_back(static_cast<std::uint32_t>(r.height));
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, *atom, XCB_ATOM_CARDINAL, 32,
                            static_cast<uint32_t>(values.size()), values.data());
    }
    xcb_flush(connection);
}

namespace {

struct MoveResizeRequest {
    std::uint32_t rootX = 0;
    std::uint32_t rootY = 0;
    std::uint32_t direction = 0;
    std::uint32_t button = 0;
};

// A _NET_WM_MOVERESIZE message from the application to the window manager, then flushed.
void sendMoveResize(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t moveResize,
                    MoveResizeRequest request) {
    constexpr std::uint32_t kFromApplication = 1;  // source indication
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = moveResize;
    event.data.data32[0] = request.rootX;
    event.data.data32[1] = request.rootY;
    event.data.data32[2] = request.direction;
    event.data.data32[3] = request.button;
    event.data.data32[4] = kFromApplication;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

}  // namespace

bool startMove(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, int windowX, int windowY,
               std::chrono::milliseconds bound) {
    const auto moveResize = internAtom(connection, "_NET_WM_MOVERESIZE", bound);
    const auto supported = internAtom(connection, "_NET_SUPPORTED", bound);
    if (!moveResize || !supported || root == 0) return false;
    const auto listCookie = xcb_get_property(connection, 0, root, *supported, XCB_ATOM_ATOM, 0, 1 << 12);
    std::unique_ptr<xcb_get_property_reply_t, FreeReply<xcb_get_property_reply_t>> list(
        static_cast<xcb_get_property_reply_t*>(boundedReply(connection, listCookie.sequence, bound)));
    if (!list || list->format != 32) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / 4;
    if (std::find(atoms, atoms + count, *moveResize) == atoms + count) return false;
    // Where that point is on the screen now, before the window manager has moved anything.
    const auto translateCookie = xcb_translate_coordinates(connection, window, root, static_cast<int16_t>(windowX),
                                                           static_cast<int16_t>(windowY));
    std::unique_ptr<xcb_translate_coordinates_reply_t, FreeReply<xcb_translate_coordinates_reply_t>> at(
        static_cast<xcb_translate_coordinates_reply_t*>(boundedReply(connection, translateCookie.sequence, bound)));
    if (!at) return false;
    constexpr std::uint32_t kMove = 8;  // _NET_WM_MOVERESIZE_MOVE
    // The press gave us the pointer; the window manager can take it only once we let it go.
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    sendMoveResize(connection, root, window, *moveResize,
                   {static_cast<std::uint32_t>(at->dst_x), static_cast<std::uint32_t>(at->dst_y), kMove,
                    XCB_BUTTON_INDEX_1});
    return true;
}

void cancelMoveResize(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                      std::chrono::milliseconds bound) {
    const auto atom = internAtom(connection, "_NET_WM_MOVERESIZE", bound);
    if (!atom || root == 0) return;
    constexpr std::uint32_t kCancel = 11;  // _NET_WM_MOVERESIZE_CANCEL
    sendMoveResize(connection, root, window, *atom, {0, 0, kCancel, 0});
}

std::optional<std::vector<std::uint32_t>> readCardinals(xcb_connection_t* connection, xcb_window_t window,
                                                        const std::string& property,
                                                        std::chrono::milliseconds bound) {
    const auto atom = internAtom(connection, property, bound);
    if (!atom) return std::nullopt;
    const auto cookie = xcb_get_property(connection, 0, window, *atom, XCB_ATOM_CARDINAL, 0, 1 << 16);
    std::unique_ptr<xcb_get_property_reply_t, FreeReply<xcb_get_property_reply_t>> reply(
        static_cast<xcb_get_property_reply_t*>(boundedReply(connection, cookie.sequence, bound)));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(data, data + count);
}

xcb_window_t rootWindow(xcb_connection_t* connection, int screenNumber) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
        if (i == screenNumber) return it.data->root;
    it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return it.rem > 0 ? it.data->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

int screenNumberFromDisplay(const char* display) {
    if (!display) return 0;
    const char* colon = std::strrchr(display, ':');
    if (!colon) return 0;
    const char* dot = std::strchr(colon, '.');
    if (!dot || !dot[1]) return 0;
    char* end = nullptr;
    const long screen = std::strtol(dot + 1, &end, 10);
    return (end && *end == '\0' && screen >= 0 && screen < 64) ? static_cast<int>(screen) : 0;
}

}  // namespace tavorin::ui::x11
