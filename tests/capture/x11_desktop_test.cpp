// The engine's desktop (makeSystemCapturePlatform) on a real X server: content and samples arrive through
// the engine's own interfaces, completions on the engine's thread, and a Wayland session is an error the
// engine can show.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>

#include "capture/CapturePlatform.h"
#include "support/QtWait.h"
#include "support/X11Session.h"
#include "util/TempDir.h"

namespace tavorin::capture {
namespace {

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

    std::optional<std::variant<ShareableContent, ScreenSourceError>> content;
    platform.screen->fetchShareableContent([&](auto result) { content = std::move(result); });
    EXPECT_FALSE(content.has_value());  // never inside the call
    ASSERT_TRUE(spinUntil([&] { return content.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<ShareableContent>(*content));
    const auto& c = std::get<ShareableContent>(*content);
    ASSERT_EQ(c.displays.size(), 1u);
    EXPECT_EQ(c.displays[0].frame, (ScreenRect{0, 0, 1280, 800}));
    ASSERT_FALSE(c.windows.empty());
    EXPECT_EQ(c.windows[0].windowID, window->id());
    EXPECT_EQ(c.windows[0].ownerPID, window->processId());
    EXPECT_EQ(c.windows[0].bundleID, "TestWindow");

    auto app1 = platform.windows->frontmostApplication();
    ASSERT_TRUE(app1.has_value());
    EXPECT_EQ(app1->processID, window->processId());
    EXPECT_EQ(platform.windows->focusedWindow(app1->processID, app1->bundleID).windowTitle, "Document");
    EXPECT_GE(platform.session->secondsSinceUserInput(), 0.0);
    EXPECT_FALSE(platform.session->isScreenLocked());

    std::atomic<int> complete{0};
    auto made = platform.screen->makeStream(
        {.displayID = c.displays[0].displayID, .excludedWindowIDs = {window->id()}, .excludeNewWindow = {}},
        {.width = 640, .height = 400, .minimumFrameInterval = {1, 20}, .queueDepth = 3},
        {.onSample =
             [&](ScreenSample s) {
                 if (s.status == FrameStatus::complete && s.image && s.image->width == 640) ++complete;
             },
         .onStoppedWithError = [](ScreenSourceError) {}});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ScreenStream>>(made));
    auto& stream = std::get<std::unique_ptr<ScreenStream>>(made);
    std::optional<std::optional<ScreenSourceError>> started;
    stream->start([&](auto error) { started = error; });
    ASSERT_TRUE(spinUntil([&] { return started.has_value() && complete.load() > 0; }));
    EXPECT_FALSE(started->has_value());
    bool stopped = false;
    stream->stop([&](auto) { stopped = true; });
    ASSERT_TRUE(spinUntil([&] { return stopped; }));
}

TEST(X11Desktop, AWaylandSessionIsACaptureErrorWithAClearMessage) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    tavorin::testing::ScopedEnv type("XDG_SESSION_TYPE", "wayland");
    CapturePlatform platform = makeSystemCapturePlatform();
    std::optional<std::variant<ShareableContent, ScreenSourceError>> content;
    platform.screen->fetchShareableContent([&](auto result) { content = std::move(result); });
    ASSERT_TRUE(spinUntil([&] { return content.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<ScreenSourceError>(*content));
    EXPECT_EQ(std::get<ScreenSourceError>(*content).kind, ScreenSourceError::Kind::failed);
    EXPECT_NE(std::get<ScreenSourceError>(*content).message.find("Wayland"), std::string::npos);
}

}  // namespace
}  // namespace tavorin::capture
