#include "support/WaylandSession.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/DisplayNumberLock.h"
#include "support/X11Session.h"

extern char** environ;

namespace tavorin::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUnset = "\x01";

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return condition();
}

std::string findExecutable(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = ::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return name;
}

}  // namespace

WaylandSession::WaylandSession(WaylandSessionOptions options) : options_(options) {
    std::string pattern = (fs::temp_directory_path() / "tavorin-wl-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("Wayland session: cannot make a private directory");
    runtimeDir_ = pattern;
    portalDir_ = runtimeDir_ / "portal";
    fs::create_directories(portalDir_);
    logDir_ = testOutputDirectory();
    try {
        setEnv("XDG_RUNTIME_DIR", runtimeDir_.c_str());
        setEnv("XDG_SESSION_TYPE", "wayland");
        setEnv("XDG_CURRENT_DESKTOP", "tavorintest");
        setEnv("XDG_DESKTOP_PORTAL_DIR", TAVORIN_TEST_WAYLAND_SUPPORT);
        setEnv("TAVORIN_TEST_PORTAL_DIR", portalDir_.c_str());
        setEnv("DISPLAY", nullptr);
        setEnv("WAYLAND_DISPLAY", nullptr);
        // Software rendering only: there is no GPU here, and none in CI.
        setEnv("LIBGL_ALWAYS_SOFTWARE", "1");

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("Wayland session: pipe failed");
        spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, "dbus-daemon", fds[1]);
        ::close(fds[1]);
        std::string address;
        char c;
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end && ::read(fds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
        ::close(fds[0]);
        if (address.empty()) throw std::runtime_error("Wayland session: the session bus did not start");
        setEnv("DBUS_SESSION_BUS_ADDRESS", address.c_str());

        spawn({"pipewire"}, "pipewire");
        if (!waitUntil([&] { return fs::exists(runtimeDir_ / "pipewire-0"); }, std::chrono::seconds(10)))
            throw std::runtime_error("Wayland session: pipewire did not start (see pipewire.log)");
        spawn({"wireplumber"}, "wireplumber");

        waylandDisplay_ = "tavorin-wl";
        const std::string monitor = std::to_string(options_.width) + "x" + std::to_string(options_.height);
        // No key repeat: on a loaded machine the release of a typed key can reach mutter later than the
        // repeat delay, and the terminal would then type the letter again ("STRRRRIPE"). mutter reads it
        // from GSettings, whose keyfile backend is given to mutter alone (without dconf, GSettings here
        // holds only the defaults).
        const fs::path settings = runtimeDir_ / "config" / "glib-2.0" / "settings";
        fs::create_directories(settings);
        std::ofstream(settings / "keyfile") << "[org/gnome/desktop/peripherals/keyboard]\nrepeat=false\n";
        std::vector<std::string> mutter = {"env", "GSETTINGS_BACKEND=keyfile",
                                           "XDG_CONFIG_HOME=" + (runtimeDir_ / "config").string(), "mutter", "--headless", "--virtual-monitor", monitor, "--wayland",
                                           "--wayland-display", waylandDisplay_};
        if (!options_.xwayland) mutter.push_back("--no-x11");
        // mutter picks the number of its Xwayland display as it starts and names it in its log.
        std::optional<DisplayNumberLock> choosing;
        if (options_.xwayland) choosing.emplace();
        spawn(mutter, "mutter");
        waitForName("org.gnome.Mutter.ScreenCast", "mutter");
        if (!waitUntil([&] { return fs::exists(runtimeDir_ / waylandDisplay_); }, std::chrono::seconds(10)))
            throw std::runtime_error("Wayland session: mutter opened no Wayland socket (see mutter.log)");
        if (options_.xwayland) {
            // mutter names the X display it serves through Xwayland in its log: "Using public X11 display :N".
            const std::string marker = "Using public X11 display ";
            const bool named = waitUntil(
                [&] {
                    std::ifstream in(logDir_ / "mutter.log");
                    for (std::string line; std::getline(in, line);) {
                        const auto at = line.find(marker);
                        if (at == std::string::npos) continue;
                        const auto end = line.find_first_of(", ", at + marker.size());
                        x11Display_ = line.substr(at + marker.size(), end - at - marker.size());
                        return true;
                    }
                    return false;
                },
                std::chrono::seconds(20));
            choosing.reset();
            if (!named) throw std::runtime_error("Wayland session: mutter named no Xwayland display (see mutter.log)");
            setEnv("DISPLAY", x11Display_.c_str());
            // Xwayland admits only clients with mutter's cookie, which mutter writes into the runtime folder
            // (".mutter-Xwaylandauth.XXXXXX") for the session it would start.
            fs::path cookie;
            waitUntil(
                [&] {
                    for (const auto& entry : fs::directory_iterator(runtimeDir_))
                        if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth")) cookie = entry.path();
                    return !cookie.empty();
                },
                std::chrono::seconds(10));
            if (cookie.empty()) throw std::runtime_error("Wayland session: mutter wrote no Xwayland cookie");
            setEnv("XAUTHORITY", cookie.c_str());
        }

        // A keyboard before any window opens: without one no window gets the focus.
        spawn({TAVORIN_TEST_WAYLAND_SUPPORT "/virtual-keyboard"}, "virtual-keyboard");
        if (!waitUntil([&] {
                std::ifstream in(logDir_ / "virtual-keyboard.log");
                std::string word;
                return static_cast<bool>(in >> word) && word == "ready";
            }, std::chrono::seconds(20)))
            throw std::runtime_error("Wayland session: the virtual keyboard did not start (see virtual-keyboard.log)");

        // The backend first: xdg-desktop-portal reads its properties once, when it starts.
        spawn({TAVORIN_TEST_WAYLAND_SUPPORT "/screencast-backend"}, "screencast-backend");
        waitForName("org.freedesktop.impl.portal.desktop.tavorintest", "the screen-sharing backend");
        spawn({"/usr/libexec/xdg-desktop-portal", "--replace"}, "xdg-desktop-portal");
        waitForName("org.freedesktop.portal.Desktop", "xdg-desktop-portal");
        setEnv("WAYLAND_DISPLAY", waylandDisplay_.c_str());
    } catch (...) {
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) stopChild(*it);
        for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it)
            it->second == kUnset ? ::unsetenv(it->first.c_str()) : ::setenv(it->first.c_str(), it->second.c_str(), 1);
        std::error_code ec;
        fs::remove_all(runtimeDir_, ec);
        throw;
    }
}

