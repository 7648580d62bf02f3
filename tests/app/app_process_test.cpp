// The real executable in its desktop modes, on Qt's offscreen platform in a private home: it refuses what
// it cannot do in one line, keeps Qt out of the MCP mode, runs one instance per vault, hands a second
// launch's links over, and shuts down in order on SIGTERM.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "platform/keychain/KeychainVaultKeyProvider.h"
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
    // A run killed during a drag left a decrypted frame in its drag folder: the next start removes it.
    const fs::path runtime = home / "run";
    fs::create_directories(runtime / "tavorin-drag-Ab12Cd" / "1");
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(runtime / "tavorin-drag-Ab12Cd" / "1" / "XTerm_Frame_183.png") << "decrypted pixels";
    environment["XDG_RUNTIME_DIR"] = runtime.string();

    auto first = start({}, "first");
    const fs::path mcpSocket = vaultDirectory() / "mcp.sock";
    const fs::path appSocket = vaultDirectory() / "app.sock";
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(mcpSocket) && fs::exists(appSocket); }))
        << first->standardError();
    EXPECT_FALSE(fs::exists(runtime / "tavorin-drag-Ab12Cd"));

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
    // A link that would smuggle in a second request, or one too long to hand over, is refused whole with
    // what happened, never reported as an instance that does not answer.
    const std::pair<std::string, std::string> refusals[] = {
        {"tavorin://frame/5\nopen tavorin://pin/7", "tavorin: the link holds a line break"},
        {"tavorin://frame/" + std::string(70 * 1024, '5'), "tavorin: the link is too long"},
    };
    for (const auto& [link, said] : refusals) {
        auto refused = start({link}, "refused");
        EXPECT_EQ(refused->waitForExit(std::chrono::seconds(30)), 2);
        EXPECT_EQ(refused->standardError().rfind(said, 0), 0u) << refused->standardError();
    }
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
    platform::KeychainVaultKeyProvider keys(platform::KeychainVaultKeyProvider::defaultService,
                                         platform::KeychainVaultKeyProvider::defaultAccount);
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

TEST_F(AppProcessTest, RelaunchEndsThisRunInOrderThenANewInstanceTakesTheVault) {
    auto first = start({}, "first");
    const fs::path mcpSocket = vaultDirectory() / "mcp.sock";
    const fs::path appSocket = vaultDirectory() / "app.sock";
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(mcpSocket) && fs::exists(appSocket); }))
        << first->standardError();

    // Asked for as the General tab's Relaunch asks for it: the running Tavorin ends the way Quit ends it
    // (capture stopped, vault closed, its sockets gone) ...
    auto ask = start({"--action", "relaunch"}, "ask");
    EXPECT_EQ(ask->waitForExit(std::chrono::seconds(30)), 0) << ask->standardError();
    EXPECT_EQ(first->waitForExit(std::chrono::seconds(30)), 0) << first->standardError();

    // ... and only then does the new one start: it takes the vault as the one instance, never finding it
    // held, and answers agents from it.
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(mcpSocket) && fs::exists(appSocket); }))
        << "no new instance; " << first->standardError();
    const auto status = recall::MCPUnixSocketBridge::sendLine(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_status"}})", mcpSocket);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("frameCount"), std::string::npos) << *status;
    EXPECT_EQ(first->standardError(), "") << "nothing printed, by either run";

    // It is the one instance now: a later launch hands over to it, and Quit ends it.
    auto again = start({}, "again");
    EXPECT_EQ(again->waitForExit(std::chrono::seconds(30)), 0) << again->standardError();
    auto quit = start({"--action", "quit"}, "quit");
    EXPECT_EQ(quit->waitForExit(std::chrono::seconds(30)), 0) << quit->standardError();
    EXPECT_TRUE(testing::waitUntil([&] { return !fs::exists(appSocket) && !fs::exists(mcpSocket); }));

    // With nothing running, a relaunch starts nothing.
    auto alone = start({"--action", "relaunch"}, "alone");
    EXPECT_EQ(alone->waitForExit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(alone->standardError(), "tavorin: Tavorin is not running\n");
}

// A command run with the vault folder bind-mounted read-only, in a private mount namespace (nothing
// outside sees it), on a private session bus where python3-dbusmock plays the notification daemon and
// logs what it is sent to `notifications`.
std::vector<std::string> withReadOnlyVaultFolder(const fs::path& folder, const fs::path& notifications,
                                                 const std::string& command) {
    const std::string script =
        "set -u\n"
        "/usr/bin/python3 -m dbusmock --session -t notification_daemon -l \"$NOTIFICATIONS\" >/dev/null 2>&1 &\n"
        "mock=$!\n"
        "for i in $(seq 100); do\n"
        "  dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/freedesktop/Notifications "
        "org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break\n"
        "  sleep 0.1\n"
        "done\n"
        "unshare --mount --propagation private sh -c 'mount --bind \"$FOLDER\" \"$FOLDER\" && "
        "mount -o remount,bind,ro \"$FOLDER\" || { echo read-only-mount-refused >&2; exit 77; }; " + command + "'\n"
        "status=$?\n"
        "kill $mock\n"
        "exit $status\n";
    ::setenv("FOLDER", folder.c_str(), 1);
    ::setenv("NOTIFICATIONS", notifications.c_str(), 1);
    return {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script};
}

TEST_F(AppProcessTest, AVaultFolderThatCannotBeWrittenIsSaidOnTheDesktopAndToAgents) {
    // A vault that exists, closed cleanly; then its folder becomes read-only.
    {
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        platform::KeychainVaultKeyProvider keys(platform::KeychainVaultKeyProvider::defaultService,
                                             platform::KeychainVaultKeyProvider::defaultAccount);
        vault::VaultDatabase::open(vaultDirectory() / "vault.sqlite", std::nullopt,
                                   vault::VaultDatabase::OpenMode::readWriteCreate, keys);
    }
    environment.erase("DBUS_SESSION_BUS_ADDRESS");  // the private bus's
    const fs::path notifications = home / "notifications.log";

    ChildProcess launch(withReadOnlyVaultFolder(vaultDirectory(), notifications, "exec \"" + executable + "\""),
                        environment, home.path(), "read-only-launch");
    const int status = launch.waitForExit(std::chrono::seconds(60)).value_or(-1);
    if (status == 77 && !std::getenv("CI")) GTEST_SKIP() << "no read-only bind mount here: " << launch.standardError();
    EXPECT_EQ(status, 1) << launch.standardError();
    EXPECT_NE(launch.standardError().find("Read-only file system"), std::string::npos) << launch.standardError();
    std::ifstream log(notifications);
    const std::string told((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(told.find("Notify"), std::string::npos) << "a notification on the desktop: " << told;
    EXPECT_NE(told.find("Tavorin cannot start"), std::string::npos) << told;
    EXPECT_NE(told.find("Read-only file system"), std::string::npos) << told;

    // An agent asking meanwhile is told the real cause, not that a file is missing.
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_status"}})";
    ::setenv("REQUEST", request.c_str(), 1);
    ChildProcess agent(withReadOnlyVaultFolder(vaultDirectory(), notifications,
                                               "echo \"$REQUEST\" | \"" + executable + "\" --mcp"),
                       environment, home.path(), "read-only-mcp");
    EXPECT_EQ(agent.waitForExit(std::chrono::seconds(60)), 0) << agent.standardError();
    const std::string answer = agent.standardOutput();
    EXPECT_NE(answer.find("cannot be written (Read-only file system)"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("No such file or directory"), std::string::npos) << answer;
}

}  // namespace
}  // namespace tavorin::app
