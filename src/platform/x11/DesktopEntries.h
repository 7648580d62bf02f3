#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/ThreadSafety.h"

// Which installed application a window belongs to, named the way the desktop names it: the desktop-file
// id (the .desktop entry's file name without the suffix, sub-folders joined with "-") and the entry's
// Name=. This is what the capture engine stores as the application's identifier and name.
namespace tavorin::platform::x11 {

struct DesktopEntry {
    std::string id;              // "org.mozilla.firefox"
    std::string name;            // Name= (the untranslated one)
    std::string startupWMClass;  // StartupWMClass=
    std::string execProgram;     // the program of Exec=, without folder or arguments ("firefox-esr")
};

// What a window and its process tell about their application.
struct ApplicationHints {
    std::string gtkApplicationID{};  // _GTK_APPLICATION_ID
    std::string kdeDesktopFile{};    // _KDE_NET_WM_DESKTOP_FILE
    std::string systemdUnit{};       // the process's cgroup leaf ("app-gnome-org.gnome.Terminal-1234.scope")
    std::string wmClassInstance{};   // WM_CLASS, first string
    std::string wmClassClass{};      // WM_CLASS, second string
    std::string executable{};        // the program the process runs (basename), when readable
};

struct ResolvedApplication {
    std::string id;    // desktop-file id, else the WM_CLASS class (instance when no class); may be empty
    std::string name;  // the entry's Name=, else the id
    bool operator==(const ResolvedApplication&) const = default;
};

// The desktop entries of $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications (earlier
// folders win, as the desktop's menus do). Loaded on first use and again, at most every 30 seconds, when
// a lookup finds nothing (an application installed meanwhile).
// Threads: safe from any thread (one lock); lookups read files only when (re)loading.
class DesktopEntryIndex {
  public:
    DesktopEntryIndex() = default;
    // Fixed folders (tests); otherwise taken from the environment at each load.
    explicit DesktopEntryIndex(std::vector<std::filesystem::path> applicationDirs);

    // The order tried: the window's own GTK and KDE hints, the systemd unit the desktop launched the
    // process in, an entry whose StartupWMClass is the WM_CLASS class or instance, an entry whose id is
    // the class or instance (ignoring case), an entry whose Exec= program is the instance or the process's
    // executable; else the WM_CLASS class itself.
    ResolvedApplication resolve(const ApplicationHints& hints);
    std::optional<DesktopEntry> entry(const std::string& id);

    static std::optional<DesktopEntry> parseEntry(const std::string& id, const std::string& text);
    // The application id of a systemd unit named by the XDG convention ("app-<launcher>-<id>-<n>.scope",
    // "app-<id>@<n>.service"); empty for any other unit.
    static std::string applicationIDFromUnit(const std::string& unit);
    // The hints a process gives through /proc: its cgroup leaf and its executable's name.
    static void readProcessHints(pid_t pid, ApplicationHints& hints);

  private:
    void loadLocked() REQUIRES(mutex_);
    std::vector<std::filesystem::path> dirs() const;

    Mutex mutex_;
    const std::optional<std::vector<std::filesystem::path>> fixedDirs_;
    bool loaded_ GUARDED_BY(mutex_) = false;
    std::chrono::steady_clock::time_point loadedAt_ GUARDED_BY(mutex_){};
    std::map<std::string, DesktopEntry> entries_ GUARDED_BY(mutex_);
};

}  // namespace tavorin::platform::x11
