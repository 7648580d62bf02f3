// The active window's application, title and frame, and the activation and title triggers, against a
// real X server, openbox and real X client windows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <fstream>

#include "platform/x11/X11TriggerSource.h"
#include "platform/x11/X11WindowContext.h"
#include "privacy/PrivacyFilter.h"
#include "support/QtWait.h"
#include "support/X11Session.h"
#include "util/TempDir.h"

namespace tavorin::platform::x11 {
namespace {

using testing::X11Session;

// Runs the event loop until `done` holds; the bound only ends a failing test.
bool spinUntil(const std::function<bool()>& done) {
    return tavorin::testing::processEventsUntil(done, std::chrono::seconds(20));
}

std::shared_ptr<DesktopEntryIndex> sampleEntries(const tavorin::testing::TempDir& dir) {
    std::filesystem::create_directories(dir / "applications");
    std::ofstream(dir / "applications/org.example.Notes.desktop") << "[Desktop Entry]\nName=Notes\nExec=notes\n";
    std::ofstream(dir / "applications/firefox.desktop") << "[Desktop Entry]\nName=Firefox\nStartupWMClass=firefox\n";
    return std::make_shared<DesktopEntryIndex>(std::vector<std::filesystem::path>{dir / "applications"});
}

TEST(X11WindowContext, NamesTheActiveApplicationAndReadsItsFocusedWindow) {
    X11Session session;
    tavorin::testing::TempDir dir;
    std::vector<std::pair<std::int32_t, std::optional<std::string>>> asked;
    std::optional<std::string> accessibleTitle;  // what the browser's accessibility tree calls the window
    BrowserAddressLookup browser{
        .window = [&](std::int32_t pid, const std::optional<std::string>& title,
                      const std::optional<DesktopRect>&) -> BrowserWindowFacts {
            asked.emplace_back(pid, title);
            return {.address = "https://example.org/page", .title = accessibleTitle};
        },
        .available = [] { return true; }};
    X11WindowContext context(sampleEntries(dir), browser);

    auto notes = session.openWindow({.title = "  Shopping list \n", .x = 50, .y = 50, .width = 300, .height = 200,
                                     .gtkApplicationId = "org.example.Notes"});
    auto web = session.openWindow({.title = "Example page", .instance = "Navigator", .windowClass = "firefox",
                                   .x = 400, .y = 50, .width = 300, .height = 200});
    auto old = session.openWindow({.title = "Old title", .setNetWmName = false, .instance = "legacy",
                                   .windowClass = "Legacy", .x = 50, .y = 400, .width = 200, .height = 100});

    session.activate(notes->id());
    auto app = context.frontmostApplication();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->processID, notes->processId());
    EXPECT_EQ(app->appID, "org.example.Notes");
    EXPECT_EQ(app->name, "Notes");
    EXPECT_EQ(app->window, notes->id());
    FocusedWindowContext focused = context.focusedWindow(app->processID, app->appID);
    EXPECT_EQ(focused.windowTitle, "Shopping list");
    ASSERT_TRUE(focused.windowFrame.has_value());
    EXPECT_GE(focused.windowFrame->width, 300);
    EXPECT_EQ(focused.browserURL, std::nullopt);  // not a browser: the accessibility tree is not asked
    EXPECT_TRUE(asked.empty());

    session.activate(web->id());
    app = context.frontmostApplication();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->appID, "firefox");
    EXPECT_EQ(app->name, "Firefox");
    focused = context.focusedWindow(app->processID, app->appID);
    EXPECT_EQ(focused.browserURL, "https://example.org/page");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(std::int32_t(web->processId()), std::optional<std::string>("Example page")));
    EXPECT_TRUE(context.isTrusted());
    // Where the tree's title says more (a Chromium private window's " (Incognito)"), that is the title.
    accessibleTitle = "Example page (Incognito)";
    EXPECT_EQ(context.focusedWindow(app->processID, app->appID).windowTitle, "Example page (Incognito)");

    session.activate(old->id());
    app = context.frontmostApplication();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->appID, "Legacy");  // no entry: the WM_CLASS class
    EXPECT_EQ(context.focusedWindow(app->processID, app->appID).windowTitle, "Old title");
    // A process that is not in front still has its topmost titled window.
    EXPECT_EQ(context.fallbackWindowTitle(notes->processId()), "Shopping list");
    EXPECT_EQ(context.fallbackWindowTitle(999999), std::nullopt);
    session.screenshot("three-applications");
}

