#include "support/X11Session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/DisplayNumberLock.h"
#include "util/ImageCodec.h"

extern char** environ;

namespace tavorin::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string findExecutable(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = ::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return name;
}

std::vector<char*> cArgs(std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (auto& a : argv) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

// The part of a child's start between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void execChild(const char* path, char** argv, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    ::execve(path, argv, environ);
    ::_exit(127);
}

// Reads from `fd` until a line feed arrives, `fd` closes, or the deadline passes.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
}

// Waits for a child until the deadline, then kills its process group and reaps it.
int reap(pid_t pid, std::chrono::milliseconds grace) {
    int status = 0;
    auto deadline = Clock::now() + grace;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

std::string sanitize(std::string name) {
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) c = '_';
    return name;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argvIn, std::chrono::milliseconds deadline,
                         const fs::path& errorLog) {
    CommandResult result;
    std::vector<std::string> argv = argvIn;
    std::string path = findExecutable(argv.at(0));
    auto args = cArgs(argv);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    int err = errorLog.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                               : ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        if (err >= 0) ::dup2(err, 2);
        execChild(path.c_str(), args.data(), parent);
    }
    ::close(out[1]);
    if (err >= 0) ::close(err);
    if (in >= 0) ::close(in);
    if (pid < 0) {
        ::close(out[0]);
        return result;
    }
    const auto end = Clock::now() + deadline;
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (timedOut) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    auto left = std::max<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()), std::chrono::milliseconds(100));
    int code = reap(pid, left);
    result.exitCode = timedOut ? -1 : code;
    return result;
}

std::optional<WindowGeometry> parseWindowGeometry(const std::string& shellOutput) {
    WindowGeometry g;
    int seen = 0;  // one bit for each of X, Y, WIDTH, HEIGHT
    std::size_t start = 0;
    while (start < shellOutput.size()) {
        std::size_t end = shellOutput.find('\n', start);
        if (end == std::string::npos) end = shellOutput.size();
        const std::string_view line(shellOutput.data() + start, end - start);
        start = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq), text = line.substr(eq + 1);
        int value = 0;
        const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || rest != text.data() + text.size()) continue;
        const std::pair<std::string_view, int*> fields[] = {
            {"X", &g.x}, {"Y", &g.y}, {"WIDTH", &g.width}, {"HEIGHT", &g.height}};
        for (int i = 0; i < 4; ++i)
            if (key == fields[i].first) {
                *fields[i].second = value;
                seen |= 1 << i;
            }
    }
    if (seen != 0b1111) return std::nullopt;
    return g;
}

std::ostream& operator<<(std::ostream& out, const WindowGeometry& g) {
    return out << g.width << 'x' << g.height << (g.x < 0 ? "" : "+") << g.x << (g.y < 0 ? "" : "+") << g.y;
}

