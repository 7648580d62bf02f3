#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/Bytes.h"
#include "vault/VaultCrypto.h"

namespace tavorin::platform {
class Keychain;
}

namespace tavorin::vault {

// A master key found in a store, with the store's name for messages ("the Secret Service", "the key file
// /x"; empty where the store has no name worth giving).
struct StoredMasterKey {
    SymmetricKey key;
    std::string source;
};

// Every master key a provider's stores hold, for an existing vault to find the one that opens it.
struct StoredMasterKeys {
    std::vector<StoredMasterKey> keys;  // distinct keys, the preferred store's first
    std::vector<std::string> problems;  // each store that holds a key it could not give: its error's text
    std::string searched;               // where keys were looked for, in words ("" when not worth saying)
};

// The source of a vault's 256-bit master key.
class VaultKeyProvider {
  public:
    virtual ~VaultKeyProvider() = default;
    // The stored key, created and stored first when there is none. Throws VaultCryptoError.
    virtual SymmetricKey loadOrCreateMasterKey() = 0;
    // The stored key, never creating one: nothing when no key is stored. An existing vault opens with
    // this, so that a key that cannot be found is never silently replaced while rows stay sealed under it.
    virtual std::optional<SymmetricKey> loadExistingMasterKey() = 0;
    // Every stored key, never creating one, and never throwing for a store that fails (its error is in
    // `problems`). A provider with one store answers with loadExistingMasterKey's key.
    virtual StoredMasterKeys loadStoredMasterKeys();
};

// Throw-away and demo vaults: the key lives only as long as the provider.
class InMemoryVaultKeyProvider final : public VaultKeyProvider {
  public:
    // A 32-byte seed is the key itself; no seed or any other length gives a random key.
    explicit InMemoryVaultKeyProvider(std::optional<Bytes> seed = std::nullopt);
    SymmetricKey loadOrCreateMasterKey() override { return key_; }
    std::optional<SymmetricKey> loadExistingMasterKey() override { return key_; }
    const SymmetricKey& keyData() const { return key_; }

  private:
    SymmetricKey key_;
};

// The real vault's key: one secret in the desktop keychain under (service, account). Keeps no key in
// memory; every call reads the keychain again.
class KeychainVaultKeyProvider final : public VaultKeyProvider {
  public:
    static constexpr const char* defaultService = "bzf.wspfzdw.zlsad.d0";
    static constexpr const char* defaultAccount = "master-key";

    KeychainVaultKeyProvider(std::string service, std::string account,
                             std::shared_ptr<platform::Keychain> keychain = nullptr);

    SymmetricKey loadOrCreateMasterKey() override;
    std::optional<SymmetricKey> loadExistingMasterKey() override;
    // The Secret Service's key and the key file's, when they differ both: a vault made while no Secret
    // Service answered has its key in the file even where the Secret Service holds another one.
    StoredMasterKeys loadStoredMasterKeys() override;

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

  private:
    std::optional<SymmetricKey> queryKey(bool useProtectedStore) const;
    // Stores the key; when another process stored one first, returns that one.
    SymmetricKey storeKey(const SymmetricKey& key, bool useProtectedStore) const;
    SymmetricKey loadOrCreate(bool useProtectedStore) const;
    platform::Keychain& keychain() const;

    std::string service_;
    std::string account_;
    std::shared_ptr<platform::Keychain> keychain_;
};

}  // namespace tavorin::vault
