#include "platform/keychain/KeychainVaultKeyProvider.h"

#include <algorithm>

#include "platform/keychain/Keychain.h"

namespace tavorin::platform {

namespace ks = keychain_status;
using vault::StoredMasterKey;
using vault::StoredMasterKeys;
using vault::SymmetricKey;
using vault::VaultCryptoError;

KeychainVaultKeyProvider::KeychainVaultKeyProvider(std::string service, std::string account,
                                                   std::shared_ptr<Keychain> keychain)
    : service_(std::move(service)),
      account_(std::move(account)),
      // Building the desktop's keychain object only records where its stores are; nothing is touched
      // until a key is asked for. Doing it here keeps the provider immutable and safe to share.
      keychain_(keychain ? std::move(keychain) : makeSystemKeychain()) {}

Keychain& KeychainVaultKeyProvider::keychain() const {
    return *keychain_;
}

static KeychainStore storeFor(bool useProtectedStore) {
    return useProtectedStore ? KeychainStore::protectedStore : KeychainStore::plainStore;
}

std::optional<SymmetricKey> KeychainVaultKeyProvider::queryKey(bool useProtectedStore) const {
    KeychainLookup found = keychain().copySecret(service_, account_, storeFor(useProtectedStore));
    if (found.status == ks::itemNotFound) return std::nullopt;
    if (found.status != ks::success)
        throw VaultCryptoError::keychainFailure(found.status, "query", found.problem);
    if (!found.secret || found.secret->size() != SymmetricKey::size) {
        const int count = found.secret ? static_cast<int>(found.secret->size()) : 0;
        if (found.secret) secureZero(found.secret->data(), found.secret->size());
        throw VaultCryptoError::invalidKeyLength(count, found.where);
    }
    SymmetricKey key(*found.secret);
    secureZero(found.secret->data(), found.secret->size());
    return key;
}

SymmetricKey KeychainVaultKeyProvider::storeKey(const SymmetricKey& key, bool useProtectedStore) const {
    const std::int32_t status =
        keychain().addSecret(service_, account_, key.bytes(), storeFor(useProtectedStore));
    if (status == ks::success) return key;
    if (status == ks::duplicateItem) {
        // Another process stored a key between our query and our add: that stored key is the vault's key,
        // not the one we just made.
        if (auto stored = queryKey(useProtectedStore)) return *stored;
        throw VaultCryptoError::keychainFailure(ks::itemNotFound, "query");
    }
    throw VaultCryptoError::keychainFailure(status, "store");
}

SymmetricKey KeychainVaultKeyProvider::loadOrCreate(bool useProtectedStore) const {
    if (auto key = queryKey(useProtectedStore)) return *key;
    if (useProtectedStore) {
        // A key kept in the plain store while no Secret Service was around is still this user's key:
        // never make a second one beside it.
        // A plain-store key that exists but cannot be read is an error too, never a reason for a new key.
        if (auto plain = queryKey(false)) return *plain;
    }
    return storeKey(SymmetricKey::random(), useProtectedStore);
}

SymmetricKey KeychainVaultKeyProvider::loadOrCreateMasterKey() {
    try {
        return loadOrCreate(true);
    } catch (const VaultCryptoError& e) {
        if (e.kind() == VaultCryptoError::Kind::keychainFailure && e.status() == ks::missingEntitlement)
            return loadOrCreate(false);
        throw;
    }
}

std::optional<SymmetricKey> KeychainVaultKeyProvider::loadExistingMasterKey() {
    try {
        if (auto key = queryKey(true)) return key;
    } catch (const VaultCryptoError& e) {
        if (!(e.kind() == VaultCryptoError::Kind::keychainFailure && e.status() == ks::missingEntitlement))
            throw;
    }
    return queryKey(false);
}

StoredMasterKeys KeychainVaultKeyProvider::loadStoredMasterKeys() {
    StoredMasterKeys found;
    const std::string protectedName = keychain().describeStore(service_, account_, storeFor(true));
    const std::string plainName = keychain().describeStore(service_, account_, storeFor(false));
    found.searched = protectedName + " and " + plainName;
    for (const bool useProtectedStore : {true, false}) {
        try {
            std::optional<SymmetricKey> key = queryKey(useProtectedStore);
            if (!key) continue;
            const bool known = std::any_of(found.keys.begin(), found.keys.end(),
                                           [&](const StoredMasterKey& k) { return k.key == *key; });
            if (!known) found.keys.push_back({*key, useProtectedStore ? protectedName : plainName});
        } catch (const VaultCryptoError& e) {
            // A protected store that does not exist here holds nothing to report.
            if (useProtectedStore && e.kind() == VaultCryptoError::Kind::keychainFailure &&
                e.status() == ks::missingEntitlement)
                continue;
            found.problems.push_back(e.what());
        }
    }
    return found;
}

}  // namespace tavorin::platform
