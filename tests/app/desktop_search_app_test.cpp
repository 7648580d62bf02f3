// The real application answering the desktop's search: a private session bus (the test runs itself under
// dbus-run-session), the executable on Qt's offscreen platform in a private home, and gdbus in the place
// of GNOME Shell and KRunner. A frame stored in the vault and published to the desktop-search index
// before the start is found, described and opened; at quit the application leaves the bus name.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "ChildProcess.h"
#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "recall/SearchableIndex.h"
#include "recall/DesktopSearchIndexer.h"
#include "support/PrivateSessionBus.h"
#include "support/X11Session.h"
#include "util/TempDir.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::app {
namespace {

namespace fs = std::filesystem;
using tavorin::testing::runCommand;

constexpr const char* kBusName = "com.tavorin.Tavorin";

tavorin::testing::CommandResult gnome(const std::string& method, std::vector<std::string> arguments) {
    std::vector<std::string> argv = {"gdbus", "call", "--session", "--timeout", "5", "--dest", kBusName,
                                     "--object-path", "/com/tavorin/Tavorin/SearchProvider", "--method",
                                     "org.gnome.Shell.SearchProvider2." + method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, std::chrono::seconds(10));
}

bool nameHasOwner() {
    const auto result = runCommand({"gdbus", "call", "--session", "--timeout", "5", "--dest",
                                    "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                                    "org.freedesktop.DBus.NameHasOwner", kBusName});
    return result.ok() && result.out.find("true") != std::string::npos;
}

// Waits until the application owns its bus name: the bus tells gdbus when it appears, so nothing polls; the
// bound only ends a failure.
bool waitForBusName(std::chrono::seconds limit) {
    return runCommand({"gdbus", "wait", "--session", "--timeout", std::to_string(limit.count()), kBusName},
                      limit + std::chrono::seconds(5))
        .ok();
}

TEST(DesktopSearchInTheApplication, FindsDescribesAndOpensAStoredFrameThenLeavesTheBus) {
    const char* binary = std::getenv("TAVORIN_BINARY");
    ASSERT_NE(binary, nullptr);
    tavorin::testing::TempDir home;
    // A home of its own, as the application sees it; the bus is the private one this test runs on.
    const testing::ProcessEnvironment environment = {
        {"HOME", (home / "home").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"TAVORIN_MCP_SOCK", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", "offscreen"}};
    testing::setEnvironment(environment);
    const fs::path vaultDirectory = home / "data" / "Tavorin";

    // A stored frame, published as the capture engine publishes it, under the vault's own key.
    std::int64_t frameID = 0;
    {
        platform::KeychainVaultKeyProvider keys(platform::KeychainVaultKeyProvider::defaultService,
                                             platform::KeychainVaultKeyProvider::defaultAccount);
        auto vault = vault::VaultDatabase::open(vaultDirectory / "vault.sqlite", std::nullopt,
                                                vault::VaultDatabase::OpenMode::readWriteCreate, keys);
        vault::FrameInsert frame;
        frame.capturedAt = 1'700'000'000;
        frame.appID = "org.example.Editor";
        frame.appName = "Editor";
        frame.windowTitle = "marmalade forecast";
        frame.ocrText = "quarterly numbers";
        const vault::FrameRecord stored = vault->insertFrame(frame);
        frameID = stored.id;
        vault->close();
        auto index = recall::SearchableIndex::openForVault(vaultDirectory, keys);
        ASSERT_NE(index, nullptr);
        recall::DesktopSearchIndexer indexer(index);
        indexer.indexFrame(stored, true, false).get();
    }
    const std::string id = "frame-" + std::to_string(frameID);

    testing::ChildProcess app({binary}, environment, home.path(), "tavorin");
    ASSERT_TRUE(waitForBusName(std::chrono::seconds(30)))
        << "the application never took its bus name; stderr: " << app.standardError();

    const auto found = gnome("GetInitialResultSet", {"['marmal']"});
    ASSERT_TRUE(found.ok()) << app.standardError();
    EXPECT_EQ(found.out, "(['" + id + "'],)\n");
    const auto metas = gnome("GetResultMetas", {"['" + id + "']"});
    ASSERT_TRUE(metas.ok());
    EXPECT_NE(metas.out.find("'name': <'Editor - marmalade forecast'>"), std::string::npos) << metas.out;
    // The recognised text stays out: full-text indexing was off when the frame was published.
    EXPECT_EQ(metas.out.find("quarterly"), std::string::npos) << metas.out;
    EXPECT_TRUE(gnome("ActivateResult", {id, "['marmal']", "0"}).ok());
    EXPECT_TRUE(app.isRunning()) << app.standardError();

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(30)), 0) << app.standardError();
    EXPECT_FALSE(nameHasOwner());
}

}  // namespace
}  // namespace tavorin::app

int main(int argc, char** argv) {
    tavorin::testing::runUnderPrivateSessionBus(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
