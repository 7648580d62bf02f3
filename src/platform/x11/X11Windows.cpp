#include "platform/x11/X11Windows.h"

#include "platform/x11/X11Text.h"

#include <xcb/res.h>

#include <algorithm>

namespace tavorin::platform::x11 {

namespace {

std::optional<std::string> trimmed(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    s = s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
    return s;
}

}  // namespace

WindowInspector::WindowInspector(std::shared_ptr<XConnection> connection, std::shared_ptr<DesktopEntryIndex> entries)
    : c_(std::move(connection)), entries_(std::move(entries)) {}

std::vector<xcb_window_t> WindowInspector::clientStacking() {
    std::vector<xcb_window_t> list;
    clientStacking(list);
    return list;
}

void WindowInspector::clientStacking(std::vector<xcb_window_t>& list) {
    c_->cardinalsProperty(c_->root(), c_->atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, list);
    if (list.empty()) c_->cardinalsProperty(c_->root(), c_->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, list);
    if (!list.empty() || c_->cardinalProperty(c_->root(), c_->atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW))
        return;
    // No window manager: the mapped, ordinary top-level windows are the clients.
    auto tree = c_->reply<xcb_query_tree_reply_t>(xcb_query_tree(c_->get(), c_->root()));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < n; ++i) cookies.push_back(xcb_get_window_attributes(c_->get(), children[i]));
    for (int i = 0; i < n; ++i) {
        auto a = c_->reply<xcb_get_window_attributes_reply_t>(cookies[i]);
        if (a && !a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE) list.push_back(children[i]);
    }
}

xcb_window_t WindowInspector::activeWindow() {
    return c_->cardinalProperty(c_->root(), c_->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW).value_or(0);
}

std::optional<std::string> WindowInspector::title(xcb_window_t window) {
    if (auto name = c_->stringProperty(window, c_->atom("_NET_WM_NAME")); name && !name->empty())
        return trimmed(decodeTextProperty(TextEncoding::utf8, *name));
    // The legacy property says in its type how it is encoded: programs that set only this one (xterm, Tk,
    // Motif) write COMPOUND_TEXT for anything beyond Latin-1, and a private-window marker with a dash in
    // it must still read as one.
    auto name = c_->typedStringProperty(window, XCB_ATOM_WM_NAME);
    if (!name) return std::nullopt;
    TextEncoding encoding = TextEncoding::latin1;
    if (name->type == c_->atom("COMPOUND_TEXT")) encoding = TextEncoding::compoundText;
    else if (name->type == c_->atom("UTF8_STRING")) encoding = TextEncoding::utf8;
    return trimmed(decodeTextProperty(encoding, name->bytes));
}

std::optional<pid_t> WindowInspector::processID(xcb_window_t window) {
    if (auto pid = c_->cardinalProperty(window, c_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL); pid && *pid > 0)
        return static_cast<pid_t>(*pid);
    if (!c_->hasExtension(&xcb_res_id)) return std::nullopt;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto r = c_->reply<xcb_res_query_client_ids_reply_t>(xcb_res_query_client_ids(c_->get(), 1, &spec));
    if (!r) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        if (it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID && xcb_res_client_id_value_value_length(it.data) >= 1)
            return static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
    }
    return std::nullopt;
}

ResolvedApplication WindowInspector::application(xcb_window_t window, std::optional<pid_t> pid) {
    ApplicationHints hints;
    const xcb_atom_t utf8 = c_->atom("UTF8_STRING");
    (void)utf8;
    hints.gtkApplicationID = c_->stringProperty(window, c_->atom("_GTK_APPLICATION_ID"), 512).value_or("");
    hints.kdeDesktopFile = c_->stringProperty(window, c_->atom("_KDE_NET_WM_DESKTOP_FILE"), 512).value_or("");
    if (auto wmClass = c_->stringProperty(window, XCB_ATOM_WM_CLASS, 512)) {
        const auto nul = wmClass->find('\0');
        hints.wmClassInstance = wmClass->substr(0, nul);
        if (nul != std::string::npos) {
            std::string rest = wmClass->substr(nul + 1);
            hints.wmClassClass = rest.substr(0, rest.find('\0'));
        }
    }
    if (pid) DesktopEntryIndex::readProcessHints(*pid, hints);
    return entries_->resolve(hints);
}

xcb_window_t WindowInspector::topLevel(xcb_window_t window) {
    xcb_window_t current = window;
    for (int depth = 0; depth < 8; ++depth) {
        auto tree = c_->reply<xcb_query_tree_reply_t>(xcb_query_tree(c_->get(), current));
        if (!tree) return current;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return current;
        current = tree->parent;
    }
    return current;
}

std::optional<DesktopRect> WindowInspector::frame(xcb_window_t window) {
    const xcb_window_t top = topLevel(window);
    auto g = c_->reply<xcb_get_geometry_reply_t>(xcb_get_geometry(c_->get(), top));
    if (!g) return std::nullopt;
    DesktopRect r{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
    if (r.isEmpty()) return std::nullopt;
    return r;
}

std::optional<xcb_window_t> WindowInspector::windowProperty(xcb_window_t window, const char* atom) {
    auto v = c_->cardinalProperty(window, c_->atom(atom), XCB_ATOM_WINDOW);
    if (!v || *v == 0) return std::nullopt;
    return *v;
}

bool WindowInspector::isOnScreen(xcb_window_t window) {
    auto a = c_->reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(c_->get(), window));
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) return false;
    const xcb_atom_t hidden = c_->atom("_NET_WM_STATE_HIDDEN");
    for (auto s : c_->cardinalsProperty(window, c_->atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 64))
        if (s == hidden) return false;
    return true;
}

int WindowInspector::layer(xcb_window_t window) {
    const xcb_atom_t above = c_->atom("_NET_WM_STATE_ABOVE");
    for (auto s : c_->cardinalsProperty(window, c_->atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 64))
        if (s == above) return 1;
    const xcb_atom_t dock = c_->atom("_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t desktop = c_->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    for (auto t : c_->cardinalsProperty(window, c_->atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 64)) {
        if (t == dock) return 1;
        if (t == desktop) return -1;
    }
    return 0;
}

ShareableWindow WindowInspector::describe(xcb_window_t window) {
    ShareableWindow w;
    w.windowID = window;
    auto pid = processID(window);
    if (pid) w.processID = static_cast<std::int32_t>(*pid);
    w.appID = application(window, pid).id;
    w.title = title(window);
    w.frame = frame(window).value_or(DesktopRect{});
    w.layer = layer(window);
    w.isOnScreen = isOnScreen(window);
    return w;
}

}  // namespace tavorin::platform::x11
