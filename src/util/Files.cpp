#include "util/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace tavorin::files {

namespace {

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

bool writeAll(int fd, ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i) s.push_back(alphabet[rng() % 36]);
    return s;
}

// Writes `data` into a fresh temporary file beside `target`; returns its path.
fs::path writeTemporary(const fs::path& target, ByteView data, unsigned mode) {
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path tmp = dir / ("." + target.filename().string() + ".tmp-" + randomSuffix());
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throwErrno("cannot create", tmp);
        }
        // The umask may have narrowed the mode further; never widen, but make sure it is what we asked.
        ::fchmod(fd, mode);
        if (!writeAll(fd, data) || ::fsync(fd) != 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = saved;
            throwErrno("cannot write", tmp);
        }
        ::close(fd);
        return tmp;
    }
    errno = EEXIST;
    throwErrno("cannot create a temporary file beside", target);
}

void syncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void ensureOwnerOnlyDirectory(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        const fs::path parent = dir.parent_path();
        if (!parent.empty() && parent != dir && !fs::exists(parent, ec)) ensureOwnerOnlyDirectory(parent);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("cannot create directory", dir);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) throwErrno("cannot inspect", dir);
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        throwErrno("not a directory:", dir);
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) throwErrno("cannot restrict", dir);
}

void restrictToOwner(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if ((st.st_mode & 07777) != wanted) ::chmod(path.c_str(), wanted);
}

void writeFileAtomically(const fs::path& path, ByteView data, unsigned mode) {
    // Replace a symbolic link's target, not the link itself: people link their configuration files.
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        fs::path resolved = fs::read_symlink(path, ec);
        if (!ec) target = resolved.is_absolute() ? resolved : path.parent_path() / resolved;
    }
    const fs::path tmp = writeTemporary(target, data, mode);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        throwErrno("cannot replace", target);
    }
    syncDirectory(target.parent_path());
}

bool createFileExclusively(const fs::path& path, ByteView data, unsigned mode) {
    if (::access(path.c_str(), F_OK) == 0) return false;
    const fs::path tmp = writeTemporary(path, data, mode);
    // link() refuses an existing name, which makes the complete file appear exclusively.
    if (::link(tmp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        if (saved == EEXIST) return false;
        errno = saved;
        throwErrno("cannot create", path);
    }
    ::unlink(tmp.c_str());
    syncDirectory(path.parent_path());
    return true;
}

std::optional<Bytes> readFile(const fs::path& path, std::uint64_t maxBytes) {
    // O_NONBLOCK: a FIFO in a file's place would otherwise wait for a writer forever; it then fails
    // the regular-file check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    Bytes out(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
}

std::optional<std::int64_t> fileSize(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t directorySize(const fs::path& dir) {
    std::int64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto size = fileSize(it->path())) total += *size;
    }
    return total;
}

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

static fs::path xdgDir(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return homeDirectory() / fallback;
}

fs::path dataHome() {
    return xdgDir("XDG_DATA_HOME", ".local/share");
}
fs::path configHome() {
    return xdgDir("XDG_CONFIG_HOME", ".config");
}

bool isInside(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path c = fs::weakly_canonical(candidate, ec);
    if (ec) return false;
    auto rit = r.begin();
    auto cit = c.begin();
    for (; rit != r.end(); ++rit, ++cit) {
        if (rit->empty()) continue;  // trailing separator
        if (cit == c.end() || *rit != *cit) return false;
    }
    return true;
}

std::optional<sockaddr_un> unixSocketAddress(const fs::path& path) {
    sockaddr_un address{};
    if (path.native().size() >= sizeof address.sun_path) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

ListeningSocket listenOnUnixSocket(const fs::path& path, int backlog, int typeFlags) {
    const std::optional<sockaddr_un> address = unixSocketAddress(path);
    if (!address) {
        errno = ENAMETOOLONG;
        throwErrno("socket path too long:", path);
    }
    // Hidden beside the final name, so that the directory's own permissions cover it too. A name left by
    // a run that died between binding and linking is ours (the directory is the caller's) and goes.
    const fs::path hidden = path.parent_path() / ("." + path.filename().string());
    const std::optional<sockaddr_un> hiddenAddress = unixSocketAddress(hidden);
    const fs::path& bound = hiddenAddress ? hidden : path;
    ListeningSocket out;
    out.fd = FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | typeFlags, 0));
    if (!out.fd) throwErrno("cannot make a socket for", path);
    if (hiddenAddress) ::unlink(hidden.c_str());
    const sockaddr_un& at = hiddenAddress ? *hiddenAddress : *address;
    if (::bind(out.fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
        throwErrno("cannot bind", bound);
    struct stat st {};
    if (::chmod(bound.c_str(), 0600) != 0 || ::listen(out.fd.get(), backlog) != 0 ||
        ::lstat(bound.c_str(), &st) != 0) {
        const int saved = errno;
        ::unlink(bound.c_str());
        errno = saved;
        throwErrno("cannot listen on", path);
    }
    out.device = st.st_dev;
    out.inode = st.st_ino;
    if (hiddenAddress) {
        const int linked = ::link(hidden.c_str(), path.c_str());
        const int saved = errno;
        ::unlink(hidden.c_str());
        if (linked != 0) {
            errno = saved;
            throwErrno("cannot put the socket in place at", path);
        }
    }
    return out;
}

}  // namespace tavorin::files
