#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/Image.h"

// A private X11 desktop for tests: Xvfb on a free display, a real EWMH window manager (openbox), an
// optional system-tray host (trayer), a private D-Bus session bus, real X client windows, xdotool, and
// screenshots of what a person would see.
//
// Threads: create, use and destroy a session on one thread (the test's main thread). The constructor
// changes this process's environment (DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR,
// XDG_SESSION_TYPE, WAYLAND_DISPLAY) so that code under test and the programs it starts find the
// session; the destructor restores it. Start the session before any thread that reads the environment.
// Child processes die with the thread that started them (PR_SET_PDEATHSIG), so a crashed test leaves no
// server behind.
// Errors: a piece that does not come up within its deadline throws std::runtime_error saying which one.
namespace tavorin::testing {

// The outcome of a program run to completion.
struct CommandResult {
    int exitCode = -1;  // -1 when it was killed at its deadline or could not start
    std::string out;    // its standard output
    bool ok() const { return exitCode == 0; }
};

// Runs `argv` (argv[0] looked up on PATH) with the current environment and waits for it, at most
// `deadline`; past it the program is killed. Standard error goes to /dev/null unless `errorLog` is given.
CommandResult runCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds deadline = std::chrono::seconds(10),
                         const std::filesystem::path& errorLog = {});

// Where the X server has a window now and how large it is, as xdotool sees it: the client area's top-left
// corner on the root window (under openbox that lies below the frame's title bar).
struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowGeometry&) const = default;
};
// As X11 writes a geometry: WIDTHxHEIGHT+X+Y.
std::ostream& operator<<(std::ostream& out, const WindowGeometry& g);

// Asks `xdotool getwindowgeometry` on the current $DISPLAY (an X11Session's, or Xwayland's in a Wayland
// session). Empty while the window is not there (not yet mapped, or gone), so a test can poll it.
std::optional<WindowGeometry> windowGeometry(std::uint32_t window);

// Reads the `getwindowgeometry --shell` lines; empty unless position and size are all there.
std::optional<WindowGeometry> parseWindowGeometry(const std::string& shellOutput);

// Where a test writes what a person would look at: $TAVORIN_TEST_OUTPUT when set, else
// <build>/test-output/<Suite>.<Test>/ for the running GoogleTest case (created on demand).
std::filesystem::path testOutputDirectory();

// A real X client window (tests/support/TestWindow.cpp) filled with one colour. Closing it (or the object
// going away) ends its process.
struct TestWindowOptions {
    std::string title = "Test window";
    bool setNetWmName = true;     // false: WM_NAME only, as old clients do
    std::string instance = "testwindow";  // WM_CLASS instance
    std::string windowClass = "TestWindow";  // WM_CLASS class
    std::optional<pid_t> pid{};     // _NET_WM_PID; the client's own pid when empty; 0 leaves it out
    int x = 100, y = 100, width = 320, height = 200;
    std::uint32_t rgb = 0x3366cc;  // fill colour 0xRRGGBB
    std::optional<std::uint32_t> transientFor{};  // WM_TRANSIENT_FOR
    std::optional<std::uint32_t> clientLeader{};  // WM_CLIENT_LEADER
    bool overrideRedirect = false;  // a menu or tooltip: no window manager frame, not in the client list
    std::string gtkApplicationId{};   // _GTK_APPLICATION_ID when not empty
    std::string kdeDesktopFile{};     // _KDE_NET_WM_DESKTOP_FILE when not empty
};

class TestWindow {
  public:
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    ~TestWindow();

    std::uint32_t id() const { return window_; }
    pid_t processId() const { return pid_; }
    // Sets _NET_WM_NAME (and WM_NAME) and waits until the server has it.
    void setTitle(const std::string& title);
    // Fills the window with another colour and waits until it is drawn.
    void fill(std::uint32_t rgb);
    // Ends the client; its windows go away with its connection.
    void close();

  private:
    friend class X11Session;
    TestWindow() = default;
    void command(const std::string& line);
    pid_t pid_ = -1;
    int toClient_ = -1;
    int fromClient_ = -1;
    std::uint32_t window_ = 0;
};

struct X11SessionOptions {
    int width = 1280;
    int height = 800;
    bool windowManager = true;  // openbox
    bool tray = false;          // trayer, which owns _NET_SYSTEM_TRAY_S0
    bool sessionBus = true;     // a private dbus-daemon
};

class X11Session {
  public:
    explicit X11Session(X11SessionOptions options = {});
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // ":N"
    const std::string& display() const { return display_; }
    // The private bus address; empty without one.
    const std::string& busAddress() const { return busAddress_; }
    int width() const { return options_.width; }
    int height() const { return options_.height; }

    // Opens a test window, waits until it is mapped (and managed, with a window manager) and returns it.
    std::unique_ptr<TestWindow> openWindow(const TestWindowOptions& options = {});

    // Runs xdotool with these arguments; throws when it fails. Returns its standard output.
    std::string xdotool(const std::vector<std::string>& args);
    // Moves the pointer, clicks, types through XTEST so the server sees real device input.
    void activate(std::uint32_t window);  // asks the window manager and waits until it is active
    std::uint32_t activeWindow();         // _NET_ACTIVE_WINDOW, 0 when none

    // The whole screen as the server has it.
    Image grabScreen();
    // Writes the whole screen to <testOutputDirectory()>/<name>.png and returns the path.
    std::filesystem::path screenshot(const std::string& name);

    // Ends the X server (as a crash or a logout would), leaving everything else running.
    void killServer();

    // Polls `condition` every few milliseconds until it holds or `deadline` passes. The deadline only
    // bounds a failure; a passing test does not depend on it.
    static bool waitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds deadline = std::chrono::seconds(10));

  private:
    struct Child {
        pid_t pid = -1;
        std::string name;
    };
    pid_t spawn(const std::vector<std::string>& argv, int keepFd, const std::string& name);
    void stop(Child& child);
    void startServer();
    void startBus();
    void waitForWindowManager();
    void waitForTray();
    std::optional<std::uint32_t> rootWindowProperty(const char* atom);

    X11SessionOptions options_;
    std::filesystem::path runtimeDir_;
    std::filesystem::path logDir_;
    std::string display_;
    std::string busAddress_;
    std::vector<Child> children_;
    struct SavedEnv {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<SavedEnv> savedEnv_;
    void setEnv(const char* name, const char* value);
    void restoreEnv();
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavorin::testing
