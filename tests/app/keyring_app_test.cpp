// The running application and a real gnome-keyring on a private session bus (tests/platform/with-keyring):
// the vault's key lives in the login keyring, which is locked before Tavorin starts and unlocked through
// the Secret Service while it runs. While it is locked Tavorin says so in this desktop's words (here in the
// notice that stands in for the tray: the offscreen platform has no tray) and neither makes a new key nor
// serves agents; once it is unlocked Tavorin opens the vault without a restart and answers from it.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../entry/ProcessSupport.h"
#include "ChildProcess.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "recall/MCPUnixSocketBridge.h"
#include "util/Files.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::app {
namespace {

namespace fs = std::filesystem;
using platform::KeychainVaultKeyProvider;

constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";
constexpr const char* kPassword = "tavorin-test";  // with-keyring's login password

// One connection for a sequence of calls: a Secret Service session belongs to the connection that opened it.
class Bus {
  public:
    Bus() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    ~Bus() {
        if (bus_) g_object_unref(bus_);
    }
    // The reply, or null (the failure recorded) when the call failed.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters,
                   const char* destination = "org.freedesktop.secrets") {
        if (!bus_) return nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, destination, path, interface, method, parameters, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    }

  private:
    GDBusConnection* bus_ = nullptr;
};

void lockLogin(Bus& bus) {
    if (GVariant* reply = bus.call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                   g_variant_new("(@ao)", g_variant_new_objv(&kLogin, 1))))
        g_variant_unref(reply);
}

// As the desktop's unlock dialog does on the user's password: gnome-keyring's own unlock call, the
// password handed over in a plain Secret Service session.
void unlockLogin(Bus& bus) {
    GVariant* opened = bus.call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened) return;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", nullptr, &session);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1), "text/plain");
    if (GVariant* reply = bus.call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                   "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, secret)))
        g_variant_unref(reply);
    g_variant_unref(opened);
}

bool loginLocked(Bus& bus) {
    GVariant* reply = bus.call(kLogin, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

TEST(AppWithARealKeyring, ALockedKeyringIsSaidInLinuxWordsAndUnlockingItLetsTheRunningAppOpenTheVault) {
    if (const char* reason = std::getenv("TAVORIN_KEYRING_UNAVAILABLE")) GTEST_SKIP() << reason;
    const char* mode = std::getenv("TAVORIN_KEYRING_MODE");
    if (!mode || std::string(mode) != "unlocked") GTEST_SKIP() << "runs through ctest (tests/platform/with-keyring)";
    const char* binary = std::getenv("TAVORIN_BINARY");
    ASSERT_NE(binary, nullptr);
    const fs::path scratch = files::dataHome().parent_path();
    const fs::path vaultDirectory = files::dataHome() / "Tavorin";

    // A vault whose key is in the login keyring, as after any launch in a desktop session.
    {
        KeychainVaultKeyProvider keys(KeychainVaultKeyProvider::defaultService, KeychainVaultKeyProvider::defaultAccount);
        auto db = vault::VaultDatabase::open(vaultDirectory / "vault.sqlite", std::nullopt,
                                             vault::VaultDatabase::OpenMode::readWriteCreate, keys);
        vault::FrameInsert frame;
        frame.capturedAt = 1'700'000'000;
        frame.appID = frame.appName = "Editor";
        frame.ocrText = "tangerine ledger";
        db->insertFrame(frame);
        db->close();
    }
    ASSERT_EQ(platform::SecretServiceStore()
                  .copySecret(KeychainVaultKeyProvider::defaultService, KeychainVaultKeyProvider::defaultAccount)
                  .status,
              platform::keychain_status::success)
        << "the key is not in the keyring";
    Bus bus;
    lockLogin(bus);
    ASSERT_TRUE(loginLocked(bus));

    // What Tavorin tells the desktop, through a scripted notification service on the same bus.
    const fs::path log = scratch / "notifications.log";
    testing::ChildProcess daemon(
        {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", log.string()}, {},
        scratch, "notification-daemon");
    ASSERT_TRUE(testing::waitUntil([&] {
        return fs::exists(log) && entry::testing::runProcess({"/usr/bin/dbus-send", "--session", "--print-reply",
                                                              "--dest=org.freedesktop.Notifications",
                                                              "/org/freedesktop/Notifications",
                                                              "org.freedesktop.DBus.Peer.Ping"},
                                                             "", {})
                                      .exitStatus == 0;
    }));
    const auto notices = [&] {
        std::vector<std::string> shown;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (const auto at = line.find(" Notify "); at != std::string::npos) shown.push_back(line.substr(at + 8));
        return shown;
    };

    const testing::ProcessEnvironment environment = {
        {"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
        {"TAVORIN_MCP_SOCK", std::nullopt}};
    testing::ChildProcess app({binary}, environment, scratch, "tavorin");
    std::string said;
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto shown = notices();
        if (!shown.empty()) said = shown.back();
        return said.find("the keyring is locked") != std::string::npos;
    }, std::chrono::seconds(60)))
        << "Tavorin did not say that the keyring is locked; it said: " << said << "\nstderr: " << app.standardError();
    EXPECT_EQ(said.find("OSStatus"), std::string::npos) << said;
    EXPECT_EQ(said.find("-25308"), std::string::npos) << said;
    EXPECT_TRUE(app.isRunning());
    const fs::path socket = vaultDirectory / "mcp.sock";
    EXPECT_FALSE(fs::exists(socket)) << "agents served without the vault's key";
    // No key was made in the meantime, in the keyring or beside it.
    EXPECT_FALSE(fs::exists(platform::KeyFileStore(files::configHome() / "Tavorin")
                                .pathFor(KeychainVaultKeyProvider::defaultService, KeychainVaultKeyProvider::defaultAccount)))
        << "a key file appeared";

    const std::string search =
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search_screen_memory","arguments":{"query":"tangerine"}}})";
    // An agent meanwhile hears the same reason.
    std::vector<std::string> mcpEnvironment;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS", "PATH"})
        if (const char* value = std::getenv(name)) mcpEnvironment.push_back(std::string(name) + "=" + value);
    const auto agent = entry::testing::runProcess({binary, "--mcp"}, search + "\n", mcpEnvironment);
    EXPECT_NE(agent.output.find("the keyring is locked"), std::string::npos) << agent.output;

    // The user unlocks the keyring: the running application opens the vault and serves it.
    unlockLogin(bus);
    ASSERT_FALSE(loginLocked(bus));
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(30)))
        << "the vault was not opened after the unlock; stderr: " << app.standardError();
    std::optional<std::string> answer;
    ASSERT_TRUE(testing::waitUntil([&] {
        answer = recall::MCPUnixSocketBridge::sendLine(search, socket);
        return answer && answer->find("tangerine ledger") != std::string::npos;
    })) << answer.value_or("no answer");
    ASSERT_TRUE(testing::waitUntil([&] { return notices().back().find("the keyring is locked") == std::string::npos; }))
        << "still says locked: " << notices().back();

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(30)), 0) << app.standardError();
    daemon.signal(SIGTERM);
    daemon.waitForExit(std::chrono::seconds(10));
}

}  // namespace
}  // namespace tavorin::app
