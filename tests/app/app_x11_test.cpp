// The application on a real desktop: Xvfb with openbox and a tray host, in a private home. It shows its
// icon in the tray, captures a window and reads its words, opens its menu, serves agents through its
// socket, takes over a second launch's links (a pin link pins the frame on the desktop) and shuts down in
// order, also when the X server goes away under it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <xcb/xcb.h>

#include "../entry/ProcessSupport.h"
#include "ChildProcess.h"
#include "TrayIcon.h"
#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "recall/MCPUnixSocketBridge.h"
#include "support/X11Session.h"
#include "util/ImageCodec.h"
#include "util/TempDir.h"
#include "util/Json.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::app {
namespace {

namespace fs = std::filesystem;
using tavorin::testing::windowGeometry;
using tavorin::testing::X11Session;

using testing::findTrayIcon;
using testing::TraySpot;

class AppOnTheDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binary = std::getenv("TAVORIN_BINARY");
        ASSERT_NE(binary, nullptr);
        executable = binary;
    }

    // The test process itself opens the vault too (to seed it and to look at it afterwards), with the
    // same key file as the application. Called once the X session has set its own variables.
    void useTheApplicationsEnvironment() { testing::setEnvironment(environment()); }

    testing::ProcessEnvironment environment() const {
        return {{"HOME", (home / "home").string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"TAVORIN_MCP_SOCK", std::nullopt},
                {"QT_QPA_PLATFORM", std::nullopt},
                // A bus nobody answers on: the vault's key goes to the owner-only key file (a keyring
                // started on the session's bus could go away with the X server, as one test makes it),
                // and no client library starts a bus of its own.
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}};
    }

    fs::path vaultDirectory() const { return home / "data" / "Tavorin"; }

    std::shared_ptr<vault::VaultDatabase> openVault(vault::VaultDatabase::OpenMode mode) {
        platform::KeychainVaultKeyProvider keys(platform::KeychainVaultKeyProvider::defaultService,
                                             platform::KeychainVaultKeyProvider::defaultAccount);
        return vault::VaultDatabase::open(vaultDirectory() / "vault.sqlite", std::nullopt, mode, keys);
    }

    std::unique_ptr<testing::ChildProcess> launch(std::vector<std::string> args, const std::string& name) {
        args.insert(args.begin(), executable);
        return std::make_unique<testing::ChildProcess>(args, environment(), home.path(), name);
    }

    static TraySpot waitForTrayIcon(X11Session& session, std::chrono::seconds limit) {
        return testing::waitForTrayIcon(session, limit);
    }

    // Opens the menu with a click on the icon, as a person does, writes its screenshot `name` once its lines
    // are filled, and closes it again; false when no menu window appeared.
    static bool screenshotTrayMenu(X11Session& session, const testing::ChildProcess& app, TraySpot icon,
                                   const std::string& name) {
        const auto ourWindows = [&] {
            // xdotool fails when it finds nothing.
            const auto listed = tavorin::testing::runCommand(
                {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.pid())});
            return std::count(listed.out.begin(), listed.out.end(), '\n');
        };
        const auto before = ourWindows();
        session.xdotool({"mousemove", std::to_string(icon.x), std::to_string(icon.y), "click", "1"});
        if (!X11Session::waitFor([&] { return ourWindows() > before; })) return false;
        // Lets the storage line land.
        X11Session::waitFor([] { return false; }, std::chrono::milliseconds(500));
        session.screenshot(name);
        session.xdotool({"key", "Escape"});
        return true;
    }

    tavorin::testing::TempDir home;
    std::string executable;
};