std::optional<WindowGeometry> windowGeometry(std::uint32_t window) {
    const CommandResult result = runCommand({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
    if (!result.ok()) return std::nullopt;
    return parseWindowGeometry(result.out);
}

fs::path testOutputDirectory() {
    fs::path dir;
    if (const char* env = ::getenv("TAVORIN_TEST_OUTPUT"); env && *env) {
        dir = env;
    } else {
        std::string name;
        auto* unit = ::testing::UnitTest::GetInstance();
        if (const auto* info = unit->current_test_info())
            name = std::string(info->test_suite_name()) + "." + info->name();
        else if (const auto* suite = unit->current_test_suite())
            name = suite->name();
        else
            name = "session";
        dir = fs::path(TAVORIN_TEST_OUTPUT_ROOT) / sanitize(name);
    }
    fs::create_directories(dir);
    return dir;
}

// ---------------------------------------------------------------------------------------------------------
// TestWindow

TestWindow::~TestWindow() { close(); }

void TestWindow::command(const std::string& line) {
    std::string text = line + "\n";
    if (::send(toClient_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("test window: its process is gone");
    auto answer = readLine(fromClient_, Clock::now() + std::chrono::seconds(10));
    if (!answer || *answer != "ok") throw std::runtime_error("test window: no answer to a command");
}

void TestWindow::setTitle(const std::string& title) { command("title " + title); }

void TestWindow::fill(std::uint32_t rgb) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06x", rgb & 0xffffff);
    command(std::string("fill ") + hex);
}

void TestWindow::close() {
    if (pid_ <= 0) return;
    static const char quit[] = "quit\n";
    ::send(toClient_, quit, sizeof quit - 1, MSG_NOSIGNAL);
    ::close(toClient_);
    reap(pid_, std::chrono::seconds(3));
    pid_ = -1;
    toClient_ = fromClient_ = -1;
}

// ---------------------------------------------------------------------------------------------------------
// X11Session

struct X11Session::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
    xcb_atom_t atom(const char* name) {
        auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        auto* reply = xcb_intern_atom_reply(c, cookie, nullptr);
        xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    std::vector<std::uint32_t> cardinals(xcb_window_t w, const char* name, xcb_atom_t type) {
        std::vector<std::uint32_t> out;
        auto cookie = xcb_get_property(c, 0, w, atom(name), type, 0, 4096);
        if (auto* reply = xcb_get_property_reply(c, cookie, nullptr)) {
            if (reply->format == 32) {
                auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(reply));
                out.assign(v, v + xcb_get_property_value_length(reply) / 4);
            }
            std::free(reply);
        }
        return out;
    }
};

X11Session::X11Session(X11SessionOptions options) : options_(options) {
    std::string pattern = (fs::temp_directory_path() / "tavorin-x11-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("X11 session: cannot make a private directory");
    runtimeDir_ = pattern;
    logDir_ = testOutputDirectory();
    try {
        startServer();
        setEnv("DISPLAY", display_.c_str());
        setEnv("XDG_SESSION_TYPE", "x11");
        setEnv("WAYLAND_DISPLAY", nullptr);
        setEnv("XDG_RUNTIME_DIR", runtimeDir_.c_str());
        if (options_.sessionBus) startBus();
        if (options_.windowManager) {
            children_.push_back({spawn({"openbox", "--sm-disable"}, -1, "openbox"), "openbox"});
            waitForWindowManager();
        }
        if (options_.tray) {
            children_.push_back({spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                        "--height", "24", "--SetDockType", "true"},
                                       -1, "trayer"),
                                 "trayer"});
            waitForTray();
        }
    } catch (...) {
        connection_.reset();
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) stop(*it);
        restoreEnv();
        std::error_code ec;
        fs::remove_all(runtimeDir_, ec);
        throw;
    }
}

X11Session::~X11Session() {
    connection_.reset();
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) stop(*it);
    restoreEnv();
    std::error_code ec;
    fs::remove_all(runtimeDir_, ec);
}

void X11Session::restoreEnv() {
    for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
        if (it->value)
            ::setenv(it->name.c_str(), it->value->c_str(), 1);
        else
            ::unsetenv(it->name.c_str());
    }
    savedEnv_.clear();
}

void X11Session::setEnv(const char* name, const char* value) {
    bool saved = false;
    for (auto& s : savedEnv_) saved |= s.name == name;
    if (!saved) {
        const char* old = ::getenv(name);
        savedEnv_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    }
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

pid_t X11Session::spawn(const std::vector<std::string>& argvIn, int keepFd, const std::string& name) {
    std::vector<std::string> argv = argvIn;
    std::string path = findExecutable(argv.at(0));
    auto args = cArgs(argv);
    fs::path logPath = logDir_ / (name + ".log");
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        // The descriptor the program reports on is always number 3 in the child.
        if (keepFd >= 0) ::dup2(keepFd, 3);
        execChild(path.c_str(), args.data(), parent);
    }
    if (log >= 0) ::close(log);
    if (in >= 0) ::close(in);
    if (pid < 0) throw std::runtime_error("X11 session: cannot start " + name);
    return pid;
}

void X11Session::stop(Child& child) {
    if (child.pid <= 0) return;
    ::kill(-child.pid, SIGTERM);
    reap(child.pid, std::chrono::seconds(3));
    // Programs the child started in its group (bus-activated services) go with it.
    ::kill(-child.pid, SIGKILL);
    child.pid = -1;
}

