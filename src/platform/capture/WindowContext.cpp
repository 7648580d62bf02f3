#include "platform/capture/WindowContext.h"

namespace tavorin::platform {

const std::set<std::string>& browserApplicationIDs() {
    // The names their desktop entries have in Debian, in the vendors' own packages and as Flatpaks.
    static const std::set<std::string> ids = {
        "firefox", "firefox-esr", "org.mozilla.firefox", "firefox_firefox",
        "chromium", "chromium-browser", "org.chromium.Chromium", "chromium_chromium",
        "google-chrome", "google-chrome-beta", "google-chrome-unstable", "com.google.Chrome",
        "brave-browser", "com.brave.Browser",
        "microsoft-edge", "microsoft-edge-beta", "com.microsoft.Edge",
        "vivaldi-stable", "com.vivaldi.Vivaldi",
        "opera", "com.opera.Opera",
        "org.gnome.Epiphany", "epiphany", "epiphany-browser",
        "librewolf", "io.gitlab.librewolf-community",
        "zen", "app.zen_browser.zen",
        "floorp", "one.ablaze.floorp",
    };
    return ids;
}

}  // namespace tavorin::platform
