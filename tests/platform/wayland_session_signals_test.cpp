// The session as a Wayland desktop tells it: the headless mutter's own idle monitor, and a scripted logind
// and desktop screen saver (python3-dbusmock) on the test's private session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <QCoreApplication>
#include <QDBusConnection>

#include "platform/wayland/WaylandSessionSignals.h"
#include "support/QtWait.h"
#include "support/WaylandSession.h"
#include "support/X11Session.h"

extern char** environ;

namespace tavorin::platform::wayland {
namespace {

using tavorin::testing::processEventsUntil;

void python(const std::string& statement) {
    const std::string script =
        "import dbus; bus = dbus.SessionBus(); mock = 'org.freedesktop.DBus.Mock'; "
        "manager = lambda: bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1'); "
        "session = lambda: bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1/session/c1'); "
        "saver = lambda: bus.get_object('org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver'); " +
        statement;
    auto result = tavorin::testing::runCommand({"/usr/bin/python3", "-c", script}, std::chrono::seconds(20),
                                               tavorin::testing::testOutputDirectory() / "mock-calls.log");
    ASSERT_TRUE(result.ok()) << statement;
}

// A dbusmock service on the session bus, up once its name answers.
struct Mock {
    pid_t pid = -1;
    explicit Mock(std::vector<std::string> args, const std::string& name) {
        args.insert(args.begin(), {"/usr/bin/python3", "-m", "dbusmock", "--session"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        EXPECT_TRUE(tavorin::testing::X11Session::waitFor(
            [&] {
                return tavorin::testing::runCommand({"dbus-send", "--session", "--print-reply",
                                                     "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus.GetNameOwner", "string:" + name})
                    .ok();
            },
            std::chrono::seconds(30)));
    }
    ~Mock() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

class WaylandSessionSignalsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop_ = new tavorin::testing::WaylandSession();
        ::setenv("XDG_SESSION_ID", "c1", 1);
        static int argc = 1;
        static char name[] = "test_wayland_session_signals";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
        logind_ = new Mock({"--template", "logind"}, "org.freedesktop.login1");
        python("manager().AddSession('c1', 'seat0', dbus.UInt32(1000), 'user', True, dbus_interface=mock)");
        saver_ = new Mock({"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
                          "org.freedesktop.ScreenSaver");
        python("saver().AddMethod('', 'GetActive', '', 'b', 'ret = False', dbus_interface=mock)");
    }
    static void TearDownTestSuite() {
        delete saver_;
        delete logind_;
        delete app_;
        delete desktop_;
    }
    static QDBusConnection bus() {
        return QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                             QStringLiteral("tavorin-test"));
    }
    static tavorin::testing::WaylandSession* desktop_;
    static QCoreApplication* app_;
    static Mock* logind_;
    static Mock* saver_;
};
tavorin::testing::WaylandSession* WaylandSessionSignalsTest::desktop_ = nullptr;
QCoreApplication* WaylandSessionSignalsTest::app_ = nullptr;
Mock* WaylandSessionSignalsTest::logind_ = nullptr;
Mock* WaylandSessionSignalsTest::saver_ = nullptr;

TEST_F(WaylandSessionSignalsTest, EitherLogindOrTheDesktopsScreenSaverLocksTheScreen) {
    // logind stands on the session bus here, where the test can script it.
    WaylandSessionSignals watched(bus(), bus());
    std::vector<SessionEvent> events;
    for (auto e : {SessionEvent::screenLocked, SessionEvent::screenUnlocked})
        watched.addObserver(e, [&events, e] { events.push_back(e); });
    ASSERT_EQ(watched.isScreenLocked(), false);

    struct Step {
        const char* what;
        const char* statement;
        bool locked;
    };
    const Step steps[] = {
        {"logind locks", "session().SetLockedHint(True, dbus_interface='org.freedesktop.login1.Session')", true},
        {"the screen saver comes on too",
         "saver().EmitSignal('org.freedesktop.ScreenSaver', 'ActiveChanged', 'b', [True], dbus_interface=mock)", true},
        {"logind unlocks while the screen saver is still on",
         "session().SetLockedHint(False, dbus_interface='org.freedesktop.login1.Session')", true},
        {"the screen saver goes off",
         "saver().EmitSignal('org.freedesktop.ScreenSaver', 'ActiveChanged', 'b', [False], dbus_interface=mock)", false},
        {"the screen saver alone locks",
         "saver().EmitSignal('org.freedesktop.ScreenSaver', 'ActiveChanged', 'b', [True], dbus_interface=mock)", true},
        {"and unlocks", "saver().EmitSignal('org.freedesktop.ScreenSaver', 'ActiveChanged', 'b', [False], dbus_interface=mock)",
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        python(step.statement);
        EXPECT_TRUE(processEventsUntil([&] { return watched.isScreenLocked() == step.locked; }));
    }
    processEventsUntil([&] { return events.size() >= 4; });
    EXPECT_EQ(events, (std::vector<SessionEvent>{SessionEvent::screenLocked, SessionEvent::screenUnlocked,
                                                 SessionEvent::screenLocked, SessionEvent::screenUnlocked}));
}

TEST_F(WaylandSessionSignalsTest, IdleTimeComesFromTheCompositorBeforeLogindsCoarseHint) {
    // logind says the session has been idle for 1000 s; mutter, which sees the input, knows better.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long since = (now.tv_sec > 1000 ? now.tv_sec - 1000 : 0) * 1000000ull;
    python("session().Set('org.freedesktop.login1.Session', 'IdleHint', True, "
           "dbus_interface='org.freedesktop.DBus.Properties'); "
           "session().Set('org.freedesktop.login1.Session', 'IdleSinceHintMonotonic', dbus.UInt64(" +
           std::to_string(since) + "), dbus_interface='org.freedesktop.DBus.Properties')");
    WaylandSessionSignals watched(bus(), bus());
    const auto idle = watched.secondsSinceUserInput();
    ASSERT_TRUE(idle.has_value());
    EXPECT_GE(*idle, 0.0);
    EXPECT_LT(*idle, 1000.0);

    // Without the compositor's monitor, logind's hint is what there is.
    WaylandSessionSignals logindOnly(bus(), QDBusConnection(QStringLiteral("no bus")));
    const auto coarse = logindOnly.secondsSinceUserInput();
    ASSERT_TRUE(coarse.has_value());
    EXPECT_GE(*coarse, 1000.0);
    python("session().Set('org.freedesktop.login1.Session', 'IdleHint', False, "
           "dbus_interface='org.freedesktop.DBus.Properties')");
    EXPECT_EQ(logindOnly.secondsSinceUserInput(), 0.0);

    // Nobody to ask: unknown, never a guess.
    WaylandSessionSignals nobody(QDBusConnection(QStringLiteral("no bus")), QDBusConnection(QStringLiteral("no bus")));
    EXPECT_EQ(nobody.secondsSinceUserInput(), std::nullopt);
    EXPECT_EQ(nobody.isScreenLocked(), std::nullopt);
}

}  // namespace
}  // namespace tavorin::platform::wayland
