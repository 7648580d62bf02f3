// The timeline panel's speed over a vault of synthetic frames (100,000 unless --frames says otherwise;
// seeded once with the seeding tool's generator into the build's bench-data folder, or into --dir, with
// its sealed index file built as the application leaves it):
//   - keystroke to results: a word typed one letter every 80 ms (the debounce of 35 ms included, as a
//     person sees it), timed from the last keystroke until the view model has applied the answer and the
//     panel has drawn it; p50 and p95 over many words taken from the vault's own texts;
//   - two words typed the same way (the second word's first letters make short prefixes), timed from the
//     last keystroke;
//   - one and two letters typed into an empty field, timed the same way;
//   - panel shown to first results drawn: show() until the first answer is on screen (offscreen platform,
//     software Qt Quick), the first showing (panel and QML built) and later ones;
//   - in the same run, the vault calls behind them: one- and two-letter queries as a ranked search (what
//     the panel asked before) and as the newest frames with a word starting so (what it asks now); common
//     words ranked over every match and over the newest matches only; application-filtered searches; and
//     beside them the plain ranked FTS5 MATCH of the same terms on the word index (the floor).
// Wall times with the CPU time of the process beside them, and the load average at the start and end.
//
// With --x11 the panel is the real one on a private X server (Xvfb 1920×1080 with openbox), drawn by the
// renderer the panel chooses there (ui/QuickRenderer.h), and the words are typed by xdotool through
// XTEST, a letter every 80 ms, into its search field: each time runs from the last key press reaching the
// panel until the first frame swapped after the answer was applied. Only the panel's own measurements are
// made then (the vault calls are those of the offscreen run).
//
//   bench_timeline [--frames N] [--dir DIR] [--x11]   (other arguments are ignored: bench/run-all passes
//                                                      Google Benchmark flags)

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string_view>

#include "shell/FrameImageCache.h"
#include "support/X11Session.h"
#include "timeline/NonActivatingTimelinePanel.h"
#include "timeline/TimelineSearchPanelController.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"
#include "vaultdb/Seeding.h"

namespace {

using namespace tavorin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The key of bench_vaultdb's vaults as well, so that --dir may name one of them.
vault::InMemoryVaultKeyProvider& benchKeys() {
    static vault::InMemoryVaultKeyProvider keys(Bytes(32, 0x5a));
    return keys;
}

fs::path seededVault(int frames, const fs::path& dir) {
    if (fs::exists(dir / "seeded")) return dir / "vault.sqlite";
    fs::remove_all(dir);
    std::fprintf(stderr, "seeding %d frames into %s ...\n", frames, dir.c_str());
    const auto start = Clock::now();
    auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt,
                                         vault::VaultDatabase::OpenMode::readWriteCreate, benchKeys(), false,
                                         vault::VaultDatabase::IndexBuild::onFirstUse);
    // Nothing else waits while the index is built: its catch-up runs at the bench's own priority.
    db->setIndexCatchUpNiceness(::getpriority(PRIO_PROCESS, 0));
    bench::SyntheticFrameGenerator generator(7, 1.76e9, 30);
    generator.start(frames);
    bench::seedFrames(*db, [&] { return generator.next(); }, [&](int stored) {
        if (stored % 100'000 == 0) std::fprintf(stderr, "  %d stored\n", stored);
    });
    const double rowsSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "building the index ...\n");
    db->buildSearchIndex();
    db->close();
    vault::VaultDatabase::waitForBackgroundTasks();
    const double allSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ofstream(dir / "seeded") << frames << " frames: rows " << rowsSeconds << " s, with the index "
                                  << allSeconds << " s\n";
    return dir / "vault.sqlite";
}

