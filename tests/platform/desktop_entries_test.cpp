// Which installed application a window belongs to, from sample desktop entries in a private data folder:
// the window's own hints first, then the systemd unit the desktop started it in, then WM_CLASS against
// the entries, and WM_CLASS itself when nothing matches.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/x11/DesktopEntries.h"
#include "util/TempDir.h"

namespace tavorin::platform::x11 {
namespace {

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(DesktopEntries, ResolvesTheApplicationOfAWindowFromItsHintsAndTheInstalledEntries) {
    testing::TempDir dir;
    const auto local = dir / "local/applications", system = dir / "system/applications";
    write(local / "org.mozilla.firefox.desktop",
          "[Desktop Entry]\nType=Application\nName=Firefox (local)\nStartupWMClass=firefox\nExec=firefox %u\n");
    write(system / "org.mozilla.firefox.desktop", "[Desktop Entry]\nName=Firefox\nExec=firefox %u\n");
    write(system / "kde/org.kde.konsole.desktop", "[Desktop Entry]\nName=Konsole\nExec=konsole\n");
    write(system / "org.gnome.TextEditor.desktop",
          "[Desktop Entry]\nName=Text Editor\nName[de]=Texteditor\nExec=/usr/bin/gnome-text-editor %U\n");
    write(system / "code.desktop",
          "[Desktop Entry]\nName=Visual Studio Code\nStartupWMClass=Code\nExec=/usr/share/code/code --unity-launch %F\n"
          "[Desktop Action new-empty-window]\nName=New Empty Window\n");
    write(system / "gimp.desktop", "[Desktop Entry]\nName=GNU Image Manipulation Program\nExec=env GIMP_X=1 gimp-2.10 %U\n");
    write(system / "org.example.my-app.desktop", "[Desktop Entry]\nName=My App\nExec=flatpak run org.example.my-app\n");
    write(system / "hidden.desktop", "[Desktop Entry]\nName=Hidden\nHidden=true\nExec=hidden\n");
    write(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=A link\nURL=https://example.org\n");
    DesktopEntryIndex index({local, system});

    struct Case {
        const char* name;
        ApplicationHints hints;
        ResolvedApplication expected;
    } cases[] = {
        {"GTK application id", {.gtkApplicationID = "org.gnome.TextEditor"}, {"org.gnome.TextEditor", "Text Editor"}},
        {"KDE desktop file, in a sub-folder", {.kdeDesktopFile = "kde-org.kde.konsole"}, {"kde-org.kde.konsole", "Konsole"}},
        {"an application id without an entry", {.gtkApplicationID = "com.example.Unknown", .wmClassClass = "X"},
         {"com.example.Unknown", "com.example.Unknown"}},
        {"a systemd scope of the desktop", {.systemdUnit = "app-gnome-org.gnome.TextEditor-4242.scope"},
         {"org.gnome.TextEditor", "Text Editor"}},
        {"a systemd service", {.systemdUnit = "app-org.gnome.TextEditor@a1b2.service"}, {"org.gnome.TextEditor", "Text Editor"}},
        {"an escaped dash in the unit", {.systemdUnit = "app-flatpak-org.example.my\\x2dapp-77.scope"},
         {"org.example.my-app", "My App"}},
        {"a unit of no application", {.systemdUnit = "session-2.scope", .wmClassInstance = "xterm", .wmClassClass = "XTerm"},
         {"XTerm", "XTerm"}},
        {"StartupWMClass, the earlier folder winning", {.wmClassInstance = "Navigator", .wmClassClass = "firefox"},
         {"org.mozilla.firefox", "Firefox (local)"}},
        {"StartupWMClass by class", {.wmClassInstance = "code", .wmClassClass = "Code"}, {"code", "Visual Studio Code"}},
        {"the entry's id is the class", {.wmClassInstance = "konsole", .wmClassClass = "kde-org.kde.Konsole"},
         {"kde-org.kde.konsole", "Konsole"}},
        {"Exec past an env wrapper", {.wmClassInstance = "gimp-2.10", .wmClassClass = "Gimp-2.10"},
         {"gimp", "GNU Image Manipulation Program"}},
        {"the process's executable", {.wmClassInstance = "editor", .wmClassClass = "Editor", .executable = "gnome-text-editor"},
         {"org.gnome.TextEditor", "Text Editor"}},
        {"a hidden entry is not an application", {.wmClassInstance = "hidden", .wmClassClass = "Hidden"}, {"Hidden", "Hidden"}},
        {"nothing at all", {}, {"", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(index.resolve(c.hints), c.expected) << c.name;
    EXPECT_FALSE(index.entry("link").has_value());
}

TEST(DesktopEntries, ReadsTheApplicationIdOfSystemdUnitsNamedByTheDesktop) {
    struct Case {
        const char* unit;
        const char* id;
    } cases[] = {
        {"app-gnome-org.gnome.Terminal-1234.scope", "org.gnome.Terminal"},
        {"app-org.kde.konsole-99.scope", "org.kde.konsole"},
        {"app-gnome-firefox@12.service", "firefox"},
        {"app-firefox.service", "firefox"},
        {"app-kde-my\\x2dtool-1.scope", "my-tool"},
        {"session-3.scope", ""},
        {"user@1000.service", ""},
        {"app-1.scope", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopEntryIndex::applicationIDFromUnit(c.unit), c.id) << c.unit;
}

}  // namespace
}  // namespace tavorin::platform::x11
