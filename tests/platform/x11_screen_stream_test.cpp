// The X11 screen stream against a real X server, window manager and X clients: the frames it delivers,
// their idle marks, and that windows left out of capture never show in a frame.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/x11/X11ScreenCapture.h"
#include "support/X11Session.h"
#include "util/ImageCodec.h"
#include "util/TempDir.h"

namespace tavorin::platform::x11 {
namespace {

using testing::TestWindow;
using testing::X11Session;

// Keeps copies of the delivered frames (so the stream's own buffers go back to it at once).
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    int idle = 0;
    std::vector<Image> complete;

    StreamOutput callbacks() {
        return {.onFrame =
                    [this](const ScreenFrame& f) {
                        std::lock_guard lock(mutex);
                        if (f.status == FrameStatus::idle) {
                            EXPECT_EQ(f.image, nullptr);
                            ++idle;
                        } else {
                            EXPECT_NE(f.image, nullptr);
                            complete.push_back(*f.image);
                        }
                        changed.notify_all();
                    },
                .onStoppedWithError = [](const ScreenCaptureError&) {}};
    }
    // Waits (bounded only to end a failing test) until `done` holds for what has arrived.
    bool waitUntil(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    }
    Image latest() {
        std::lock_guard lock(mutex);
        return complete.back();
    }
};

std::uint32_t rgbAt(const Image& image, int x, int y) {
    const std::uint8_t* p = image.pixel(x, y);
    return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

void savePNG(const Image& image, const std::string& name) {
    Bytes png = encodePNG(image);
    std::ofstream(testing::testOutputDirectory() / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

StreamConfiguration fastConfiguration(int width, int height) {
    return {.width = width, .height = height, .minimumFrameInterval = std::chrono::milliseconds(20), .queueDepth = 3};
}

// A private desktop with the stream service on it, what every stream test starts from. Tests that watch one
// change arrive open a window of one colour over the top left of the screen and take frames at half the
// screen's size.
class X11ScreenStream : public ::testing::Test {
  protected:
    static constexpr std::uint32_t kBlue = 0x2050d0, kRed = 0xd02020;

    DesktopRect frameOf(std::uint32_t window) {
        for (const auto& w : service.shareableContent().windows)
            if (w.windowID == window) return w.frame;
        ADD_FAILURE() << "window " << window << " is not in the shareable content";
        return {};
    }

    // Opens the blue window and notes where a point well inside it (below its title bar) lands in a
    // half-size frame.
    void openColourWindow() {
        window = session.openWindow({.title = "Colour", .x = 0, .y = 0, .width = 640, .height = 400, .rgb = kBlue});
        const DesktopRect where = frameOf(window->id());
        insideX = (where.x + where.width / 2) / 2;
        insideY = (where.y + where.height - 200 / 2) / 2;
    }

    std::unique_ptr<::tavorin::platform::x11::X11ScreenStream> startStream(const StreamConfiguration& configuration, StreamOutput callbacks) {
        auto stream = service.makeStream({.display = display}, configuration, std::move(callbacks));
        stream->start();
        return stream;
    }

    // The colour a frame shows at the point inside the window.
    std::uint32_t insideWindow(const Image& frame) const { return rgbAt(frame, insideX, insideY); }

    X11Session session;
    X11ScreenCaptureService service;
    const DisplayID display = service.shareableContent().displays.at(0).displayID;
    std::unique_ptr<TestWindow> window;
    int insideX = 0, insideY = 0;
};

TEST_F(X11ScreenStream, ListsTheDisplayAndTheWindowsTopmostFirst) {
    auto lower = session.openWindow({.title = "Lower window", .instance = "lower", .windowClass = "LowerApp"});
    auto upper = session.openWindow({.title = "  Upper window  ", .instance = "upper", .windowClass = "UpperApp",
                                     .x = 500, .y = 300, .width = 200, .height = 150});
    session.activate(upper->id());
    ShareableContent content = service.shareableContent();
    ASSERT_EQ(content.displays.size(), 1u);
    EXPECT_EQ(content.displays[0].frame, (DesktopRect{0, 0, 1280, 800}));
    EXPECT_TRUE(content.displays[0].isPrimary);
    EXPECT_EQ(service.displayFrame(content.displays[0].displayID), content.displays[0].frame);
    EXPECT_EQ(service.displayFrame(content.displays[0].displayID + 999), std::nullopt);

    ASSERT_EQ(content.windows.size(), 2u);
    const ShareableWindow& top = content.windows[0];
    EXPECT_EQ(top.windowID, upper->id());
    EXPECT_EQ(top.title, "Upper window");
    EXPECT_EQ(top.processID, upper->processId());
    EXPECT_EQ(top.appID, "UpperApp");
    EXPECT_TRUE(top.isOnScreen);
    EXPECT_EQ(top.layer, 0);
    // The frame holds the window and the manager's decorations around it.
    EXPECT_GE(top.frame.width, 200);
    EXPECT_GE(top.frame.height, 150);
    EXPECT_LE(top.frame.x, 500);
    EXPECT_EQ(content.windows[1].windowID, lower->id());
}

TEST_F(X11ScreenStream, DeliversScaledFramesAndMarksThemIdleUntilSomethingIsDrawn) {
    openColourWindow();
    Collector frames;
    auto stream = startStream(fastConfiguration(640, 400), frames.callbacks());

    ASSERT_TRUE(frames.waitUntil([&] { return !frames.complete.empty(); }));
    Image first = frames.latest();
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 400);
    EXPECT_TRUE(first.isOpaque());
    // Half size: the window's middle lands at half its screen position.
    EXPECT_EQ(insideWindow(first), kBlue);

    // Nothing drawn: the following frames are idle, without pictures.
    ASSERT_TRUE(frames.waitUntil([&] { return frames.idle >= 3; }));
    EXPECT_EQ(frames.complete.size(), 1u);

    window->fill(kRed);
    ASSERT_TRUE(frames.waitUntil([&] { return frames.complete.size() >= 2; }));
    EXPECT_EQ(insideWindow(frames.latest()), kRed);

    // A new size takes effect without a new stream, and its first frame is a complete one.
    stream->updateConfiguration(fastConfiguration(320, 200));
    ASSERT_TRUE(frames.waitUntil([&] { return frames.complete.back().width == 320; }));
    EXPECT_EQ(frames.latest().height, 200);
    stream->stop();
    savePNG(frames.latest(), "scaled-frame");
}

// A consumer that is slow to give pictures back (a frame being recognised, one waiting behind it) leaves
// the stream without a free buffer for a while. What is drawn meanwhile must still arrive once a buffer is
// free: the screen may stay still afterwards, and nothing else would ever show the change.
TEST_F(X11ScreenStream, WhatIsDrawnWhileTheConsumerHoldsEveryBufferArrivesOnceOneIsFree) {
    openColourWindow();
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<const Image> held;  // the stream's only buffer, kept like a frame still in work
    std::vector<FrameStatus> after;     // what arrived once it was given back
    bool released = false;
    StreamOutput callbacks{.onFrame =
                                  [&](const ScreenFrame& f) {
                                      std::lock_guard lock(mutex);
                                      if (!released) {
                                          if (f.image && !held) held = f.image;
                                      } else {
                                          after.push_back(f.status);
                                          if (f.image) held = f.image;
                                      }
                                      changed.notify_all();
                                  },
                              .onStoppedWithError = [](const ScreenCaptureError&) {}};
    StreamConfiguration configuration = fastConfiguration(640, 400);
    configuration.queueDepth = 1;
    auto stream = startStream(configuration, std::move(callbacks));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held != nullptr; }));
    }

    // Drawn while the buffer is held; the stream ticks on meanwhile (every 20 ms) with nowhere to put a picture.
    window->fill(kRed);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard lock(mutex);
        held.reset();
        released = true;
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return !after.empty(); }));
    EXPECT_EQ(after.front(), FrameStatus::complete) << "the change drawn while no buffer was free was lost";
    ASSERT_TRUE(held);
    EXPECT_EQ(insideWindow(*held), kRed);
    lock.unlock();
    stream->stop();
}

