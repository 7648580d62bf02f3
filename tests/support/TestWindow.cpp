// A small real X client for tests: one top-level window filled with one colour, with the title, class,
// pid and hints the test asks for. It prints its window id once the server has mapped it, then obeys
// lines on standard input ("title TEXT", "fill RRGGBB", "quit"), answering "ok" once the server has
// applied each one. It ends when its input closes or the window manager asks it to close.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

void setString(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
               const std::string& value) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8,
                        static_cast<std::uint32_t>(value.size()), value.data());
}

void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

struct Options {
    std::string title = "Test window";
    bool netWmName = true;
    std::string instance = "testwindow";
    std::string windowClass = "TestWindow";
    long pid = -1;
    int x = 100, y = 100, width = 320, height = 200;
    std::uint32_t rgb = 0x3366cc;
    std::uint32_t transientFor = 0;
    std::uint32_t clientLeader = 0;
    bool overrideRedirect = false;
    std::string gtkApplicationId;
    std::string kdeDesktopFile;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tavorin-test-window: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--title") o.title = next();
        else if (a == "--wm-name-only") o.netWmName = false;
        else if (a == "--instance") o.instance = next();
        else if (a == "--class") o.windowClass = next();
        else if (a == "--pid") o.pid = std::stol(next());
        else if (a == "--geometry") {
            std::string g = next();
            if (std::sscanf(g.c_str(), "%dx%d+%d+%d", &o.width, &o.height, &o.x, &o.y) != 4) std::exit(2);
        } else if (a == "--rgb") o.rgb = static_cast<std::uint32_t>(std::stoul(next(), nullptr, 16));
        else if (a == "--transient-for") o.transientFor = static_cast<std::uint32_t>(std::stoul(next()));
        else if (a == "--client-leader") o.clientLeader = static_cast<std::uint32_t>(std::stoul(next()));
        else if (a == "--override-redirect") o.overrideRedirect = true;
        else if (a == "--gtk-app-id") o.gtkApplicationId = next();
        else if (a == "--kde-desktop-file") o.kdeDesktopFile = next();
        else {
            std::fprintf(stderr, "tavorin-test-window: unknown option %s\n", a.c_str());
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 3;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    xcb_window_t w = xcb_generate_id(c);
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    std::uint32_t values[] = {o.rgb, o.overrideRedirect ? 1u : 0u, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(o.x),
                      static_cast<std::int16_t>(o.y), static_cast<std::uint16_t>(o.width),
                      static_cast<std::uint16_t>(o.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, mask, values);

    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t netWmPid = atom(c, "_NET_WM_PID");
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    auto setTitle = [&](const std::string& title) {
        setString(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
        if (o.netWmName) setString(c, w, netWmName, utf8, title);
    };
    setTitle(o.title);
    std::string wmClass = o.instance + '\0' + o.windowClass + '\0';
    setString(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    setString(c, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
    const long pid = o.pid < 0 ? static_cast<long>(::getpid()) : o.pid;
    if (pid > 0) {
        std::uint32_t p = static_cast<std::uint32_t>(pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &p);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    // The position and size are the test's own, so the window manager keeps them instead of placing it.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2 | 4 | 8;  // USPosition | USSize | PPosition | PSize
    hints[1] = static_cast<std::uint32_t>(o.x);
    hints[2] = static_cast<std::uint32_t>(o.y);
    hints[3] = static_cast<std::uint32_t>(o.width);
    hints[4] = static_cast<std::uint32_t>(o.height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    if (o.transientFor)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &o.transientFor);
    if (o.clientLeader)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "WM_CLIENT_LEADER"), XCB_ATOM_WINDOW, 32, 1,
                            &o.clientLeader);
    if (!o.gtkApplicationId.empty()) setString(c, w, atom(c, "_GTK_APPLICATION_ID"), utf8, o.gtkApplicationId);
    if (!o.kdeDesktopFile.empty()) setString(c, w, atom(c, "_KDE_NET_WM_DESKTOP_FILE"), utf8, o.kdeDesktopFile);

    xcb_map_window(c, w);
    xcb_flush(c);

    bool announced = false;
    std::string pending;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const auto type = e->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY && !announced) {
                // Only once the server has it mapped: a test may look at its pixels right away.
                sync(c);
                std::printf("%u\n", w);
                std::fflush(stdout);
                announced = true;
            } else if (type == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == protocols && m->data.data32[0] == deleteWindow) return 0;
            }
            std::free(e);
        }
        if (xcb_connection_has_error(c)) return 4;
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[4096];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) return 0;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (line == "quit") return 0;
                if (line.rfind("title ", 0) == 0) {
                    setTitle(line.substr(6));
                } else if (line.rfind("fill ", 0) == 0) {
                    std::uint32_t rgb = static_cast<std::uint32_t>(std::stoul(line.substr(5), nullptr, 16));
                    xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, &rgb);
                    xcb_clear_area(c, 0, w, 0, 0, 0, 0);
                }
                sync(c);
                std::printf("ok\n");
                std::fflush(stdout);
            }
        }
    }
}
