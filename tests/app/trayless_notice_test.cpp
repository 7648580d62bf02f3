// Without a tray the application is not invisible: a notification of the desktop's notification service
// (a scripted one, python3-dbusmock's notification daemon, on a private bus) says that Tavorin records and
// how to reach it, its buttons work like the tray menu's items, it follows pause and resume, and it goes
// when a tray appears or the application quits. Whenever that notification is not on screen (no service,
// a service that files it away in a list, one without buttons, or the user dismissed it) Tavorin's own
// mark in the screen's corner is. With a tray there is neither.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "AppTestSupport.h"
#include "app/TavorinAppDelegate.h"
#include "support/PrivateSessionBus.h"
#include "support/X11Session.h"
#include "util/SettingsStore.h"
#include "util/TempDir.h"
#include "vault/VaultDbTestSupport.h"

extern char** environ;

namespace tavorin::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeParts;

// The notification daemon, scripted; every call it receives is a line of its log.
class ScriptedNotificationDaemon {
  public:
    // `capabilities`: what GetCapabilities answers, space-separated; empty: dbusmock's own list (no
    // buttons, no persistence).
    explicit ScriptedNotificationDaemon(fs::path log, const std::string& capabilities = {}) : log_(std::move(log)) {
        std::vector<std::string> args = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                                         "-l", log_.string()};
        if (!capabilities.empty()) {
            args.push_back("-p");
            args.push_back("{\"capabilities\": \"" + capabilities + "\"}");
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ);
        EXPECT_TRUE(tavorin::testing::X11Session::waitFor(
            [] {
                return tavorin::testing::runCommand({"dbus-send", "--session", "--print-reply",
                                                     "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.DBus.Peer.Ping"})
                    .ok();
            },
            std::chrono::seconds(30)));
    }
    ~ScriptedNotificationDaemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The calls of one method so far, each as its logged arguments. A call our connection sent before
    // this one is in the log by now: the bus keeps one sender's messages in order.
    std::vector<std::string> calls(const std::string& method) const {
        roundTrip();
        std::vector<std::string> found;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = " " + method + " ";
            if (const auto at = line.find(key); at != std::string::npos) found.push_back(line.substr(at + key.size()));
        }
        return found;
    }

    std::string everything() const {
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The user clicks a button of notification `id`.
    void invoke(unsigned id, const std::string& key) const {
        const auto result = tavorin::testing::runCommand(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
             "/org/freedesktop/Notifications", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
             "org.freedesktop.Notifications", "ActionInvoked", "us", "[<uint32 " + std::to_string(id) + ">, <'" + key + "'>]"});
        EXPECT_TRUE(result.ok()) << "could not click " << key;
    }

    // The user dismisses notification `id` (reason 2 of the protocol).
    void dismiss(unsigned id) const {
        const auto result = tavorin::testing::runCommand(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
             "/org/freedesktop/Notifications", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
             "org.freedesktop.Notifications", "NotificationClosed", "uu",
             "[<uint32 " + std::to_string(id) + ">, <uint32 2>]"});
        EXPECT_TRUE(result.ok()) << "could not dismiss " << id;
    }

  private:
    static void roundTrip() {
        QDBusMessage ping = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                           "org.freedesktop.Notifications", "GetServerInformation");
        QDBusConnection::sessionBus().call(ping, QDBus::Block, 5000);
    }

    fs::path log_;
    pid_t pid_ = -1;
};

bool contains(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

class TraylessNotice : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sandbox keeps vaults off the session bus's keyring; the notice needs the bus itself.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
        testing::widgetsApplication();
    }

    std::unique_ptr<TavorinAppDelegate> makeDelegate(FakeParts& parts, bool demo = false) {
        TavorinAppDelegate::Options options;
        options.demoVaultMode = demo;
        options.mcpSocketPath = sandbox.vaultDirectory() / "mcp.sock";
        options.demoVaultDirectory = sandbox.root() / "demo-vault";
        options.trayAvailable = [this] { return tray; };
        return std::make_unique<TavorinAppDelegate>(
            options, parts.builders([this] { return tavorin::testing::openVault(sandbox.databasePath(), keys); }),
            settings);
    }

    bool waitFor(const std::function<bool()>& condition) {
        return testing::processEventsUntil(condition, std::chrono::seconds(20));
    }

    const std::string busAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    tavorin::testing::TempDir scratch;
    std::unique_ptr<ScriptedNotificationDaemon> daemon =
        std::make_unique<ScriptedNotificationDaemon>(scratch / "notifications.log");
    tavorin::testing::VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
    bool tray = false;
};

