#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// A private Wayland desktop for tests (label `wayland`): a headless mutter with one virtual monitor
// (software rendering, shared-memory screen sharing), PipeWire and WirePlumber, xdg-desktop-portal, all on
// a private session bus and runtime folder, with a virtual keyboard (mutter's remote desktop) so that windows get
// the focus as on a real desktop.
//
// Stand-in: the portal's screen-sharing backend is tests/support/wayland/screencast-backend. It replaces
// only the desktop's "share your screen?" chooser (a dialog no test can answer); behind it, the stream is
// mutter's own, through its org.gnome.Mutter.ScreenCast interface, as the GNOME backend does. The test
// steers the chooser: refuse() makes the next request be declined, revokeAll() stops sharing as the
// desktop's "stop sharing" does.
//
// Threads: one thread (the test's main thread). The constructor changes this process's environment
// (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, WAYLAND_DISPLAY, DISPLAY and XAUTHORITY with Xwayland, XDG_SESSION_TYPE,
// XDG_CURRENT_DESKTOP); the destructor restores it. Children die with the test (PR_SET_PDEATHSIG).
// Errors: a piece that does not come up in time throws std::runtime_error naming it.
namespace tavorin::testing {

struct WaylandSessionOptions {
    int width = 1280;
    int height = 800;
    bool xwayland = false;  // mutter also serves X11 clients through Xwayland (DISPLAY is set)
};

class WaylandSession {
  public:
    explicit WaylandSession(WaylandSessionOptions options = {});
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    const std::string& waylandDisplay() const { return waylandDisplay_; }
    const std::string& x11Display() const { return x11Display_; }  // empty without Xwayland
    const std::filesystem::path& runtimeDir() const { return runtimeDir_; }

    // Starts a client of this desktop (argv[0] looked up on PATH); it is ended with the session or by
    // endProgram. Its output goes to <test output>/<name>.log.
    pid_t startProgram(const std::vector<std::string>& argv, const std::string& name);
    void endProgram(pid_t pid);

    // The process of a piece of the desktop ("mutter", "pipewire", "wireplumber", "xdg-desktop-portal") or
    // of a program started under `name`; -1 when there is none.
    pid_t pidOf(const std::string& name) const;

    // The chooser's answers.
    void refuse(bool refused);
    // Ends every shared session from the desktop's side; returns how many there were.
    int revokeAll();
    // The chooser's record of each Start: "start restore=<yes|no> persist=<mode>".
    std::vector<std::string> portalCalls() const;

  private:
    pid_t spawn(const std::vector<std::string>& argv, const std::string& name, int keepFd = -1);
    void stopChild(pid_t pid);
    void waitForName(const std::string& name, const std::string& what);
    void setEnv(const char* name, const char* value);

    WaylandSessionOptions options_;
    std::filesystem::path runtimeDir_;
    std::filesystem::path logDir_;
    std::filesystem::path portalDir_;
    std::string waylandDisplay_;
    std::string x11Display_;
    std::vector<pid_t> children_;
    std::vector<std::pair<std::string, pid_t>> names_;
    std::vector<std::pair<std::string, std::string>> savedEnv_;  // name, value ("\x01" when unset)
};

}  // namespace tavorin::testing
