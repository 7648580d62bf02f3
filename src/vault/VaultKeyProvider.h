#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/Bytes.h"
#include "vault/VaultCrypto.h"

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

}  // namespace tavorin::vault
