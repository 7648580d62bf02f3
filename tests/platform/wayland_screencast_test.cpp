// The screen of a Wayland session through the ScreenCast portal and PipeWire, on a private headless
// desktop (tests/support/WaylandSession.h says what stands in for the desktop's chooser dialog).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/wayland/PipeWireVideoStream.h"
#include "platform/wayland/PortalScreenCast.h"
#include "support/QtWait.h"
#include "support/WaylandSession.h"
#include "support/X11Session.h"
#include "util/ImageCodec.h"
#include "util/SettingsStore.h"

namespace tavorin::platform::wayland {
namespace {

using tavorin::testing::processEventsFor;
using tavorin::testing::processEventsUntil;
using tavorin::testing::WaylandSession;

class WaylandScreenCast : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new WaylandSession();
        static int argc = 1;
        static char name[] = "test_wayland_screencast";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        QDBusConnection::disconnectFromBus(QStringLiteral("tavorin-test"));
        delete app_;
        delete session_;
    }
    void SetUp() override { session_->refuse(false); }

    static QDBusConnection bus() {
        return QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                             QStringLiteral("tavorin-test"));
    }

    static WaylandSession* session_;
    static QCoreApplication* app_;
};
WaylandSession* WaylandScreenCast::session_ = nullptr;
QCoreApplication* WaylandScreenCast::app_ = nullptr;

// Frames a stream delivered, kept for the test thread.
struct FrameLog {
    std::mutex mutex;
    std::vector<Image> complete;
    int idleAfterLastComplete = 0;
    std::atomic<bool> stopped{false};
    std::atomic<int> buffers{0};
    VideoStreamCallbacks callbacks() {
        return {.onFrame =
                    [this](const VideoFrame& f) {
                        std::lock_guard lock(mutex);
                        if (f.image) {
                            complete.push_back(*f.image);
                            idleAfterLastComplete = 0;
                        } else {
                            ++idleAfterLastComplete;
                        }
                    },
                .onBuffer = [this] { ++buffers; },
                .onStopped = [this](const std::string&) { stopped = true; }};
    }
    std::size_t completeCount() {
        std::lock_guard lock(mutex);
        return complete.size();
    }
};

TEST_F(WaylandScreenCast, SharesTheMonitorOnceAndLaterStartsRestoreWithoutAsking) {
    InMemorySettingsStore settings;
    std::string firstToken;
    {
        PortalScreenCast portal(settings, bus());
        const auto& streams = portal.start();
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].width, 1280);
        EXPECT_EQ(streams[0].height, 800);
        EXPECT_GT(streams[0].nodeID, 0u);
        firstToken = settings.getString(PortalScreenCast::kRestoreTokenKey).value_or("");
        EXPECT_FALSE(firstToken.empty());
    }
    {
        PortalScreenCast portal(settings, bus());
        EXPECT_EQ(portal.start().size(), 1u);
        const auto token = settings.getString(PortalScreenCast::kRestoreTokenKey).value_or("");
        EXPECT_FALSE(token.empty());
    }
    const auto calls = session_->portalCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "start restore=no persist=2");
    EXPECT_EQ(calls.back(), "start restore=yes persist=2");
}

TEST_F(WaylandScreenCast, ARefusalIsDeclinedAndTheNextStartAsksAgain) {
    struct Case {
        const char* name;
        std::optional<std::string> storedToken;
    };
    for (const Case& c : {Case{"first start", std::nullopt},
                          Case{"a token the desktop no longer knows", "4d9f1a52-8c37-4e6b-9a0e-3f2b7c1d5e88"},
                          Case{"a token the desktop cannot read", "0b7d-damaged"}}) {
        SCOPED_TRACE(c.name);
        InMemorySettingsStore settings;
        if (c.storedToken) settings.setString(PortalScreenCast::kRestoreTokenKey, *c.storedToken);
        session_->refuse(true);
        PortalScreenCast portal(settings, bus());
        try {
            portal.start();
            ADD_FAILURE() << "a refused request started a session";
        } catch (const PortalError& e) {
            EXPECT_EQ(e.kind(), PortalError::Kind::declined) << e.what();
        }
        EXPECT_FALSE(portal.isStarted());
        EXPECT_FALSE(settings.contains(PortalScreenCast::kRestoreTokenKey));
        EXPECT_THROW(portal.openPipeWireRemote(), PortalError);
    }
}

