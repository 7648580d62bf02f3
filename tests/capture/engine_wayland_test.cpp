// The whole road of a frame on a Wayland desktop: the headless mutter of tests/support/WaylandSession.h
// with Xwayland, the engine on the desktop the application chooses there (the screen-sharing portal and
// PipeWire, the accessibility bus, the session's signals), real Tesseract and a real vault, read back by
// `tavorin --mcp`. What a user would check: the words of a Wayland terminal (foot) and of an X11 program
// (xterm, through Xwayland) can be searched by an agent; a secret typed into the terminal is hidden on the
// stored picture; our own windows never reach the vault; a frame whose application cannot be known is
// never put on another application; a locked screen is not recorded; a refused or ended sharing is the
// permission state.
//
// Stand-in: the portal's "share your screen?" dialog is the test's chooser backend (see WaylandSession.h);
// the stream behind it is mutter's own. The screen lock is the desktop's screen saver on the session bus
// and logind on a bus standing in for the system bus, both scripted with python3-dbusmock.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../entry/ProcessSupport.h"
#include "capture/AdaptiveScreenCaptureEngine.h"
#include "capture/OCREngine.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "support/QtWait.h"
#include "support/WaylandSession.h"
#include "support/X11Session.h"
#include "util/ImageCodec.h"
#include "util/Json.h"
#include "util/SettingsStore.h"
#include "util/Text.h"
#include "vault/VaultDbTestSupport.h"
#include "vault/VaultKeyProvider.h"

extern char** environ;

namespace tavorin::testing {
namespace {

using namespace tavorin::capture;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Made up in the published format; not a real key.
const std::string kSecret = "sk_live_51HcRtBq8ZmX2wLpN4vK7yT";

bool contains(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

bool spinUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return processEventsUntil(condition, limit);
}

void writePNG(const Image& picture, const std::string& name) {
    const Bytes png = encodePNG(picture);
    std::ofstream(testOutputDirectory() / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// The desktop's screen saver on the session bus (python3-dbusmock), which the session signals follow.
class ScreenSaverMock {
  public:
    ScreenSaverMock() {
        std::vector<std::string> args{"/usr/bin/python3", "-m", "dbusmock", "--session", "org.freedesktop.ScreenSaver",
                                      "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ);
        const bool up = processEventsUntil([] {
            return runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.GetNameOwner", "string:org.freedesktop.ScreenSaver"})
                .ok();
        });
        if (!up) throw std::runtime_error("the screen saver mock did not start");
        call("saver.AddMethod('', 'GetActive', '', 'b', 'ret = False', dbus_interface=mock)");
    }
    ~ScreenSaverMock() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    void setActive(bool active) {
        call(std::string("saver.EmitSignal('org.freedesktop.ScreenSaver', 'ActiveChanged', 'b', [") +
             (active ? "True" : "False") + "], dbus_interface=mock)");
    }

  private:
    static void call(const std::string& statement) {
        const std::string script =
            "import dbus; mock = 'org.freedesktop.DBus.Mock'; "
            "saver = dbus.SessionBus().get_object('org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver'); " +
            statement;
        if (!runCommand({"/usr/bin/python3", "-c", script}, std::chrono::seconds(20)).ok())
            throw std::runtime_error("the screen saver mock did not answer: " + statement);
    }
    pid_t pid_ = -1;
};

// logind, scripted with python3-dbusmock on a bus of its own that this process takes for the system bus
// (the machine's own system bus cannot be scripted): a session "c1" of this process whose LockedHint the
// test sets, as logind does when the desktop's lock screen comes and goes. Made after the desktop, so that
// only this process and the programs it starts later see it.
class LogindMock {
  public:
    explicit LogindMock(const fs::path& directory) {
        const fs::path socket = directory / "system_bus_socket";
        daemon_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket.string()});
        if (!processEventsUntil([&] { return fs::exists(socket); }))
            throw std::runtime_error("the stand-in system bus did not start");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
        ::setenv("XDG_SESSION_ID", "c1", 1);
        mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
        const bool up = processEventsUntil([] {
            return runCommand({"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.GetNameOwner", "string:org.freedesktop.login1"})
                .ok();
        });
        if (!up) throw std::runtime_error("the logind mock did not start");
        call("manager.AddSession('c1', 'seat0', dbus.UInt32(1000), 'user', True, dbus_interface=mock)");
    }
    ~LogindMock() {
        for (pid_t pid : {mock_, daemon_}) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        ::unsetenv("XDG_SESSION_ID");
    }
    void setLocked(bool locked) {
        call(std::string("session.SetLockedHint(") + (locked ? "True" : "False") +
             ", dbus_interface='org.freedesktop.login1.Session')");
    }

  private:
    static pid_t spawn(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error(std::string("cannot start ") + argv[0]);
        return pid;
    }
    static void call(const std::string& statement) {
        const std::string script =
            "import dbus; mock = 'org.freedesktop.DBus.Mock'; bus = dbus.SystemBus(); "
            "manager = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1'); "
            "session = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1/session/c1'); " +
            statement;
        if (!runCommand({"/usr/bin/python3", "-c", script}, std::chrono::seconds(20)).ok())
            throw std::runtime_error("the logind mock did not answer: " + statement);
    }
    pid_t daemon_ = -1;
    pid_t mock_ = -1;
};

// One of our own windows (an X11 window through Xwayland, as all of the application's are) with words
// that must never be stored.
class OwnWindow : public QRasterWindow {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect area(0, 0, width(), height());
        p.fillRect(area, Qt::white);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(40);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(area, Qt::AlignCenter, QStringLiteral("zephyrglass orchard"));
    }
};

class WaylandCaptureEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sandbox_ = new VaultSandbox();  // before the desktop: it clears the session bus, which the desktop sets
        session_ = new WaylandSession({.xwayland = true});
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "test_capture_wayland";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
        saver_ = new ScreenSaverMock();
        logind_ = new LogindMock(sandbox_->root());
        // The vault's key in the owner-only key file, where `tavorin --mcp` finds it without a keyring.
        platform::KeyFileStore(sandbox_->keyFileDirectory())
            .addSecret(platform::KeychainVaultKeyProvider::defaultService, platform::KeychainVaultKeyProvider::defaultAccount, key());
    }
    static void TearDownTestSuite() {
        delete logind_;
        delete saver_;
        delete app_;
        delete session_;
        delete sandbox_;
    }
    void SetUp() override {
        session_->refuse(false);
        logind_->setLocked(false);  // a case that ended while locked leaves the next one unlocked
    }

