#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "util/Bytes.h"

namespace tavorin::files {

namespace fs = std::filesystem;

// Owns a file descriptor and closes it when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    void reset();

  private:
    int fd_;
};

// Creates the directory and any missing parents. The last component ends up owner-only (0700) even
// when it existed with wider modes; parents that are created get 0700 too. Throws std::system_error.
void ensureOwnerOnlyDirectory(const fs::path& dir);

// Tightens an existing file or directory to owner-only (0600 / 0700); missing paths are ignored.
void restrictToOwner(const fs::path& path);

// Writes the whole file through a temporary file in the same directory, synced and renamed over the
// target, so readers see the old or the new content and never a torn one. `mode` applies to the new file.
// When `path` is a symbolic link, its target is replaced and the link stays. Throws std::system_error.
void writeFileAtomically(const fs::path& path, ByteView data, unsigned mode = 0600);

// Creates a new file exclusively (O_EXCL) with `mode` and writes `data`. Returns false when the file
// already exists; throws std::system_error for other failures. The file appears complete or not at all.
bool createFileExclusively(const fs::path& path, ByteView data, unsigned mode = 0600);

// The whole file; nothing when it cannot be opened. `maxBytes` bounds what is read (a larger file gives
// nothing rather than a huge allocation).
std::optional<Bytes> readFile(const fs::path& path, std::uint64_t maxBytes = std::uint64_t(1) << 30);

// Size in bytes of a regular file (following links); nothing when it does not exist or is not a file.
std::optional<std::int64_t> fileSize(const fs::path& path);

// Sum of the sizes of the regular files directly inside `dir` (0 when it does not exist).
std::int64_t directorySize(const fs::path& dir);

// `$XDG_DATA_HOME` or ~/.local/share, `$XDG_CONFIG_HOME` or ~/.config (only absolute values count).
fs::path dataHome();
fs::path configHome();
fs::path homeDirectory();

// The address of a Unix socket at `path`; nothing when the path does not fit one.
std::optional<sockaddr_un> unixSocketAddress(const fs::path& path);

// A listening Unix stream socket and the file it is reached at.
struct ListeningSocket {
    FileDescriptor fd;
    dev_t device = 0;  // the socket file's, to tell it apart from a file put at the path later
    ino_t inode = 0;
};

// Listens on a new Unix stream socket at `path`: owner-only (0600), close-on-exec, with `typeFlags` (such as
// SOCK_NONBLOCK) as well. The file appears only once the socket listens, so that a client that finds it
// can connect at once: the socket is bound and listens under a hidden name beside `path` and is then
// linked into place, never over a file already there (EEXIST). Where the hidden name would be too long
// for a socket address and `path` is not, it is bound at `path` itself. Throws std::system_error
// (ENAMETOOLONG when `path` is too long for a socket address).
ListeningSocket listenOnUnixSocket(const fs::path& path, int backlog, int typeFlags = 0);

// True when `candidate`, with every symbolic link resolved, lies inside `root` (also resolved).
bool isInside(const fs::path& root, const fs::path& candidate);

}  // namespace tavorin::files
