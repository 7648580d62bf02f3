#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/keychain/Keychain.h"
#include "util/Files.h"

namespace tavorin::platform {

namespace {

// Service and account become part of a file name: keep plain names readable, hex-encode anything else
// so no value can reach outside the key directory.
std::string fileComponent(const std::string& value) {
    bool plain = !value.empty() && value.size() <= 100 && value != "." && value != "..";
    for (char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_';
        if (!ok) plain = false;
    }
    if (plain) return value;
    return "x" +
           toHex(ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size())).substr(0, 200);
}

}  // namespace

KeyFileStore::KeyFileStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::filesystem::path KeyFileStore::pathFor(const std::string& service, const std::string& account) const {
    return directory_ / (fileComponent(service) + "@" + fileComponent(account) + ".key");
}

namespace {

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

// What kind of thing stands where the key file should be.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

KeychainLookup failure(const std::string& where, std::string problem) {
    return {keychain_status::ioError, std::nullopt, where, where + " " + std::move(problem)};
}

}  // namespace

KeychainLookup KeyFileStore::copySecret(const std::string& service, const std::string& account) const {
    const auto path = pathFor(service, account);
    const std::string where = "the key file " + path.string();
    // O_NONBLOCK: a FIFO put in the key's place must not hang the opening of the vault; it fails the
    // regular-file check below instead.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // Only a file that is not there at all means "no key yet"; anything else must not lead to a new key.
        if (error == ENOENT) return {keychain_status::itemNotFound, std::nullopt, where, where + " does not exist"};
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return failure(where, "is " + kindOf(st.st_mode) + ", not a regular file");
        return failure(where, "cannot be opened: " + errnoText(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(where, "cannot be read: " + errnoText(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failure(where, "is " + kindOf(st.st_mode) + ", not a regular file");
    }
    if (st.st_uid != ::getuid()) {
        ::close(fd);
        return failure(where, "belongs to user " + std::to_string(st.st_uid) + ", not to this user (uid " +
                                  std::to_string(::getuid()) + ")");
    }
    if (st.st_size > 4096) {
        ::close(fd);
        return failure(where, "is " + std::to_string(st.st_size) + " bytes long, not a 32-byte key");
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    Bytes secret(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < secret.size()) {
        const ssize_t n = ::read(fd, secret.data() + done, secret.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : 0;
            ::close(fd);
            secureZero(secret.data(), secret.size());
            return failure(where, error ? "cannot be read: " + errnoText(error) : "became shorter while it was read");
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {keychain_status::success, std::move(secret), where, {}};
}

std::int32_t KeyFileStore::addSecret(const std::string& service, const std::string& account,
                                     ByteView secret) const {
    try {
        files::ensureOwnerOnlyDirectory(directory_);
        const bool created = files::createFileExclusively(pathFor(service, account), secret, 0600);
        return created ? keychain_status::success : keychain_status::duplicateItem;
    } catch (const std::exception&) {
        return keychain_status::ioError;
    }
}

}  // namespace tavorin::platform