    static Bytes key() { return Bytes(32, 0x5a); }

    std::vector<vault::FrameRecord> frames() { return vault->recentFrames(std::nullopt, std::nullopt, 500, true); }
    std::optional<vault::FrameRecord> frameSaying(const std::string& words) {
        // Recognition reads a small "l" as a capital now and then, and an underscore as a space: words are
        // compared ignoring both.
        const auto plain = [](std::string s) {
            std::replace(s.begin(), s.end(), '_', ' ');
            return text::toLower(s);
        };
        for (const auto& f : frames())
            if (contains(plain(f.ocrText), plain(words))) return f;
        return std::nullopt;
    }
    // Every stored frame: its picture and text beside the test's other output, and a line each for a
    // failure message.
    std::string describeFrames() {
        std::string out;
        for (const auto& f : frames()) {
            out += "\n#" + std::to_string(f.id) + " [" + f.appID + "|" + f.appName + "] " + f.ocrText.substr(0, 200);
            if (const std::optional<Image> picture = vault->decodeImage(f)) writePNG(*picture, "stored-" + std::to_string(f.id));
            std::ofstream(testOutputDirectory() / ("stored-" + std::to_string(f.id) + ".txt"))
                << "[" << f.appID << "|" << f.appName << "] " << f.windowTitle << "\n" << f.ocrText;
        }
        return out;
    }
    // An agent's search through `tavorin --mcp` on the test's vault.
    std::string searchAsAnAgent(const std::string& query) {
        const char* binary = std::getenv("TAVORIN_BINARY");
        if (!binary) return "no TAVORIN_BINARY";
        const std::string line =
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_screen_memory","arguments":{"query":")" +
            query + R"("}}})" + "\n";
        const fs::path root = sandbox_->root();
        const auto result = entry::testing::runProcess(
            {binary, "--mcp", "--db", sandbox_->databasePath().string(), "--no-socket"}, line,
            {"HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "data").string(),
             "XDG_CONFIG_HOME=" + (root / "config").string(),
             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string()});
        return result.output;
    }
    static void type(const std::string& text) {
        ASSERT_TRUE(runCommand({std::string(TAVORIN_WAYLAND_SUPPORT) + "/type-text", text}, std::chrono::seconds(60)).ok());
    }

    static VaultSandbox* sandbox_;
    static WaylandSession* session_;
    static QGuiApplication* app_;
    static ScreenSaverMock* saver_;
    static LogindMock* logind_;
    vault::InMemoryVaultKeyProvider keys{key()};
    std::shared_ptr<vault::VaultDatabase> vault = openVault(sandbox_->databasePath(), keys);
};
VaultSandbox* WaylandCaptureEndToEnd::sandbox_ = nullptr;
WaylandSession* WaylandCaptureEndToEnd::session_ = nullptr;
QGuiApplication* WaylandCaptureEndToEnd::app_ = nullptr;
ScreenSaverMock* WaylandCaptureEndToEnd::saver_ = nullptr;
LogindMock* WaylandCaptureEndToEnd::logind_ = nullptr;

