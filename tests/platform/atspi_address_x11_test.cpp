// The browser-address reader over AT-SPI 2 against real peers: a private session bus that starts the
// accessibility bus launcher, a real accessible GTK window showing an address bar, and launchers that are
// missing or never answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture/CapturePlatform.h"
#include "platform/atspi/AtspiBrowserAddress.h"
#include "support/X11Session.h"
#include "util/TempDir.h"

extern char** environ;

namespace tavorin::platform::atspi {
namespace {

using tavorin::testing::X11Session;
using Clock = std::chrono::steady_clock;

// A python helper from tests/platform/atspi that prints "ready" when it is up and ends when its standard
// input closes (or at the latest when the test ends it).
class Helper {
  public:
    Helper(const std::string& script, std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/python3", std::string(TAVORIN_ATSPI_HELPERS) + "/" + script});
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toHelper_ = in[1];
        fromHelper_ = out[0];
    }
    ~Helper() {
        ::close(toHelper_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(fromHelper_);
    }
    pid_t pid() const { return pid_; }
    // Whether it said "ready" within 30 s (a bound for a failing test only); what followed the word on its
    // line (the windows' X ids) is in words().
    bool ready() {
        std::string line;
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            pollfd p{fromHelper_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(fromHelper_, &c, 1) != 1) return false;
            if (c == '\n') {
                std::istringstream in(line);
                std::string word;
                in >> word;
                for (std::string w; in >> w;) words_.push_back(w);
                return word == "ready";
            }
            line += c;
        }
        return false;
    }
    const std::vector<std::string>& words() const { return words_; }

  private:
    pid_t pid_ = -1;
    int toHelper_ = -1;
    int fromHelper_ = -1;
    std::vector<std::string> words_;
};

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One session for the cases that read real windows: the accessibility bus comes up once.
class AtspiOnARealDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new X11Session();
        static int argc = 0;
        app_ = new QCoreApplication(argc, nullptr);
    }
    static void TearDownTestSuite() {
        delete app_;
        delete session_;
    }
    static X11Session* session_;
    static QCoreApplication* app_;
};
X11Session* AtspiOnARealDesktop::session_ = nullptr;
QCoreApplication* AtspiOnARealDesktop::app_ = nullptr;

