// What a person sees when Tavorin cannot keep what it records: the real application on a private X11
// desktop (Xvfb, openbox, a tray host, a private session bus) with its vault on a small tmpfs that fills up
// (tests/vault/with-small-tmpfs), or in a folder that is mounted read-only. What the tray menu, the
// notification, the settings window and the error window say is read the way a screen reader reads it
// (AT-SPI, through tests/app/accessible-tree) or from the notification service itself; a screenshot of each
// state goes to test-output/.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "TrayIcon.h"
#include "support/SmallTmpfs.h"
#include "support/X11Session.h"
#include "util/TempDir.h"

namespace tavorin::app {
namespace {

namespace fs = std::filesystem;
using tavorin::testing::X11Session;
using tavorin::testing::fillTheDisk;
using testing::ChildProcess;
using testing::TraySpot;

// One accessible object as assistive technologies see it.
struct Accessible {
    int depth = 0;
    std::string role;
    std::string name;
    bool flag = false;  // showing (in a window's tree) or enabled (in a menu)
};

std::vector<Accessible> parseAccessibles(const std::string& text, const std::string& prefix) {
    std::vector<Accessible> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        Accessible a;
        const std::size_t space = line.find(' ');
        if (prefix.empty()) a.depth = std::atoi(line.substr(0, space).c_str());
        const std::string rest = line.substr(space + 1);
        const std::size_t bar1 = rest.find('|'), bar2 = rest.rfind('|');
        if (bar1 == std::string::npos || bar2 == bar1) continue;
        a.role = rest.substr(0, bar1);
        a.name = rest.substr(bar1 + 1, bar2 - bar1 - 1);
        a.flag = rest.substr(bar2 + 1) == "1";
        out.push_back(std::move(a));
    }
    return out;
}

std::string describe(const std::vector<Accessible>& nodes) {
    std::string out;
    for (const Accessible& a : nodes)
        out += std::string(static_cast<std::size_t>(a.depth) * 2, ' ') + a.role + " \"" + a.name + "\"" +
               (a.flag ? "" : " (hidden/disabled)") + "\n";
    return out;
}

const Accessible* findShowing(const std::vector<Accessible>& nodes, const std::string& role, const std::string& nameHas) {
    for (const Accessible& a : nodes)
        if (a.flag && a.role == role && a.name.find(nameHas) != std::string::npos) return &a;
    return nullptr;
}

class FailureStatesOnTheDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binary = std::getenv("TAVORIN_BINARY");
        ASSERT_NE(binary, nullptr);
        executable = binary;
    }

    // Starts the accessibility bus before the application, which looks for it once at start.
    static void startAccessibilityBus() {
        const auto reply = tavorin::testing::runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                                         "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                                                        std::chrono::seconds(20));
        ASSERT_TRUE(reply.ok()) << "no accessibility bus";
    }

    testing::ProcessEnvironment environment(const fs::path& dataHome) const {
        return {{"HOME", (home / "home").string()},
                {"XDG_DATA_HOME", dataHome.string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"TAVORIN_MCP_SOCK", std::nullopt},
                {"QT_QPA_PLATFORM", std::nullopt},
                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
    }

    // Not a first launch: the welcome window would otherwise be in front.
    void seedSettings() {
        const fs::path config = home / "config" / "Tavorin";
        fs::create_directories(config);
        fs::permissions(config, fs::perms::owner_all);
        std::ofstream(config / "Tavorin.conf") << "[General]\ncom.tavorin.mac.hasSeenOnboardingV2=true\n";
    }

    std::vector<Accessible> tree(pid_t pid) const {
        const auto listed = tavorin::testing::runCommand({TAVORIN_ACCESSIBLE_TREE, "tree", std::to_string(pid)},
                                                         std::chrono::seconds(30));
        return parseAccessibles(listed.out, "");
    }

    // Opens the tray menu with a click on the icon, writes its screenshot `name`, moves into it with the
    // keyboard (which is how its items reach assistive technologies) and closes it again; its items.
    std::vector<Accessible> readTrayMenu(X11Session& session, const ChildProcess& app, TraySpot icon,
                                         const std::string& name) {
        const fs::path said = home / ("menu-" + name + ".txt");
        ChildProcess reader({TAVORIN_ACCESSIBLE_TREE, "menu", std::to_string(app.pid())}, {}, home.path(),
                            "menu-" + name);
        if (!testing::waitUntil([&] { return reader.standardOutput().find("ready") != std::string::npos; })) return {};
        session.xdotool({"mousemove", std::to_string(icon.x), std::to_string(icon.y), "click", "1"});
        // Lets the menu open and its storage line land.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        session.screenshot(name);
        session.xdotool({"key", "Down"});
        reader.waitForExit(std::chrono::seconds(20));
        session.xdotool({"key", "Escape"});
        return parseAccessibles(reader.standardOutput(), "item ");
    }

    tavorin::testing::TempDir home;
    std::string executable;
};

