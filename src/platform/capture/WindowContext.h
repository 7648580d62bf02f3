#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/capture/ScreenStream.h"

// Which application is in front and what its focused window shows: what the capture engine asks of the
// desktop before it judges a frame. src/platform/x11 implements it from EWMH properties, desktop entries
// and AT-SPI 2; tests implement it with fakes.
//
// What X11 can only approximate:
//   - An "application" is the process of the active window. Its identifier is the desktop-file id (the
//     name of its .desktop entry without the suffix: "org.mozilla.firefox", "firefox"), found from the
//     window's own hints, the process's systemd scope or a desktop entry that matches its WM_CLASS; a
//     window that matches no entry is named by its WM_CLASS class.
//   - Titles and frames come from the window manager's properties and need no accessibility; only the
//     browser address needs the accessibility bus, so "trusted" means that bus answers.
namespace tavorin::platform {

struct FrontmostApplication {
    std::string appID;        // the desktop-file id, else WM_CLASS class, else empty
    std::string name;            // the desktop entry's Name=, else the identifier
    std::int32_t processID = 0;  // 0 when the active window names no process
    WindowID window = 0;         // the active client window
    bool operator==(const FrontmostApplication&) const = default;
};

struct FocusedWindowContext {
    std::optional<std::string> windowTitle;  // trimmed; absent when none or empty
    std::optional<std::string> browserURL;   // the address of the page shown, for browsers
    std::optional<DesktopRect> windowFrame;    // absent unless both sides are positive
    bool operator==(const FocusedWindowContext&) const = default;
};

// What a browser's accessibility tree tells of one of its windows.
struct BrowserWindowFacts {
    std::optional<std::string> address;
    // The window's accessible title when it says more than the X title it was found by: Chromium marks a
    // private window " (Incognito)" there and nowhere else, so the window context carries this title for
    // the privacy rules to see.
    std::optional<std::string> title;
    bool operator==(const BrowserWindowFacts&) const = default;
};

// Which application is in front and what its focused window shows, asked before each frame is judged.
// Threads: the engine's thread. Every call is synchronous and bounded (X requests and accessibility calls
// have deadlines); a server or bus that does not answer gives empty results, never an exception. A desktop
// that cannot tell (a Wayland session without a way to learn the front window) answers nothing rather than
// a guess.
class WindowContextSource {
  public:
    virtual ~WindowContextSource() = default;
    // The application of the active window; nothing when no window is active or the server is gone.
    virtual std::optional<FrontmostApplication> frontmostApplication() = 0;
    // The focused window of that process (the active window when it belongs to `processID`): title,
    // frame and, when `appID` is a browser's, the address of the page from the accessibility tree.
    virtual FocusedWindowContext focusedWindow(std::int32_t processID, const std::string& appID) = 0;
    // The title of the topmost ordinary window of that process with a non-empty title, for when the
    // focused window has none.
    virtual std::optional<std::string> fallbackWindowTitle(std::int32_t processID) = 0;
};

// The desktop-file ids of the browsers whose address is looked up, compared exactly: Firefox, Chromium,
// Chrome, Brave, Edge, Vivaldi, Opera, Epiphany, LibreWolf, Zen and Floorp, as their Debian packages,
// upstream packages and Flatpaks name their entries.
const std::set<std::string>& browserApplicationIDs();

}  // namespace tavorin::platform