TEST_F(WaylandCaptureEndToEnd, RecordsBothKindsOfWindowsMasksSecretsAndStopsWhenLocked) {
    // Our own window first, then an X11 program through Xwayland, then a Wayland terminal in front.
    OwnWindow own;
    own.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    own.setGeometry(820, 640, 440, 140);
    own.show();
    ASSERT_TRUE(spinUntil([&] { return own.isExposed(); })) << "our own window never showed";
    // Light text on dark, as the terminal beside it: recognition reads dark text on a light window next to
    // the desktop's gradient poorly.
    session_->startProgram({"xterm", "-fa", "DejaVu Sans Mono", "-fs", "16", "-bg", "#141414", "-fg", "#dddddd", "-geometry",
                            "40x4+10+10", "-e", "sh", "-c", "echo saffron quarry dispatch; exec sleep 600"},
                           "xterm");
    processEventsFor(std::chrono::milliseconds(1500));
    session_->startProgram({"foot", "--font=DejaVu Sans Mono:size=14", "--", "sh", "-c",
                            "echo kettledrum mosaic ledger; PS1='$ ' exec sh"},
                           "foot");
    processEventsFor(std::chrono::milliseconds(2000));

    auto defaults = std::make_shared<InMemorySettingsStore>();
    AdaptiveScreenCaptureEngine engine(vault, nullptr, defaults);
    engine.checkPermissionAndAutoStart();

    // The words of both windows become searchable, by an agent too.
    ASSERT_TRUE(spinUntil([&] { return frameSaying("kettledrum") && frameSaying("saffron quarry"); }, std::chrono::seconds(90)))
        << toString(engine.state()) << ", " << frames().size() << " frames:" << describeFrames();
    EXPECT_EQ(engine.state(), ScreenCaptureState::active());
    // The answer repeats the query: the frame is known by another of its words. The search index follows
    // the stored frames in the background, so a frame just stored may take a moment to be found.
    for (const auto& [word, neighbour] : {std::pair<std::string, std::string>{"kettledrum", "mosaic"}, {"saffron", "quarry"}}) {
        std::string reply;
        EXPECT_TRUE(spinUntil([&] {
            reply = searchAsAnAgent(word);
            return contains(text::toLower(reply), neighbour);
        }, std::chrono::seconds(30))) << reply.substr(0, 400);
        EXPECT_FALSE(contains(reply, "\"isError\":true")) << reply.substr(0, 400);
    }
    // The restore token is kept, so the next start shares without asking.
    EXPECT_TRUE(defaults->contains("com.tavorin.mac.screenCastRestoreToken"));

    // The terminal in front tells nobody who it is: its frames belong to no application, never to the
    // X11 program beside it.
    for (const auto& f : frames()) {
        EXPECT_FALSE(contains(text::toLower(f.appID), "xterm")) << f.appID << ": " << f.ocrText;
        EXPECT_FALSE(contains(text::toLower(f.appName), "xterm")) << f.appName;
    }

    // Typing: how long a change takes to become searchable.
    type("echo walnut lantern\n");
    const auto typed = Clock::now();
    ASSERT_TRUE(spinUntil([&] { return !vault->search("walnut lantern").empty(); }))
        << toString(engine.state()) << describeFrames();
    const double searchableAfter = std::chrono::duration<double>(Clock::now() - typed).count();
    std::cout << "CHANGE_TO_SEARCHABLE_SECONDS " << searchableAfter << std::endl;
    RecordProperty("change_to_searchable_ms", static_cast<int>(searchableAfter * 1000));

    // A typed secret: found as a secret, hidden in the texts and on the stored picture.
    type("export STRIPE_SECRET_KEY=" + kSecret + "\n");
    std::optional<vault::FrameRecord> withSecret;
    // Its words are stored at once; the picture of the newest frame that shows them once typing pauses.
    ASSERT_TRUE(spinUntil([&] { return (withSecret = frameSaying("stripe_secret_key")).has_value(); }))
        << toString(engine.state()) << describeFrames();
    ASSERT_TRUE(spinUntil([&] {
        withSecret = frameSaying("stripe_secret_key");
        return withSecret && withSecret->hasImage();
    })) << toString(engine.state()) << describeFrames();
    const std::string tail = kSecret.substr(kSecret.size() - 8);
    EXPECT_GE(withSecret->maskedSecretCount, 1);
    for (const auto& f : frames()) EXPECT_FALSE(contains(f.ocrText, tail)) << f.ocrText;
    EXPECT_TRUE(vault->search(tail).empty());
    const std::optional<Image> stored = vault->decodeImage(*withSecret);
    ASSERT_TRUE(stored);
    writePNG(*stored, "stored-with-secret");
    const std::string storedText = OCREngine::recognize(*stored).fullText;
    EXPECT_TRUE(contains(text::toLower(storedText), "kettledrum")) << storedText;
    EXPECT_FALSE(contains(storedText, tail)) << storedText;
    EXPECT_FALSE(contains(storedText, "sk_live")) << storedText;

    // Our own window was on screen the whole time, and never in a stored picture or text.
    EXPECT_TRUE(own.isExposed());
    EXPECT_FALSE(contains(text::toLower(storedText), "zephyrglass")) << storedText;
    EXPECT_FALSE(frameSaying("zephyrglass").has_value()) << describeFrames();
    EXPECT_TRUE(vault->search("zephyrglass").empty());

    // The screen locks: nothing is recorded until it is unlocked again.
    saver_->setActive(true);
    ASSERT_TRUE(spinUntil([&] { return engine.state() == ScreenCaptureState::idleSkipped(std::string(reasons::kScreenLocked)); }))
        << toString(engine.state());
    type("echo pelican harbour\n");
    processEventsFor(std::chrono::milliseconds(4000));
    EXPECT_FALSE(frameSaying("pelican harbour").has_value()) << "recorded while locked";
    saver_->setActive(false);
    EXPECT_TRUE(spinUntil([&] { return frameSaying("pelican harbour").has_value(); })) << toString(engine.state());

    // The same when logind says the session is locked (its LockedHint on the system bus), until it says
    // the session is unlocked.
    logind_->setLocked(true);
    ASSERT_TRUE(spinUntil([&] { return engine.state() == ScreenCaptureState::idleSkipped(std::string(reasons::kScreenLocked)); }))
        << toString(engine.state());
    type("echo osprey meadow\n");
    processEventsFor(std::chrono::milliseconds(4000));
    EXPECT_FALSE(frameSaying("osprey meadow").has_value()) << "recorded while logind said locked";
    logind_->setLocked(false);
    EXPECT_TRUE(spinUntil([&] { return frameSaying("osprey meadow").has_value(); })) << toString(engine.state());

    describeFrames();  // every stored picture beside the test's output, to be looked at
    engine.shutdown();
    processEventsFor(std::chrono::milliseconds(500));
}

