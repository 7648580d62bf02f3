#include "platform/x11/DesktopEntries.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "util/Files.h"

namespace tavorin::platform::x11 {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The program that Exec= starts: past "env VAR=value" wrappers, without folder; for "flatpak run" the
// application id it runs.
std::string execProgram(const std::string& exec) {
    std::istringstream words(exec);
    std::vector<std::string> tokens;
    for (std::string w; words >> w;) {
        if (w.size() >= 2 && (w.front() == '"' || w.front() == '\'')) w = w.substr(1, w.size() - 2);
        tokens.push_back(w);
    }
    std::size_t i = 0;
    if (i < tokens.size() && fs::path(tokens[i]).filename() == "env") {
        ++i;
        while (i < tokens.size() && (tokens[i].find('=') != std::string::npos || tokens[i].rfind('-', 0) == 0)) ++i;
    }
    if (i >= tokens.size()) return {};
    std::string program = fs::path(tokens[i]).filename().string();
    if (program == "flatpak" && i + 1 < tokens.size() && tokens[i + 1] == "run") {
        for (std::size_t j = i + 2; j < tokens.size(); ++j)
            if (tokens[j].rfind('-', 0) != 0 && tokens[j].rfind('@', 0) != 0) return tokens[j];
    }
    return program;
}

}  // namespace

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> applicationDirs) : fixedDirs_(std::move(applicationDirs)) {}

std::vector<fs::path> DesktopEntryIndex::dirs() const {
    if (fixedDirs_) return *fixedDirs_;
    std::vector<fs::path> out{files::dataHome() / "applications"};
    const char* env = std::getenv("XDG_DATA_DIRS");
    std::string list = env && *env ? env : "/usr/local/share:/usr/share";
    std::stringstream ss(list);
    for (std::string d; std::getline(ss, d, ':');)
        if (!d.empty() && fs::path(d).is_absolute()) out.push_back(fs::path(d) / "applications");
    return out;
}

std::optional<DesktopEntry> DesktopEntryIndex::parseEntry(const std::string& id, const std::string& text) {
    DesktopEntry e;
    e.id = id;
    std::istringstream in(text);
    bool inMain = false, hidden = false;
    std::string type;
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key == "Name") e.name = value;
        else if (key == "StartupWMClass") e.startupWMClass = value;
        else if (key == "Exec") e.execProgram = execProgram(value);
        else if (key == "Type") type = value;
        else if (key == "Hidden") hidden = value == "true";
    }
    if (hidden || (!type.empty() && type != "Application")) return std::nullopt;
    return e;
}

void DesktopEntryIndex::loadLocked() {
    entries_.clear();
    for (const fs::path& dir : dirs()) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it.depth() > 3) {
                it.disable_recursion_pending();
                continue;
            }
            const fs::path& p = it->path();
            if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            // The desktop-file id: the path below applications/, folders joined with "-".
            std::string id = fs::relative(p, dir, ec).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (entries_.count(id)) continue;  // an earlier folder's entry shadows this one
            auto bytes = files::readFile(p, 256 * 1024);
            if (!bytes) continue;
            if (auto e = parseEntry(id, std::string(bytes->begin(), bytes->end()))) entries_.emplace(id, std::move(*e));
        }
    }
    loaded_ = true;
    loadedAt_ = std::chrono::steady_clock::now();
}

std::optional<DesktopEntry> DesktopEntryIndex::entry(const std::string& id) {
    UniqueLock lock(mutex_);
    if (!loaded_) loadLocked();
    if (auto it = entries_.find(id); it != entries_.end()) return it->second;
    return std::nullopt;
}

