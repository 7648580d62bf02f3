#include <gtest/gtest.h>

#include <functional>

#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "util/Files.h"
#include "util/TempDir.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::vault {
namespace {

namespace ks = platform::keychain_status;
using platform::KeychainStore;
using platform::KeychainVaultKeyProvider;
using tavorin::testing::ScopedEnv;
using tavorin::testing::TempDir;

// A keychain with two stores whose answers a test scripts.
class FakeKeychain final : public platform::Keychain {
  public:
    struct Store {
        std::optional<Bytes> secret;
        std::int32_t queryStatus = ks::success;  // anything else is returned by every query
        std::int32_t addStatus = ks::success;    // anything else is returned by every add
        std::function<void(Store&)> beforeAdd;   // another process acting between our query and our add
        int queries = 0;
        int adds = 0;
        int stored = 0;  // adds that put this process's key into the store
    };
    Store protectedStore, plainStore;

    Store& store(KeychainStore which) {
        return which == KeychainStore::protectedStore ? protectedStore : plainStore;
    }

    platform::KeychainLookup copySecret(const std::string& service, const std::string& account,
                                        KeychainStore which) override {
        EXPECT_EQ(service, "svc");
        EXPECT_EQ(account, "acct");
        Store& s = store(which);
        ++s.queries;
        if (s.queryStatus != ks::success) return {s.queryStatus, std::nullopt};
        if (!s.secret) return {ks::itemNotFound, std::nullopt};
        return {ks::success, s.secret};
    }
    std::int32_t addSecret(const std::string&, const std::string&, ByteView secret,
                           KeychainStore which) override {
        Store& s = store(which);
        ++s.adds;
        if (s.beforeAdd) s.beforeAdd(s);
        if (s.addStatus != ks::success) return s.addStatus;
        if (s.secret) return ks::duplicateItem;
        s.secret = Bytes(secret.begin(), secret.end());
        ++s.stored;
        return ks::success;
    }
};

const Bytes kStoredKey(32, 0x5a);
const Bytes kOtherProcessKey(32, 0xc3);

enum class Expect { newInProtected, newInPlain, storedKey, otherProcessKey, error };

struct Case {
    const char* name;
    std::function<void(FakeKeychain&)> setup;
    Expect expect;
    const char* error = "";  // the exact description when an error is expected
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class KeychainProviderOrder : public ::testing::TestWithParam<Case> {};

TEST_P(KeychainProviderOrder, LoadOrCreate) {
    const Case& c = GetParam();
    auto keychain = std::make_shared<FakeKeychain>();
    c.setup(*keychain);
    KeychainVaultKeyProvider provider("svc", "acct", keychain);

    if (c.expect == Expect::error) {
        try {
            provider.loadOrCreateMasterKey();
            ADD_FAILURE() << "no error";
        } catch (const VaultCryptoError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // An error never leaves a new key behind in either store.
        EXPECT_EQ(keychain->protectedStore.stored + keychain->plainStore.stored, 0);
        return;
    }

    const SymmetricKey key = provider.loadOrCreateMasterKey();
    switch (c.expect) {
        case Expect::newInProtected:
            ASSERT_TRUE(keychain->protectedStore.secret);
            EXPECT_EQ(key.toBytes(), *keychain->protectedStore.secret);
            EXPECT_EQ(keychain->plainStore.adds, 0);
            break;
        case Expect::newInPlain:
            ASSERT_TRUE(keychain->plainStore.secret);
            EXPECT_EQ(key.toBytes(), *keychain->plainStore.secret);
            EXPECT_FALSE(keychain->protectedStore.secret);
            break;
        case Expect::storedKey:
            EXPECT_EQ(key.toBytes(), kStoredKey);
            EXPECT_EQ(keychain->protectedStore.adds + keychain->plainStore.adds, 0);
            break;
        case Expect::otherProcessKey:
            EXPECT_EQ(key.toBytes(), kOtherProcessKey);  // never the key this process generated
            break;
        case Expect::error:
            break;
    }
    // The key is the stored one: asking again, from a new provider, gives the same bytes.
    EXPECT_EQ(KeychainVaultKeyProvider("svc", "acct", keychain).loadOrCreateMasterKey(), key);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeychainProviderOrder,
    ::testing::Values(
        Case{"EmptyKeychainCreatesInTheProtectedStore", [](FakeKeychain&) {}, Expect::newInProtected},
        Case{"KeyInTheProtectedStore", [](FakeKeychain& k) { k.protectedStore.secret = kStoredKey; },
             Expect::storedKey},
        Case{"ProtectedStoreNotAvailableForQueryUsesKeyFile",
             [](FakeKeychain& k) { k.protectedStore.queryStatus = ks::missingEntitlement; },
             Expect::newInPlain},
        Case{"ProtectedStoreNotAvailableForStoreUsesKeyFile",
             [](FakeKeychain& k) { k.protectedStore.addStatus = ks::missingEntitlement; },
             Expect::newInPlain},
        Case{"ProtectedStoreNotAvailableFindsTheKeyFile",
             [](FakeKeychain& k) {
                 k.protectedStore.queryStatus = ks::missingEntitlement;
                 k.plainStore.secret = kStoredKey;
             },
             Expect::storedKey},
        // A key made while no Secret Service was around stays the key once one appears.
        Case{"KeyFileFromEarlierIsNotReplacedByASecondKey",
             [](FakeKeychain& k) { k.plainStore.secret = kStoredKey; }, Expect::storedKey},
        Case{"LockedProtectedStoreIsAnError",
             [](FakeKeychain& k) { k.protectedStore.queryStatus = ks::interactionNotAllowed; }, Expect::error,
             "Cannot read the vault key: the keyring is locked. Unlock the keyring; Tavorin tries again when it is unlocked."},
        Case{"ProtectedStoreTimeoutIsAnError",
             [](FakeKeychain& k) { k.protectedStore.queryStatus = ks::notAvailable; }, Expect::error,
             "Cannot read the vault key: the keyring (Secret Service) did not answer in time."},
        Case{"ProtectedStoreRefusingTheAddIsAnError",
             [](FakeKeychain& k) { k.protectedStore.addStatus = ks::interactionNotAllowed; }, Expect::error,
             "Cannot store the vault key: the keyring is locked. Unlock the keyring; Tavorin tries again when it is unlocked."},
        Case{"ShortKeyInTheProtectedStore", [](FakeKeychain& k) { k.protectedStore.secret = Bytes(16, 1); },
             Expect::error, "Invalid vault key length (16 bytes)."},
        Case{"EmptyItemInTheProtectedStore", [](FakeKeychain& k) { k.protectedStore.secret = Bytes{}; },
             Expect::error, "Invalid vault key length (0 bytes)."},
        Case{"ShortKeyFile",
             [](FakeKeychain& k) {
                 k.protectedStore.queryStatus = ks::missingEntitlement;
                 k.plainStore.secret = Bytes(16, 1);
             },
             Expect::error, "Invalid vault key length (16 bytes)."},
        Case{"ShortKeyFileBesideAnEmptyProtectedStore",
             [](FakeKeychain& k) { k.plainStore.secret = Bytes(33, 1); }, Expect::error,
             "Invalid vault key length (33 bytes)."},
        Case{"UnreadableKeyFileIsAnErrorNotANewKey",
             [](FakeKeychain& k) {
                 k.protectedStore.queryStatus = ks::missingEntitlement;
                 k.plainStore.queryStatus = ks::ioError;
             },
             Expect::error, "Cannot read the vault key: the key could not be read or written."},
        Case{"UnreadableKeyFileBesideAnEmptyProtectedStore",
             [](FakeKeychain& k) { k.plainStore.queryStatus = ks::ioError; }, Expect::error,
             "Cannot read the vault key: the key could not be read or written."},
        Case{"KeyFileCannotBeWritten",
             [](FakeKeychain& k) {
                 k.protectedStore.queryStatus = ks::missingEntitlement;
                 k.plainStore.addStatus = ks::ioError;
             },
             Expect::error, "Cannot store the vault key: the key could not be read or written."},
        Case{"DuplicateAddInTheProtectedStoreUsesTheStoredKey",
             [](FakeKeychain& k) {
                 k.protectedStore.beforeAdd = [](FakeKeychain::Store& s) { s.secret = kOtherProcessKey; };
             },
             Expect::otherProcessKey},
        Case{"DuplicateAddInTheKeyFileUsesTheStoredKey",
             [](FakeKeychain& k) {
                 k.protectedStore.queryStatus = ks::missingEntitlement;
                 k.plainStore.beforeAdd = [](FakeKeychain::Store& s) { s.secret = kOtherProcessKey; };
             },
             Expect::otherProcessKey},
        Case{"DuplicateAddOfAShortKeyIsAnError",
             [](FakeKeychain& k) {
                 k.protectedStore.beforeAdd = [](FakeKeychain::Store& s) { s.secret = Bytes(16, 2); };
             },
             Expect::error, "Invalid vault key length (16 bytes)."},
        Case{"DuplicateReportedButNothingStored",
             [](FakeKeychain& k) { k.protectedStore.addStatus = ks::duplicateItem; }, Expect::error,
             "Cannot read the vault key: the key is not in the keyring."}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(KeychainProvider, LoadExistingNeverCreates) {
    auto keychain = std::make_shared<FakeKeychain>();
    KeychainVaultKeyProvider provider("svc", "acct", keychain);
    EXPECT_FALSE(provider.loadExistingMasterKey());
    keychain->protectedStore.queryStatus = ks::missingEntitlement;
    EXPECT_FALSE(provider.loadExistingMasterKey());
    EXPECT_EQ(keychain->protectedStore.adds + keychain->plainStore.adds, 0);

    keychain->plainStore.secret = kStoredKey;
    EXPECT_EQ(provider.loadExistingMasterKey()->toBytes(), kStoredKey);
    keychain->protectedStore.queryStatus = ks::interactionNotAllowed;
    EXPECT_THROW(provider.loadExistingMasterKey(), VaultCryptoError);
}

// Every stored key, for an existing vault to find its own among them; nothing is ever created, and a
// store that fails is reported without hiding the other store's key.
TEST(KeychainProvider, StoredKeysComeFromBothStoresWithoutCreatingAny) {
    const Bytes otherKey(32, 0x77);
    struct StoredCase {
        const char* name;
        std::function<void(FakeKeychain&)> setup;
        std::vector<std::pair<Bytes, std::string>> keys;
        std::vector<std::string> problems;
    };
    const std::vector<StoredCase> cases = {
        {"a key in each store", [&](FakeKeychain& k) { k.protectedStore.secret = kStoredKey; k.plainStore.secret = otherKey; },
         {{kStoredKey, "the protected store"}, {otherKey, "the plain store"}}, {}},
        {"the same key in both", [](FakeKeychain& k) { k.protectedStore.secret = k.plainStore.secret = kStoredKey; },
         {{kStoredKey, "the protected store"}}, {}},
        {"no protected store here", [&](FakeKeychain& k) { k.protectedStore.queryStatus = ks::missingEntitlement; k.plainStore.secret = otherKey; },
         {{otherKey, "the plain store"}}, {}},
        {"a locked protected store beside a key file",
         [&](FakeKeychain& k) { k.protectedStore.queryStatus = ks::interactionNotAllowed; k.plainStore.secret = otherKey; },
         {{otherKey, "the plain store"}}, {"Cannot read the vault key: the keyring is locked. Unlock the keyring; Tavorin tries again when it is unlocked."}},
        {"a locked protected store alone", [](FakeKeychain& k) { k.protectedStore.queryStatus = ks::interactionNotAllowed; },
         {}, {"Cannot read the vault key: the keyring is locked. Unlock the keyring; Tavorin tries again when it is unlocked."}},
        {"a short key file", [&](FakeKeychain& k) { k.protectedStore.secret = kStoredKey; k.plainStore.secret = Bytes(16, 1); },
         {{kStoredKey, "the protected store"}}, {"Invalid vault key length (16 bytes)."}},
        {"nothing anywhere", [](FakeKeychain&) {}, {}, {}},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto keychain = std::make_shared<FakeKeychain>();
        c.setup(*keychain);
        const StoredMasterKeys found = KeychainVaultKeyProvider("svc", "acct", keychain).loadStoredMasterKeys();
        std::vector<std::pair<Bytes, std::string>> keys;
        for (const StoredMasterKey& k : found.keys) keys.emplace_back(k.key.toBytes(), k.source);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(found.problems, c.problems);
        EXPECT_EQ(found.searched, "the protected store and the plain store");
        EXPECT_EQ(keychain->protectedStore.adds + keychain->plainStore.adds, 0);
    }
}

TEST(KeychainProvider, ConstructionTouchesNothingAndKeepsServiceAndAccount) {
    auto keychain = std::make_shared<FakeKeychain>();
    KeychainVaultKeyProvider provider(KeychainVaultKeyProvider::defaultService,
                                      KeychainVaultKeyProvider::defaultAccount, keychain);
    EXPECT_EQ(provider.service(), "bzf.wspfzdw.zlsad.d0");
    EXPECT_EQ(provider.account(), "master-key");
    EXPECT_EQ(keychain->protectedStore.queries + keychain->plainStore.queries, 0);
}

using tavorin::testing::fileMode;

// The desktop's keychain where no session bus exists: the key lives in an owner-only file under
// $XDG_CONFIG_HOME/Tavorin, apart from the vault's own directory.
TEST(KeychainProviderOnThisDesktop, WithoutASessionBusTheKeyIsAnOwnerOnlyFile) {
    TempDir tmp;
    ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").c_str());
    ScopedEnv data("XDG_DATA_HOME", (tmp / "data").c_str());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    KeychainVaultKeyProvider provider(KeychainVaultKeyProvider::defaultService,
                                      KeychainVaultKeyProvider::defaultAccount);
    EXPECT_FALSE(provider.loadExistingMasterKey());
    const SymmetricKey key = provider.loadOrCreateMasterKey();

    const auto dir = tmp / "config/Tavorin";
    const auto file = dir / "bzf.wspfzdw.zlsad.d0@master-key.key";
    EXPECT_EQ(fileMode(dir), 0700u);
    EXPECT_EQ(fileMode(file), 0600u);
    EXPECT_EQ(files::readFile(file), key.toBytes());
    EXPECT_FALSE(std::filesystem::exists(tmp / "data"));

    EXPECT_EQ(KeychainVaultKeyProvider(KeychainVaultKeyProvider::defaultService,
                                       KeychainVaultKeyProvider::defaultAccount)
                  .loadOrCreateMasterKey(),
              key);

    // Damaged afterwards: an error from then on that says what and where, and the file is left for the
    // user to repair.
    const auto errorOf = [&] {
        try {
            provider.loadOrCreateMasterKey();
        } catch (const VaultCryptoError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    files::writeFileAtomically(file, Bytes(16, 7));
    EXPECT_EQ(errorOf(), "Invalid vault key length (16 bytes) in the key file " + file.string() + ".");
    EXPECT_EQ(files::readFile(file), Bytes(16, 7));
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(errorOf(), "Cannot read the vault key: the key file " + file.string() +
                             " is a directory, not a regular file.");
    std::filesystem::remove(file);
}

TEST(InMemoryVaultKeyProvider, SeedOfExactly32BytesIsTheKey) {
    const Bytes seed = VaultCrypto::randomBytes(32);
    InMemoryVaultKeyProvider a(seed), b(seed);
    EXPECT_EQ(a.loadOrCreateMasterKey().toBytes(), seed);
    EXPECT_EQ(a.loadOrCreateMasterKey(), a.loadOrCreateMasterKey());
    // Two providers from one seed open each other's sealed values.
    const Bytes sealed =
        VaultCrypto::seal(bytesOf("x"), VaultCrypto::deriveColumnKey(a.loadOrCreateMasterKey()));
    EXPECT_EQ(VaultCrypto::open(sealed, VaultCrypto::deriveColumnKey(b.loadOrCreateMasterKey())),
              bytesOf("x"));

    for (const std::optional<Bytes>& other :
         {std::optional<Bytes>{}, std::optional<Bytes>(Bytes(31, 1)), std::optional<Bytes>(Bytes(33, 1))}) {
        InMemoryVaultKeyProvider random(other);
        const Bytes key = random.loadOrCreateMasterKey().toBytes();
        EXPECT_EQ(key.size(), 32u);
        EXPECT_NE(key, Bytes(32, 1));
        EXPECT_NE(key, InMemoryVaultKeyProvider(other).loadOrCreateMasterKey().toBytes());
        EXPECT_EQ(random.loadOrCreateMasterKey().toBytes(), key);  // and it never changes
    }
}

}  // namespace
}  // namespace tavorin::vault
