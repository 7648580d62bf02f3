// The whole application on a Wayland desktop (the headless mutter of tests/support/WaylandSession.h, with
// Xwayland, the screen-sharing portal and PipeWire), as a person there uses it: it records a Wayland
// terminal, a key bound in the desktop's settings to `tavorin --toggle-timeline` opens the timeline (an
// X11 window through Xwayland, placed and kept above the others) with the keyboard in its search field
// and puts it away when pressed again, Ctrl+P pins the frame above the other windows, and the pointer
// resting at the top centre of the screen drops the shelf down (it goes up when the pointer leaves). The
// panels are photographed (Xwayland keeps each window's picture) for a person to look at.
//
// Stand-in: the portal's "share your screen?" dialog is the test's chooser backend (see WaylandSession.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "capture/OCREngine.h"
#include "recall/MCPUnixSocketBridge.h"
#include "support/WaylandSession.h"
#include "support/X11Session.h"
#include "util/ImageCodec.h"
#include "util/TempDir.h"
#include "util/Text.h"

namespace tavorin::app {
namespace {

namespace fs = std::filesystem;
using tavorin::testing::runCommand;
using tavorin::testing::windowGeometry;
using tavorin::testing::WaylandSession;
using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return condition();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The X11 windows (through Xwayland) that `pid` shows, optionally only those named `name` exactly.
std::vector<std::string> visibleWindows(pid_t pid, const std::string& name = {}) {
    // --all: xdotool joins several conditions with "or" unless told otherwise.
    std::vector<std::string> argv{"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid)};
    if (!name.empty()) argv.insert(argv.end(), {"--name", "^" + name + "$"});
    return lines(runCommand(argv).out);
}

// The window's own picture as Xwayland holds it, written as <name>.png beside the test's output.
std::optional<Image> photograph(const std::string& window, const std::string& name) {
    const fs::path png = tavorin::testing::testOutputDirectory() / (name + ".png");
    if (!runCommand({"import", "-window", window, png.string()}, std::chrono::seconds(20)).ok()) return std::nullopt;
    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodePNG(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string readText(const Image& picture) { return text::toLower(capture::OCREngine::recognize(picture).fullText); }

class AppOnAWaylandDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binary = std::getenv("TAVORIN_BINARY");
        ASSERT_NE(binary, nullptr);
        executable = binary;
        // Not a first launch: the welcome window would otherwise be in front of the terminal.
        const fs::path config = home / "config" / "Tavorin";
        fs::create_directories(config);
        fs::permissions(config, fs::perms::owner_all);
        std::ofstream(config / "Tavorin.conf") << "[General]\ncom.tavorin.mac.hasSeenOnboardingV2=true\n";
        fs::permissions(config / "Tavorin.conf", fs::perms::owner_read | fs::perms::owner_write);
    }

    // The desktop's own variables (its bus, Wayland and Xwayland displays) are inherited; Qt's platform is
    // left for the application to choose, as a person's session leaves it.
    testing::ProcessEnvironment environment() const {
        return {{"HOME", (home / "home").string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"TAVORIN_MCP_SOCK", std::nullopt},
                {"QT_QPA_PLATFORM", std::nullopt}};
    }

    std::unique_ptr<testing::ChildProcess> launch(std::vector<std::string> args, const std::string& name) {
        args.insert(args.begin(), executable);
        return std::make_unique<testing::ChildProcess>(args, environment(), home.path(), name);
    }

    // What a key bound to the command in the desktop's keyboard settings runs.
    void toggleTimeline() {
        auto command = launch({"--toggle-timeline"}, "toggle-timeline");
        ASSERT_EQ(command->waitForExit(std::chrono::seconds(30)), 0) << command->standardError();
    }

    static void press(const std::vector<std::string>& args) {
        std::vector<std::string> argv{std::string(TAVORIN_WAYLAND_SUPPORT) + "/type-text"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(runCommand(argv, std::chrono::seconds(60)).ok());
    }

    std::optional<std::string> search(const std::string& query) {
        const std::string line =
            R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"search_screen_memory","arguments":{"query":")" +
            query + R"("}}})";
        return recall::MCPUnixSocketBridge::sendLine(line, home / "data" / "Tavorin" / "mcp.sock");
    }

