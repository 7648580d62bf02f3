#include "vault/VaultKeyProvider.h"

namespace tavorin::vault {

InMemoryVaultKeyProvider::InMemoryVaultKeyProvider(std::optional<Bytes> seed)
    : key_(seed && seed->size() == SymmetricKey::size ? SymmetricKey(*seed) : SymmetricKey::random()) {}

StoredMasterKeys VaultKeyProvider::loadStoredMasterKeys() {
    StoredMasterKeys found;
    try {
        if (auto key = loadExistingMasterKey()) found.keys.push_back({*key, {}});
    } catch (const std::exception& e) {
        found.problems.push_back(e.what());
    }
    return found;
}

}  // namespace tavorin::vault