// A new interval asked for while a frame is being made (the engine changes its pace when the user switches
// windows, at the very moment the switch redraws the screen) makes the stream make that frame again. What was
// drawn must still arrive, though the screen stays still afterwards.
TEST_F(X11ScreenStream, WhatIsDrawnWhileTheIntervalChangesArrives) {
    openColourWindow();
    Collector frames;
    auto stream = startStream(fastConfiguration(640, 400), frames.callbacks());
    ASSERT_TRUE(frames.waitUntil([&] { return !frames.complete.empty() && frames.idle >= 1; }));

    // The interval changes again and again while the change is drawn and for a while after, so the frames
    // made meanwhile are made again; then the stream is left alone.
    std::atomic<bool> changing = true;
    std::thread pacer([&] {
        for (int i = 0; changing; ++i) {
            StreamConfiguration c = fastConfiguration(640, 400);
            c.minimumFrameInterval = std::chrono::milliseconds(i % 2 ? 5 : 6);
            stream->updateConfiguration(c);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    window->fill(kRed);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    changing = false;
    pacer.join();
    int idleBefore = 0;
    std::size_t completeBefore = 0;
    {
        std::lock_guard lock(frames.mutex);
        idleBefore = frames.idle;
        completeBefore = frames.complete.size();
    }
    // Three idle marks after the pacing stopped: the stream has looked at the screen since.
    ASSERT_TRUE(frames.waitUntil([&] { return frames.idle >= idleBefore + 3; }));
    EXPECT_EQ(insideWindow(frames.latest()), kRed)
        << "the change drawn while the interval changed was lost (" << frames.complete.size() - 1
        << " complete frames after the first, " << completeBefore - 1 << " of them while pacing)";
    stream->stop();
}

// Windows to leave out, their dialogs and popups, and the windows around them that must stay.
TEST_F(X11ScreenStream, PaintsOutExcludedWindowsTheirDialogsAndPopupsBeforeDeliveringAFrame) {
    // A backdrop, so that what is painted out stands out from the desktop around it.
    auto backdrop = session.openWindow({.title = "Backdrop", .x = 0, .y = 0, .width = 1280, .height = 800,
                                        .rgb = 0x406080});
    auto secret = session.openWindow({.title = "Password vault", .x = 40, .y = 60, .width = 400, .height = 300,
                                      .rgb = 0x20c040});
    auto beside = session.openWindow({.title = "Editor", .x = 700, .y = 60, .width = 300, .height = 300,
                                      .rgb = 0xe08020});
    // An ordinary window partly over the excluded one: what it covers shows it, not black.
    auto over = session.openWindow({.title = "Terminal", .x = 300, .y = 250, .width = 300, .height = 200,
                                    .rgb = 0x808080});
    auto dialog = session.openWindow({.title = "Unlock", .x = 60, .y = 500, .width = 200, .height = 120,
                                      .rgb = 0x20c0c0, .transientFor = secret->id()});
    auto menu = session.openWindow({.title = "", .pid = secret->processId(), .x = 1000, .y = 500, .width = 120,
                                    .height = 160, .rgb = 0xc020c0, .overrideRedirect = true});
    auto tooltip = session.openWindow({.title = "", .x = 1000, .y = 700, .width = 120, .height = 40,
                                       .rgb = 0xf0f000, .overrideRedirect = true});
    session.activate(over->id());

    const DesktopRect secretFrame = frameOf(secret->id());
    const DesktopRect besideFrame = frameOf(beside->id());
    const DesktopRect overFrame = frameOf(over->id());
    const DesktopRect dialogFrame = frameOf(dialog->id());

    Collector frames;
    auto stream = service.makeStream({.display = display, .excludedWindows = {secret->id()}},
                                     fastConfiguration(1280, 800), frames.callbacks());
    stream->start();
    ASSERT_TRUE(frames.waitUntil([&] { return !frames.complete.empty(); }));
    Image frame = frames.latest();
    savePNG(frame, "excluded-painted-out");
    session.screenshot("desktop-as-it-is");

    auto allBlack = [&](const DesktopRect& r) {
        for (int y = r.y; y < r.y + r.height; y += 3)
            for (int x = r.x; x < r.x + r.width; x += 3)
                if (rgbAt(frame, x, y) != 0) return false;
        return true;
    };
    struct Probe {
        const char* what;
        int x, y;
        std::uint32_t rgb;
    } probes[] = {
        {"excluded window, uncovered part", secretFrame.x + 30, secretFrame.y + 40, 0},
        {"excluded window, its title bar", secretFrame.x + secretFrame.width / 2, secretFrame.y + 2, 0},
        {"the window over it", overFrame.x + overFrame.width - 20, overFrame.y + overFrame.height - 20, 0x808080},
        {"where that window covers it", overFrame.x + 20, overFrame.y + 40, 0x808080},
        {"the window beside it", besideFrame.x + besideFrame.width / 2, besideFrame.y + besideFrame.height / 2, 0xe08020},
        {"its dialog", dialogFrame.x + dialogFrame.width / 2, dialogFrame.y + dialogFrame.height / 2, 0},
        {"its popup menu (same process)", 1060, 580, 0},
        {"another program's tooltip", 1060, 720, 0xf0f000},
    };
    for (const Probe& p : probes) EXPECT_EQ(rgbAt(frame, p.x, p.y), p.rgb) << p.what;
    EXPECT_TRUE(allBlack({secretFrame.x, secretFrame.y, overFrame.x - secretFrame.x, secretFrame.height}));
    EXPECT_TRUE(allBlack(dialogFrame));
    // Right next to the excluded window's frame the window behind it is kept.
    EXPECT_EQ(rgbAt(frame, secretFrame.x + secretFrame.width, secretFrame.y + 10), 0x406080u);
    EXPECT_EQ(rgbAt(frame, secretFrame.x + 10, secretFrame.y + secretFrame.height), 0x406080u);

    // Taking the window off the list shows it again (a frame already made under the old filter may
    // still arrive first).
    stream->updateContentFilter({.display = display});
    EXPECT_TRUE(frames.waitUntil(
        [&] { return rgbAt(frames.complete.back(), secretFrame.x + 30, secretFrame.y + 40) == 0x20c040u; }));
    EXPECT_THROW(stream->updateContentFilter({.display = display + 1}), ScreenCaptureError);
    stream->stop();
}

TEST_F(X11ScreenStream, AsksTheFilterAboutWindowsThatAppearWhileItRuns) {
    std::atomic<int> asked{0};
    ContentFilter filter{.display = display, .excludeNewWindow = [&](const ShareableWindow& w) {
                             ++asked;
                             return w.title && w.title->find("Private Browsing") != std::string::npos;
                         }};
    Collector frames;
    auto stream = service.makeStream(filter, fastConfiguration(1280, 800), frames.callbacks());
    stream->start();
    ASSERT_TRUE(frames.waitUntil([&] { return !frames.complete.empty(); }));

    auto priv = session.openWindow({.title = "News - Private Browsing", .x = 100, .y = 100, .width = 300,
                                    .height = 200, .rgb = 0x3060f0});
    auto plain = session.openWindow({.title = "News", .x = 600, .y = 100, .width = 300, .height = 200,
                                     .rgb = 0xf06030});
    const DesktopRect privFrame = frameOf(priv->id()), plainFrame = frameOf(plain->id());
    // Wait for a frame that shows the plain window: by then both windows were on the screen.
    ASSERT_TRUE(frames.waitUntil([&] {
        const Image& f = frames.complete.back();
        return rgbAt(f, plainFrame.x + 150, plainFrame.y + 150) == 0xf06030u;
    }));
    Image frame = frames.latest();
    EXPECT_EQ(rgbAt(frame, privFrame.x + 150, privFrame.y + 150), 0u);
    EXPECT_EQ(asked.load(), 2);
    stream->stop();
    savePNG(frame, "new-private-window");
}

// Without a window manager or bus: only the server matters here.
TEST(X11ScreenCaptureService, AServerThatGoesAwayStopsTheStreamWithAnError) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    X11Session session({.windowManager = false, .sessionBus = false});
    X11ScreenCaptureService service;
    const DisplayID display = service.shareableContent().displays.at(0).displayID;
    std::optional<ScreenCaptureError> error;
    int errors = 0;
    auto stream = service.makeStream({.display = display}, fastConfiguration(320, 200),
                                     {.onFrame = [](const ScreenFrame&) {},
                                      .onStoppedWithError = [&](const ScreenCaptureError& e) {
                                          error = e;
                                          ++errors;
                                          app.quit();
                                      }});
    stream->start();
    session.killServer();
    QTimer::singleShot(std::chrono::seconds(20), &app, [&] { app.quit(); });  // bounds a failure only
    app.exec();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ScreenCaptureError::Kind::serverLost);
    stream->stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(errors, 1);
    EXPECT_THROW(service.shareableContent(), ScreenCaptureError);
}

TEST(X11ScreenCaptureService, RefusesAWaylandSessionAndAMissingDisplayWithClearErrors) {
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        const char* display;
        ScreenCaptureError::Kind kind;
    } cases[] = {
        {"wayland", nullptr, ":0", ScreenCaptureError::Kind::waylandSession},
        {"x11", "wayland-0", ":0", ScreenCaptureError::Kind::waylandSession},
        {"x11", nullptr, nullptr, ScreenCaptureError::Kind::noDisplay},
    };
    for (const Case& c : cases) {
        tavorin::testing::ScopedEnv type("XDG_SESSION_TYPE", c.sessionType);
        tavorin::testing::ScopedEnv wayland("WAYLAND_DISPLAY", c.waylandDisplay);
        tavorin::testing::ScopedEnv display("DISPLAY", c.display);
        try {
            X11ScreenCaptureService service;
            ADD_FAILURE() << "no error for " << c.sessionType;
        } catch (const ScreenCaptureError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            if (c.kind == ScreenCaptureError::Kind::waylandSession) {
                EXPECT_NE(std::string(e.what()).find("Wayland"), std::string::npos);
            }
        }
    }
}

