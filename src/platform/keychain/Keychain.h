#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/Bytes.h"

namespace tavorin::platform {

// Status codes of the keychain layer. They keep the numbers of the keychain the vault was designed
// around, so "Keyring query failed with status -25308." means the same thing everywhere.
namespace keychain_status {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t ioError = -36;                  // the store could not be read or written
inline constexpr std::int32_t interactionNotAllowed = -25308; // locked, or unlocking would need a prompt
inline constexpr std::int32_t duplicateItem = -25299;         // an item with this service and account exists
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t notAvailable = -25291;          // the store did not answer in time
inline constexpr std::int32_t missingEntitlement = -34018;    // the protected store is not available here
}  // namespace keychain_status

// Where a secret lives. The protected store is the desktop's Secret Service; the plain store is an
// owner-only file under $XDG_CONFIG_HOME/Tavorin, used where no Secret Service answers.
enum class KeychainStore { protectedStore, plainStore };

struct KeychainLookup {
    KeychainLookup() = default;
    KeychainLookup(std::int32_t status, std::optional<Bytes> secret, std::string where = {},
                   std::string problem = {})
        : status(status), secret(std::move(secret)), where(std::move(where)), problem(std::move(problem)) {}

    std::int32_t status = keychain_status::itemNotFound;
    std::optional<Bytes> secret;  // set only on success
    // For a person: where the item is looked for ("the key file /x"; empty where the store has no place
    // worth naming), and for a failure what is wrong there ("the key file /x belongs to user 1001, not to
    // this user (uid 1000)").
    std::string where;
    std::string problem;
};

// One generic secret per (service, account), never synchronised anywhere.
class Keychain {
public:
    virtual ~Keychain() = default;
    virtual KeychainLookup copySecret(const std::string& service, const std::string& account, KeychainStore store) = 0;
    // Adds a new item; duplicateItem when one exists (it is never overwritten).
    virtual std::int32_t addSecret(const std::string& service, const std::string& account, ByteView secret,
                                   KeychainStore store) = 0;
    // Where an item of `store` is kept, in words for messages.
    virtual std::string describeStore(const std::string& service, const std::string& account,
                                      KeychainStore store) const {
        (void)service;
        (void)account;
        return store == KeychainStore::protectedStore ? "the protected store" : "the plain store";
    }
};

// The plain store alone: one file per item in `directory` (0700), each file 0600 and created exclusively.
// A file that exists but cannot be read is an error, never "not found"; the lookup says what is wrong with
// it and where.
class KeyFileStore {
public:
    explicit KeyFileStore(std::filesystem::path directory);
    KeychainLookup copySecret(const std::string& service, const std::string& account) const;
    std::int32_t addSecret(const std::string& service, const std::string& account, ByteView secret) const;
    std::filesystem::path pathFor(const std::string& service, const std::string& account) const;

private:
    std::filesystem::path directory_;
};

// The desktop's Secret Service (libsecret). Every call is bounded by `timeout`; where no session bus or
// no Secret Service exists it reports missingEntitlement, which sends callers to the plain store.
class SecretServiceStore {
public:
    explicit SecretServiceStore(int timeoutMilliseconds = 5000);
    KeychainLookup copySecret(const std::string& service, const std::string& account) const;
    std::int32_t addSecret(const std::string& service, const std::string& account, ByteView secret) const;

private:
    int timeoutMilliseconds_;
};

// The keychain of this desktop: the Secret Service as the protected store, key files under
// $XDG_CONFIG_HOME/Tavorin as the plain store.
std::shared_ptr<Keychain> makeSystemKeychain();
// The same with an explicit key-file directory (tests).
std::shared_ptr<Keychain> makeSystemKeychain(std::filesystem::path keyFileDirectory, int timeoutMilliseconds = 5000);

}  // namespace tavorin::platform