TEST_F(WaylandScreenCast, FramesShowTheScreenAsItChangesAndIdleTicksWhileItDoesNot) {
    InMemorySettingsStore settings;
    PortalScreenCast portal(settings, bus());
    const auto streams = portal.start();
    FrameLog log;
    PipeWireVideoStream stream(portal.openPipeWireRemote(), streams.at(0).nodeID, 640, 400,
                               std::chrono::milliseconds(100), 3, log.callbacks());
    stream.start();
    ASSERT_TRUE(processEventsUntil([&] { return log.completeCount() >= 1; })) << "no frame arrived";
    // Nothing is drawn on an empty desktop: ticks come without pictures.
    ASSERT_TRUE(processEventsUntil([&] {
        std::lock_guard lock(log.mutex);
        return log.idleAfterLastComplete >= 3;
    }));
    Image before;
    {
        std::lock_guard lock(log.mutex);
        before = log.complete.back();
    }
    EXPECT_EQ(before.width, 640);
    EXPECT_EQ(before.height, 400);
    EXPECT_TRUE(before.isOpaque());

    const int buffersWhileStill = log.buffers.load();
    EXPECT_GT(buffersWhileStill, 0);

    // A Wayland-native window appears: the compositor sends redraws, and the next picture shows it.
    const pid_t foot = session_->startProgram({"foot", "--", "sh", "-c", "echo Quillfeather; sleep 600"}, "foot");
    ASSERT_TRUE(processEventsUntil([&] {
        std::lock_guard lock(log.mutex);
        return !log.complete.back().samePixels(before) && log.idleAfterLastComplete >= 2;
    })) << "the window never showed in the stream";
    Image after;
    {
        std::lock_guard lock(log.mutex);
        after = log.complete.back();
    }
    const auto png = encodePNG(after);
    std::ofstream(tavorin::testing::testOutputDirectory() / "stream-with-terminal.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    EXPECT_TRUE(after.isOpaque());
    EXPECT_GT(log.buffers.load(), buffersWhileStill);
    EXPECT_EQ(stream.sourceSize(), std::make_pair(1280, 800));
    stream.stop();
    session_->endProgram(foot);
}

// The engine shortens the interval when the user acts (its burst): a change waiting behind a long interval
// must go out at the new one, not when the long one has run out.
TEST_F(WaylandScreenCast, AShorterIntervalAppliesAtOnce) {
    InMemorySettingsStore settings;
    PortalScreenCast portal(settings, bus());
    const auto streams = portal.start();
    FrameLog log;
    PipeWireVideoStream stream(portal.openPipeWireRemote(), streams.at(0).nodeID, 320, 200,
                               std::chrono::milliseconds(100), 3, log.callbacks());
    stream.start();
    ASSERT_TRUE(processEventsUntil([&] { return log.completeCount() >= 1; })) << "no frame arrived";
    // A still screen at a slow interval (the engine's resting cadence).
    stream.setMinimumFrameInterval(std::chrono::seconds(60));
    processEventsFor(std::chrono::milliseconds(300));
    ASSERT_EQ(log.completeCount(), 1u);
    const pid_t foot = session_->startProgram({"foot", "--", "sh", "-c", "echo Marrowbend; sleep 600"}, "foot");
    const int buffers = log.buffers.load();
    ASSERT_TRUE(processEventsUntil([&] { return log.buffers.load() > buffers; })) << "the window drew nothing";
    EXPECT_EQ(log.completeCount(), 1u) << "a frame left before the minute was up";
    stream.setMinimumFrameInterval(std::chrono::milliseconds(100));
    EXPECT_TRUE(processEventsUntil([&] { return log.completeCount() >= 2; }, std::chrono::seconds(20)))
        << "the change waited for the old interval";
    stream.stop();
    session_->endProgram(foot);
}

TEST_F(WaylandScreenCast, StoppingSharingOnTheDesktopEndsTheStreamAndForgetsTheToken) {
    InMemorySettingsStore settings;
    PortalScreenCast portal(settings, bus());
    bool revoked = false;
    portal.onRevoked = [&] { revoked = true; };
    const auto streams = portal.start();
    FrameLog log;
    PipeWireVideoStream stream(portal.openPipeWireRemote(), streams.at(0).nodeID, 0, 0, std::chrono::milliseconds(100),
                               3, log.callbacks());
    stream.start();
    ASSERT_TRUE(processEventsUntil([&] { return log.completeCount() >= 1; }));
    EXPECT_TRUE(settings.contains(PortalScreenCast::kRestoreTokenKey));

    EXPECT_EQ(session_->revokeAll(), 1);
    EXPECT_TRUE(processEventsUntil([&] { return revoked && log.stopped.load(); }))
        << "revoked " << revoked << ", stream stopped " << log.stopped.load();
    EXPECT_FALSE(portal.isStarted());
    EXPECT_FALSE(settings.contains(PortalScreenCast::kRestoreTokenKey));
}

}  // namespace
}  // namespace tavorin::platform::wayland