TEST_F(FailureStatesOnTheDesktop, AFullDiskIsSaidInTheTrayANotificationAndSettingsAndAllComesBackWithRoom) {
    REQUIRE_SMALL_TMPFS();
    const fs::path disk = std::getenv("TAVORIN_SMALL_TMPFS");
    X11Session session({.tray = true});
    startAccessibilityBus();
    seedSettings();
    const fs::path dataHome = disk / "data";
    const fs::path vaultDirectory = dataHome / "Tavorin";

    // What Tavorin tells the desktop, through a scripted notification service on the session's bus.
    const fs::path log = home / "notifications.log";
    ChildProcess daemon({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", log.string()},
                        {}, home.path(), "notification-daemon");
    ASSERT_TRUE(testing::waitUntil([&] {
        return fs::exists(log) &&
               tavorin::testing::runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
                                             "/org/freedesktop/Notifications", "org.freedesktop.DBus.Peer.Ping"})
                   .ok();
    }));
    const auto notices = [&] {
        std::vector<std::string> shown;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (const auto at = line.find(" Notify "); at != std::string::npos) shown.push_back(line.substr(at + 8));
        return shown;
    };

    // A terminal whose lines keep changing: there is always a new picture to store.
    ChildProcess terminal({"/usr/bin/xterm", "-fa", "DejaVu Sans Mono", "-fs", "14", "-geometry", "60x12+80+120", "-e",
                           "sh", "-c", "i=0; while true; do i=$((i+1)); echo \"ledger line $i\"; sleep 0.5; done"},
                          environment(dataHome), home.path(), "xterm");
    ChildProcess app({executable}, environment(dataHome), home.path(), "tavorin");
    const TraySpot icon = testing::waitForTrayIcon(session, std::chrono::seconds(60));
    ASSERT_TRUE(icon.found()) << "no tray icon; stderr: " << app.standardError();

    // Recording works until the disk is full.
    const auto chunkBytes = [&] {
        std::uintmax_t total = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(vaultDirectory / "Chunks", error))
            total += entry.file_size(error);
        return total;
    };
    ASSERT_TRUE(testing::waitUntil([&] { return chunkBytes() > 0; }, std::chrono::seconds(120)))
        << "no frame was stored; stderr: " << app.standardError();
    const fs::path ballast = fillTheDisk(disk);

    // One notification says it, with what helps.
    std::string told;
    ASSERT_TRUE(testing::waitUntil([&] {
        for (const std::string& notice : notices())
            if (notice.find("the disk is full") != std::string::npos) told = notice;
        return !told.empty();
    }, std::chrono::seconds(120)))
        << "no notification of the full disk; stderr: " << app.standardError();
    EXPECT_NE(told.find("Tavorin is not recording: the disk is full"), std::string::npos) << told;
    EXPECT_NE(told.find(vaultDirectory.string()), std::string::npos) << told;
    EXPECT_NE(told.find("recording resumes by itself"), std::string::npos) << told;

    // The tray menu's header says it, in the same words as Settings below.
    const auto menu = readTrayMenu(session, app, icon, "disk-full-tray-menu");
    ASSERT_FALSE(menu.empty()) << "the tray menu was not read";
    EXPECT_EQ(menu.front().name, "Not Recording: Disk Full") << describe(menu);

    // Settings › General: the cause in the tray's words and what helps; no button that cannot help.
    ChildProcess opener({executable, "--action", "settings"}, environment(dataHome), home.path(), "open-settings");
    EXPECT_EQ(opener.waitForExit(std::chrono::seconds(30)), 0) << opener.standardError();
    std::vector<Accessible> settings;
    ASSERT_TRUE(testing::waitUntil([&] {
        settings = tree(app.pid());
        return findShowing(settings, "label", "Not Recording: Disk Full") != nullptr;
    }, std::chrono::seconds(60)))
        << "Settings does not say the disk is full:\n" << describe(settings);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session.screenshot("disk-full-settings");
    EXPECT_NE(findShowing(settings, "frame", "Tavorin Settings"), nullptr) << describe(settings);
    const Accessible* advice = findShowing(settings, "label", "free space on the disk that holds the vault");
    ASSERT_NE(advice, nullptr) << describe(settings);
    EXPECT_NE(advice->name.find(vaultDirectory.string()), std::string::npos) << advice->name;
    EXPECT_NE(advice->name.find("recording resumes by itself"), std::string::npos) << advice->name;
    for (const char* offered : {"Relaunch", "Try Again", "Open Settings"})
        EXPECT_EQ(findShowing(settings, "push button", offered), nullptr) << offered << "\n" << describe(settings);
    EXPECT_EQ(findShowing(settings, "label", "Screen Recording Unavailable"), nullptr) << describe(settings);
    EXPECT_EQ(notices().size(), 1u) << "one notification for the spell";

    // Room again: everything goes back by itself, without a click.
    fs::remove(ballast);
    ASSERT_TRUE(testing::waitUntil([&] {
        settings = tree(app.pid());
        return findShowing(settings, "frame", "Tavorin Settings") &&
               !findShowing(settings, "label", "Not Recording: Disk Full");
    }, std::chrono::seconds(120)))
        << "Settings still says the disk is full:\n" << describe(settings);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session.screenshot("room-again-settings");
    const auto menuAgain = readTrayMenu(session, app, icon, "room-again-tray-menu");
    ASSERT_FALSE(menuAgain.empty()) << "the tray menu was not read";
    EXPECT_EQ(menuAgain.front().name, "Recording") << describe(menuAgain);

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(30)), 0) << app.standardError();

    // Started again on a disk too full to open the vault at all: said as before, and once there is room
    // the vault opens by itself, and the desktop's search answers from it again, without a click.
    const fs::path ballastAgain = fillTheDisk(disk);
    const std::size_t toldBefore = notices().size();
    ChildProcess again({executable}, environment(dataHome), home.path(), "tavorin-again");
    std::string toldAtLaunch;
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto shown = notices();
        if (shown.size() > toldBefore) toldAtLaunch = shown.back();
        return !toldAtLaunch.empty();
    }, std::chrono::seconds(60)))
        << "no notification at a launch on a full disk; stderr: " << again.standardError();
    EXPECT_NE(toldAtLaunch.find("the disk is full"), std::string::npos) << toldAtLaunch;
    EXPECT_NE(toldAtLaunch.find("by itself once there is room"), std::string::npos) << toldAtLaunch;
    const TraySpot iconAgain = testing::waitForTrayIcon(session, std::chrono::seconds(60));
    ASSERT_TRUE(iconAgain.found()) << again.standardError();
    const auto launchMenu = readTrayMenu(session, again, iconAgain, "launched-on-full-disk-tray-menu");
    ASSERT_FALSE(launchMenu.empty()) << "the tray menu was not read";
    EXPECT_EQ(launchMenu.front().name, "Not Recording: Disk Full") << describe(launchMenu);

    const auto desktopSearch = [] {
        return tavorin::testing::runCommand({"dbus-send", "--session", "--print-reply", "--dest=com.tavorin.Tavorin",
                                             "/com/tavorin/Tavorin/SearchProvider",
                                             "org.gnome.Shell.SearchProvider2.GetInitialResultSet",
                                             "array:string:tavorin"})
            .out;
    };
    fs::remove(ballastAgain);
    std::string answered;
    EXPECT_TRUE(testing::waitUntil([&] {
        answered = desktopSearch();
        return answered.find("frame-") != std::string::npos;
    }, std::chrono::seconds(90)))
        << "the desktop's search does not answer once there is room: " << answered;
    EXPECT_TRUE(fs::exists(vaultDirectory / "mcp.sock")) << "agents are not served";

    again.signal(SIGTERM);
    EXPECT_EQ(again.waitForExit(std::chrono::seconds(30)), 0) << again.standardError();
    terminal.signal(SIGTERM);
    daemon.signal(SIGTERM);
}