TEST_F(TraylessNotice, SaysThatTavorinRecordsFollowsItsStateAndGoesWhenATrayAppears) {
    FakeParts parts;
    auto delegate = makeDelegate(parts);
    delegate->startApplication();

    ASSERT_TRUE(waitFor([&] { return !daemon->calls("Notify").empty(); }))
        << "no notification without a tray; the daemon saw:\n" << daemon->everything();
    std::string shown = daemon->calls("Notify").back();
    EXPECT_TRUE(contains(shown, "\"Tavorin is recording your screen\"")) << shown;
    EXPECT_TRUE(contains(shown, "no tray")) << shown;
    EXPECT_TRUE(contains(shown, "\"toggle-pause\", \"Pause Recording\"")) << shown;
    EXPECT_TRUE(contains(shown, "\"resident\": True")) << shown;
    ASSERT_TRUE(waitFor([&] { return delegate->traylessNotice()->isShown(); }));

    // Its buttons do what the menu's items do, and the words follow the state, in the same notification.
    daemon->invoke(1, "toggle-pause");
    ASSERT_TRUE(waitFor([&] { return daemon->calls("Notify").size() == 2; })) << "the pause did not show";
    EXPECT_TRUE(parts.engine->paused);
    shown = daemon->calls("Notify").back();
    EXPECT_TRUE(contains(shown, "\"Tavorin is paused\"")) << shown;
    EXPECT_TRUE(contains(shown, "\"toggle-pause\", \"Resume Recording\"")) << shown;
    EXPECT_TRUE(shown.starts_with("\"Tavorin\" 1 ")) << "replaces the first one: " << shown;
    const std::size_t settingsShown = parts.entries("settings.show").size();  // the first launch shows it once
    daemon->invoke(1, "settings");
    daemon->invoke(1, "default");
    daemon->invoke(2, "quit");  // not ours: ignored
    ASSERT_TRUE(waitFor([&] { return !parts.entries("timeline.show").empty(); }));
    EXPECT_EQ(parts.entries("settings.show").size(), settingsShown + 1);
    EXPECT_EQ(parts.entries("settings.show").back(), "settings.show(general)");
    EXPECT_EQ(parts.entries("timeline.show"), std::vector<std::string>{"timeline.show(none)"});
    EXPECT_FALSE(delegate->isTerminated());

    // A tray appears: the notice goes; it goes away again: the notice is back.
    tray = true;
    ASSERT_TRUE(waitFor([&] { return daemon->calls("CloseNotification").size() == 1; }));
    tray = false;
    ASSERT_TRUE(waitFor([&] { return daemon->calls("Notify").size() == 3; }));
    EXPECT_TRUE(contains(daemon->calls("Notify").back(), "\"Tavorin is paused\""));

    // Quitting takes it away: nothing claims that Tavorin runs after it ended.
    ASSERT_TRUE(waitFor([&] { return delegate->traylessNotice()->isShown(); }));
    delegate->applicationWillTerminate();
    EXPECT_EQ(daemon->calls("CloseNotification").size(), 2u);
}