TEST_F(AppOnTheDesktop, ShowsItsTrayIconServesAgentsTakesOverLinksAndQuitsInOrder) {
    X11Session session({.tray = true});
    useTheApplicationsEnvironment();
    // A vault with words in it, written before the application starts (the application then holds it).
    std::int64_t frameID = 0;
    std::int64_t pictureID = 0;
    {
        auto vault = openVault(vault::VaultDatabase::OpenMode::readWriteCreate);
        vault::FrameInsert frame;
        frame.capturedAt = 1'700'000'000;
        frame.appID = "org.example.Editor";
        frame.appName = "Editor";
        frame.windowTitle = "notes";
        frame.ocrText = "quarterly marmalade forecast";
        frameID = vault->insertFrame(frame).id;
        // And one with a picture, to pin.
        Image picture = Image::make(320, 180);
        picture.fillRect(0, 0, 320, 180, /*b=*/0x22, /*g=*/0x7a, /*r=*/0xe8);
        vault::FrameInsert pictured = frame;
        pictured.capturedAt += 60;
        pictured.ocrText = "orange swatch";
        pictured.image = &picture;
        pictureID = vault->insertFrame(pictured).id;
        vault->close();
    }

    auto app = launch({}, "tavorin");
    const TraySpot icon = waitForTrayIcon(session, std::chrono::seconds(30));
    ASSERT_TRUE(icon.found()) << "no tray icon; stderr: " << app->standardError();
    session.screenshot("tray-icon");

    // The menu opens on a click, with the storage line filled from the vault.
    ASSERT_TRUE(screenshotTrayMenu(session, *app, icon, "tray-menu")) << "no menu window";

    // Agents: the running application answers through its socket, and `tavorin --mcp` reaches it there.
    const fs::path socket = vaultDirectory() / "mcp.sock";
    ASSERT_TRUE(X11Session::waitFor([&] { return fs::exists(socket); }));
    const std::string search =
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"search_screen_memory","arguments":{"query":"marmalade"}}})";
    const auto direct = recall::MCPUnixSocketBridge::sendLine(search, socket);
    ASSERT_TRUE(direct);
    EXPECT_NE(direct->find("quarterly marmalade forecast"), std::string::npos) << *direct;
    std::vector<std::string> mcpEnvironment;
    for (const auto& [name, value] : environment())
        if (value) mcpEnvironment.push_back(name + "=" + *value);
    const auto agent = entry::testing::runProcess({executable, "--mcp"}, search + "\n", mcpEnvironment);
    EXPECT_EQ(agent.exitStatus, 0);
    EXPECT_NE(agent.output.find("quarterly marmalade forecast"), std::string::npos) << agent.output;

    // A second launch with a link hands it over and leaves; the first runs on.
    auto second = launch({"tavorin://frame/" + std::to_string(frameID)}, "second");
    EXPECT_EQ(second->waitForExit(std::chrono::seconds(30)), 0) << second->standardError();
    EXPECT_TRUE(app->isRunning());
    EXPECT_TRUE(fs::exists(socket));

    // Settings: shown on General at the first launch, then on the tab the tray menu asks for (the same
    // window).
    const auto settingsWindow = [&](const std::string& title) {
        const auto found = tavorin::testing::runCommand({"xdotool", "search", "--onlyvisible", "--pid",
                                                         std::to_string(app->pid()), "--name", "^" + title + "$"});
        return found.ok() ? found.out.substr(0, found.out.find('\n')) : std::string();
    };
    std::string shown;
    ASSERT_TRUE(X11Session::waitFor([&] { return !(shown = settingsWindow("General")).empty(); }))
        << "no settings window at the first launch";
    session.screenshot("settings-at-first-launch");
    session.xdotool({"mousemove", std::to_string(icon.x), std::to_string(icon.y), "click", "1"});
    X11Session::waitFor([] { return false; }, std::chrono::milliseconds(500));
    // From the bottom of the menu: Quit, Settings…, Privacy…
    session.xdotool({"key", "Up", "Up", "Up", "Return"});
    ASSERT_TRUE(X11Session::waitFor([&] { return settingsWindow("Privacy") == shown; }))
        << "the tray's privacy item did not bring the settings window to Privacy";
    session.screenshot("settings-privacy-from-tray");

    // A pin link floats the stored picture on the desktop, in a window of the running application.
    auto pinLink = launch({"tavorin://pin/" + std::to_string(pictureID)}, "pin-link");
    EXPECT_EQ(pinLink->waitForExit(std::chrono::seconds(30)), 0) << pinLink->standardError();
    std::string pinWindow;
    ASSERT_TRUE(X11Session::waitFor([&] {
        const auto found = tavorin::testing::runCommand({"xdotool", "search", "--onlyvisible", "--name", "Tavorin Pin"});
        pinWindow = found.out.substr(0, found.out.find('\n'));
        return found.ok() && !pinWindow.empty();
    })) << app->standardError();
    const auto pin = windowGeometry(std::stoul(pinWindow));
    ASSERT_TRUE(pin) << "the pin went away";
    EXPECT_EQ(pin->width, 460);
    EXPECT_EQ(pin->height, 259);
    ASSERT_TRUE(X11Session::waitFor([&] {
        const Image screen = session.grabScreen();
        const std::uint8_t* centre = screen.pixel(pin->x + 230, pin->y + 130);
        return std::abs(centre[2] - 0xe8) < 24 && std::abs(centre[1] - 0x7a) < 24 && std::abs(centre[0] - 0x22) < 24;
    })) << "the pinned picture is on screen";
    session.screenshot("pinned-by-link");

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(std::chrono::seconds(30)), 0) << app->standardError();
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_FALSE(fs::exists(vaultDirectory() / "app.sock"));
    EXPECT_FALSE(findTrayIcon(session.grabScreen()).found()) << "the icon left the tray";

    // The vault is intact and searchable.
    auto reopened = openVault(vault::VaultDatabase::OpenMode::readOnly);
    const auto found = reopened->search("marmalade");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().id, frameID);
}

