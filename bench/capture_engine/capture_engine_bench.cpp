// The capture engine's own work, on the fake desktop of its tests (virtual clock, fake screen source,
// window context and session signals) with a fake recogniser and a real vault and deduplicator: what
// the engine costs per sample of an unchanged screen and per change of its stream's life, apart from
// reading and storing frames (bench_capture and bench_capture_session measure those). Prints the CPU
// seconds of the whole process per operation (the engine's thread is this one; the frame thread and the
// vault's threads are included), and the wall time.
//
//   samples N  N pictures like the last stored one, each through admission, the frame thread and back
//              (deduplicated there): the path every sample of an unchanged screen takes
//   pauses N   N pauses and starts: the stream stopped, the desktop asked again, a new stream started
//   locks N    N locks and unlocks of the session: the stream put to sleep and woken
//
// Usage: bench_capture_engine MODE N
#include <time.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FakeCapturePlatform.h"
#include "FakeRecognizer.h"
#include "capture/AdaptiveScreenCaptureEngine.h"
#include "util/SettingsStore.h"
#include "vault/VaultDbTestSupport.h"

using namespace tavorin;
using namespace tavorin::capture;
using namespace tavorin::testing;

namespace {

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A light screen with a dark block at `place` on a grid of 16 x 10, so that pictures differ in one tile.
// A light 1920 x 1080 screen with a dark block in one tile of a grid of 16 x 10.
std::shared_ptr<const Image> screenWithBlock(int place) {
    constexpr int width = 1920, height = 1080;
    Image image = Image::make(width, height);
    image.fillRect(0, 0, width, height, 235, 235, 235);
    const int tileW = width / 16, tileH = height / 10;
    image.fillRect((place % 16) * tileW, ((place / 16) % 10) * tileH, tileW, tileH, 20, 20, 20);
    return std::make_shared<const Image>(std::move(image));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_capture_engine samples|pauses|locks N\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int count = std::atoi(argv[2]);
    QCoreApplication app(argc, argv);

    VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    auto database = openVault(sandbox.databasePath(), keys);
    auto scheduler = std::make_shared<VirtualScheduler>();
    auto screen = std::make_shared<FakeScreenSource>(scheduler);
    auto windows = std::make_shared<FakeWindowContext>();
    auto session = std::make_shared<FakeSessionSignals>(scheduler);
    FakeTriggers triggers;
    auto recognizer = std::make_shared<testframes::FakeRecognizer>();
    recognizer->lines = {platform::RecognizedLine{"the harbour committee met on Thursday", 0.9f, {10, 10, 400, 16}}};

    CapturePlatform platform;
    platform.scheduler = scheduler;
    platform.desktop.screen = screen;
    platform.desktop.windows = windows;
    platform.desktop.session = session;
    platform.desktop.makeTriggerMonitor = triggers.factory();
    platform.recognizer = recognizer;
    platform.ownProcessID = 777;
    AdaptiveScreenCaptureEngine engine(database, nullptr, std::make_shared<InMemorySettingsStore>(), std::move(platform));
    std::size_t outcomes = 0, stored = 0;
    QObject::connect(&engine, &AdaptiveScreenCaptureEngine::frameProcessed, [&](FrameOutcomeKind) { ++outcomes; });
    QObject::connect(&engine, &AdaptiveScreenCaptureEngine::frameStored, [&](qint64, double) { ++stored; });

    engine.startCapture();
    scheduler->runPending();
    // One picture delivered on the running stream, waited for until its frame is done.
    auto deliver = [&](std::shared_ptr<const Image> image) {
        auto stream = screen->onlyRunningStream();
        if (!stream) return false;
        const std::size_t before = outcomes;
        stream->deliver(std::move(image));
        scheduler->runPending();
        return scheduler->waitUntil([&] { return outcomes > before || !engine.isProcessingFrame(); });
    };
    const auto reference = screenWithBlock(0);
    if (!deliver(reference) || stored != 1) {
        std::fprintf(stderr, "bench_capture_engine: the first picture was not stored\n");
        return 1;
    }

    int failures = 0;
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (mode == "samples") {
            session->input();
            scheduler->advance(0.5);
            if (!deliver(reference)) ++failures;
        } else if (mode == "pauses") {
            engine.pauseCapture();
            scheduler->advance(1);
            engine.startCapture();
            scheduler->advance(1);
            if (!engine.hasActiveStream()) ++failures;
        } else if (mode == "locks") {
            session->setLocked(true);
            session->fire(platform::SessionEvent::screenLocked);
            scheduler->advance(1);
            if (engine.hasActiveStream()) ++failures;
            session->setLocked(false);
            session->fire(platform::SessionEvent::screenUnlocked);
            scheduler->advance(1);
            if (!engine.hasActiveStream()) ++failures;
        } else {
            std::fprintf(stderr, "bench_capture_engine: unknown mode %s\n", mode.c_str());
            return 2;
        }
    }
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    engine.shutdown();
    scheduler->runPending();
    std::printf("%s %d: %.1f us CPU per operation, %.1f us wall; %zu frames stored, %zu streams started, %d operations "
                "not as expected\n",
                mode.c_str(), count, 1e6 * cpu / count, 1e6 * wall / count, stored, screen->streams.size(), failures);
    return failures == 0 ? 0 : 1;
}