void X11Session::startServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("X11 session: pipe failed");
    const std::string screen =
        std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
    std::optional<DisplayNumberLock> choosing(std::in_place);
    pid_t pid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-noreset", "-nolisten", "tcp"}, fds[1],
                      "Xvfb");
    children_.push_back({pid, "Xvfb"});
    ::close(fds[1]);
    auto number = readLine(fds[0], Clock::now() + std::chrono::seconds(20));
    ::close(fds[0]);
    choosing.reset();  // Xvfb writes its number once it holds the number's lock file and sockets
    if (!number || number->empty()) throw std::runtime_error("X11 session: Xvfb did not start (see Xvfb.log)");
    display_ = ":" + *number;

    connection_ = std::make_unique<Connection>();
    connection_->c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection_->c)) throw std::runtime_error("X11 session: cannot connect to Xvfb");
    connection_->root = xcb_setup_roots_iterator(xcb_get_setup(connection_->c)).data->root;
}

void X11Session::startBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("X11 session: pipe failed");
    pid_t pid = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, fds[1],
                      "dbus-daemon");
    children_.push_back({pid, "dbus-daemon"});
    ::close(fds[1]);
    auto address = readLine(fds[0], Clock::now() + std::chrono::seconds(10));
    ::close(fds[0]);
    if (!address || address->empty()) throw std::runtime_error("X11 session: the session bus did not start");
    busAddress_ = *address;
    setEnv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str());
}

std::optional<std::uint32_t> X11Session::rootWindowProperty(const char* name) {
    auto values = connection_->cardinals(connection_->root, name, XCB_GET_PROPERTY_TYPE_ANY);
    if (values.empty()) return std::nullopt;
    return values.front();
}

void X11Session::waitForWindowManager() {
    if (!waitFor([&] { return rootWindowProperty("_NET_SUPPORTING_WM_CHECK").has_value(); }))
        throw std::runtime_error("X11 session: openbox did not come up (see openbox.log)");
    // Openbox names itself before it has finished starting, and drops the map requests that arrive in
    // between. A probe window, mapped again until openbox manages it, shows it is really serving.
    xcb_connection_t* c = connection_->c;
    xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, connection_->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    int attempts = 0;
    bool managed = waitFor([&] {
        if (attempts++ % 20 == 0) {
            xcb_map_window(c, probe);
            xcb_flush(c);
        }
        for (auto w : connection_->cardinals(connection_->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW))
            if (w == probe) return true;
        return false;
    });
    xcb_destroy_window(c, probe);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!managed) throw std::runtime_error("X11 session: openbox does not manage windows (see openbox.log)");
    // Its client list forgets the probe before the test looks at it.
    waitFor([&] { return connection_->cardinals(connection_->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW).empty(); });
}

void X11Session::waitForTray() {
    xcb_atom_t selection = connection_->atom("_NET_SYSTEM_TRAY_S0");
    bool up = waitFor([&] {
        auto* reply = xcb_get_selection_owner_reply(connection_->c, xcb_get_selection_owner(connection_->c, selection),
                                                    nullptr);
        bool owned = reply && reply->owner != XCB_NONE;
        std::free(reply);
        return owned;
    });
    if (!up) throw std::runtime_error("X11 session: trayer did not take the tray (see trayer.log)");
}