// Another program on the desktop (an input method, say) that took a chord first: a passive key grab on
// the root window over a connection of its own, held until the object goes.
class ChordHolder {
  public:
    ChordHolder(const std::string& display, std::uint32_t keysym, std::uint16_t modifiers) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        root_ = xcb_setup_roots_iterator(setup).data->root;
        const auto cookie =
            xcb_get_keyboard_mapping(connection_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1);
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(connection_, cookie, nullptr);
        if (!map) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        const int count = xcb_get_keyboard_mapping_keysyms_length(map);
        for (int i = 0; i < count && !keycode_; ++i)
            if (syms[i] == keysym) keycode_ = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
        std::free(map);
        if (!keycode_) return;
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode_, XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC));
        held_ = !error;
        std::free(error);
    }
    ~ChordHolder() { xcb_disconnect(connection_); }
    bool held() const { return held_; }
    // Whether this connection could take the chord now (it lets go again at once).
    bool couldTake(std::uint16_t modifiers) {
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode_, XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC));
        const bool taken = !error;
        std::free(error);
        if (taken) xcb_request_check(connection_, xcb_ungrab_key_checked(connection_, keycode_, root_, modifiers));
        return taken;
    }

  private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_keycode_t keycode_ = 0;
    bool held_ = false;
};