    tavorin::testing::TempDir home;
    std::string executable;
};

TEST_F(AppOnAWaylandDesktop, RecordsAndItsTimelineAndPinsWorkThroughXwayland) {
    WaylandSession session({.xwayland = true});
    session.startProgram({"foot", "--font=DejaVu Sans Mono:size=14", "--", "sh", "-c",
                          "echo marigold tessellation; PS1='$ ' exec sh"},
                         "foot");
    std::this_thread::sleep_for(std::chrono::seconds(2));

    auto app = launch({}, "tavorin");
    // The terminal's words reach the vault and an agent's search. The answer repeats the query, so the
    // frame is known by its other word.
    std::optional<std::string> found;
    ASSERT_TRUE(waitFor([&] { return (found = search("tessellation")) && text::toLower(*found).find("marigold") != std::string::npos; },
                        std::chrono::seconds(120)))
        << "never searchable; last answer: " << found.value_or("(none)") << "\nstderr: " << app->standardError();

    // The key bound in the desktop's settings: the timeline opens as an X11 window through Xwayland, centred
    // a little above the middle of the 1280x800 screen and kept above the other windows.
    toggleTimeline();
    std::vector<std::string> timeline;
    ASSERT_TRUE(waitFor([&] { return !(timeline = visibleWindows(app->pid(), "Tavorin Timeline")).empty(); }))
        << "no timeline window; stderr: " << app->standardError();
    const auto at = windowGeometry(std::stoul(timeline.front()));
    ASSERT_TRUE(at) << "the timeline went away";
    EXPECT_EQ(at->width, 960);
    EXPECT_EQ(at->height, 664);
    EXPECT_EQ(at->x, (1280 - 960) / 2);
    EXPECT_EQ(at->y, (800 - 664) / 2 - 24);
    const std::string state = runCommand({"xprop", "-id", timeline.front(), "_NET_WM_STATE"}).out;
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // its first frames drawn
    ASSERT_TRUE(photograph(timeline.front(), "timeline-open"));

    // The panel has the keyboard: the typed words are its query, and it lists the terminal's frame.
    press({"tessellation"});
    std::string seen;
    EXPECT_TRUE(waitFor(
        [&] {
            const auto picture = photograph(timeline.front(), "timeline-search");
            return picture && (seen = readText(*picture)).find("tessellation") != std::string::npos &&
                   seen.find("marigold") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << "the panel reads: " << seen << "\nstderr: " << app->standardError();

    // The bound key again puts the timeline away, and once more brings it back with the keyboard.
    toggleTimeline();
    EXPECT_TRUE(waitFor([&] { return visibleWindows(app->pid(), "Tavorin Timeline").empty(); }))
        << "a second toggle left the timeline open";
    toggleTimeline();
    EXPECT_TRUE(waitFor([&] { return visibleWindows(app->pid(), "Tavorin Timeline") == timeline; }))
        << "a third toggle did not bring the timeline back";
    std::this_thread::sleep_for(std::chrono::seconds(1));  // its query's answer drawn again

    // Ctrl+P pins the frame: a window of its own, above the others.
    const auto before = visibleWindows(app->pid());
    press({"--chord", "ctrl+p"});
    std::vector<std::string> pins;
    EXPECT_TRUE(waitFor([&] {
        pins.clear();
        for (const std::string& w : visibleWindows(app->pid()))
            if (std::find(before.begin(), before.end(), w) == before.end()) pins.push_back(w);
        return !pins.empty();
    })) << "no pin window";
    if (!pins.empty()) {
        const std::string pinState = runCommand({"xprop", "-id", pins.front(), "_NET_WM_STATE"}).out;
        EXPECT_NE(pinState.find("_NET_WM_STATE_ABOVE"), std::string::npos) << pinState;
        EXPECT_TRUE(photograph(pins.front(), "pin"));
    }

    // The shelf: the pointer pushed against the top edge over the middle of the screen (far to the top
    // left, then half the screen's width to the right) drops it down with the newest frames; moved down
    // onto the Wayland desktop, it goes up again.
    const auto beforeShelf = visibleWindows(app->pid());
    press({"--pointer", "-3000", "-3000"});
    press({"--pointer", "640", "0"});
    std::vector<std::string> shelf;
    ASSERT_TRUE(waitFor([&] {
        shelf.clear();
        for (const std::string& w : visibleWindows(app->pid()))
            if (std::find(beforeShelf.begin(), beforeShelf.end(), w) == beforeShelf.end()) shelf.push_back(w);
        return !shelf.empty();
    })) << "the shelf did not open at the top edge; pointer: " << runCommand({"xdotool", "getmouselocation"}).out;
    const auto drop = windowGeometry(std::stoul(shelf.front()));
    ASSERT_TRUE(drop) << "the shelf went away";
    EXPECT_EQ(drop->y, 0);
    EXPECT_EQ(drop->x + drop->width / 2, 640) << "not at the top centre";
    std::this_thread::sleep_for(std::chrono::seconds(1));  // its cards drawn
    EXPECT_TRUE(photograph(shelf.front(), "shelf-open"));
    press({"--pointer", "0", "500"});
    // The shelf's own window goes; the others may have been restacked meanwhile (the list comes in
    // stacking order), so they are not compared.
    std::vector<std::string> now;
    EXPECT_TRUE(waitFor([&] {
        now = visibleWindows(app->pid());
        return std::find(now.begin(), now.end(), shelf.front()) == now.end();
    })) << "the shelf stayed open; pointer: " << runCommand({"xdotool", "getmouselocation"}).out
        << "windows before it opened: " << ::testing::PrintToString(beforeShelf)
        << ", now: " << ::testing::PrintToString(now);

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(std::chrono::seconds(30)), 0) << app->standardError();
}

}  // namespace
}  // namespace tavorin::app