// The bench waits in the event loop as the panel does: its thread sleeps until an event comes (an answer
// from a search thread, a timer, a frame to draw). Polling instead would keep a core busy that the search
// threads share with it, on the two cores the bench is usually given.
void waitUntil(const std::function<bool()>& condition) {
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void idleFor(qint64 ms) {
    if (ms <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

double cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3) +
           (double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::vector<std::string> wordsFrom(const std::vector<vault::FrameRecord>& frames, std::size_t shortest) {
    std::vector<std::string> words;
    for (const auto& frame : frames) {
        std::string current;
        for (char c : frame.ocrText + " ") {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                current += c;
            } else {
                if (current.size() >= shortest) words.push_back(current);
                current.clear();
            }
        }
    }
    return words;
}

// Times `call` once per item; prints p50 / p95 wall and the mean CPU time of a call.
template <typename Item, typename Call>
void timeCalls(const char* label, const std::vector<Item>& items, Call call) {
    std::vector<double> walls;
    const double cpuBefore = cpuMilliseconds();
    std::size_t found = 0;
    for (const Item& item : items) {
        const auto start = Clock::now();
        found += call(item);
        walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double cpu = (cpuMilliseconds() - cpuBefore) / double(std::max<std::size_t>(1, items.size()));
    std::printf("  %-58s p50 %7.1f ms, p95 %7.1f ms, CPU %6.1f ms a call (%zu calls, %zu results)\n", label,
                percentile(walls, 0.5), percentile(walls, 0.95), cpu, items.size(), found);
}

// The panel's own figures, as both kinds of run print them (`key`: "keystroke" or "key press").
void printPanelFigures(const char* key, const std::vector<double>& firstShow, const std::vector<double>& laterShows,
                       const std::vector<double>& oneWord, double wordCpu, const std::vector<double>& twoWords,
                       double pairCpu, const std::vector<std::string>& pairs) {
    std::printf("  panel shown to first results drawn: first %.1f ms, later p50 %.1f ms, p95 %.1f ms (%zu)\n",
                firstShow.front(), percentile(laterShows, 0.5), percentile(laterShows, 0.95), laterShows.size());
    std::printf("  last %s to results drawn (35 ms debounce included): p50 %.1f ms, p95 %.1f ms (%zu words; "
                "CPU %.0f ms a word typed)\n",
                key, percentile(oneWord, 0.5), percentile(oneWord, 0.95), oneWord.size(), wordCpu);
    std::printf("  two words, last %s to results drawn: p50 %.1f ms, p95 %.1f ms (%zu pairs; CPU %.0f ms a pair "
                "typed)\n",
                key, percentile(twoWords, 0.5), percentile(twoWords, 0.95), twoWords.size(), pairCpu);
    // Twenty pairs make a p95 of the second slowest: which pairs those are tells a slow kind of query
    // from a run's bad moment.
    std::vector<std::size_t> order(twoWords.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return twoWords[a] > twoWords[b]; });
    std::printf("    slowest pairs:");
    for (std::size_t i = 0; i < std::min<std::size_t>(4, order.size()); ++i)
        std::printf("%s \"%s\" %.1f ms", i == 0 ? "" : ",", pairs[order[i]].c_str(), twoWords[order[i]]);
    std::printf("\n");
}

// When each key press that types a character reaches the panel's window (before its search field has it).
class KeyPressClock : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->text().isEmpty()) {
            last = Clock::now();
            ++presses;
        }
        return QObject::eventFilter(watched, event);
    }
    Clock::time_point last{};
    int presses = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int frames = 100'000;
    std::optional<fs::path> dirArgument;
    bool onX11 = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--x11") == 0) onX11 = true;
        else if (i + 1 < argc && std::strcmp(argv[i], "--frames") == 0) frames = std::atoi(argv[++i]);
        else if (i + 1 < argc && std::strcmp(argv[i], "--dir") == 0) dirArgument = argv[++i];
    }
    // The desktop comes first: it sets DISPLAY, which Qt reads once.
    std::optional<testing::X11Session> desktop;
    if (onX11) {
        desktop.emplace(testing::X11SessionOptions{.width = 1920, .height = 1080});
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
    }
    QGuiApplication app(argc, argv);
    const fs::path dir =
        dirArgument ? *dirArgument : fs::path(TAVORIN_BENCH_DATA_DIR) / ("timeline-" + std::to_string(frames));
    const fs::path path = seededVault(frames, dir);
    auto db = vault::VaultDatabase::open(path, std::nullopt, vault::VaultDatabase::OpenMode::readOnly, benchKeys(),
                                         false, vault::VaultDatabase::IndexBuild::atOpen);
    // A vault named by --dir holds as many frames as it was seeded with: ids run from 1 to the newest, and
    // the words below are sampled over all of them.
    if (const auto newest = db->recentFrames(std::nullopt, std::nullopt, 1, false); !newest.empty())
        frames = static_cast<int>(newest.front().id);
    std::printf("timeline over %d frames (%s); load average at the start %s\n", frames,
                onX11 ? "Xvfb 1920x1080 and openbox, the panel's own choice of renderer, keys typed by xdotool"
                      : "offscreen, software Qt Quick",
                loadAverage().c_str());
    if (std::ifstream seeded(dir / "seeded"); seeded) {
        std::string line;
        std::getline(seeded, line);
        std::printf("  seeding (when it was made): %s\n", line.c_str());
    }

    shell::FrameImageCache cache;
    auto model = std::make_unique<timeline::TimelineSearchViewModel>(db, &cache);
    auto* viewModel = model.get();
    timeline::TimelineSearchPanelController controller(db, nullptr, [] {}, std::move(model));
    int applied = 0;
    Clock::time_point appliedAt{};
    QObject::connect(viewModel, &timeline::TimelineSearchViewModel::queryApplied, [&] {
        ++applied;
        appliedAt = Clock::now();
    });
    // On an X server Qt Quick draws and swaps on a render thread of its own: the count and the time of the
    // last swap are shared with it, and each swap wakes this thread, which may be waiting for events.
    std::atomic<int> swapped{0};
    std::atomic<Clock::rep> swappedAt{0};

    // Panel shown to first results drawn.
    std::vector<double> firstShow, laterShows;
    for (int i = 0; i < 11; ++i) {
        const int before = applied;
        QElapsedTimer timer;
        timer.start();
        controller.show(std::nullopt);
        if (i == 0) {
            QObject::connect(
                controller.panel(), &QQuickWindow::frameSwapped, controller.panel(),
                [&] {
                    swappedAt = Clock::now().time_since_epoch().count();
                    ++swapped;
                    QMetaObject::invokeMethod(&app, [] {}, Qt::QueuedConnection);
                },
                Qt::DirectConnection);
        }
        waitUntil([&] { return applied > before; });
        const int swappedBefore = swapped;
        waitUntil([&] { return swapped > swappedBefore; });
        (i == 0 ? firstShow : laterShows).push_back(double(timer.nsecsElapsed()) / 1e6);
        controller.hide();
    }

    // Words from the texts of frames spread over the whole history.
    std::vector<vault::FrameRecord> sample;
    {
        std::mt19937 random(5);
        for (int i = 0; i < 200; ++i)
            if (auto frame = db->frame(std::uniform_int_distribution<int>(1, frames)(random))) sample.push_back(*frame);
    }
    std::vector<std::string> words = wordsFrom(sample, 5);
    std::mt19937 random(11);
    std::shuffle(words.begin(), words.end(), random);
    if (words.size() > 60) words.resize(60);
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i + 1 < words.size() && i < 40; i += 2) pairs.push_back(words[i] + " " + words[i + 1]);

    // Keystroke to results drawn.
    controller.show(std::nullopt);
    if (onX11) {
        // As a person types: the panel has the keyboard, xdotool types into its search field.
        auto* panel = controller.panel();
        desktop->activate(static_cast<std::uint32_t>(panel->winId()));
        QQuickItem* field = panel->rootObject()->findChild<QQuickItem*>(QStringLiteral("searchField"));
        if (!field) {
            std::fprintf(stderr, "the panel has no search field\n");
            return 1;
        }
        waitUntil([&] { return field->hasActiveFocus(); });
        KeyPressClock keys;
        panel->installEventFilter(&keys);
        // An empty field lists the newest frames at once: the next word starts from there.
        const auto clearField = [&] {
            const int before = applied;
            desktop->xdotool({"key", "ctrl+a", "BackSpace"});
            waitUntil([&] { return viewModel->searchQuery().isEmpty() && applied > before; });
        };
        // Of each figure, the part from the answer applied to the model until it was on screen.
        std::vector<double> drawing;
        // Each word starts from an empty field; the last one stays for the screenshot.
        const auto typeAndTime = [&](const std::string& text) {
            if (!viewModel->searchQuery().isEmpty()) clearField();
            const int pressesBefore = keys.presses;
            // xdotool waits half its delay after pressing a key and half after releasing it: 160 makes a
            // letter every 80 ms (82.6 ms between key presses reaching the panel, median of 906).
            QProcess xdotool;
            xdotool.start(QStringLiteral("xdotool"),
                          {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("160"),
                           QString::fromStdString(text)});
            if (!xdotool.waitForStarted()) {
                std::fprintf(stderr, "xdotool did not start\n");
                std::exit(1);
            }
            const QString typed = QString::fromStdString(text);
            // Every letter in, the answer to the whole text applied after the last one, and drawn.
            waitUntil([&] {
                return xdotool.state() == QProcess::NotRunning &&
                       keys.presses - pressesBefore >= static_cast<int>(text.size()) &&
                       viewModel->searchQuery() == typed && appliedAt > keys.last &&
                       Clock::time_point(Clock::duration(swappedAt.load())) > appliedAt;
            });
            const Clock::time_point drawn{Clock::duration(swappedAt.load())};
            drawing.push_back(std::chrono::duration<double, std::milli>(drawn - appliedAt).count());
            return std::chrono::duration<double, std::milli>(drawn - keys.last).count();
        };
        std::vector<double> oneWord, twoWords;
        double cpuBefore = cpuMilliseconds();
        for (const std::string& word : words) oneWord.push_back(typeAndTime(word));
        const double wordCpu = (cpuMilliseconds() - cpuBefore) / double(words.size());
        cpuBefore = cpuMilliseconds();
        for (const std::string& pair : pairs) twoWords.push_back(typeAndTime(pair));
        const double pairCpu = (cpuMilliseconds() - cpuBefore) / double(twoWords.size());
        desktop->screenshot("timeline-bench-panel");
        printPanelFigures("key press", firstShow, laterShows, oneWord, wordCpu, twoWords, pairCpu, pairs);
        const std::vector<double> drawingOne(drawing.begin(), drawing.begin() + std::ptrdiff_t(oneWord.size()));
        const std::vector<double> drawingTwo(drawing.begin() + std::ptrdiff_t(oneWord.size()), drawing.end());
        std::printf("  of which the answer applied to drawn: one word p50 %.1f ms, p95 %.1f ms; two words p50 %.1f "
                    "ms, p95 %.1f ms\n",
                    percentile(drawingOne, 0.5), percentile(drawingOne, 0.95), percentile(drawingTwo, 0.5),
                    percentile(drawingTwo, 0.95));
        std::printf("load average at the end %s\n", loadAverage().c_str());
        panel->removeEventFilter(&keys);
        controller.hide();
        return 0;
    }
    auto typeAndTime = [&](const std::string& word, bool oneByOne) {
        QString typed;
        if (oneByOne) {
            for (char c : word) {
                typed += QLatin1Char(c);
                viewModel->setSearchQuery(typed);
                QElapsedTimer gap;
                gap.start();
                if (typed.size() < int(word.size())) {
                    idleFor(80 - gap.elapsed());
                }
            }
        } else {
            typed = QString::fromStdString(word);
            viewModel->setSearchQuery(typed);
        }
        const int before = applied;
        QElapsedTimer timer;
        timer.start();
        waitUntil([&] { return applied > before && viewModel->searchQuery() == typed; });
        const int swappedBefore = swapped;
        waitUntil([&] { return swapped > swappedBefore; });
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        viewModel->setSearchQuery(QString());
        const int cleared = applied;
        waitUntil([&] { return applied > cleared; });
        return ms;
    };
    std::vector<double> lastKeystroke, oneLetter, twoLetters, secondWord;
    double cpuBefore = cpuMilliseconds();
    for (const std::string& word : words) lastKeystroke.push_back(typeAndTime(word, true));
    const double typingCpu = (cpuMilliseconds() - cpuBefore) / double(words.size());
    // Two words, typed the same way: each letter of the second makes a query whose last word is a
    // prefix of one, two, three... letters, which a newer letter replaces.
    cpuBefore = cpuMilliseconds();
    for (const std::string& pair : pairs) secondWord.push_back(typeAndTime(pair, true));
    const double pairCpu = (cpuMilliseconds() - cpuBefore) / double(secondWord.size());
    std::vector<std::string> ones, twos;
    for (const std::string& word : words) {
        ones.push_back(std::string(1, char(std::tolower(word[0]))));
        twos.push_back(word.substr(0, 2));
    }
    for (const auto& q : ones) oneLetter.push_back(typeAndTime(q, false));
    for (const auto& q : twos) twoLetters.push_back(typeAndTime(q, false));

    printPanelFigures("keystroke", firstShow, laterShows, lastKeystroke, typingCpu, secondWord, pairCpu, pairs);
    std::printf("  one letter typed to results drawn: p50 %.1f ms, p95 %.1f ms; two letters: p50 %.1f ms, p95 %.1f ms\n",
                percentile(oneLetter, 0.5), percentile(oneLetter, 0.95), percentile(twoLetters, 0.5),
                percentile(twoLetters, 0.95));
    controller.hide();

    // The vault calls behind the panel, and the floor (20 of each: unbounded ranking of one letter takes
    // seconds at a million frames).
    std::printf("vault calls (limit 50, as the panel asks):\n");
    if (ones.size() > 20) ones.resize(20);
    if (twos.size() > 20) twos.resize(20);
    const auto floorOf = [&](const std::string& expression) {
        return db->matchIndexedDocuments(vault::VaultDatabase::IndexTable::fullText, expression, 120).size();
    };
    timeCalls("1-2 letters, ranked search over every match (before)", ones, [&](const std::string& q) {
        db->setSearchLegBound(0);
        return db->search(q, std::nullopt, std::nullopt, 50).size();
    });
    timeCalls("1-2 letters, newest frames with a word starting so (now)", ones, [&](const std::string& q) {
        return db->newestFramesWithWordStarting(q, 50).size();
    });
    timeCalls("2 letters, ranked search over every match (before)", twos, [&](const std::string& q) {
        db->setSearchLegBound(0);
        return db->search(q, std::nullopt, std::nullopt, 50).size();
    });
    timeCalls("2 letters, newest frames with a word starting so (now)", twos, [&](const std::string& q) {
        return db->newestFramesWithWordStarting(q, 50).size();
    });
    timeCalls("floor: ranked FTS5 MATCH \"x\"* on the word index", ones,
              [&](const std::string& q) { return floorOf("\"" + q + "\"*"); });

    // Two words as the panel asks for them while the second is typed, without its debounce or stops: a
    // call for every letter of the second word, in order, timed each, and the last letter's apart.
    db->setSearchLegBound(vault::ranking::newestMatchBound);  // as the panel searches
    std::vector<double> everyLetter, lastLetter;
    const double pairsCpuBefore = cpuMilliseconds();
    for (std::size_t i = 0; i + 1 < words.size() && i < 40; i += 2) {
        for (std::size_t letters = 1; letters <= words[i + 1].size(); ++letters) {
            const std::string query = words[i] + " " + words[i + 1].substr(0, letters);
            const auto start = Clock::now();
            db->searchAsTyped(query, timeline::TimelineSearchViewModel::kSearchLimit,
                              timeline::TimelineSearchViewModel::kShortQueryCharacters);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            everyLetter.push_back(ms);
            if (letters == words[i + 1].size()) lastLetter.push_back(ms);
        }
    }
    const double cpuPerCall = (cpuMilliseconds() - pairsCpuBefore) / double(everyLetter.size());
    std::printf("  %-58s p50 %7.1f ms, p95 %7.1f ms, CPU %6.1f ms a call (%zu calls)\n",
                "two words as typed, a call for each letter of the second", percentile(everyLetter, 0.5),
                percentile(everyLetter, 0.95), cpuPerCall, everyLetter.size());
    std::printf("  %-58s p50 %7.1f ms, p95 %7.1f ms (%zu calls)\n", "  of them the last letter's",
                percentile(lastLetter, 0.5), percentile(lastLetter, 0.95), lastLetter.size());

    // Common words: the words most frames hold.
    std::map<std::string, int> counts;
    for (const auto& w : wordsFrom(sample, 4)) ++counts[w];
    std::vector<std::pair<int, std::string>> byCount;
    for (const auto& [w, n] : counts) byCount.emplace_back(n, w);
    std::sort(byCount.rbegin(), byCount.rend());
    std::vector<std::string> common;
    for (std::size_t i = 0; i < byCount.size() && common.size() < 20; ++i) common.push_back(byCount[i].second);
    std::vector<std::pair<std::string, std::string>> filtered;
    for (std::size_t i = 0; i < words.size() && filtered.size() < 20; ++i)
        filtered.emplace_back(words[i], sample[i % sample.size()].appName);
    db->setSearchLegBound(0);
    std::size_t matching = 0;
    for (const auto& w : common)
        matching += db->matchIndexedDocuments(vault::VaultDatabase::IndexTable::fullText, "\"" + w + "\"", -1).size();
    std::printf("  (%zu common words, %zu matching documents each on average)\n", common.size(),
                matching / std::max<std::size_t>(1, common.size()));
    const int bound = vault::ranking::newestMatchBound;
    for (const int b : {0, bound}) {
        const std::string label = b == 0 ? "common word, every match ranked (before)"
                                         : "common word, newest " + std::to_string(b) + " matches ranked (now)";
        timeCalls(label.c_str(), common, [&](const std::string& w) {
            db->setSearchLegBound(b);
            return db->search(w, std::nullopt, std::nullopt, 50).size();
        });
    }
    timeCalls("floor: ranked FTS5 MATCH of the word, best 120", common,
              [&](const std::string& w) { return floorOf("\"" + w + "\"*"); });
    for (const int b : {0, bound}) {
        const std::string label = b == 0 ? "app-filtered word, every match ranked" : "app-filtered word, bounded (now)";
        timeCalls(label.c_str(), filtered, [&](const std::pair<std::string, std::string>& q) {
            db->setSearchLegBound(b);
            return db->search(q.first, q.second, std::nullopt, 50).size();
        });
    }
    timeCalls("floor: ranked FTS5 MATCH with the app column, best 120", filtered,
              [&](const std::pair<std::string, std::string>& q) {
                  return floorOf("app_name : \"" + q.second + "\" AND \"" + q.first + "\"*");
              });
    // The same words in the application the fewest sampled frames are of: few matches meet the filter, so
    // the search looks at the frames of nearly every matching document before it has enough.
    std::map<std::string, int> framesOfApp;
    for (const auto& frame : sample) ++framesOfApp[frame.appName];
    const std::string rarest = std::min_element(framesOfApp.begin(), framesOfApp.end(), [](const auto& a, const auto& b) {
                                   return a.second < b.second;
                               })->first;
    std::vector<std::pair<std::string, std::string>> rare;
    for (const auto& q : filtered) rare.emplace_back(q.first, rarest);
    std::printf("  (the rarest application: %s, %d of %zu sampled frames)\n", rarest.c_str(), framesOfApp[rarest],
                sample.size());
    timeCalls("word filtered by the rarest application, bounded (now)", rare,
              [&](const std::pair<std::string, std::string>& q) {
                  db->setSearchLegBound(bound);
                  return db->search(q.first, q.second, std::nullopt, 50).size();
              });
    timeCalls("floor: the same with the app column, best 120", rare, [&](const std::pair<std::string, std::string>& q) {
        return floorOf("app_name : \"" + q.second + "\" AND \"" + q.first + "\"*");
    });
    db->setSearchLegBound(bound);
    std::printf("load average at the end %s\n", loadAverage().c_str());
    return 0;
}