TEST_F(AppOnTheDesktop, AShortcutAnotherProgramHoldsIsSaidInTheTrayWhichOffersTheOthers) {
    X11Session session({.tray = true});
    useTheApplicationsEnvironment();
    constexpr std::uint32_t space = 0x20;
    ChordHolder inputMethod(session.display(), space, XCB_MOD_MASK_CONTROL);
    ASSERT_TRUE(inputMethod.held());

    auto app = launch({}, "tavorin");
    const TraySpot icon = waitForTrayIcon(session, std::chrono::seconds(30));
    ASSERT_TRUE(icon.found()) << "no tray icon; stderr: " << app->standardError();
    // The first launch shows the settings; let it settle so the menu opens on top of it.
    X11Session::waitFor([] { return false; }, std::chrono::milliseconds(1500));

    // The menu says the chord is taken where it would have named it: read off the screen, from the menu
    // at the top right (enlarged three times for the recogniser).
    ASSERT_TRUE(screenshotTrayMenu(session, *app, icon, "tray-chord-taken")) << "no menu window";
    {
        // The screenshot taken while the menu was open (it is closed again by now).
        std::ifstream file(tavorin::testing::testOutputDirectory() / "tray-chord-taken.png", std::ios::binary);
        const Bytes shot((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::optional<Image> decoded = decodePNG(shot);
        ASSERT_TRUE(decoded);
        const Image& screen = *decoded;
        const Image menu = screen.cropped(screen.width - 360, 0, 360, 280);
        Image large = Image::make(menu.width * 3, menu.height * 3);
        for (int y = 0; y < large.height; ++y)
            for (int x = 0; x < large.width; ++x) std::memcpy(large.pixel(x, y), menu.pixel(x / 3, y / 3), 4);
        const fs::path crop = tavorin::testing::testOutputDirectory() / "tray-chord-taken-menu.png";
        const Bytes png = encodePNG(large);
        std::ofstream(crop, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                     static_cast<std::streamsize>(png.size()));
        // One thread: the recogniser's default thread pool spins against a loaded machine and can
        // outlast any bound.
        const auto read = tavorin::testing::runCommand(
            {"env", "OMP_THREAD_LIMIT=1", "tesseract", crop.string(), "stdout", "--psm", "6"}, std::chrono::seconds(120));
        EXPECT_NE(read.out.find("used by another program"), std::string::npos) << read.out;
        EXPECT_NE(read.out.find("Open Timeline"), std::string::npos) << read.out;
        EXPECT_EQ(read.out.find("Open Timeline (Ctrl"), std::string::npos) << "a dead chord advertised: " << read.out;
    }

    // Its submenu offers the other presets: the first, Super+Shift+Space, is taken at once.
    session.xdotool({"mousemove", std::to_string(icon.x), std::to_string(icon.y), "click", "1"});
    X11Session::waitFor([] { return false; }, std::chrono::milliseconds(500));
    session.xdotool({"key", "Down", "Down", "Right"});  // Open Timeline, the problem item, into its submenu
    X11Session::waitFor([] { return false; }, std::chrono::milliseconds(400));
    session.screenshot("tray-chord-taken-offers");
    session.xdotool({"key", "Return"});
    const fs::path settingsFile = home / "config" / "Tavorin" / "Tavorin.conf";
    ASSERT_TRUE(X11Session::waitFor([&] {
        std::ifstream in(settingsFile);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("hotkeyPreset=commandShiftSpace") != std::string::npos;
    })) << "the offered preset was not chosen";
    // The choice is saved before the new chord is grabbed on the main loop. Asking by grabbing it ourselves
    // again and again could take it from under the application's one attempt, so give that a moment first.
    X11Session::waitFor([] { return false; }, std::chrono::seconds(3));
    EXPECT_FALSE(inputMethod.couldTake(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4)) << "Super+Shift+Space is Tavorin's now";

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(std::chrono::seconds(30)), 0) << app->standardError();
}

// The frame id of the first match in a search reply ("matches" inside the tool's text), or nothing.
std::optional<std::int64_t> firstMatchID(const std::string& reply) {
    try {
        const Json response = Json::parse(reply);
        const Json payload = Json::parse(response["result"]["content"][0]["text"].get<std::string>());
        if (payload["matches"].empty()) return std::nullopt;
        return payload["matches"][0]["id"].get<std::int64_t>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TEST_F(AppOnTheDesktop, CapturesAWindowAndAnswersAgentsWithItsWords) {
    X11Session session({.tray = true});
    useTheApplicationsEnvironment();

    // A window with words on it is in front when the application starts; it captures it and reads them.
    // (A window that opens while a frame is being read can go unseen until the screen changes again:
    // the engine drops the frames that arrive meanwhile. Opening it first keeps this test about the
    // application, not about that race.)
    testing::ChildProcess notes({"/usr/bin/xterm", "-fa", "DejaVu Sans Mono", "-fs", "24", "-geometry", "40x5+80+120",
                                 "-title", "Planning notes", "-e", "sh", "-c",
                                 "printf 'quarterly marmalade forecast\\n'; exec sleep 600"},
                                environment(), home.path(), "xterm");
    std::string notesWindow;
    ASSERT_TRUE(X11Session::waitFor([&] {
        const auto found = tavorin::testing::runCommand(
            {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(notes.pid())});
        notesWindow = found.out.substr(0, found.out.find('\n'));
        return !notesWindow.empty();
    })) << "xterm did not show";
    session.activate(static_cast<std::uint32_t>(std::stoul(notesWindow)));

    // Not a first launch: the welcome settings window would be in front, and our own windows are never
    // captured, so nothing of the terminal would be stored while it shows.
    const fs::path config = home / "config" / "Tavorin";
    fs::create_directories(config);
    fs::permissions(config, fs::perms::owner_all);
    {
        std::ofstream ini(config / "Tavorin.conf");
        ini << "[General]\ncom.tavorin.mac.hasSeenOnboardingV2=true\n";
    }
    fs::permissions(config / "Tavorin.conf", fs::perms::owner_read | fs::perms::owner_write);

    auto app = launch({}, "tavorin");
    const TraySpot icon = waitForTrayIcon(session, std::chrono::seconds(30));
    ASSERT_TRUE(icon.found()) << "no tray icon; stderr: " << app->standardError();
    session.screenshot("tray-icon");

    // Reading a frame takes a few seconds on a busy machine; the search is asked twice a second.
    const fs::path socket = vaultDirectory() / "mcp.sock";
    const std::string search =
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"search_screen_memory","arguments":{"query":"marmalade"}}})";
    std::optional<std::int64_t> frameID;
    ASSERT_TRUE(X11Session::waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto reply = recall::MCPUnixSocketBridge::sendLine(search, socket);
            frameID = reply ? firstMatchID(*reply) : std::nullopt;
            return frameID.has_value();
        },
        std::chrono::seconds(90)))
        << "the window's words never reached the vault; recent activity: "
        << recall::MCPUnixSocketBridge::sendLine(
               R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"recent_activity","arguments":{"minutes":60}}})",
               socket)
               .value_or("(no answer)");
    session.screenshot("captured-window");

    // An agent's `tavorin --mcp` is answered by the running application with the captured words.
    std::vector<std::string> mcpEnvironment;
    for (const auto& [name, value] : environment())
        if (value) mcpEnvironment.push_back(name + "=" + *value);
    const auto agent = entry::testing::runProcess({executable, "--mcp"}, search + "\n", mcpEnvironment);
    EXPECT_EQ(agent.exitStatus, 0);
    EXPECT_NE(agent.output.find("marmalade"), std::string::npos) << agent.output;
    EXPECT_EQ(firstMatchID(agent.output), frameID);

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(std::chrono::seconds(30)), 0) << app->standardError();
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_FALSE(fs::exists(vaultDirectory() / "app.sock"));
    EXPECT_FALSE(findTrayIcon(session.grabScreen()).found()) << "the icon left the tray";

    // The vault is intact and finds the captured words again.
    auto reopened = openVault(vault::VaultDatabase::OpenMode::readOnly);
    const auto found = reopened->search("marmalade");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().id, *frameID);
    EXPECT_NE(found.front().ocrText.find("quarterly marmalade forecast"), std::string::npos) << found.front().ocrText;
}

