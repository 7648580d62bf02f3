#pragma once

#include <functional>
#include <memory>

#include "platform/capture/WindowContext.h"
#include "platform/x11/DesktopEntries.h"
#include "platform/x11/X11Windows.h"

// The window context on X11: the active window from _NET_ACTIVE_WINDOW, its title, frame and process
// from EWMH properties, the application from desktop entries (DesktopEntryIndex), and the browser address
// from a reader the caller gives (AT-SPI 2 in the application). See platform/capture/WindowContext.h.
namespace tavorin::platform::x11 {

struct BrowserAddressLookup {
    // The address (and fuller title) of the browser window of this process that has this title; bounded.
    // `frame` (the X window's, decorations included) tells two windows with one title apart.
    std::function<BrowserWindowFacts(std::int32_t processID, const std::optional<std::string>& title,
                                     const std::optional<DesktopRect>& frame)>
        window;
    // Whether the accessibility bus answers.
    std::function<bool()> available;
};

class X11WindowContext final : public WindowContextSource {
  public:
    // A connection of its own to $DISPLAY; without a display every answer is empty.
    explicit X11WindowContext(std::shared_ptr<DesktopEntryIndex> entries = nullptr, BrowserAddressLookup browser = {});

    std::optional<FrontmostApplication> frontmostApplication() override;
    FocusedWindowContext focusedWindow(std::int32_t processID, const std::string& appID) override;
    std::optional<std::string> fallbackWindowTitle(std::int32_t processID) override;
    // Whether the accessibility bus answers (without it there are no browser addresses).
    bool isTrusted();

  private:
    WindowInspector* inspector();
    std::shared_ptr<DesktopEntryIndex> entries_;
    BrowserAddressLookup browser_;
    std::unique_ptr<WindowInspector> inspector_;
};

}  // namespace tavorin::platform::x11
