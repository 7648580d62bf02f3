// The engine's desktop (makeSystemCapturePlatform) on a real X server: content and frames arrive through
// the engine's own interfaces, completions on the engine's thread, and a Wayland session is not captured
// through X11.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>

#include "capture/CapturePlatform.h"
#include "support/QtWait.h"
#include "support/X11Session.h"
#include "util/TempDir.h"

namespace tavorin::capture {
namespace {

using namespace tavorin::platform;

bool spinUntil(const std::function<bool()>& done) {
    return tavorin::testing::processEventsUntil(done, std::chrono::seconds(20));
}

TEST(X11Desktop, GivesTheEngineContentAndFramesOfTheRealScreen) {
    tavorin::testing::X11Session session;
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    auto window = session.openWindow({.title = "Document", .x = 100, .y = 100, .width = 400, .height = 300});
    session.activate(window->id());
    CapturePlatform platform = makeSystemCapturePlatform();

    std::optional<std::variant<ShareableContent, ScreenCaptureError>> content;
    platform.desktop.screen->fetchShareableContent([&](auto result) { content = std::move(result); });
    EXPECT_FALSE(content.has_value());  // never inside the call
    ASSERT_TRUE(spinUntil([&] { return content.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<ShareableContent>(*content));
    const auto& c = std::get<ShareableContent>(*content);
    ASSERT_EQ(c.displays.size(), 1u);
    EXPECT_EQ(c.displays[0].frame, (DesktopRect{0, 0, 1280, 800}));
    ASSERT_FALSE(c.windows.empty());
    EXPECT_EQ(c.windows[0].windowID, window->id());
    EXPECT_EQ(c.windows[0].processID, window->processId());
    EXPECT_EQ(c.windows[0].appID, "TestWindow");

    auto app1 = platform.desktop.windows->frontmostApplication();
    ASSERT_TRUE(app1.has_value());
    EXPECT_EQ(app1->processID, window->processId());
    EXPECT_EQ(platform.desktop.windows->focusedWindow(app1->processID, app1->appID).windowTitle, "Document");
    EXPECT_GE(platform.desktop.session->secondsSinceUserInput().value_or(-1), 0.0);
    EXPECT_NE(platform.desktop.session->isScreenLocked(), std::optional<bool>(true));

    std::atomic<int> complete{0};
    auto made = platform.desktop.screen->makeStream(
        {.display = c.displays[0].displayID, .excludedWindows = {window->id()}, .excludeNewWindow = {}},
        {.width = 640, .height = 400, .minimumFrameInterval = std::chrono::milliseconds(50), .queueDepth = 3},
        {.onFrame =
             [&](const ScreenFrame& s) {
                 if (s.status == FrameStatus::complete && s.image && s.image->width == 640) ++complete;
             },
         .onStoppedWithError = [](const ScreenCaptureError&) {}});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ScreenStream>>(made));
    auto& stream = std::get<std::unique_ptr<ScreenStream>>(made);
    std::optional<std::optional<ScreenCaptureError>> started;
    stream->start([&](auto error) { started = error; });
    ASSERT_TRUE(spinUntil([&] { return started.has_value() && complete.load() > 0; }));
    EXPECT_FALSE(started->has_value());
    bool stopped = false;
    stream->stop([&](auto) { stopped = true; });
    ASSERT_TRUE(spinUntil([&] { return stopped; }));
}

// A Wayland session goes to the desktop portal even with an X display at hand (Xwayland's X screen shows
// only X11 windows): here no portal answers, which is said, rather than a half-blind X11 capture.
TEST(X11Desktop, AWaylandSessionIsCapturedThroughThePortalNotX11) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    tavorin::testing::ScopedEnv type("XDG_SESSION_TYPE", "wayland");
    tavorin::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavorin-no-bus");
    CapturePlatform platform = makeSystemCapturePlatform();
    std::optional<std::variant<ShareableContent, ScreenCaptureError>> content;
    platform.desktop.screen->fetchShareableContent([&](auto result) { content = std::move(result); });
    ASSERT_TRUE(spinUntil([&] { return content.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<ScreenCaptureError>(*content));
    EXPECT_EQ(std::get<ScreenCaptureError>(*content).kind(), ScreenCaptureError::Kind::unsupported);
    EXPECT_NE(std::string(std::get<ScreenCaptureError>(*content).what()).find("session bus"), std::string::npos)
        << std::get<ScreenCaptureError>(*content).what();
}

}  // namespace
}  // namespace tavorin::capture
