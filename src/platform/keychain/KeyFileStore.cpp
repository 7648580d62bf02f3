#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

KeychainLookup KeyFileStore::copySecret(const std::string& service, const std::string& account) const {
    const auto path = pathFor(service, account);
    // O_NONBLOCK: a FIFO put in the key's place must not hang the opening of the vault; it fails the
    // regular-file check below instead.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Only a file that is not there at all means "no key yet"; anything else must not lead to a new key.
        return {errno == ENOENT ? keychain_status::itemNotFound : keychain_status::ioError, std::nullopt};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_size > 4096) {
        ::close(fd);
        return {keychain_status::ioError, std::nullopt};
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    Bytes secret(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < secret.size()) {
        const ssize_t n = ::read(fd, secret.data() + done, secret.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            secureZero(secret.data(), secret.size());
            return {keychain_status::ioError, std::nullopt};
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {keychain_status::success, std::move(secret)};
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
