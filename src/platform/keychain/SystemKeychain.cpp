#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/keychain/Keychain.h"
#include "util/Files.h"

namespace tavorin::platform {

namespace {

// An advisory lock on a file beside the key files, held while one process checks for and adds a key.
// The Secret Service has no "add unless present", so without it two processes starting at once could
// each store a key of their own. Waiting for the lock is bounded like every other keychain call.
class CreationLock {
  public:
    CreationLock(const std::filesystem::path& directory, int timeoutMilliseconds) {
        try {
            files::ensureOwnerOnlyDirectory(directory);
        } catch (const std::exception&) {
            status_ = keychain_status::ioError;
            return;
        }
        const auto path = directory / ".keychain.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0) {
            status_ = keychain_status::ioError;
            return;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                status_ = keychain_status::ioError;
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                status_ = keychain_status::notAvailable;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        status_ = keychain_status::success;
    }
    ~CreationLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    CreationLock(const CreationLock&) = delete;
    CreationLock& operator=(const CreationLock&) = delete;

    std::int32_t status() const { return status_; }

  private:
    int fd_ = -1;
    std::int32_t status_ = keychain_status::ioError;
};

class SystemKeychain final : public Keychain {
  public:
    SystemKeychain(std::filesystem::path keyFileDirectory, int timeoutMilliseconds)
        : keyFileDirectory_(keyFileDirectory),
          timeoutMilliseconds_(timeoutMilliseconds),
          secretService_(timeoutMilliseconds),
          keyFiles_(std::move(keyFileDirectory)) {}

    KeychainLookup copySecret(const std::string& service, const std::string& account,
                              KeychainStore store) override {
        return store == KeychainStore::protectedStore ? secretService_.copySecret(service, account)
                                                      : keyFiles_.copySecret(service, account);
    }

    std::int32_t addSecret(const std::string& service, const std::string& account, ByteView secret,
                           KeychainStore store) override {
        // A key file is created exclusively by the file system itself; the Secret Service needs our lock.
        if (store == KeychainStore::plainStore) return keyFiles_.addSecret(service, account, secret);
        const CreationLock lock(keyFileDirectory_, timeoutMilliseconds_);
        if (lock.status() != keychain_status::success) return lock.status();
        return secretService_.addSecret(service, account, secret);
    }

    std::string describeStore(const std::string& service, const std::string& account,
                              KeychainStore store) const override {
        if (store == KeychainStore::protectedStore) return "the Secret Service";
        return "the key file " + keyFiles_.pathFor(service, account).string();
    }

  private:
    std::filesystem::path keyFileDirectory_;
    int timeoutMilliseconds_;
    SecretServiceStore secretService_;
    KeyFileStore keyFiles_;
};

}  // namespace

std::shared_ptr<Keychain> makeSystemKeychain(std::filesystem::path keyFileDirectory,
                                             int timeoutMilliseconds) {
    return std::make_shared<SystemKeychain>(std::move(keyFileDirectory), timeoutMilliseconds);
}

std::shared_ptr<Keychain> makeSystemKeychain() {
    return makeSystemKeychain(files::configHome() / "Tavorin");
}

}  // namespace tavorin::platform