TEST_F(FailureStatesOnTheDesktop, AVaultFolderThatCannotBeWrittenIsSaidInAWindowWhenNoNotificationCanBe) {
    REQUIRE_SMALL_TMPFS();  // the private mount namespace the read-only mount needs comes with it
    X11Session session;
    startAccessibilityBus();
    seedSettings();
    const fs::path dataHome = home / "data";
    const fs::path vaultDirectory = dataHome / "Tavorin";
    fs::create_directories(vaultDirectory);
    fs::permissions(vaultDirectory, fs::perms::owner_all);
    const auto mounted = tavorin::testing::runCommand({"mount", "--bind", vaultDirectory, vaultDirectory});
    ASSERT_TRUE(mounted.ok()) << "no bind mount";
    struct Unmount {
        fs::path folder;
        ~Unmount() { tavorin::testing::runCommand({"umount", folder}); }
    } unmount{vaultDirectory};
    ASSERT_TRUE(tavorin::testing::runCommand({"mount", "-o", "remount,bind,ro", vaultDirectory}).ok());

    // No notification service answers on this bus: the reason comes in a window of its own.
    ChildProcess app({executable}, environment(dataHome), home.path(), "tavorin");
    std::vector<Accessible> window;
    ASSERT_TRUE(testing::waitUntil([&] {
        window = tree(app.pid());
        return findShowing(window, "label", "Read-only file system") != nullptr;
    }, std::chrono::seconds(60)))
        << "no window says why; stderr: " << app.standardError() << "\n" << describe(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session.screenshot("read-only-launch-failure");
    const Accessible* reason = findShowing(window, "label", "Read-only file system");
    EXPECT_NE(reason->name.find(vaultDirectory.string()), std::string::npos) << reason->name;
    EXPECT_NE(reason->name.find("Make the folder writable"), std::string::npos) << reason->name;
    EXPECT_TRUE(std::any_of(window.begin(), window.end(), [](const Accessible& a) {
        return a.flag && a.name.find("Tavorin cannot start") != std::string::npos;
    })) << describe(window);
    EXPECT_NE(findShowing(window, "push button", "OK"), nullptr) << describe(window);

    // Closing it ends the launch, which failed.
    session.xdotool({"key", "Return"});
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(30)), 1) << app.standardError();
    EXPECT_NE(app.standardError().find("Read-only file system"), std::string::npos) << app.standardError();
}

}  // namespace
}  // namespace tavorin::app