TEST_F(WaylandCaptureEndToEnd, ARefusedOrEndedSharingIsThePermissionState) {
    auto defaults = std::make_shared<InMemorySettingsStore>();
    AdaptiveScreenCaptureEngine engine(vault, nullptr, defaults);

    // The person refuses the desktop's dialog: the engine waits for the permission and does not ask again
    // by itself.
    session_->refuse(true);
    const std::size_t asked = session_->portalCalls().size();
    engine.checkPermissionAndAutoStart();
    ASSERT_TRUE(spinUntil([&] { return engine.state() == ScreenCaptureState::awaitingPermission(); })) << toString(engine.state());
    EXPECT_FALSE(engine.hasScreenRecordingPermission());
    engine.startCapture();
    processEventsFor(std::chrono::milliseconds(3000));
    EXPECT_EQ(engine.state(), ScreenCaptureState::awaitingPermission()) << toString(engine.state());
    EXPECT_LE(session_->portalCalls().size(), asked + 1) << "the refused dialog was shown again";

    // Asked for again (the tray's or the settings' button), the person shares: capture runs.
    session_->refuse(false);
    EXPECT_TRUE(engine.requestScreenRecordingPermission());
    ASSERT_TRUE(spinUntil([&] { return engine.state() == ScreenCaptureState::active() && engine.hasActiveStream(); }))
        << toString(engine.state());

    // The person stops sharing from the desktop: the permission is gone until asked for again.
    EXPECT_EQ(session_->revokeAll(), 1);
    EXPECT_TRUE(spinUntil([&] { return engine.state() == ScreenCaptureState::awaitingPermission(); })) << toString(engine.state());
    EXPECT_FALSE(engine.hasScreenRecordingPermission());
    EXPECT_FALSE(defaults->contains("com.tavorin.mac.screenCastRestoreToken"));
    engine.shutdown();
    processEventsFor(std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace tavorin::testing
