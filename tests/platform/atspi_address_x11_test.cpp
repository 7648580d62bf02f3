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
#include <chrono>
#include <optional>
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
    // Whether it said "ready" within 30 s (a bound for a failing test only).
    bool ready() {
        std::string line;
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            pollfd p{fromHelper_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(fromHelper_, &c, 1) != 1) return false;
            if (c == '\n') return line == "ready";
            line += c;
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
    int toHelper_ = -1;
    int fromHelper_ = -1;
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
        const char* shown;  // the text in the window's address bar
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"example.org/reports/q3", "https://example.org/reports/q3"},
        {"http://localhost:8080/admin", "http://localhost:8080/admin"},
        {"quarterly figures", std::nullopt},  // a search phrase is not an address
    };
    AtspiBrowserAddress reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Helper window("accessible_window.py", {"Quarterly figures - Browser", c.shown});
        ASSERT_TRUE(window.ready());
        ASSERT_TRUE(X11Session::waitFor([&] { return reader.available(); }, std::chrono::seconds(20)));
        EXPECT_EQ(reader.address(window.pid(), "Quarterly figures - Browser"), c.expected);
        // Its only window is meant when the title is not known.
        EXPECT_EQ(reader.address(window.pid(), std::nullopt), c.expected);
        // Another process has no address of that window.
        EXPECT_EQ(reader.address(window.pid() + 100000, "Quarterly figures - Browser"), std::nullopt);
    }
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
        [&] { return (url = platform.windows->focusedWindow(window.pid(), "firefox").browserURL).has_value(); },
        std::chrono::seconds(20)));
    EXPECT_EQ(url, "https://example.org/releases");
    const auto editor = platform.windows->focusedWindow(window.pid(), "org.gnome.TextEditor");
    EXPECT_EQ(editor.windowTitle, "Release notes - Browser");
    EXPECT_EQ(editor.browserURL, std::nullopt);
}

// Without an accessibility bus that answers there is no address, and asking costs no more than the
// bounds: the caller never waits for a launcher that hangs or a bus that is not there.
TEST(AtspiBrowserAddress, AHungOrMissingAccessibilityBusGivesNoAddressWithinItsBound) {
    const AtspiBounds bounds{.callTimeout = std::chrono::milliseconds(200),
                             .lookupBudget = std::chrono::milliseconds(400),
                             .connectTimeout = std::chrono::milliseconds(400),
                             .retryAfter = std::chrono::seconds(30),
                             .busStartTimeout = std::chrono::seconds(1)};
    // Far above the bounds, far below a hang: only a wait without a bound fails this.
    constexpr long long kGenerous = 4000;
    for (const bool hung : {true, false}) {
        SCOPED_TRACE(hung ? "a launcher that never answers" : "no session bus");
        X11Session session({.windowManager = false, .sessionBus = hung});
        std::optional<tavorin::testing::ScopedEnv> noBus;
        if (!hung) noBus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        int argc = 0;
        QCoreApplication app(argc, nullptr);
        std::optional<Helper> launcher;
        if (hung) {
            launcher.emplace("hung_bus_launcher.py", std::vector<std::string>{});
            ASSERT_TRUE(launcher->ready());
        }
        AtspiBrowserAddress reader(bounds);
        auto start = Clock::now();
        EXPECT_FALSE(reader.available());
        EXPECT_EQ(reader.address(::getpid(), "Some page"), std::nullopt);
        EXPECT_LT(millisecondsSince(start), kGenerous);
        // Asked again at once (the next frame), it does not wait again.
        start = Clock::now();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(reader.address(::getpid(), "Some page"), std::nullopt);
        EXPECT_LT(millisecondsSince(start), kGenerous);
    }
}

}  // namespace
}  // namespace tavorin::platform::atspi