TEST_F(AppOnTheDesktop, WhenTheXServerGoesAwayItStillShutsDownInOrder) {
    auto session = std::make_unique<X11Session>(tavorin::testing::X11SessionOptions{.tray = true});
    useTheApplicationsEnvironment();
    auto app = launch({}, "tavorin");
    const fs::path socket = vaultDirectory() / "mcp.sock";
    ASSERT_TRUE(X11Session::waitFor([&] { return fs::exists(socket); }, std::chrono::seconds(30)))
        << app->standardError();
    session->killServer();
    const auto status = app->waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "the application outlived its display";
    EXPECT_FALSE(fs::exists(socket)) << "the socket is removed on the way out; exit status " << *status
                                     << ", stderr: " << app->standardError();
    EXPECT_FALSE(fs::exists(vaultDirectory() / "app.sock"));
    try {
        auto reopened = openVault(vault::VaultDatabase::OpenMode::readOnly);
        EXPECT_EQ(reopened->statusSnapshot().frameCount, 0);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the vault does not open again: " << error.what();
    }
}

}  // namespace
// Stock GNOME without a tray extension, after `cmake --install` into a prefix: the application is not
// invisible (a notification of the desktop's notification service, here a scripted one, says that it
// records, and its buttons work), its windows carry the class the desktop entry names, GIO opens a
// tavorin:// link through the installed entry into the running instance, and the entry's quit action
// ends it (taking the notification with it).
TEST_F(AppOnTheDesktop, WithoutATrayANotificationAndTheDesktopEntryReachTheRunningInstance) {
    X11Session session({.tray = false});
    useTheApplicationsEnvironment();
    std::int64_t pictureID = 0;
    {
        auto vault = openVault(vault::VaultDatabase::OpenMode::readWriteCreate);
        Image picture = Image::make(320, 180);
        picture.fillRect(0, 0, 320, 180, /*b=*/0x22, /*g=*/0x7a, /*r=*/0xe8);
        vault::FrameInsert frame;
        frame.capturedAt = 1'700'000'000;
        frame.appID = "org.example.Editor";
        frame.appName = "Editor";
        frame.windowTitle = "notes";
        frame.ocrText = "orange swatch";
        frame.image = &picture;
        pictureID = vault->insertFrame(frame).id;
        vault->close();
    }

    const fs::path prefix = home / "prefix";
    const auto installed = tavorin::testing::runCommand(
        {TAVORIN_CMAKE, "--install", TAVORIN_BUILD_DIR, "--prefix", prefix.string()}, std::chrono::seconds(120));
    ASSERT_TRUE(installed.ok()) << installed.out;
    // The session as a desktop would set it up for a prefix install (README): its programs and its data.
    testing::ProcessEnvironment env = environment();
    env["PATH"] = (prefix / "bin").string() + ":" + std::getenv("PATH");
    env["XDG_DATA_DIRS"] = (prefix / "share").string() + ":/usr/share";
    env["DBUS_SESSION_BUS_ADDRESS"] = session.busAddress();
    testing::setEnvironment(env);

    const fs::path notifications = home / "notifications.log";
    testing::ChildProcess daemon({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l",
                                  notifications.string()},
                                 env, home.path(), "notification-daemon");
    ASSERT_TRUE(X11Session::waitFor(
        [] {
            return tavorin::testing::runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
                                                 "/org/freedesktop/Notifications", "org.freedesktop.DBus.Peer.Ping"})
                .ok();
        },
        std::chrono::seconds(30)));
    const auto logged = [&](const std::string& method) {
        std::vector<std::string> calls;
        std::ifstream in(notifications);
        std::string line;
        while (std::getline(in, line))
            if (const auto at = line.find(" " + method + " "); at != std::string::npos) calls.push_back(line.substr(at + method.size() + 2));
        return calls;
    };

    testing::ChildProcess app({(prefix / "bin/tavorin").string()}, env, home.path(), "tavorin");
    ASSERT_TRUE(X11Session::waitFor([&] { return !logged("Notify").empty(); }, std::chrono::seconds(60)))
        << "no notification without a tray; stderr: " << app.standardError();
    EXPECT_NE(logged("Notify").back().find("\"Tavorin is recording your screen\""), std::string::npos)
        << logged("Notify").back();
    EXPECT_FALSE(findTrayIcon(session.grabScreen()).found());
    session.screenshot("no-tray-desktop");

    // The notification's pause button pauses, and the notification says so.
    tavorin::testing::runCommand({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                                  "/org/freedesktop/Notifications", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
                                  "org.freedesktop.Notifications", "ActionInvoked", "us", "[<uint32 1>, <'toggle-pause'>]"});
    ASSERT_TRUE(X11Session::waitFor([&] {
        const auto shown = logged("Notify");
        return !shown.empty() && shown.back().find("\"Tavorin is paused\"") != std::string::npos;
    })) << app.standardError();

    // GIO finds the installed handler of tavorin:// links; the link reaches the running instance, which
    // pins the frame in a window of its own, of the class the desktop entry names.
    const auto opened = tavorin::testing::runCommand({"gio", "open", "tavorin://pin/" + std::to_string(pictureID)},
                                                     std::chrono::seconds(30));
    EXPECT_TRUE(opened.ok()) << opened.out;
    std::string pinWindow;
    ASSERT_TRUE(X11Session::waitFor([&] {
        const auto found = tavorin::testing::runCommand({"xdotool", "search", "--onlyvisible", "--name", "Tavorin Pin"});
        pinWindow = found.out.substr(0, found.out.find('\n'));
        return found.ok() && !pinWindow.empty();
    }, std::chrono::seconds(30))) << app.standardError();
    const auto windowClass = tavorin::testing::runCommand({"xprop", "-id", pinWindow, "WM_CLASS"});
    EXPECT_NE(windowClass.out.find("\"Tavorin\""), std::string::npos) << windowClass.out;
    const auto pin = windowGeometry(std::stoul(pinWindow));
    ASSERT_TRUE(pin) << "the pin went away";
    EXPECT_TRUE(X11Session::waitFor([&] {
        const Image screen = session.grabScreen();
        const std::uint8_t* centre = screen.pixel(pin->x + pin->width / 2, pin->y + pin->height / 2);
        return std::abs(centre[2] - 0xe8) < 24 && std::abs(centre[1] - 0x7a) < 24 && std::abs(centre[0] - 0x22) < 24;
    })) << "the pinned picture is not on screen: " << *pin;
    session.screenshot("pinned-by-gio-open");

    // The desktop entry's quit action, as a launcher runs it.
    const auto quit = tavorin::testing::runCommand({"tavorin", "--action", "quit"}, std::chrono::seconds(30));
    EXPECT_TRUE(quit.ok());
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(30)), 0) << app.standardError();
    EXPECT_EQ(logged("CloseNotification").size(), 1u) << "the notification outlived Tavorin";
    // Without a running Tavorin, quitting or pausing starts nothing.
    const std::size_t shownBefore = logged("Notify").size();
    const auto again = tavorin::testing::runCommand({"tavorin", "--action", "toggle-pause"}, std::chrono::seconds(30));
    EXPECT_TRUE(again.ok());
    EXPECT_EQ(logged("Notify").size(), shownBefore) << "a pause action started Tavorin";
    EXPECT_FALSE(fs::exists(vaultDirectory() / "app.sock"));
    daemon.signal(SIGTERM);
    daemon.waitForExit(std::chrono::seconds(10));
}