TEST(PlanPaintOut, PaintsOnlyTheVisiblePartsOfExcludedWindows) {
    const DesktopRect bounds{0, 0, 100, 100};
    struct Case {
        const char* name;
        std::vector<StackedWindow> stack;  // bottom to top
        std::int64_t paintedArea;
    } cases[] = {
        {"nothing excluded", {{{0, 0, 50, 50}, false}}, 0},
        {"one excluded window", {{{10, 10, 20, 20}, true}}, 400},
        {"clipped to the display", {{{90, 90, 40, 40}, true}}, 100},
        {"half covered by a kept window above", {{{0, 0, 20, 20}, true}, {{10, 0, 20, 20}, false}}, 200},
        {"a kept window below changes nothing", {{{10, 0, 20, 20}, false}, {{0, 0, 20, 20}, true}}, 400},
        {"a hole in the middle", {{{0, 0, 30, 30}, true}, {{10, 10, 10, 10}, false}}, 800},
        // Excluded windows are painted whole, one over the other: their union is what matters.
        {"two excluded windows overlapping", {{{0, 0, 20, 20}, true}, {{10, 10, 20, 20}, true}}, 800},
        {"fully covered", {{{10, 10, 10, 10}, true}, {{0, 0, 50, 50}, false}}, 0},
    };
    for (const Case& c : cases) {
        std::vector<DesktopRect> out;
        planPaintOut(c.stack, bounds, out);
        std::int64_t area = 0;
        for (const DesktopRect& r : out) {
            area += r.area();
            EXPECT_EQ(r.intersected(bounds), r) << c.name;
        }
        EXPECT_EQ(area, c.paintedArea) << c.name;
    }
}

}  // namespace
}  // namespace tavorin::platform::x11
