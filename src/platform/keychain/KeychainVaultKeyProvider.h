#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vault/VaultKeyProvider.h"

namespace tavorin::platform {

class Keychain;

// The real vault's key: one secret in the desktop keychain under (service, account). Keeps no key in
// memory; every call reads the keychain again.
class KeychainVaultKeyProvider final : public vault::VaultKeyProvider {
  public:
    static constexpr const char* defaultService = "bzf.wspfzdw.zlsad.d0";
    static constexpr const char* defaultAccount = "master-key";

    KeychainVaultKeyProvider(std::string service, std::string account,
                             std::shared_ptr<Keychain> keychain = nullptr);

    vault::SymmetricKey loadOrCreateMasterKey() override;
    std::optional<vault::SymmetricKey> loadExistingMasterKey() override;
    // The Secret Service's key and the key file's, when they differ both: a vault made while no Secret
    // Service answered has its key in the file even where the Secret Service holds another one.
    vault::StoredMasterKeys loadStoredMasterKeys() override;

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

  private:
    std::optional<vault::SymmetricKey> queryKey(bool useProtectedStore) const;
    // Stores the key; when another process stored one first, returns that one.
    vault::SymmetricKey storeKey(const vault::SymmetricKey& key, bool useProtectedStore) const;
    vault::SymmetricKey loadOrCreate(bool useProtectedStore) const;
    Keychain& keychain() const;

    std::string service_;
    std::string account_;
    std::shared_ptr<Keychain> keychain_;
};

}  // namespace tavorin::platform
