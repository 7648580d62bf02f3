// The whole capture engine on the private headless Wayland desktop of the wayland tests (the desktop the
// application chooses there: portal, PipeWire, accessibility bus, session signals), with real recognition
// and a real vault: CPU (this process, mutter, PipeWire) as a share of one core and frames stored on a
// still screen and while a terminal prints, this process's peak resident memory, and the time from a
// word typed into a Wayland terminal (foot) to the vault finding it.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "ProcessCpu.h"
#include "support/QtWait.h"
#include "support/WaylandSession.h"
#include "support/X11Session.h"
#include "util/SettingsStore.h"
#include "vault/VaultDbTestSupport.h"

using namespace tavorin;
using Clock = std::chrono::steady_clock;

using tavorin::bench::processSeconds;
using tavorin::bench::selfSeconds;

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int words = argc > 2 ? std::atoi(argv[2]) : 10;
    testing::VaultSandbox sandbox;
    testing::WaylandSession desktop;
    QCoreApplication app(argc, argv);
    vault::InMemoryVaultKeyProvider keys;
    auto vault = testing::openVault(sandbox.databasePath(), keys);
    auto defaults = std::make_shared<InMemorySettingsStore>();
    const pid_t terminal = desktop.startProgram(
        {"foot", "--font=DejaVu Sans Mono:size=14", "--", "sh", "-c", "echo bench terminal; PS1='$ ' exec sh"}, "foot");
    testing::processEventsFor(std::chrono::seconds(2));

    capture::AdaptiveScreenCaptureEngine engine(vault, nullptr, defaults);
    engine.checkPermissionAndAutoStart();
    if (!testing::processEventsUntil([&] { return !vault->search("bench terminal").empty(); }, std::chrono::seconds(90))) {
        std::fprintf(stderr, "the engine stored nothing: %s\n", capture::toString(engine.state()).c_str());
        return 1;
    }
    const auto storedFrames = [&] { return vault->recentFrames(std::nullopt, std::nullopt, 100000, false).size(); };

    std::printf("phase\tseconds\tself %%\tmutter %%\tpipewire %%\tframes stored\n");
    auto phase = [&](const char* name, const std::function<void()>& during) {
        const double s0 = selfSeconds(), m0 = processSeconds(desktop.pidOf("mutter")),
                     p0 = processSeconds(desktop.pidOf("pipewire"));
        const std::size_t f0 = storedFrames();
        const auto t0 = Clock::now();
        if (during) during();
        testing::processEventsFor(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(seconds) - (Clock::now() - t0)));
        const double s = selfSeconds() - s0, m = processSeconds(desktop.pidOf("mutter")) - m0,
                     p = processSeconds(desktop.pidOf("pipewire")) - p0;
        std::printf("%s\t%d\t%.2f\t%.2f\t%.2f\t%zu\n", name, seconds, 100 * s / seconds, 100 * m / seconds, 100 * p / seconds,
                    storedFrames() - f0);
        std::fflush(stdout);
    };
    // A settled, still screen first.
    testing::processEventsFor(std::chrono::seconds(5));
    phase("still", nullptr);
    const std::string typeText = std::string(TAVORIN_WAYLAND_SUPPORT) + "/type-text";
    phase("terminal printing 10 lines/s",
          [&] { testing::runCommand({typeText, "while :; do date +%T.%N; sleep 0.1; done\n"}, std::chrono::seconds(60)); });
    // Ctrl+C is not typed by the helper: the printing terminal is replaced by a fresh one.
    desktop.endProgram(terminal);
    desktop.startProgram({"foot", "--font=DejaVu Sans Mono:size=14", "--", "sh", "-c", "PS1='$ ' exec sh"}, "foot2");
    testing::processEventsFor(std::chrono::seconds(5));

    // A word typed, then the time until a search finds it (the helper's own typing time excluded: the clock
    // starts when it returns, with the last key sent).
    const char* vocabulary[] = {"amber", "basil", "cobalt", "dune", "ember", "fjord", "garnet", "harbor", "indigo", "juniper",
                                "kelp", "lumen", "marble", "nectar", "onyx", "pepper", "quartz", "raven", "sable", "tundra"};
    std::vector<double> latencies;
    for (int i = 0; i < words; ++i) {
        const std::string word = std::string(vocabulary[i % 20]) + "x" + std::to_string(1000 + i * 37);
        testing::runCommand({typeText, "echo " + word + "\n"}, std::chrono::seconds(60));
        const auto typed = Clock::now();
        const bool found =
            testing::processEventsUntil([&] { return !vault->search(word).empty(); }, std::chrono::seconds(30));
        if (found) latencies.push_back(std::chrono::duration<double>(Clock::now() - typed).count());
        std::printf("typed %s: %s\n", word.c_str(),
                    found ? (std::to_string(latencies.back()) + " s").c_str() : "not found within 30 s");
        testing::processEventsFor(std::chrono::seconds(2));
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("change to searchable: %zu of %d found; median %.2f s, max %.2f s\n", latencies.size(), words,
                    latencies[latencies.size() / 2], latencies.back());
    engine.shutdown();
    testing::processEventsFor(std::chrono::milliseconds(500));
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    std::printf("peak resident memory of this process: %ld MB\n", u.ru_maxrss / 1024);
    return 0;
}
