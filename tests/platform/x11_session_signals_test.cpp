// Session watched against a scripted logind (python3-dbusmock's logind template) on the test's private
// bus, and the X server's idle time and display power; without a bus or a display every answer is
// "unknown".
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDBusConnection>

#include "platform/x11/X11SessionSignals.h"
#include "support/QtWait.h"
#include "support/X11Session.h"
#include "util/TempDir.h"

extern char** environ;

namespace tavorin::platform::x11 {
namespace {

using testing::X11Session;

bool spinUntil(const std::function<bool()>& done) {
    return tavorin::testing::processEventsUntil(done, std::chrono::seconds(20));
}

// Talks to the mock through python's own D-Bus bindings, as a scripted logind would be driven.
void mock(const std::string& statement) {
    const std::string script =
        "import dbus; bus = dbus.SessionBus(); "
        "manager = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1'); "
        "session = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1/session/c1'); "
        "mock = 'org.freedesktop.DBus.Mock'; " + statement;
    auto result = testing::runCommand({"/usr/bin/python3", "-c", script}, std::chrono::seconds(20),
                                      testing::testOutputDirectory() / "mock-calls.log");
    ASSERT_TRUE(result.ok()) << statement;
}

struct ScriptedLogind {
    pid_t pid = -1;
    ScriptedLogind() {
        std::vector<std::string> args = {"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "logind"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        // Up once its name answers.
        EXPECT_TRUE(X11Session::waitFor(
            [] {
                return testing::runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.login1",
                                            "/org/freedesktop/login1", "org.freedesktop.DBus.Peer.Ping"})
                    .ok();
            },
            std::chrono::seconds(30)));
        mock("manager.AddSession('c1', 'seat0', dbus.UInt32(1000), 'user', True, dbus_interface=mock)");
    }
    ~ScriptedLogind() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(X11SessionSignals, FollowsTheLockSleepAndInhibitorsOfAScriptedLogind) {
    X11Session session;
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    ScriptedLogind logind;
    tavorin::testing::ScopedEnv sessionID("XDG_SESSION_ID", "c1");
    X11SessionSignals watched(QDBusConnection::sessionBus());

    std::vector<SessionEvent> events;
    for (auto e : {SessionEvent::screenLocked, SessionEvent::screenUnlocked, SessionEvent::systemWillSleep,
                   SessionEvent::systemDidWake})
        watched.addObserver(e, [&events, e] { events.push_back(e); });

    EXPECT_EQ(watched.isScreenLocked(), false);
    // The mock has no BlockInhibited until the test gives it one: no answer is "unknown".
    EXPECT_EQ(watched.isDisplayKeptAwake(), std::nullopt);
    mock("manager.AddProperty('org.freedesktop.login1.Manager', 'BlockInhibited', 'sleep:idle', dbus_interface=mock)");
    EXPECT_EQ(watched.isDisplayKeptAwake(), true);
    mock("manager.Set('org.freedesktop.login1.Manager', 'BlockInhibited', 'sleep', "
         "dbus_interface='org.freedesktop.DBus.Properties')");
    EXPECT_EQ(watched.isDisplayKeptAwake(), false);

    mock("session.SetLockedHint(True, dbus_interface='org.freedesktop.login1.Session')");
    ASSERT_TRUE(spinUntil([&] { return watched.isScreenLocked() == true; }));
    mock("session.Unlock(dbus_interface='org.freedesktop.login1.Session')");
    ASSERT_TRUE(spinUntil([&] { return watched.isScreenLocked() == false; }));
    mock("session.Lock(dbus_interface='org.freedesktop.login1.Session')");
    mock("manager.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', [True], dbus_interface=mock)");
    mock("manager.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', [False], dbus_interface=mock)");
    ASSERT_TRUE(spinUntil([&] { return events.size() >= 5; }));
    EXPECT_EQ(events, (std::vector<SessionEvent>{SessionEvent::screenLocked, SessionEvent::screenUnlocked,
                                                 SessionEvent::screenLocked, SessionEvent::systemWillSleep,
                                                 SessionEvent::systemDidWake}));
    EXPECT_EQ(watched.isScreenLocked(), true);
}

TEST(X11SessionSignals, ReadsTheIdleTimeFromTheXServer) {
    X11Session session({.windowManager = false, .sessionBus = false});
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    X11SessionSignals watched(QDBusConnection(QStringLiteral("no bus")));
    auto idle = watched.secondsSinceUserInput();
    ASSERT_TRUE(idle.has_value());
    EXPECT_GE(*idle, 0.0);

    // No bus: nothing about logind is known.
    EXPECT_EQ(watched.isScreenLocked(), std::nullopt);
    EXPECT_EQ(watched.isDisplayKeptAwake(), std::nullopt);
}

TEST(X11SessionSignals, WithoutADisplayOrABusEveryAnswerIsUnknown) {
    tavorin::testing::ScopedEnv noDisplay("DISPLAY", nullptr);
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    X11SessionSignals watched(QDBusConnection(QStringLiteral("no bus")));
    EXPECT_EQ(watched.secondsSinceUserInput(), std::nullopt);
    EXPECT_EQ(watched.isDisplayKeptAwake(), std::nullopt);
    EXPECT_EQ(watched.isScreenLocked(), std::nullopt);
}

}  // namespace
}  // namespace tavorin::platform::x11
