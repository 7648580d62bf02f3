#include "settings/LoginItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace tavorin::settings {

namespace fs = std::filesystem;

namespace {

// Lets a later reader know the entry is ours (and not one the user or a package made with our id).
constexpr std::string_view kOwnerKey = "X-Tavorin-LoginItem=true";

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string trim(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    const auto end = s.find_last_not_of(" \t\r");
    return std::string(s.substr(begin, end - begin + 1));
}

}  // namespace

std::string desktopExecArgument(std::string_view argument) {
    // Characters that need quoting inside an Exec argument.
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = argument.empty();
    for (char c : argument) {
        if (reserved.find(c) != std::string_view::npos) quote = true;
    }
    std::string exec;
    if (quote) exec += '"';
    for (char c : argument) {
        if (c == '%') {
            exec += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
        exec += c;
    }
    if (quote) exec += '"';
    // The whole line is a string value too: its own escapes come last.
    std::string value;
    for (char c : exec) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

XdgAutostartLoginItem::XdgAutostartLoginItem(fs::path autostartDirectory, std::string executable)
    : directory_(std::move(autostartDirectory)),
      entryPath_(directory_ / std::string(kFileName)),
      executable_(std::move(executable)) {}

fs::path XdgAutostartLoginItem::defaultDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return fs::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".config" / "autostart";
}

std::string XdgAutostartLoginItem::entryText(const std::string& executable) {
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Tavorin\n"
         << "Comment=Private, local screen memory\n"
         << "Exec=" << desktopExecArgument(executable) << "\n"
         << "Icon=com.tavorin.Tavorin\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n"
         << kOwnerKey << "\n";
    return text.str();
}

bool XdgAutostartLoginItem::isEnabled() const {
    struct stat st {};
    if (::lstat(entryPath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size > 64 * 1024) return false;
    std::ifstream in(entryPath_);
    if (!in) return false;
    bool inMainGroup = false, ours = false, hidden = false, switchedOff = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.starts_with('[')) {
            inMainGroup = (t == "[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        if (t == kOwnerKey) ours = true;
        if (t == "Hidden=true") hidden = true;
        if (t == "X-GNOME-Autostart-enabled=false") switchedOff = true;
    }
    return ours && !hidden && !switchedOff;
}

void XdgAutostartLoginItem::setEnabled(bool enabled) {
    if (!enabled) {
        // unlink removes a planted link itself, never what it points to.
        if (::unlink(entryPath_.c_str()) != 0 && errno != ENOENT) fail("remove " + entryPath_.string());
        return;
    }
    std::error_code ec;
    fs::create_directories(directory_, ec);
    if (ec) throw std::system_error(ec, "create " + directory_.string());

    const std::string text = entryText(executable_);
    std::random_device random;
    const fs::path temporary = directory_ / (".tavorin-autostart-" + std::to_string(random()) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) fail("create " + temporary.string());
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = saved;
            fail("write " + temporary.string());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("write " + temporary.string());
    }
    // rename replaces whatever has the name (a file, or a planted link) without following it.
    if (::rename(temporary.c_str(), entryPath_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("rename " + entryPath_.string());
    }
}

}  // namespace tavorin::settings
