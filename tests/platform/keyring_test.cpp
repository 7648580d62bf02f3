// The Secret Service path for real: gnome-keyring on a private session bus (tests/platform/with-keyring
// starts it; ctest runs each suite in a session of its own).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "util/Files.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::platform {
namespace {

namespace ks = keychain_status;
namespace fs = std::filesystem;
using vault::SymmetricKey;
using vault::VaultCryptoError;

constexpr const char* kService = "bzf.wspfzdw.zlsad.d0";

// Skips, saying why, unless the test runs under with-keyring in the mode it needs.
#define REQUIRE_KEYRING_MODE(wanted)                                                                  \
    do {                                                                                              \
        if (const char* reason = std::getenv("TAVORIN_KEYRING_UNAVAILABLE")) GTEST_SKIP() << reason;  \
        const char* mode = std::getenv("TAVORIN_KEYRING_MODE");                                       \
        if (!mode)                                                                                    \
            GTEST_SKIP()                                                                              \
                << "needs a private session bus: run it through ctest (tests/platform/with-keyring)"; \
        if (std::string(mode) != (wanted)) GTEST_SKIP() << "needs with-keyring mode " << (wanted);    \
    } while (0)

fs::path keyDirectory() {
    return files::configHome() / "Tavorin";
}
fs::path keyFile(const std::string& account) {
    return KeyFileStore(keyDirectory()).pathFor(kService, account);
}

std::shared_ptr<Keychain> desktopKeychain(int timeoutMilliseconds = 5000) {
    return makeSystemKeychain(keyDirectory(), timeoutMilliseconds);
}

std::string errorOf(KeychainVaultKeyProvider& provider) {
    try {
        provider.loadOrCreateMasterKey();
    } catch (const VaultCryptoError& e) {
        return e.what();
    }
    return "no error";
}

// A method call on the session bus, for what the tests do to the keyring behind our layer's back.
GVariant* callBus(const char* destination, const char* path, const char* interface, const char* method,
                  GVariant* parameters) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    g_object_unref(bus);
    return reply;
}

