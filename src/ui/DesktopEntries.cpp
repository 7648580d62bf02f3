#include "ui/DesktopEntries.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace tavorin::ui {

namespace fs = std::filesystem;

namespace {

// Desktop files are small; anything far larger is not one, and is not read into memory.
constexpr std::uintmax_t kMaxDesktopFileBytes = 256 * 1024;
constexpr int kMaxDepth = 8;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The escapes a string value may hold: \s \n \t \r \\.
std::string unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\'; out += value[i];
        }
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view withoutDesktopSuffix(std::string_view id) {
    constexpr std::string_view suffix = ".desktop";
    if (id.size() > suffix.size() && id.substr(id.size() - suffix.size()) == suffix)
        id.remove_suffix(suffix.size());
    return id;
}

std::optional<fs::file_time_type> modificationTime(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    const auto time = fs::last_write_time(dir, ec);
    if (ec) return std::nullopt;
    return time;
}

std::vector<fs::path> splitPaths(const char* value, const char* fallback) {
    std::vector<fs::path> out;
    std::string list = value && *value ? value : fallback;
    std::stringstream stream(list);
    std::string item;
    while (std::getline(stream, item, ':')) {
        // Relative entries are invalid in XDG lists and would depend on the working directory.
        if (!item.empty() && item.front() == '/') out.emplace_back(item);
    }
    return out;
}

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text) {
    DesktopEntry entry;
    bool inMainGroup = false, sawMainGroup = false, hidden = false;
    std::string type;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            // Only the first group may be the main one; a later duplicate is ignored.
            if (inMainGroup && sawMainGroup) inMainGroup = false;
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        const std::string value = unescape(trim(line.substr(eq + 1)));
        if (key == "Name") {
            entry.name = value;
            entry.names.push_back(value);
        } else if (key.substr(0, 5) == "Name[") {
            entry.names.push_back(value);
        } else if (key == "Icon") {
            entry.icon = value;
        } else if (key == "StartupWMClass") {
            entry.startupWMClass = value;
        } else if (key == "Hidden") {
            hidden = value == "true";
        } else if (key == "NoDisplay") {
            entry.noDisplay = value == "true";
        } else if (key == "Type") {
            type = value;
        }
    }
    if (!sawMainGroup || hidden || type != "Application") return std::nullopt;
    return entry;
}

std::vector<fs::path> xdgDataDirectories() {
    std::vector<fs::path> dirs;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/') {
        dirs.emplace_back(dataHome);
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        dirs.push_back(fs::path(home) / ".local" / "share");
    }
    for (fs::path& dir : splitPaths(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
        dirs.push_back(std::move(dir));
    return dirs;
}

std::vector<fs::path> xdgApplicationDirectories() {
    std::vector<fs::path> dirs;
    for (const fs::path& dir : xdgDataDirectories()) dirs.push_back(dir / "applications");
    return dirs;
}

DesktopEntryIndex::DesktopEntryIndex() = default;

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> directories) : fixedDirectories_(std::move(directories)) {}

std::vector<fs::path> DesktopEntryIndex::currentDirectories() const {
    return fixedDirectories_ ? *fixedDirectories_ : xdgApplicationDirectories();
}

const std::vector<DesktopEntry>& DesktopEntryIndex::entries() {
    refreshIfChanged();
    return entries_;
}

void DesktopEntryIndex::refreshIfChanged() {
    const std::vector<fs::path> dirs = currentDirectories();
    bool changed = !scanned_ || dirs != scannedRoots_;
    for (auto it = watched_.begin(); !changed && it != watched_.end(); ++it)
        changed = modificationTime(it->first) != it->second;
    if (changed) rescan(dirs);
}

void DesktopEntryIndex::rescan(const std::vector<fs::path>& directories) {
    entries_.clear();
    watched_.clear();
    scannedRoots_ = directories;
    scanned_ = true;
    std::set<std::string> seenIDs;
    for (const fs::path& root : directories) {
        watched_[root] = modificationTime(root);
        if (!watched_[root]) continue;
        std::error_code ec;
        // Symbolic links to directories are not followed: a link loop cannot trap the scan.
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        std::vector<std::pair<std::string, fs::path>> found;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& path = it->path();
            if (it->is_directory(ec)) {
                if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
                watched_[path] = modificationTime(path);
                continue;
            }
            if (path.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            std::string id = fs::relative(path, root, ec).generic_string();
            if (ec) continue;
            std::replace(id.begin(), id.end(), '/', '-');
            found.emplace_back(withoutDesktopSuffix(id), path);
        }
        // A stable order inside one directory, so the same files always give the same index.
        std::sort(found.begin(), found.end());
        for (auto& [id, path] : found) {
            // The first directory that has an id decides it, even when its entry is hidden.
            if (!seenIDs.insert(id).second) continue;
            std::error_code sizeError;
            if (fs::file_size(path, sizeError) > kMaxDesktopFileBytes || sizeError) continue;
            std::ifstream file(path, std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            std::optional<DesktopEntry> entry = parseDesktopEntry(text.str());
            if (!entry) continue;
            entry->id = id;
            entry->file = path;
            entries_.push_back(std::move(*entry));
        }
    }
}

const DesktopEntry* DesktopEntryIndex::byID(std::string_view rawID) {
    refreshIfChanged();
    const std::string_view id = withoutDesktopSuffix(trim(rawID));
    if (id.empty()) return nullptr;
    for (const DesktopEntry& e : entries_)
        if (e.id == id) return &e;
    for (const DesktopEntry& e : entries_)
        if (!e.startupWMClass.empty() && equalsIgnoringCase(e.startupWMClass, id)) return &e;
    for (const DesktopEntry& e : entries_)
        if (equalsIgnoringCase(e.id, id)) return &e;
    return nullptr;
}

const DesktopEntry* DesktopEntryIndex::byName(std::string_view rawName) {
    refreshIfChanged();
    const std::string_view name = trim(rawName);
    if (name.empty()) return nullptr;
    for (const DesktopEntry& e : entries_)
        if (equalsIgnoringCase(e.id, name)) return &e;
    for (const DesktopEntry& e : entries_)
        for (const std::string& n : e.names)
            if (equalsIgnoringCase(n, name)) return &e;
    return nullptr;
}

}  // namespace tavorin::ui
