// The real executable in its desktop modes, on Qt's offscreen platform in a private home: it refuses what
// it cannot do in one line, keeps Qt out of the MCP mode, runs one instance per vault, hands a second
// launch's links over, and shuts down in order on SIGTERM.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "recall/MCPUnixSocketBridge.h"
#include "util/TempDir.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::app {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

class AppProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binary = std::getenv("TAVORIN_BINARY");
        ASSERT_NE(binary, nullptr);
        executable = binary;
        // A home of its own: no real vault, keyring, settings or display is ever touched.
        environment = {{"HOME", (home / "home").string()},
                       {"XDG_DATA_HOME", (home / "data").string()},
                       {"XDG_CONFIG_HOME", (home / "config").string()},
                       {"XDG_RUNTIME_DIR", std::nullopt},
                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
                       {"TAVORIN_MCP_SOCK", std::nullopt},
                       {"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"QT_QPA_PLATFORM", "offscreen"}};
    }

    fs::path vaultDirectory() const { return home / "data" / "Tavorin"; }

    std::unique_ptr<ChildProcess> start(std::vector<std::string> args, const std::string& name) {
        args.insert(args.begin(), executable);
        return std::make_unique<ChildProcess>(args, environment, home.path(), name);
    }

    tavorin::testing::TempDir home;
    std::string executable;
    std::map<std::string, std::optional<std::string>> environment;
};

TEST_F(AppProcessTest, WhatCannotRunSaysSoInOneLineAndExitsOne) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        const char* message;
    };
    const Case cases[] = {
        {"no display", {}, {{"QT_QPA_PLATFORM", std::nullopt}}, "tavorin: no display to show the application on"},
        {"a display that is not there", {}, {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", ":98765"}},
         "tavorin: no display to show the application on"},
        {"demo vault without a display", {"--demo-vault"}, {{"QT_QPA_PLATFORM", std::nullopt}},
         "tavorin: no display to show the application on"},
        // Only the desktop entry's four actions exist; anything else never reaches a running instance.
        {"an action that does not exist", {"--action", "reboot"}, {}, "tavorin: --action takes one of"},
        {"an action without its name", {"--action"}, {}, "tavorin: --action takes one of"},
        // A file where the pictures' folder should be.
        {"screenshots", {"--render-web-screenshots", (home / "shots-file").string()}, {}, "ERROR rendering web screenshots: "},
        // A folder where the video should be: refused, never replaced.
        {"video", {"--render-demo-video", (home / "video-folder").string()}, {}, "ERROR rendering demo video: "},
    };
    std::ofstream(home / "shots-file") << "not a folder";
    fs::create_directory(home / "video-folder");
    for (const Case& c : cases) {
        auto env = environment;
        for (const auto& [k, v] : c.env) env[k] = v;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), executable);
        ChildProcess child(args, env, home.path(), "refusal");
        EXPECT_EQ(child.waitForExit(std::chrono::seconds(30)), 1) << c.what;
        const std::string err = child.standardError();
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.what << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
        EXPECT_EQ(child.standardOutput(), "") << c.what;
        EXPECT_FALSE(fs::exists(vaultDirectory())) << c.what << ": nothing created";
    }
}

TEST_F(AppProcessTest, TheMCPModeNeverMapsQtNorTheDesktopModule) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::execl(executable.c_str(), executable.c_str(), "--mcp", nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
    ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    char reply[256];
    ASSERT_GT(::read(out[0], reply, sizeof reply), 0) << "the server answered, so it is up and serving";
    std::ifstream maps("/proc/" + std::to_string(child) + "/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    EXPECT_NE(mapped.str().find("tavorin"), std::string::npos) << "the maps were read";
    EXPECT_EQ(mapped.str().find("libQt6"), std::string::npos);
    EXPECT_EQ(mapped.str().find("tavorin-desktop"), std::string::npos);
    ::close(in[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(AppProcessTest, OneInstancePerVaultTakesOverLinksAndShutsDownInOrderOnSIGTERM) {
    auto first = start({}, "first");
    const fs::path mcpSocket = vaultDirectory() / "mcp.sock";
    const fs::path appSocket = vaultDirectory() / "app.sock";
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(mcpSocket) && fs::exists(appSocket); }))
        << first->standardError();

    // Agents are answered by the running application over its socket.
    const auto status = recall::MCPUnixSocketBridge::sendLine(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_status"}})", mcpSocket);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("frameCount"), std::string::npos) << *status;

    // A second launch hands over and leaves; the first keeps running with its files.
    auto second = start({"tavorin://frame/1"}, "second");
    EXPECT_EQ(second->waitForExit(std::chrono::seconds(30)), 0) << second->standardError();
    auto third = start({}, "third");  // no links: asks the first to come forward
    EXPECT_EQ(third->waitForExit(std::chrono::seconds(30)), 0) << third->standardError();
    EXPECT_TRUE(first->isRunning());
    EXPECT_TRUE(fs::exists(mcpSocket));
    EXPECT_TRUE(fs::exists(appSocket));

    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(std::chrono::seconds(30)), 0) << first->standardError();
    EXPECT_FALSE(fs::exists(mcpSocket));
    EXPECT_FALSE(fs::exists(appSocket));
    EXPECT_EQ(first->standardOutput(), "");
    EXPECT_EQ(first->standardError(), "") << "nothing printed";

    // The vault is intact: it opens again with its key.
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    vault::KeychainVaultKeyProvider keys(vault::KeychainVaultKeyProvider::defaultService,
                                         vault::KeychainVaultKeyProvider::defaultAccount);
    auto reopened = vault::VaultDatabase::open(vaultDirectory() / "vault.sqlite", std::nullopt,
                                               vault::VaultDatabase::OpenMode::readOnly, keys);
    EXPECT_EQ(reopened->statusSnapshot().frameCount, 0);

    // Now the vault is free again: a new launch becomes the instance.
    auto next = start({}, "next");
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(appSocket); })) << next->standardError();
    next->signal(SIGINT);
    EXPECT_EQ(next->waitForExit(std::chrono::seconds(30)), 0);
    EXPECT_FALSE(fs::exists(appSocket));
}

}  // namespace
}  // namespace tavorin::app