void lockLoginKeyring() {
    const char* login = "/org/freedesktop/secrets/collection/login";
    GVariant* reply =
        callBus("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                "Lock", g_variant_new("(@ao)", g_variant_new_objv(&login, 1)));
    if (reply) g_variant_unref(reply);
}

pid_t keyringDaemonPid() {
    GVariant* reply = callBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"));
    if (!reply) return 0;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// ---- A login keyring, unlocked ----

TEST(SecretServiceUnlocked, TheKeyIsCreatedOnceAndKeptInTheKeyring) {
    REQUIRE_KEYRING_MODE("unlocked");
    KeychainVaultKeyProvider provider(kService, "master-key", desktopKeychain());
    EXPECT_FALSE(provider.loadExistingMasterKey());
    const SymmetricKey key = provider.loadOrCreateMasterKey();

    const KeychainLookup stored = SecretServiceStore().copySecret(kService, "master-key");
    ASSERT_EQ(stored.status, ks::success);
    EXPECT_EQ(stored.secret, key.toBytes());
    EXPECT_FALSE(fs::exists(keyFile("master-key")));  // no copy in the plain store

    // The default constructor finds the same keychain, and every call reads it again.
    EXPECT_EQ(KeychainVaultKeyProvider(kService, "master-key").loadOrCreateMasterKey(), key);
    EXPECT_EQ(provider.loadExistingMasterKey(), key);
}

TEST(SecretServiceUnlocked, AnAddNeverReplacesAStoredKey) {
    REQUIRE_KEYRING_MODE("unlocked");
    const SecretServiceStore store;
    const Bytes first(32, 0x01), second(32, 0x02);
    EXPECT_EQ(store.copySecret(kService, "add-twice").status, ks::itemNotFound);
    EXPECT_EQ(store.addSecret(kService, "add-twice", first), ks::success);
    EXPECT_EQ(store.addSecret(kService, "add-twice", second), ks::duplicateItem);
    EXPECT_EQ(store.copySecret(kService, "add-twice").secret, first);
    EXPECT_EQ(store.copySecret("another.service", "add-twice").status, ks::itemNotFound);
}

TEST(SecretServiceUnlocked, AKeyOfTheWrongLengthIsAnErrorAndStaysAsItIs) {
    REQUIRE_KEYRING_MODE("unlocked");
    ASSERT_EQ(SecretServiceStore().addSecret(kService, "short", Bytes(16, 9)), ks::success);
    KeychainVaultKeyProvider provider(kService, "short", desktopKeychain());
    EXPECT_EQ(errorOf(provider), "Invalid vault key length (16 bytes).");
    EXPECT_EQ(SecretServiceStore().copySecret(kService, "short").secret, Bytes(16, 9));
    EXPECT_FALSE(fs::exists(keyFile("short")));
}

TEST(SecretServiceUnlocked, AKeyFileMadeWhileNoSecretServiceWasAroundStaysTheKey) {
    REQUIRE_KEYRING_MODE("unlocked");
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // as from a login without a desktop session
    const SymmetricKey fromFile =
        KeychainVaultKeyProvider(kService, "earlier", desktopKeychain()).loadOrCreateMasterKey();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ASSERT_EQ(files::readFile(keyFile("earlier")), fromFile.toBytes());

    // Back in the desktop session: the key file's key, and no second key in the keyring.
    EXPECT_EQ(KeychainVaultKeyProvider(kService, "earlier", desktopKeychain()).loadOrCreateMasterKey(),
              fromFile);
    EXPECT_EQ(SecretServiceStore().copySecret(kService, "earlier").status, ks::itemNotFound);
}

// The desktop's vault keeps its key in the keyring; a vault made from a shell without a session bus gets
// one in the key file. Each opens with its own key whichever store answers, and no third key appears.
TEST(SecretServiceUnlocked, TwoVaultsWithKeysInTwoStoresEachOpenWithTheirOwn) {
    REQUIRE_KEYRING_MODE("unlocked");
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const fs::path desktopVault = files::dataHome() / "desktop" / "vault.sqlite";
    const fs::path headlessVault = files::dataHome() / "headless" / "vault.sqlite";
    using vault::VaultDatabase;
    const auto open = [&](const fs::path& path, VaultDatabase::OpenMode mode) {
        KeychainVaultKeyProvider keys(kService, "two-stores", desktopKeychain());
        return VaultDatabase::open(path, std::nullopt, mode, keys);
    };
    const auto store = [&](const fs::path& path, const std::string& words) {
        vault::FrameInsert frame;
        frame.capturedAt = 1000;
        frame.appID = frame.appName = "Editor";
        frame.ocrText = words;
        auto db = open(path, VaultDatabase::OpenMode::readWriteCreate);
        db->insertFrame(frame);
        db->close();
    };
    const auto wordsIn = [&](const fs::path& path, VaultDatabase::OpenMode mode) {
        auto db = open(path, mode);
        const std::string words = db->recentFrames().at(0).ocrText;
        db->close();
        return words;
    };

    store(desktopVault, "desktop words");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    store(headlessVault, "headless words");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    const KeychainLookup inKeyring = SecretServiceStore().copySecret(kService, "two-stores");
    ASSERT_EQ(inKeyring.status, ks::success);
    const Bytes inFile = files::readFile(keyFile("two-stores")).value_or(Bytes{});
    ASSERT_EQ(inFile.size(), 32u);
    ASSERT_NE(*inKeyring.secret, inFile);

    for (auto mode : {VaultDatabase::OpenMode::readWriteCreate, VaultDatabase::OpenMode::readOnly}) {
        EXPECT_EQ(wordsIn(desktopVault, mode), "desktop words");
        EXPECT_EQ(wordsIn(headlessVault, mode), "headless words");
    }

    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(wordsIn(headlessVault, VaultDatabase::OpenMode::readOnly), "headless words");
    try {
        open(desktopVault, VaultDatabase::OpenMode::readOnly);
        ADD_FAILURE() << "opened with the key file's key";
    } catch (const vault::VaultDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Vault encryption error: The master key from the key file " +
                                             keyFile("two-stores").string() +
                                             " does not open this vault's sealed data.");
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

    // Still the same two keys.
    EXPECT_EQ(SecretServiceStore().copySecret(kService, "two-stores").secret, inKeyring.secret);
    EXPECT_EQ(files::readFile(keyFile("two-stores")), inFile);
}

TEST(SecretServiceUnlocked, ProcessesStartingTogetherSettleOnOneKey) {
    REQUIRE_KEYRING_MODE("unlocked");
    constexpr int kProcesses = 6;
    std::vector<std::string> keys(kProcesses);
    std::vector<std::thread> threads;
    for (int i = 0; i < kProcesses; ++i)
        threads.emplace_back([&, i] {
            const std::string command =
                std::string(TAVORIN_KEYCHAIN_PROBE) + " " + kService + " together 2>&1";
            if (FILE* pipe = ::popen(command.c_str(), "r")) {
                char line[256] = {};
                if (std::fgets(line, sizeof line, pipe)) keys[i] = line;
                ::pclose(pipe);
            }
        });
    for (auto& t : threads) t.join();
    const std::set<std::string> distinct(keys.begin(), keys.end());
    EXPECT_EQ(distinct.size(), 1u) << "the processes came back with " << distinct.size()
                                   << " different answers";
    const KeychainLookup stored = SecretServiceStore().copySecret(kService, "together");
    ASSERT_EQ(stored.status, ks::success);
    EXPECT_EQ(toHex(*stored.secret) + "\n", keys[0]);
}

// ---- The same keyring, locked ----

TEST(SecretServiceLocked, ALockedKeyringIsAnErrorNeverANewKey) {
    REQUIRE_KEYRING_MODE("unlocked");
    KeychainVaultKeyProvider(kService, "master-key", desktopKeychain()).loadOrCreateMasterKey();
    lockLoginKeyring();

    // The item is there but cannot be read: neither "no key yet" nor a reason to use the key file.
    KeychainVaultKeyProvider provider(kService, "master-key", desktopKeychain());
    EXPECT_EQ(errorOf(provider), "Cannot read the vault key: the keyring is locked. Unlock the keyring; Tavorin tries again when it is unlocked.");
    EXPECT_THROW(provider.loadExistingMasterKey(), VaultCryptoError);
    EXPECT_EQ(SecretServiceStore().addSecret(kService, "master-key", Bytes(32, 3)),
              ks::interactionNotAllowed);
    // A first key cannot go into a locked keyring either, and does not go to a key file instead.
    KeychainVaultKeyProvider fresh(kService, "fresh", desktopKeychain());
    EXPECT_EQ(errorOf(fresh), "Cannot store the vault key: the keyring is locked. Unlock the keyring; Tavorin tries again when it is unlocked.");
    EXPECT_FALSE(fs::exists(keyFile("master-key")));
    EXPECT_FALSE(fs::exists(keyFile("fresh")));
}

// ---- A keyring that stops answering ----

TEST(SecretServiceHung, EveryCallIsBoundedByItsTimeout) {
    REQUIRE_KEYRING_MODE("unlocked");
    ASSERT_EQ(SecretServiceStore().addSecret(kService, "hung", Bytes(32, 4)), ks::success);
    const pid_t daemon = keyringDaemonPid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{daemon};

    const SecretServiceStore store(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(store.copySecret(kService, "hung").status, ks::notAvailable);
    EXPECT_EQ(store.addSecret(kService, "other", Bytes(32, 5)), ks::notAvailable);
    KeychainVaultKeyProvider provider(kService, "hung", desktopKeychain(300));
    EXPECT_EQ(errorOf(provider), "Cannot read the vault key: the keyring (Secret Service) did not answer in time.");
    // Three bounded calls; far below what an unbounded wait would take (the daemon never answers).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(fs::exists(keyFile("hung")));

    ::kill(daemon, SIGCONT);
    EXPECT_EQ(SecretServiceStore().copySecret(kService, "hung").secret, Bytes(32, 4));
}

// ---- A Secret Service without any keyring ----

TEST(SecretServiceWithoutKeyring, TheKeyGoesToTheKeyFile) {
    REQUIRE_KEYRING_MODE("nocollection");
    const SymmetricKey key =
        KeychainVaultKeyProvider(kService, "master-key", desktopKeychain()).loadOrCreateMasterKey();
    EXPECT_EQ(files::readFile(keyFile("master-key")), key.toBytes());
    EXPECT_EQ(SecretServiceStore().copySecret(kService, "master-key").status, ks::itemNotFound);
    EXPECT_EQ(SecretServiceStore().addSecret(kService, "master-key", key.bytes()), ks::missingEntitlement);
    EXPECT_EQ(KeychainVaultKeyProvider(kService, "master-key").loadOrCreateMasterKey(), key);
}

// ---- A session bus on which nothing provides the Secret Service ----

TEST(NoSecretServiceOnTheBus, TheKeyGoesToTheKeyFile) {
    REQUIRE_KEYRING_MODE("noservice");
    EXPECT_EQ(SecretServiceStore().copySecret(kService, "master-key").status, ks::missingEntitlement);
    const SymmetricKey key =
        KeychainVaultKeyProvider(kService, "master-key", desktopKeychain()).loadOrCreateMasterKey();
    EXPECT_EQ(files::readFile(keyFile("master-key")), key.toBytes());
    EXPECT_EQ(KeychainVaultKeyProvider(kService, "master-key").loadOrCreateMasterKey(), key);
}

}  // namespace
}  // namespace tavorin::platform
