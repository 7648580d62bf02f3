// The trigger monitor's own rules, over a source the test drives by hand and a settle timer and clock the
// test controls, so nothing here depends on how fast the machine is.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "platform/capture/TriggerMonitor.h"

namespace tavorin::platform {
namespace {

struct FakeSource : TriggerSource {
    TriggerSourceSink sink;
    int starts = 0, stops = 0;
    void start(TriggerSourceSink s) override {
        sink = std::move(s);
        ++starts;
    }
    void stop() override { ++stops; }
};

struct ManualTimer : SettlingTriggerMonitor::SettleTimer {
    std::function<void()> pending;
    std::chrono::milliseconds delay{};
    int restarts = 0;
    void restart(std::chrono::milliseconds d, std::function<void()> fire) override {
        pending = std::move(fire);
        delay = d;
        ++restarts;
    }
    void cancel() override { pending = nullptr; }
    void fire() {
        auto f = std::move(pending);
        pending = nullptr;
        if (f) f();
    }
};

struct Harness {
    FakeSource* source = nullptr;
    ManualTimer* timer = nullptr;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    int appChanged = 0, interactions = 0, mouseWakes = 0;
    std::unique_ptr<SettlingTriggerMonitor> monitor;
    Harness() {
        auto s = std::make_unique<FakeSource>();
        auto t = std::make_unique<ManualTimer>();
        source = s.get();
        timer = t.get();
        monitor = std::make_unique<SettlingTriggerMonitor>(
            std::move(s),
            TriggerCallbacks{.onAppChanged = [this] { ++appChanged; },
                             .onUserInteraction = [this] { ++interactions; },
                             .onMouseMovedWake = [this] { ++mouseWakes; }},
            std::move(t), [this] { return now; });
    }
};

TEST(SettlingTriggerMonitor, ARunOfInputYieldsOneInteractionOnceItSettles) {
    Harness h;
    h.monitor->start();
    for (auto kind : {InputRelease::key, InputRelease::primaryButton, InputRelease::scroll,
                      InputRelease::secondaryButton, InputRelease::key}) {
        h.source->sink.onInputReleased(kind);
        EXPECT_EQ(h.interactions, 0);
    }
    EXPECT_EQ(h.timer->restarts, 5);
    EXPECT_EQ(h.timer->delay, std::chrono::milliseconds(600));
    h.timer->fire();
    EXPECT_EQ(h.interactions, 1);
    h.timer->fire();  // nothing left pending
    EXPECT_EQ(h.interactions, 1);
}

TEST(SettlingTriggerMonitor, StopDropsAPendingSettleAndLaterEventsOfTheOldStart) {
    Harness h;
    h.monitor->start();
    auto oldSink = h.source->sink;
    h.source->sink.onInputReleased(InputRelease::key);
    auto stale = h.timer->pending;
    h.monitor->stop();
    EXPECT_EQ(h.source->stops, 1);
    if (stale) stale();  // a timer that fired anyway
    oldSink.onActivation();
    oldSink.onPointerMoved();
    EXPECT_EQ(h.interactions + h.appChanged + h.mouseWakes, 0);

    h.monitor->start();  // a new start works again; the old sink stays dead
    oldSink.onActivation();
    EXPECT_EQ(h.appChanged, 0);
    h.source->sink.onActivation();
    h.source->sink.onFocusOrTitleChanged();
    EXPECT_EQ(h.appChanged, 2);
    h.monitor->stop();
    h.monitor->stop();  // twice is fine
}

TEST(SettlingTriggerMonitor, MouseMovementWakesAtOnceThenAtMostEveryFiveSeconds) {
    Harness h;
    h.monitor->start();
    // 12 seconds of movement, an event every 100 ms: wakes at 0, 5 and 10 seconds.
    for (int i = 0; i <= 120; ++i) {
        h.source->sink.onPointerMoved();
        h.now += std::chrono::milliseconds(100);
    }
    EXPECT_EQ(h.mouseWakes, 3);
    EXPECT_EQ(h.interactions, 0);
}

TEST(SettlingTriggerMonitor, DefaultTimerReportsTheSettledRunThroughTheEventLoop) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    auto source = std::make_unique<FakeSource>();
    FakeSource* s = source.get();
    int interactions = 0;
    SettlingTriggerMonitor monitor(std::move(source), TriggerCallbacks{.onAppChanged = [] {},
                                                                       .onUserInteraction = [&] { ++interactions; },
                                                                       .onMouseMovedWake = [] {}});
    monitor.start();
    s->sink.onInputReleased(InputRelease::key);
    s->sink.onInputReleased(InputRelease::key);
    EXPECT_EQ(interactions, 0);  // never inside the source's own call
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {});
    QTimer::singleShot(std::chrono::seconds(30), &app, [&] { app.quit(); });  // bounds a failure only
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (interactions > 0) app.quit();
    });
    probe.start(10);
    app.exec();
    EXPECT_EQ(interactions, 1);
    monitor.stop();
}

}  // namespace
}  // namespace tavorin::platform