// Whether the mark is on screen beside the notice depends on what the notification service does with it:
// a service that keeps it on screen with its buttons makes the mark unneeded until the user dismisses the
// notice; one that files it away in a list (GNOME Shell says "persistence") or shows no buttons does not.
TEST_F(TraylessNotice, TheMarkInTheCornerStandsInWheneverTheNoticeIsNotOnScreen) {
    struct Case {
        const char* service;
        std::string capabilities;
        bool markBesideTheNotice;
    };
    const Case cases[] = {
        {"keeps it on screen, with buttons (dunst, notification-daemon)", "actions body", false},
        {"files it away in a list (GNOME Shell)", "actions body persistence", true},
        {"shows no buttons", "body", true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        daemon.reset();
        daemon = std::make_unique<ScriptedNotificationDaemon>(scratch / ("run" + std::to_string(++run) + ".log"),
                                                              c.capabilities);
        FakeParts parts;
        auto delegate = makeDelegate(parts);
        delegate->startApplication();
        RecordingIndicator* mark = delegate->recordingIndicator();
        ASSERT_NE(mark, nullptr);
        ASSERT_TRUE(waitFor([&] { return delegate->traylessNotice()->isShown(); }));
        // The service's capabilities arrive after the notice: the mark settles once they are known.
        waitFor([&] { return mark->isVisible() == c.markBesideTheNotice; });
        testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(mark->isVisible(), c.markBesideTheNotice);
        EXPECT_FALSE(mark->pausedLook());

        // Dismissed while recording goes on: the mark is there at once.
        daemon->dismiss(1);
        ASSERT_TRUE(waitFor([&] { return mark->isVisible(); })) << "recording with nothing on screen";
        EXPECT_FALSE(mark->pausedLook());
        EXPECT_TRUE(mark->toolTip().contains("Recording")) << mark->toolTip().toStdString();

        // The next change of state shows the notice again, and the mark follows the state.
        delegate->performDesktopAction(DesktopAction::togglePause);
        ASSERT_TRUE(waitFor([&] {
            const auto shown = daemon->calls("Notify");
            return shown.size() == 2 && contains(shown.back(), "\"Tavorin is paused\"");
        })) << daemon->everything();
        EXPECT_TRUE(mark->pausedLook());
        ASSERT_TRUE(waitFor([&] { return delegate->traylessNotice()->isShown(); }));
        ASSERT_TRUE(waitFor([&] { return mark->isVisible() == c.markBesideTheNotice; }));

        delegate->applicationWillTerminate();
        EXPECT_FALSE(mark->isVisible()) << "the mark outlived Tavorin";
    }
}

TEST_F(TraylessNotice, WithoutANotificationServiceTheMarkAloneSaysItAndFollowsPause) {
    daemon.reset();
    FakeParts parts;
    auto delegate = makeDelegate(parts);
    delegate->startApplication();
    RecordingIndicator* mark = delegate->recordingIndicator();
    ASSERT_TRUE(waitFor([&] { return mark->isVisible(); }));
    EXPECT_FALSE(mark->pausedLook());
    delegate->performDesktopAction(DesktopAction::togglePause);
    EXPECT_TRUE(parts.engine->paused);
    EXPECT_TRUE(mark->pausedLook());
    EXPECT_TRUE(mark->toolTip().contains("Paused")) << mark->toolTip().toStdString();
    // Notices that never arrive do not hide it.
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(mark->isVisible());
    EXPECT_FALSE(delegate->traylessNotice()->isShown());

    // A tray appears: its icon takes over.
    tray = true;
    ASSERT_TRUE(waitFor([&] { return !mark->isVisible(); }));
    delegate->applicationWillTerminate();
}

TEST_F(TraylessNotice, WithATrayThereIsNoNoticeAndTheDemoOffersNoResume) {
    tray = true;
    FakeParts parts;
    auto delegate = makeDelegate(parts);
    delegate->startApplication();
    delegate->refreshMenuState();
    EXPECT_TRUE(daemon->calls("Notify").empty()) << "a notice beside the tray icon";
    EXPECT_FALSE(delegate->recordingIndicator()->isVisible()) << "a mark beside the tray icon";
    delegate->applicationWillTerminate();

    // The demo without a tray: said so, without a pause button that could do nothing.
    tray = false;
    FakeParts demoParts;
    auto demo = makeDelegate(demoParts, /*demo=*/true);
    demo->startApplication();
    ASSERT_TRUE(waitFor([&] { return !daemon->calls("Notify").empty(); }));
    const std::string shown = daemon->calls("Notify").back();
    EXPECT_TRUE(contains(shown, "\"Tavorin (Demo Vault, Paused)\"")) << shown;
    EXPECT_FALSE(contains(shown, "toggle-pause")) << shown;
    demo->performDesktopAction(DesktopAction::togglePause);
    EXPECT_TRUE(demoParts.entries("engine.toggle").empty()) << "the demo's capture stays off";
    demo->applicationWillTerminate();
}

}  // namespace
}  // namespace tavorin::app

int main(int argc, char** argv) {
    tavorin::testing::runUnderPrivateSessionBus(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