bool X11Session::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::unique_ptr<TestWindow> X11Session::openWindow(const TestWindowOptions& o) {
    std::vector<std::string> argv = {TAVORIN_TEST_WINDOW, "--title", o.title, "--instance", o.instance,
                                     "--class", o.windowClass};
    if (!o.setNetWmName) argv.push_back("--wm-name-only");
    if (o.pid) argv.insert(argv.end(), {"--pid", std::to_string(*o.pid)});
    argv.insert(argv.end(), {"--geometry", std::to_string(o.width) + "x" + std::to_string(o.height) + "+" +
                                               std::to_string(o.x) + "+" + std::to_string(o.y)});
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06x", o.rgb & 0xffffff);
    argv.insert(argv.end(), {"--rgb", hex});
    if (o.transientFor) argv.insert(argv.end(), {"--transient-for", std::to_string(*o.transientFor)});
    if (o.clientLeader) argv.insert(argv.end(), {"--client-leader", std::to_string(*o.clientLeader)});
    if (o.overrideRedirect) argv.push_back("--override-redirect");
    if (!o.gtkApplicationId.empty()) argv.insert(argv.end(), {"--gtk-app-id", o.gtkApplicationId});
    if (!o.kdeDesktopFile.empty()) argv.insert(argv.end(), {"--kde-desktop-file", o.kdeDesktopFile});

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("test window: socketpair failed");
    auto args = cArgs(argv);
    fs::path logPath = logDir_ / "test-window.log";
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pair[1], 0);
        ::dup2(pair[1], 1);
        if (log >= 0) ::dup2(log, 2);
        execChild(args[0], args.data(), parent);
    }
    ::close(pair[1]);
    if (log >= 0) ::close(log);
    if (pid < 0) {
        ::close(pair[0]);
        throw std::runtime_error("test window: fork failed");
    }
    std::unique_ptr<TestWindow> window(new TestWindow());
    window->pid_ = pid;
    window->toClient_ = window->fromClient_ = pair[0];
    auto id = readLine(pair[0], Clock::now() + std::chrono::seconds(10));
    if (!id || id->empty()) throw std::runtime_error("test window: it did not map (see test-window.log)");
    window->window_ = static_cast<std::uint32_t>(std::stoul(*id));
    if (options_.windowManager && !o.overrideRedirect) {
        const std::uint32_t wid = window->window_;
        bool managed = waitFor([&] {
            for (auto w : connection_->cardinals(connection_->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW))
                if (w == wid) return true;
            return false;
        });
        if (!managed) throw std::runtime_error("test window: the window manager did not take it");
        // openbox lists a new window first and focuses it afterwards, when the server's FocusIn reaches it.
        // Until then an activate() of another window can return early (that window is still active) and be
        // undone a moment later by the new window's focus, which a loaded machine makes likely. So wait
        // for the focus a new window gets; a window the manager leaves unfocused only costs the bound.
        waitFor([&] { return activeWindow() == wid; }, std::chrono::seconds(3));
    }
    return window;
}

std::string X11Session::xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = runCommand(argv, std::chrono::seconds(10), logDir_ / "xdotool.log");
    if (!result.ok()) throw std::runtime_error("xdotool " + (args.empty() ? std::string() : args.front()) + " failed");
    return result.out;
}

void X11Session::killServer() {
    connection_.reset();
    for (auto& child : children_)
        if (child.name == "Xvfb") {
            ::kill(-child.pid, SIGKILL);
            reap(child.pid, std::chrono::seconds(3));
            child.pid = -1;
        }
}

std::uint32_t X11Session::activeWindow() {
    auto values = connection_->cardinals(connection_->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return values.empty() ? 0 : values.front();
}

void X11Session::activate(std::uint32_t window) {
    xdotool({"windowactivate", std::to_string(window)});
    if (!waitFor([&] { return activeWindow() == window; }))
        throw std::runtime_error("X11 session: the window manager did not activate the window");
}

Image X11Session::grabScreen() {
    xcb_connection_t* c = connection_->c;
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->root, 0, 0,
                                static_cast<std::uint16_t>(options_.width), static_cast<std::uint16_t>(options_.height),
                                ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
    if (!reply) throw std::runtime_error("X11 session: the screen could not be read");
    Image image = Image::make(options_.width, options_.height);
    const std::uint8_t* data = xcb_get_image_data(reply);
    const std::size_t rowBytes = static_cast<std::size_t>(options_.width) * 4;
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply)) < rowBytes * options_.height) {
        std::free(reply);
        throw std::runtime_error("X11 session: the screen is not 32 bits a pixel");
    }
    for (int y = 0; y < options_.height; ++y) {
        std::uint8_t* dst = image.row(y);
        std::memcpy(dst, data + rowBytes * y, rowBytes);
        for (int x = 0; x < options_.width; ++x) dst[x * 4 + 3] = 255;
    }
    std::free(reply);
    return image;
}

fs::path X11Session::screenshot(const std::string& name) {
    fs::path path = testOutputDirectory() / (sanitize(name) + ".png");
    Bytes png = encodePNG(grabScreen());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("screenshot: cannot write " + path.string());
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
    return path;
}

}  // namespace tavorin::testing