std::string DesktopEntryIndex::applicationIDFromUnit(const std::string& unitIn) {
    std::string unit = unitIn;
    bool scope = false;
    if (unit.size() > 6 && unit.compare(unit.size() - 6, 6, ".scope") == 0) {
        unit.resize(unit.size() - 6);
        scope = true;
    } else if (unit.size() > 8 && unit.compare(unit.size() - 8, 8, ".service") == 0) {
        unit.resize(unit.size() - 8);
    } else {
        return {};
    }
    if (unit.rfind("app-", 0) != 0) return {};
    unit.erase(0, 4);
    if (scope) {
        // A scope ends in "-<random>".
        const auto dash = unit.rfind('-');
        if (dash == std::string::npos) return {};
        unit.resize(dash);
    } else if (const auto at = unit.find('@'); at != std::string::npos) {
        unit.resize(at);
    }
    // What is left is "<launcher>-<id>" or "<id>"; dashes inside the id are escaped as \x2d.
    if (const auto dash = unit.find('-'); dash != std::string::npos) unit.erase(0, dash + 1);
    std::string id;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (unit.compare(i, 4, "\\x2d") == 0) {
            id.push_back('-');
            i += 3;
        } else {
            id.push_back(unit[i]);
        }
    }
    return id;
}

void DesktopEntryIndex::readProcessHints(pid_t pid, ApplicationHints& hints) {
    if (pid <= 0) return;
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    if (auto cgroup = files::readFile(proc / "cgroup", 64 * 1024)) {
        std::istringstream in(std::string(cgroup->begin(), cgroup->end()));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("0::", 0) != 0) continue;
            hints.systemdUnit = fs::path(line.substr(3)).filename().string();
        }
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink(proc / "exe", ec);
    if (!ec) hints.executable = exe.filename().string();
}

ResolvedApplication DesktopEntryIndex::resolve(const ApplicationHints& hints) {
    auto named = [](const DesktopEntry& e) { return ResolvedApplication{e.id, e.name.empty() ? e.id : e.name}; };
    // Both run with mutex_ held (below).
    auto find = [&](auto&& match) -> std::optional<ResolvedApplication> {
        mutex_.assertHeld();
        for (const auto& [id, e] : entries_)
            if (match(e)) return named(e);
        return std::nullopt;
    };
    auto lookup = [&]() -> std::optional<ResolvedApplication> {
        mutex_.assertHeld();
        for (const std::string& direct : {hints.gtkApplicationID, hints.kdeDesktopFile}) {
            if (direct.empty()) continue;
            std::string id = direct;
            if (id.size() > 8 && id.compare(id.size() - 8, 8, ".desktop") == 0) id.resize(id.size() - 8);
            if (auto it = entries_.find(id); it != entries_.end()) return named(it->second);
            return ResolvedApplication{id, id};  // the window says who it is even without an entry
        }
        if (auto id = applicationIDFromUnit(hints.systemdUnit); !id.empty())
            if (auto it = entries_.find(id); it != entries_.end()) return named(it->second);
        const std::string cls = hints.wmClassClass, inst = hints.wmClassInstance;
        if (auto r = find([&](const DesktopEntry& e) {
                return !e.startupWMClass.empty() && (e.startupWMClass == cls || e.startupWMClass == inst);
            }))
            return r;
        if (auto r = find([&](const DesktopEntry& e) {
                const std::string id = lower(e.id);
                return (!cls.empty() && id == lower(cls)) || (!inst.empty() && id == lower(inst));
            }))
            return r;
        if (auto r = find([&](const DesktopEntry& e) {
                return !e.execProgram.empty() &&
                       ((!inst.empty() && e.execProgram == inst) ||
                        (!hints.executable.empty() && e.execProgram == hints.executable));
            }))
            return r;
        return std::nullopt;
    };

    UniqueLock lock(mutex_);
    if (!loaded_) loadLocked();
    auto found = lookup();
    if (!found && std::chrono::steady_clock::now() - loadedAt_ > std::chrono::seconds(30)) {
        loadLocked();
        found = lookup();
    }
    if (found) return *found;
    std::string id = !hints.wmClassClass.empty() ? hints.wmClassClass : hints.wmClassInstance;
    return {id, id};
}

}  // namespace tavorin::platform::x11