WaylandSession::~WaylandSession() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) stopChild(*it);
    for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it)
        it->second == kUnset ? ::unsetenv(it->first.c_str()) : ::setenv(it->first.c_str(), it->second.c_str(), 1);
    std::error_code ec;
    fs::remove_all(runtimeDir_, ec);
}

void WaylandSession::setEnv(const char* name, const char* value) {
    bool saved = false;
    for (auto& s : savedEnv_) saved |= s.first == name;
    if (!saved) {
        const char* old = ::getenv(name);
        savedEnv_.emplace_back(name, old ? old : kUnset);
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
}

pid_t WaylandSession::spawn(const std::vector<std::string>& argvIn, const std::string& name, int keepFd) {
    std::vector<std::string> argv = argvIn;
    const std::string path = findExecutable(argv.at(0));
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const fs::path logPath = logDir_ / (name + ".log");
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        if (keepFd >= 0) ::dup2(keepFd, 3);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        ::execve(path.c_str(), args.data(), environ);
        ::_exit(127);
    }
    if (log >= 0) ::close(log);
    if (in >= 0) ::close(in);
    if (pid < 0) throw std::runtime_error("Wayland session: cannot start " + name);
    children_.push_back(pid);
    names_.emplace_back(name, pid);
    return pid;
}

void WaylandSession::stopChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    int status = 0;
    if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(3))) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // Whatever it started in its group (bus-activated services) goes with it.
    ::kill(-pid, SIGKILL);
}

void WaylandSession::waitForName(const std::string& name, const std::string& what) {
    const bool owned = waitUntil(
        [&] {
            auto r = runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                                std::chrono::seconds(2));
            return r.ok() && r.out.find("boolean true") != std::string::npos;
        },
        std::chrono::seconds(20));
    if (!owned) throw std::runtime_error("Wayland session: " + what + " did not start (see its log)");
}

pid_t WaylandSession::startProgram(const std::vector<std::string>& argv, const std::string& name) {
    return spawn(argv, name);
}

void WaylandSession::endProgram(pid_t pid) {
    std::erase(children_, pid);
    stopChild(pid);
}

pid_t WaylandSession::pidOf(const std::string& name) const {
    for (auto it = names_.rbegin(); it != names_.rend(); ++it)
        if (it->first == name && std::find(children_.begin(), children_.end(), it->second) != children_.end())
            return it->second;
    return -1;
}

void WaylandSession::refuse(bool refused) {
    const fs::path flag = portalDir_ / "refuse";
    if (refused)
        std::ofstream(flag) << "1\n";
    else
        fs::remove(flag);
}

int WaylandSession::revokeAll() {
    auto r = runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.impl.portal.desktop.tavorintest",
                         "/org/freedesktop/portal/desktop", "org.tavorin.TestPortal.RevokeAll"},
                        std::chrono::seconds(5));
    if (!r.ok()) throw std::runtime_error("Wayland session: the backend did not revoke");
    const auto at = r.out.find("uint32 ");
    return at == std::string::npos ? 0 : std::stoi(r.out.substr(at + 7));
}

std::vector<std::string> WaylandSession::portalCalls() const {
    std::vector<std::string> lines;
    std::ifstream in(portalDir_ / "calls.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tavorin::testing
