// The Wayland screen layers on the private headless desktop: a portal session and a PipeWire stream
// delivering 1280x800 frames at the engine's burst interval (1.5 s) while the screen stays still, and
// while a terminal redraws ten times a second. Prints CPU (this process, mutter, PipeWire) as a share of one
// core, this process's peak resident memory, redraws received and frames delivered. No recognition and no
// vault: this is what the screen source itself costs.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/wayland/PipeWireVideoStream.h"
#include "platform/wayland/PortalScreenCast.h"
#include "ProcessCpu.h"
#include "support/QtWait.h"
#include "support/WaylandSession.h"
#include "util/SettingsStore.h"

using namespace tavorin;
using namespace tavorin::platform::wayland;

using tavorin::bench::processSeconds;
using tavorin::bench::selfSeconds;

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    tavorin::testing::WaylandSession desktop;
    QCoreApplication app(argc, argv);
    InMemorySettingsStore settings;
    PortalScreenCast portal(settings, QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                                    QStringLiteral("bench")));
    const auto streams = portal.start();
    std::atomic<int> frames{0}, idle{0}, buffers{0};
    PipeWireVideoStream stream(portal.openPipeWireRemote(), streams.at(0).nodeID, 1280, 800,
                               std::chrono::milliseconds(1500), 3,
                               {.onFrame = [&](const VideoFrame& f) { f.image ? ++frames : ++idle; },
                                .onBuffer = [&] { ++buffers; },
                                .onStopped = nullptr});
    stream.start();
    tavorin::testing::processEventsUntil([&] { return frames.load() > 0; });

    std::printf("phase\tseconds\tself %%\tmutter %%\tpipewire %%\tredraws\tframes\tidle ticks\n");
    auto phase = [&](const char* name) {
        const double s0 = selfSeconds(), m0 = processSeconds(desktop.pidOf("mutter")),
                     p0 = processSeconds(desktop.pidOf("pipewire"));
        const int b0 = buffers, f0 = frames, i0 = idle;
        // Only the stream's own threads work meanwhile: this thread sleeps, so its event loop costs nothing.
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double s = selfSeconds() - s0, m = processSeconds(desktop.pidOf("mutter")) - m0,
                     p = processSeconds(desktop.pidOf("pipewire")) - p0;
        std::printf("%s\t%d\t%.2f\t%.2f\t%.2f\t%d\t%d\t%d\n", name, seconds, 100 * s / seconds, 100 * m / seconds,
                    100 * p / seconds, buffers - b0, frames - f0, idle - i0);
        std::fflush(stdout);
    };
    phase("still");
    const pid_t terminal =
        desktop.startProgram({"foot", "--", "sh", "-c", "while :; do date +%T.%N; sleep 0.1; done"}, "foot");
    tavorin::testing::processEventsFor(std::chrono::seconds(2));
    phase("busy terminal");
    desktop.endProgram(terminal);
    stream.stop();
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    std::printf("peak resident memory of this process: %ld MB\n", u.ru_maxrss / 1024);
    return 0;
}