// Programs that set only the legacy title property (xterm with UTF-8 titles off, as many setups run it)
// write it as STRING when Latin-1 holds the title and as COMPOUND_TEXT otherwise; either reads as the
// title the user sees, so that a private window's marker is still found in it.
TEST(X11WindowContext, ReadsLegacyTitlesInTheEncodingTheirWriterChose) {
    X11Session session;
    X11WindowContext context;
    struct Case {
        std::string title;
        const char* type;
        bool privateWindow;
    };
    const Case cases[] = {
        {"Alpha — Private", "COMPOUND_TEXT", true},
        {"Café au lait", "STRING", false},
        {"Привет мир", "COMPOUND_TEXT", false},
    };
    for (const Case& c : cases) {
        const pid_t terminal = ::fork();
        if (terminal == 0) {
            ::setenv("LC_ALL", "C.UTF-8", 1);
            ::execlp("xterm", "xterm", "-xrm", "*utf8Title: false", "-T", c.title.c_str(), "-geometry", "40x5+40+40",
                     "-e", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string found = session.xdotool({"search", "--sync", "--pid", std::to_string(terminal)});
        const auto window = static_cast<std::uint32_t>(std::stoul(found));
        // The property really is in the legacy encoding, and there is no UTF-8 one beside it.
        const auto props = tavorin::testing::runCommand(
            {"xprop", "-id", std::to_string(window), "WM_NAME", "_NET_WM_NAME"});
        EXPECT_NE(props.out.find(std::string("WM_NAME(") + c.type + ")"), std::string::npos) << props.out;
        EXPECT_EQ(props.out.find("_NET_WM_NAME("), std::string::npos) << props.out;

        session.activate(window);
        const auto app = context.frontmostApplication();
        ASSERT_TRUE(app.has_value()) << c.title;
        const FocusedWindowContext focused = context.focusedWindow(app->processID, app->appID);
        EXPECT_EQ(focused.windowTitle, c.title);
        EXPECT_EQ(privacy::PrivacyFilter::isPrivateBrowserWindow(focused.windowTitle.value_or("")), c.privateWindow) << c.title;
        ::kill(terminal, SIGKILL);
        ::waitpid(terminal, nullptr, 0);
    }
}

TEST(X11WindowContext, WithoutADisplayEverythingIsEmpty) {
    tavorin::testing::ScopedEnv noDisplay("DISPLAY", nullptr);
    X11WindowContext context;
    EXPECT_EQ(context.frontmostApplication(), std::nullopt);
    EXPECT_EQ(context.focusedWindow(1, "firefox"), FocusedWindowContext{});
    EXPECT_EQ(context.fallbackWindowTitle(1), std::nullopt);
    EXPECT_FALSE(context.isTrusted());
}

TEST(X11TriggerSource, ReportsActivationsAndTitleChangesOfTheActiveWindowOnly) {
    X11Session session;
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    auto first = session.openWindow({.title = "First", .x = 50, .y = 50});
    // The second window names itself in WM_NAME only, so that each of its renames is exactly one
    // notification; the first sets both names, as most programs do, which may arrive as one or two.
    auto second = session.openWindow({.title = "Second", .setNetWmName = false, .x = 500, .y = 50});
    session.activate(first->id());

    std::function<void(RawTrigger, unsigned)> raw;
    int subscriptions = 0;
    X11TriggerSource source([&](std::function<void(RawTrigger, unsigned)> handler) {
        raw = std::move(handler);
        ++subscriptions;
        return std::shared_ptr<void>(nullptr, [&](void*) { raw = nullptr; });
    });
    int activations = 0, titles = 0, moves = 0;
    std::vector<InputRelease> releases;
    source.start({.onActivation = [&] { ++activations; },
                  .onFocusOrTitleChanged = [&] { ++titles; },
                  .onInputReleased = [&](InputRelease r) { releases.push_back(r); },
                  .onPointerMoved = [&] { ++moves; }});

    first->setTitle("First, renamed");
    ASSERT_TRUE(spinUntil([&] { return titles >= 1; }));
    session.activate(second->id());
    ASSERT_TRUE(spinUntil([&] { return activations == 1; }));
    // The window that is no longer active is no longer watched; the active one is. The server sends
    // the first window's notifications before the second's (each rename is synced before the next), so
    // once the second's has been counted, anything from the first would have been counted as well.
    QCoreApplication::processEvents();
    const int before = titles;
    first->setTitle("Ignored");
    second->setTitle("Second, renamed");
    ASSERT_TRUE(spinUntil([&] { return titles > before; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(titles, before + 1);
    EXPECT_EQ(activations, 1);

    // Raw input comes from the process's raw-input monitor: which releases count.
    ASSERT_EQ(subscriptions, 1);
    for (auto [kind, button] : std::vector<std::pair<RawTrigger, unsigned>>{
             {RawTrigger::keyRelease, 0}, {RawTrigger::buttonRelease, 1}, {RawTrigger::buttonRelease, 2},
             {RawTrigger::buttonRelease, 3}, {RawTrigger::buttonRelease, 5}, {RawTrigger::buttonRelease, 7},
             {RawTrigger::buttonRelease, 8}, {RawTrigger::motion, 0}})
        raw(kind, button);
    EXPECT_EQ(releases, (std::vector<InputRelease>{InputRelease::key, InputRelease::primaryButton,
                                                   InputRelease::secondaryButton, InputRelease::scroll,
                                                   InputRelease::scroll}));
    EXPECT_EQ(moves, 1);

    source.stop();
    EXPECT_FALSE(raw);  // the raw-input subscription ended with the source
    second->setTitle("After stop");
    session.activate(first->id());
    QCoreApplication::processEvents();
    EXPECT_EQ(titles, before + 1);
    EXPECT_EQ(activations, 1);
}

}  // namespace
}  // namespace tavorin::platform::x11
