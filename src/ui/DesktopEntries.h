#pragma once

// The desktop's installed applications as its desktop entries describe them: an index of the ".desktop"
// files under the XDG data directories, looked up by desktop-file id, window class or name.
//
// Identifiers and names come from captured windows, which any program can set: they are only ever
// compared with what the index holds, never used to build a path.
//
// Not thread-safe: one index per thread (the icon lookup keeps one on the GUI thread).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::ui {

struct DesktopEntry {
    std::string id;                  // desktop-file id: the path under "applications/" with '/' as '-'
    std::filesystem::path file;
    std::string name;                // Name=
    std::vector<std::string> names;  // Name= and every Name[locale]=
    std::string icon;                // Icon=, as written (a theme icon name or an absolute path)
    std::string startupWMClass;      // StartupWMClass=
    bool noDisplay = false;          // NoDisplay=true: installed, but not listed in menus
};

// Parses the [Desktop Entry] group of a desktop file's text. None when the group is missing, the entry is
// Hidden (deleted), or it is not of Type=Application.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);

// The directories applications are looked for in, most important first: $XDG_DATA_HOME/applications
// (default ~/.local/share) and each of $XDG_DATA_DIRS/applications (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> xdgApplicationDirectories();
// The data directories themselves, in the same order (icons and pixmaps live beside "applications").
std::vector<std::filesystem::path> xdgDataDirectories();

class DesktopEntryIndex {
  public:
    // An index of `directories` (most important first). Without arguments it follows the XDG environment
    // at every refresh.
    DesktopEntryIndex();
    explicit DesktopEntryIndex(std::vector<std::filesystem::path> directories);

    // The entry whose desktop-file id is `id` (with or without ".desktop"); else the one whose
    // StartupWMClass is `id`, ignoring case; else the one whose id equals `id` ignoring case.
    const DesktopEntry* byID(std::string_view id);
    // The entry whose id (without ".desktop") or any Name is `name`, ignoring case.
    const DesktopEntry* byName(std::string_view name);

    // Every entry, the first one of each id, in precedence order (rescanned as refreshIfChanged says).
    const std::vector<DesktopEntry>& entries();
    // Rescans when a scanned directory changed (an application was installed or removed) or the set of
    // directories changed. Lookups call it; cheap when nothing changed (one stat per directory).
    void refreshIfChanged();

  private:
    void rescan(const std::vector<std::filesystem::path>& directories);
    std::vector<std::filesystem::path> currentDirectories() const;

    std::optional<std::vector<std::filesystem::path>> fixedDirectories_;
    std::vector<std::filesystem::path> scannedRoots_;
    // Every directory scanned (or its absence) with its modification time at the scan.
    std::map<std::filesystem::path, std::optional<std::filesystem::file_time_type>> watched_;
    std::vector<DesktopEntry> entries_;  // the first entry for each id, in precedence order
    bool scanned_ = false;
};

}  // namespace tavorin::ui
