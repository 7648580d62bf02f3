#include "platform/keychain/Keychain.h"
#include "util/Files.h"

namespace tavorin::platform {

namespace {

class SystemKeychain final : public Keychain {
public:
    SystemKeychain(std::filesystem::path keyFileDirectory, int timeoutMilliseconds)
        : secretService_(timeoutMilliseconds), keyFiles_(std::move(keyFileDirectory)) {}

    KeychainLookup copySecret(const std::string& service, const std::string& account, KeychainStore store) override {
        return store == KeychainStore::protectedStore ? secretService_.copySecret(service, account)
                                                      : keyFiles_.copySecret(service, account);
    }

    std::int32_t addSecret(const std::string& service, const std::string& account, ByteView secret,
                           KeychainStore store) override {
        return store == KeychainStore::protectedStore ? secretService_.addSecret(service, account, secret)
                                                      : keyFiles_.addSecret(service, account, secret);
    }

private:
    SecretServiceStore secretService_;
    KeyFileStore keyFiles_;
};

}  // namespace

std::shared_ptr<Keychain> makeSystemKeychain(std::filesystem::path keyFileDirectory, int timeoutMilliseconds) {
    return std::make_shared<SystemKeychain>(std::move(keyFileDirectory), timeoutMilliseconds);
}

std::shared_ptr<Keychain> makeSystemKeychain() { return makeSystemKeychain(files::configHome() / "Tavorin"); }

}  // namespace tavorin::platform