TEST_F(AtspiOnARealDesktop, ReadsTheAddressBarOfARealAccessibleWindow) {
    struct Case {
        const char* title;
        const char* shown;  // the text in the window's address bar
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Quarterly report - Browser", "example.org/reports/q3", "https://example.org/reports/q3"},
        {"Admin - Browser", "http://localhost:8080/admin", "http://localhost:8080/admin"},
        {"Quarterly figures - Browser", "quarterly figures", std::nullopt},  // a search phrase is not an address
    };
    // One process shows them all. An application joins the accessibility tree a moment after its windows
    // are up (longer on a loaded machine), so the tree is waited for until the first address can be read:
    // after that, a missing address is the reader's answer and not a window it has yet to see.
    std::vector<std::string> args;
    for (const Case& c : cases) args.insert(args.end(), {c.title, c.shown, ""});
    Helper windows("accessible_window.py", args);
    ASSERT_TRUE(windows.ready());
    AtspiBrowserAddress reader;
    ASSERT_TRUE(X11Session::waitFor([&] { return reader.available(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(X11Session::waitFor([&] { return reader.address(windows.pid(), cases[0].title) == cases[0].expected; },
                                    std::chrono::seconds(20)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(reader.address(windows.pid(), c.title), c.expected);
        // Another process has no address of that window.
        EXPECT_EQ(reader.address(windows.pid() + 100000, c.title), std::nullopt);
    }
    // Without a title only a process's single window is meant: of several, none is.
    EXPECT_EQ(reader.address(windows.pid(), std::nullopt), std::nullopt);
    Helper single("accessible_window.py", {"Quarterly report - Browser", "example.org/reports/q3"});
    ASSERT_TRUE(single.ready());
    EXPECT_TRUE(X11Session::waitFor(
        [&] { return reader.address(single.pid(), std::nullopt) == "https://example.org/reports/q3"; },
        std::chrono::seconds(20)));
}

// Chromium's two windows on one page have the same X title; only the accessibility tree's title of the
// private one says " (Incognito)". The window in front (active) is the one meant, and its fuller title is
// what the privacy rules must see.
TEST_F(AtspiOnARealDesktop, TellsTwoWindowsWithOneTitleApartAndGivesThePrivateOnesFullTitle) {
    Helper windows("accessible_window.py", {"Release notes - Browser", "example.org/normal", "",
                                            "Release notes - Browser", "example.org/private",
                                            "Release notes - Browser (Incognito)"});
    ASSERT_TRUE(windows.ready());
    ASSERT_EQ(windows.words().size(), 2u);
    const auto normal = static_cast<std::uint32_t>(std::stoul(windows.words()[0]));
    const auto incognito = static_cast<std::uint32_t>(std::stoul(windows.words()[1]));
    AtspiBrowserAddress reader;
    ASSERT_TRUE(X11Session::waitFor([&] { return reader.available(); }, std::chrono::seconds(20)));
    struct Case {
        const char* inFront;
        std::uint32_t window;
        BrowserWindowFacts expected;
    };
    const Case cases[] = {
        {"the private window", incognito,
         {.address = "https://example.org/private", .title = "Release notes - Browser (Incognito)"}},
        {"the normal window", normal, {.address = "https://example.org/normal", .title = std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inFront);
        session_->activate(c.window);
        BrowserWindowFacts facts;
        // The toolkit tells the tree which window is active a moment after the window manager has it.
        EXPECT_TRUE(X11Session::waitFor([&] {
            facts = reader.window(windows.pid(), "Release notes - Browser");
            return facts == c.expected;
        })) << facts.address.value_or("-") << " / " << facts.title.value_or("-");
    }
    // With neither in front, a title alone does not tell them apart; where the window lies does. The
    // engine's window context asks for the process's topmost window, the private one (in front last).
    session_->activate(incognito);
    auto elsewhere = session_->openWindow({.title = "Elsewhere"});
    session_->activate(elsewhere->id());
    EXPECT_TRUE(X11Session::waitFor(
        [&] { return reader.window(windows.pid(), "Release notes - Browser") == BrowserWindowFacts{}; }));
    capture::CapturePlatform platform = capture::makeSystemCapturePlatform();
    FocusedWindowContext context;
    EXPECT_TRUE(X11Session::waitFor([&] {
        context = platform.desktop.windows->focusedWindow(windows.pid(), "chromium");
        return context.browserURL == "https://example.org/private";
    })) << context.browserURL.value_or("-");
    EXPECT_EQ(context.windowTitle, "Release notes - Browser (Incognito)");
    session_->screenshot("two-windows-one-title");
}

TEST_F(AtspiOnARealDesktop, TheCaptureEnginesWindowContextCarriesTheAddressForBrowsersOnly) {
    Helper window("accessible_window.py", {"Release notes - Browser", "example.org/releases"});
    ASSERT_TRUE(window.ready());
    capture::CapturePlatform platform = capture::makeSystemCapturePlatform();
    // The window is in front; the engine's view of it has the page's address when it is a browser's.
    std::uint32_t id = 0;
    ASSERT_TRUE(X11Session::waitFor([&] {
        const auto found = tavorin::testing::runCommand({"xdotool", "search", "--onlyvisible", "--pid",
                                                         std::to_string(window.pid())});
        if (!found.ok() || found.out.empty()) return false;
        id = static_cast<std::uint32_t>(std::stoul(found.out));
        return true;
    }));
    session_->activate(id);
    std::optional<std::string> url;
    ASSERT_TRUE(X11Session::waitFor(
        [&] { return (url = platform.desktop.windows->focusedWindow(window.pid(), "firefox").browserURL).has_value(); },
        std::chrono::seconds(20)));
    EXPECT_EQ(url, "https://example.org/releases");
    const auto editor = platform.desktop.windows->focusedWindow(window.pid(), "org.gnome.TextEditor");
    EXPECT_EQ(editor.windowTitle, "Release notes - Browser");
    EXPECT_EQ(editor.browserURL, std::nullopt);
}

// The broken desktops: a launcher that never names the bus, a bus that accepts the connection and then
// says nothing, no session bus at all.
struct BrokenBus {
    const char* what;
    const char* launcherMode;  // hung_bus_launcher.py's mode; nullptr: no session bus
};
const BrokenBus kBrokenBuses[] = {
    {"a launcher that never answers", "no-answer"},
    {"a bus that never answers the handshake", "silent-bus"},
    {"no session bus", nullptr},
};

// Far above every bound used here, far below the waits it guards against (libdbus's 25 s, the 30 s the
// launcher is given below): only a wait without a bound, or with the wrong one, fails this.
constexpr long long kGenerous = 4000;

// A broken desktop for one case: the X server, the session bus (or none) and the launcher that hangs.
struct BrokenDesktop {
    explicit BrokenDesktop(const BrokenBus& c) : session({.windowManager = false, .sessionBus = c.launcherMode != nullptr}) {
        if (!c.launcherMode) noBus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        if (c.launcherMode) launcher.emplace("hung_bus_launcher.py", std::vector<std::string>{c.launcherMode});
    }
    X11Session session;
    std::optional<tavorin::testing::ScopedEnv> noBus;
    std::optional<Helper> launcher;
};

// Without an accessibility bus that answers there is no address, and asking costs no more than the
// bounds: the caller never waits for a launcher that hangs or a bus that is not there; the rest of the
// process's D-Bus use goes on; and the reader goes away at once even with a try still waiting.
TEST(AtspiBrowserAddress, AHungOrMissingAccessibilityBusGivesNoAddressWithinItsBound) {
    const AtspiBounds bounds{.callTimeout = std::chrono::milliseconds(200),
                             .lookupBudget = std::chrono::milliseconds(400),
                             .connectTimeout = std::chrono::milliseconds(400),
                             .retryAfter = std::chrono::seconds(30),
                             .busStartTimeout = std::chrono::seconds(30),
                             .handshakeTimeout = std::chrono::milliseconds(300)};
    for (const BrokenBus& c : kBrokenBuses) {
        SCOPED_TRACE(c.what);
        BrokenDesktop desktop(c);
        if (desktop.launcher) {
            ASSERT_TRUE(desktop.launcher->ready());
        }
        int argc = 0;
        QCoreApplication app(argc, nullptr);
        auto reader = std::make_unique<AtspiBrowserAddress>(bounds);
        auto start = Clock::now();
        EXPECT_FALSE(reader->available());
        EXPECT_EQ(reader->address(::getpid(), "Some page"), std::nullopt);
        EXPECT_LT(millisecondsSince(start), kGenerous);
        // Asked again at once (the next frame), it does not wait again.
        start = Clock::now();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(reader->address(::getpid(), "Some page"), std::nullopt);
        EXPECT_LT(millisecondsSince(start), kGenerous);
        if (desktop.launcher) {
            // QtDBus still serves the process: its connection thread was never handed the hung bus.
            start = Clock::now();
            // (By address: libdbus keeps the first session bus address a process used, an earlier test's.)
            QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(desktop.session.busAddress()),
                                                                "atspi-test-session");
            EXPECT_TRUE(bus.isConnected());
            EXPECT_TRUE(bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value());
            EXPECT_LT(millisecondsSince(start), kGenerous);
            QDBusConnection::disconnectFromBus("atspi-test-session");
        }
        // Quitting: a try still waiting for the launcher (it was given 30 s) does not hold the reader up.
        start = Clock::now();
        reader.reset();
        EXPECT_LT(millisecondsSince(start), kGenerous);
    }
}

// The same through the capture engine's window context, as the application has it: a browser window in
// front, a broken accessibility bus, no address, and tearing the platform down (as quitting does) is quick.
TEST(AtspiBrowserAddress, TheEnginesWindowContextAndQuittingDoNotWaitForABrokenAccessibilityBus) {
    for (const BrokenBus& c : kBrokenBuses) {
        SCOPED_TRACE(c.what);
        BrokenDesktop desktop(c);
        if (desktop.launcher) {
            ASSERT_TRUE(desktop.launcher->ready());
        }
        int argc = 0;
        QCoreApplication app(argc, nullptr);
        auto window = desktop.session.openWindow({.title = "Release notes - Browser"});
        auto platform = std::make_unique<capture::CapturePlatform>(capture::makeSystemCapturePlatform());
        auto start = Clock::now();
        for (int i = 0; i < 3; ++i) {
            const auto context = platform->desktop.windows->focusedWindow(window->processId(), "firefox");
            EXPECT_EQ(context.windowTitle, "Release notes - Browser");  // the rest of the context is there
            EXPECT_EQ(context.browserURL, std::nullopt);
        }
        EXPECT_LT(millisecondsSince(start), kGenerous);
        start = Clock::now();
        platform.reset();
        EXPECT_LT(millisecondsSince(start), kGenerous);
    }
}

}  // namespace
}  // namespace tavorin::platform::atspi