// A plain window manager: no tray and no notification service. Tavorin's mark sits at the top right of the
// screen and says that it records (a red dot), a click on it opens the tray's menu, whose Pause takes the
// dot away; the mark is one of Tavorin's own windows, which never appear in a stored frame.
TEST_F(AppOnTheDesktop, WithoutATrayOrNotificationsItsMarkInTheCornerSaysItRecordsAndOpensTheMenu) {
    X11Session session({.tray = false});
    useTheApplicationsEnvironment();  // a bus nobody answers on: no notification service either
    auto app = launch({}, "tavorin");
    std::string mark;
    ASSERT_TRUE(X11Session::waitFor(
        [&] {
            // xdotool's name search also lists the settings window: each one found is asked its name.
            const auto found = tavorin::testing::runCommand(
                {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app->pid()), "--name", "Tavorin status"});
            std::istringstream ids(found.out);
            for (std::string id; std::getline(ids, id);) {
                if (tavorin::testing::runCommand({"xdotool", "getwindowname", id}).out == "Tavorin status\n") {
                    mark = id;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(60)))
        << "nothing on screen says that Tavorin records; stderr: " << app->standardError();
    const auto markGeometry = windowGeometry(std::stoul(mark));
    ASSERT_TRUE(markGeometry) << "the mark went away";
    const int x = markGeometry->x, y = markGeometry->y, width = markGeometry->width, height = markGeometry->height;
    EXPECT_GE(x + width, session.width() - 24) << *markGeometry;
    EXPECT_LE(y, 24) << *markGeometry;
    // The screen grabber leaves out every window of Tavorin's process.
    const auto pid = tavorin::testing::runCommand({"xprop", "-id", mark, "_NET_WM_PID"});
    EXPECT_NE(pid.out.find("= " + std::to_string(app->pid())), std::string::npos) << pid.out;

    const auto redPixels = [&](const Image& picture) {
        int red = 0;
        for (int py = std::max(0, y); py < std::min(picture.height, y + height); ++py)
            for (int px = std::max(0, x); px < std::min(picture.width, x + width); ++px) {
                const std::uint8_t* p = picture.pixel(px, py);
                if (p[2] > 180 && p[1] < 100 && p[0] < 100) ++red;
            }
        return red;
    };
    ASSERT_TRUE(X11Session::waitFor([&] { return redPixels(session.grabScreen()) >= 10; }, std::chrono::seconds(30)))
        << "the mark does not say that Tavorin records";
    // Something on screen to capture while the mark shows.
    auto window = session.openWindow({.title = "Ledger", .x = 300, .y = 200, .width = 400, .height = 300, .rgb = 0x3366cc});
    session.activate(window->id());
    X11Session::waitFor([] { return false; }, std::chrono::seconds(4));
    session.screenshot("mark-recording");

    // A click opens the tray's menu below the mark; its Pause item (under the header, Open Timeline and the
    // two shelf items) pauses, and the dot goes.
    const auto ourWindows = [&] {
        const auto listed = tavorin::testing::runCommand(
            {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app->pid())});
        return std::count(listed.out.begin(), listed.out.end(), '\n');
    };
    const auto before = ourWindows();
    session.xdotool({"mousemove", std::to_string(x + width / 2), std::to_string(y + height / 2), "click", "1"});
    ASSERT_TRUE(X11Session::waitFor([&] { return ourWindows() > before; })) << "no menu opened";
    X11Session::waitFor([] { return false; }, std::chrono::milliseconds(500));
    session.screenshot("mark-menu");
    session.xdotool({"key", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(X11Session::waitFor([&] { return redPixels(session.grabScreen()) == 0; }))
        << "the mark still says recording after Pause";
    EXPECT_TRUE(X11Session::waitFor([&] { return ourWindows() == before; }));
    session.screenshot("mark-paused");

    const auto quit = tavorin::testing::runCommand({executable, "--action", "quit"}, std::chrono::seconds(30));
    EXPECT_TRUE(quit.ok());
    ASSERT_EQ(app->waitForExit(std::chrono::seconds(30)), 0) << app->standardError();

    // The frames taken while the window showed: the mark's corner holds no trace of it.
    auto vault = openVault(vault::VaultDatabase::OpenMode::readOnly);
    int checked = 0;
    for (const auto& frame : vault->recentFrames()) {
        const auto picture = vault->decodeImage(frame);
        if (!picture || picture->width < session.width()) continue;
        const std::uint8_t* inside = picture->pixel(500, 350);
        if (std::abs(inside[2] - 0x33) > 24 || std::abs(inside[1] - 0x66) > 24 || std::abs(inside[0] - 0xcc) > 24) continue;
        ++checked;
        EXPECT_EQ(redPixels(*picture), 0) << "frame " << frame.id << " shows Tavorin's mark";
    }
    EXPECT_GT(checked, 0) << "no frame of the window was stored";
}

TEST_F(AppOnTheDesktop, TheDemoVaultStartsPausedOnItsOwnFolderWithoutASocketAndIsGoneAfterQuit) {
    X11Session session({.tray = true});
    useTheApplicationsEnvironment();
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    auto env = environment();
    env["XDG_RUNTIME_DIR"] = runtime.string();
    auto app = std::make_unique<testing::ChildProcess>(std::vector<std::string>{executable, "--demo-vault"}, env,
                                                        home.path(), "demo");
    const TraySpot icon = waitForTrayIcon(session, std::chrono::seconds(60));
    ASSERT_TRUE(icon.found()) << "no tray icon; stderr: " << app->standardError();

    // One private folder of this instance, holding the seeded vault and its chunk.
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(runtime))
        if (entry.path().filename().string().rfind("tavorin-demo-vault-", 0) == 0) folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(folders[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(folders[0] / "vault.sqlite"));
    EXPECT_FALSE(fs::is_empty(folders[0] / "Chunks"));

    // The menu, as a person sees it (looked at in demo-tray-menu.png: paused, the demo's storage line).
    ASSERT_TRUE(screenshotTrayMenu(session, *app, icon, "demo-tray-menu")) << "no menu window";

    EXPECT_FALSE(fs::exists(vaultDirectory() / "mcp.sock")) << "no agent socket in demo mode";
    EXPECT_FALSE(fs::exists(vaultDirectory() / "vault.sqlite")) << "the real vault is never created";
    // The demo's own settings change nothing of the user's: switching the shelf off in its menu.
    session.xdotool({"mousemove", std::to_string(icon.x), std::to_string(icon.y), "click", "1"});
    X11Session::waitFor([] { return false; }, std::chrono::milliseconds(500));
    session.xdotool({"key", "Down", "Down", "Down", "Return"});  // below the header: Open Timeline, Show, Enable

    // The settings, asked for by the desktop entry's action: a second demo launch hands it over to this
    // one through the lock in the runtime folder, and leaves.
    auto settingsAction = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{executable, "--demo-vault", "--action", "settings"}, env, home.path(), "demo-settings");
    EXPECT_EQ(settingsAction->waitForExit(std::chrono::seconds(30)), 0) << settingsAction->standardError();
    ASSERT_TRUE(X11Session::waitFor([&] {
        // --all: xdotool joins its conditions with "or" unless told otherwise (the tray icon is the app's too).
        return tavorin::testing::runCommand({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(app->pid()),
                                             "--name", "^General .* Tavorin Settings$"})
            .ok();
    })) << "the settings action did not reach the demo; its windows: " << [&] {
        std::string names;
        std::istringstream ids(tavorin::testing::runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app->pid())}).out);
        for (std::string id; std::getline(ids, id);)
            names += "\"" + tavorin::testing::runCommand({"xdotool", "getwindowname", id}).out + "\" ";
        return names;
    }();
    session.screenshot("demo-settings-by-action");
    {
        // A click on the login switch (the right end of the first row; xdotool's window position under
        // openbox lies 24 px below the client's top) must not write the user's autostart entry.
        const auto found = tavorin::testing::runCommand({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                                         std::to_string(app->pid()), "--name", "^General .* Tavorin Settings$"});
        const std::string id = found.out.substr(0, found.out.find('\n'));
        session.activate(static_cast<std::uint32_t>(std::stoul(id)));
        const auto settings = windowGeometry(std::stoul(id));
        ASSERT_TRUE(settings) << "the settings window went away";
        session.xdotool({"mousemove", std::to_string(settings->x + settings->width - 51), std::to_string(settings->y + 99),
                         "click", "1"});
        X11Session::waitFor([] { return false; }, std::chrono::milliseconds(500));
        session.screenshot("demo-settings-after-login-click");
        EXPECT_FALSE(fs::exists(home / "config" / "autostart")) << "the demo wrote an autostart entry";
    }

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(std::chrono::seconds(30)), 0) << app->standardError();
    EXPECT_FALSE(fs::exists(folders[0])) << "the demo folder goes at quit";
    // Neither the real vault's folder (not even a lock) nor the settings were written.
    EXPECT_FALSE(fs::exists(vaultDirectory())) << "the demo wrote into the real vault's folder";
    EXPECT_FALSE(fs::exists(home / "config" / "Tavorin")) << "the demo wrote the user's settings";
}

}  // namespace tavorin::app
