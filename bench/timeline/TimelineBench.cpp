// The timeline panel's speed over a vault of 100,000 synthetic frames (seeded once into the build's
// bench-data folder with the seeding tool's generator):
//   - keystroke to results: a word typed one letter every 80 ms (the debounce of 35 ms included, as a
//     person sees it), timed from the last keystroke until the view model has applied the answer and the
//     panel has drawn it; p50 and p95 over many words taken from the vault's own texts;
//   - panel shown to first results drawn: show() until the first answer is on screen (offscreen platform,
//     software Qt Quick), the first showing (panel and QML built) and later ones.
// Figures go to standard output; arguments are ignored (bench/run-all passes Google Benchmark flags).

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "shell/FrameImageCache.h"
#include "timeline/NonActivatingTimelinePanel.h"
#include "timeline/TimelineSearchPanelController.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"
#include "vaultdb/Seeding.h"

namespace {

using namespace tavorin;
namespace fs = std::filesystem;

vault::InMemoryVaultKeyProvider& benchKeys() {
    static vault::InMemoryVaultKeyProvider keys(Bytes(32, 0x7e));
    return keys;
}

fs::path seededVault(int frames) {
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / ("timeline-" + std::to_string(frames));
    if (fs::exists(dir / "seeded")) return dir / "vault.sqlite";
    fs::remove_all(dir);
    std::fprintf(stderr, "seeding %d frames into %s ...\n", frames, dir.c_str());
    auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt,
                                         vault::VaultDatabase::OpenMode::readWriteCreate, benchKeys(), false,
                                         vault::VaultDatabase::IndexBuild::onFirstUse);
    bench::SyntheticFrameGenerator generator(7, 1.76e9, 30);
    generator.start(frames);
    bench::seedFrames(*db, [&] { return generator.next(); });
    db->close();
    std::ofstream(dir / "seeded") << frames << "\n";
    return dir / "vault.sqlite";
}

void waitUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

std::vector<std::string> wordsFrom(const std::vector<vault::FrameRecord>& frames) {
    std::vector<std::string> words;
    for (const auto& frame : frames) {
        std::string current;
        for (char c : frame.ocrText + " ") {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                current += c;
            } else {
                if (current.size() >= 5) words.push_back(current);
                current.clear();
            }
        }
    }
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const int frames = 100'000;
    const fs::path path = seededVault(frames);
    auto db = vault::VaultDatabase::open(path, std::nullopt, vault::VaultDatabase::OpenMode::readOnly, benchKeys(),
                                         false, vault::VaultDatabase::IndexBuild::atOpen);

    shell::FrameImageCache cache;
    auto model = std::make_unique<timeline::TimelineSearchViewModel>(db, &cache);
    auto* viewModel = model.get();
    timeline::TimelineSearchPanelController controller(db, nullptr, [] {}, std::move(model));
    int applied = 0;
    int swapped = 0;
    QObject::connect(viewModel, &timeline::TimelineSearchViewModel::queryApplied, [&] { ++applied; });

    // Panel shown to first results drawn.
    std::vector<double> firstShow, laterShows;
    for (int i = 0; i < 11; ++i) {
        const int before = applied;
        QElapsedTimer timer;
        timer.start();
        controller.show(std::nullopt);
        if (i == 0) {
            QObject::connect(controller.panel(), &QQuickWindow::frameSwapped, [&] { ++swapped; });
        }
        waitUntil([&] { return applied > before; });
        const int swappedBefore = swapped;
        waitUntil([&] { return swapped > swappedBefore; });
        (i == 0 ? firstShow : laterShows).push_back(double(timer.nsecsElapsed()) / 1e6);
        controller.hide();
    }

    // Keystroke to results drawn.
    controller.show(std::nullopt);
    std::vector<std::string> words = wordsFrom(viewModel->results());
    std::mt19937 random(11);
    std::shuffle(words.begin(), words.end(), random);
    if (words.size() > 60) words.resize(60);
    std::vector<double> latencies;
    for (const std::string& word : words) {
        QString typed;
        for (char c : word) {
            typed += QLatin1Char(c);
            viewModel->setSearchQuery(typed);
            QElapsedTimer gap;
            gap.start();
            if (typed.size() < int(word.size())) {
                while (gap.elapsed() < 80) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
        const int before = applied;
        QElapsedTimer timer;
        timer.start();
        waitUntil([&] { return applied > before && viewModel->searchQuery() == typed; });
        const int swappedBefore = swapped;
        waitUntil([&] { return swapped > swappedBefore; });
        latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        viewModel->setSearchQuery(QString());
        const int cleared = applied;
        waitUntil([&] { return applied > cleared; });
    }

    std::printf("timeline over %d frames (offscreen, software Qt Quick)\n", frames);
    std::printf("  panel shown to first results drawn: first %.1f ms, later p50 %.1f ms, p95 %.1f ms (%zu)\n",
                firstShow.front(), percentile(laterShows, 0.5), percentile(laterShows, 0.95), laterShows.size());
    std::printf("  last keystroke to results drawn (35 ms debounce included): p50 %.1f ms, p95 %.1f ms (%zu words)\n",
                percentile(latencies, 0.5), percentile(latencies, 0.95), latencies.size());
    return 0;
}
