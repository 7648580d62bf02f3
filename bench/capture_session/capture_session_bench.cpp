// A scripted stretch of desktop use under a private Xvfb, recorded by the real capture engine on the real
// X11 layers into a real vault: typing in a terminal, scrolling a long page, switching between windows,
// a picture that changes every 100 ms, and a still screen. Prints, per phase and for the whole session,
// the CPU time of this process (engine, recognition, masking, vault) and of the X server, the frames and
// bytes stored, the resident memory, the time from a sample's arrival to its frame being stored
// (p50/p95), and for typing the time from pressing Return to the typed word being in the vault, with the
// words never stored. Beside each phase, floors measured on that phase's last screen in the same run: one
// full-screen grab, the `tesseract` command line (one thread) on the same picture, and a lossless PNG.
//
// Usage: bench_capture_session [seconds-per-phase-scale, default 1]   (bench/measure-capture-session)
// PHASES=typing,still_screen runs only the phases named; VERBOSE=1 says when each typed word was stored.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "support/X11Session.h"
#include "util/ImageCodec.h"
#include "util/Text.h"
#include "util/SettingsStore.h"
#include "vault/VaultDbTestSupport.h"

namespace fs = std::filesystem;
using namespace tavorin;
using namespace tavorin::capture;
using tavorin::testing::X11Session;
using tavorin::testing::X11SessionOptions;

namespace {

double cpuSecondsOfThisProcess() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of our child process named `name` (the session's X server), from /proc; 0 when not found.
double cpuSecondsOfChild(const std::string& name) {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!in || !std::getline(in, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (line.substr(open + 1, close - open - 1) != name) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        // fields[0] is the state (stat field 3): ppid is field 4, utime 14, stime 15.
        if (fields.size() < 13 || std::stol(fields[1]) != ::getpid()) continue;
        return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) / static_cast<double>(ticks);
    }
    return 0;
}

std::uintmax_t bytesUnder(const fs::path& dir) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir, error); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file(error)) total += it->file_size(error);
    }
    return total;
}

// Runs the event loop for `seconds`, or until `done` holds (asked every 50 ms). It sleeps while no event
// comes: the engine's CPU is read as this process's, so the bench's own waiting must cost nothing (the
// timed overload of processEvents never blocks, and a loop of it burns a core).
void spinFor(double seconds, const std::function<bool()>& done = {}) {
    if (done && done()) return;
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    QTimer poll;
    if (done) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        poll.start(50);
    }
    loop.exec();
}

// Runs xdotool while the engine's event loop keeps turning.
void xdotool(const QStringList& args) {
    QProcess process;
    process.start("xdotool", args);
    process.waitForStarted(5000);
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(20);
    }
}

double cpuSecondsOfChildren() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// VmRSS or VmHWM of this process in MB.
double memoryMB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024;
    }
    return 0;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

struct PhaseFigures {
    std::string name;
    double seconds = 0, cpu = 0, serverCpu = 0;
    std::size_t frames = 0;
    std::uintmax_t bytes = 0;
    // Of `bytes`, what went into the chunk files (the frame pictures); the rest is the database and its
    // search index.
    std::uintmax_t chunkBytes = 0;
    std::vector<double> latencies;
    double rssEnd = 0;
    // Floors on the phase's last screen.
    double grabMs = 0, tesseractCliSeconds = 0;
    std::size_t pngBytes = 0;
};

// The cost of the least any recorder of this screen must do, measured on `screen` now.
void measureFloors(PhaseFigures& figures, X11Session& session, const fs::path& work) {
    constexpr int grabs = 10;
    // This thread's CPU (the engine's frame thread may be busy meanwhile) and the X server's.
    auto threadSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    const double cpu0 = threadSeconds(), server0 = cpuSecondsOfChild("Xvfb");
    Image screen;
    for (int i = 0; i < grabs; ++i) screen = session.grabScreen();
    figures.grabMs = 1000 * (threadSeconds() - cpu0 + cpuSecondsOfChild("Xvfb") - server0) / grabs;
    const Bytes png = encodePNG(screen);
    figures.pngBytes = png.size();
    const fs::path file = work / "floor.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    QProcess tesseract;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("OMP_THREAD_LIMIT", "1");
    tesseract.setProcessEnvironment(environment);
    tesseract.setStandardOutputFile(QProcess::nullDevice());
    const double children0 = cpuSecondsOfChildren();
    tesseract.start("tesseract", {QString::fromStdString(file.string()), "-", "-l", "eng+deu", "--dpi", "96"});
    tesseract.waitForFinished(300000);
    figures.tesseractCliSeconds = cpuSecondsOfChildren() - children0;
}

}  // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::stod(argv[1]) : 1.0;
    QCoreApplication app(argc, argv);

    tavorin::testing::VaultSandbox sandbox;
    X11Session session(X11SessionOptions{.width = 1920, .height = 1080});
    const fs::path work = sandbox.root() / "work";
    fs::create_directories(work);
    {
        std::ofstream page(work / "page.txt");
        for (int i = 1; i <= 600; ++i) {
            page << "Line " << i << ": the harbour committee reviewed berth " << (i * 7) % 97
                 << " and the tide tables for the northern quay, with notes on crane " << (i * 13) % 41 << "\n";
        }
        std::ofstream notes(work / "notes.txt");
        for (int i = 1; i <= 30; ++i) notes << "Agenda item " << i << ": budget, staffing and the spring timetable\n";
    }

    std::vector<std::unique_ptr<QProcess>> windows;
    auto openTerminal = [&](const QString& title, const QString& geometry, const QString& command) {
        auto process = std::make_unique<QProcess>();
        process->start("xterm", {"-T", title, "-fa", "DejaVu Sans Mono", "-fs", "12", "-bg", "white", "-fg", "black",
                                 "+sb", "-geometry", geometry, "-e", "sh", "-c", command});
        process->waitForStarted(5000);
        windows.push_back(std::move(process));
        return session.xdotool({"search", "--sync", "--name", "^" + title.toStdString() + "$"});
    };
    // The shell starts in the bench's own folder: `ls -la` there lists a few files wherever the bench is run
    // from (a listing longer than the window scrolls the typed line away at once, and its word with it).
    const std::string shell = openTerminal("Shell", "110x40+40+40",
                                           "cd '" + QString::fromStdString(work.string()) + "' && PS1='$ ' exec sh");
    const std::string pager =
        openTerminal("Harbour minutes", "110x40+900+120", "exec less '" + QString::fromStdString((work / "page.txt").string()) + "'");
    const std::string agenda =
        openTerminal("Agenda", "90x30+500+500", "cat '" + QString::fromStdString((work / "notes.txt").string()) + "'; exec sh");
    auto trim = [](std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    };
    const std::vector<std::string> windowIDs = {trim(shell), trim(pager), trim(agenda)};

    tavorin::vault::InMemoryVaultKeyProvider keys;
    auto vault = tavorin::testing::openVault(sandbox.databasePath(), keys);
    auto defaults = std::make_shared<InMemorySettingsStore>();
    auto engine = std::make_unique<AdaptiveScreenCaptureEngine>(vault, nullptr, defaults);
    std::vector<double> latencies;
    std::size_t frames = 0;
    // Typed words not yet seen in a stored frame, with the moment Return was pressed.
    std::map<std::string, QElapsedTimer> pendingWords;
    std::vector<double> wordLatencies;
    QObject::connect(engine.get(), &AdaptiveScreenCaptureEngine::frameStored, [&](qint64, double seconds) {
        latencies.push_back(seconds);
        ++frames;
        if (pendingWords.empty()) return;
        const auto latest = vault->recentFrames(std::nullopt, std::nullopt, 1, true);
        if (latest.empty()) return;
        const std::string text = text::toLower(latest.front().ocrText);
        for (auto it = pendingWords.begin(); it != pendingWords.end();) {
            if (text.find(it->first) != std::string::npos) {
                wordLatencies.push_back(static_cast<double>(it->second.elapsed()) / 1000);
                if (std::getenv("VERBOSE")) std::fprintf(stderr, "word %s stored after %.1f s\n", it->first.c_str(), wordLatencies.back());
                it = pendingWords.erase(it);
            } else {
                ++it;
            }
        }
    });

    xdotool({"windowactivate", "--sync", QString::fromStdString(windowIDs[0])});
    engine->startCapture();
    spinFor(60, [&] { return frames != 0; });
    if (frames == 0) {
        std::fprintf(stderr, "bench_capture_session: no frame stored within 60 s (state %s)\n",
                     toString(engine->state()).c_str());
        return 1;
    }

    const double rssAtStart = memoryMB("VmRSS:");
    std::vector<PhaseFigures> phases;
    // PHASES=typing,still_screen (names as printed, a space written as _) runs only those phases, e.g. for a
    // profile of one of them.
    const std::string only = std::getenv("PHASES") ? std::getenv("PHASES") : "";
    auto measure = [&](const std::string& name, double seconds, const std::function<void(double until)>& act) {
        if (!only.empty()) {
            std::string key = name;
            std::replace(key.begin(), key.end(), ' ', '_');
            if (("," + only + ",").find("," + key + ",") == std::string::npos) return;
        }
        PhaseFigures figures;
        figures.name = name;
        const double cpu0 = cpuSecondsOfThisProcess(), server0 = cpuSecondsOfChild("Xvfb");
        const std::size_t frames0 = frames, latencies0 = latencies.size();
        const std::uintmax_t bytes0 = bytesUnder(sandbox.vaultDirectory());
        const std::uintmax_t chunkBytes0 = bytesUnder(sandbox.vaultDirectory() / "Chunks");
        QElapsedTimer timer;
        timer.start();
        act(seconds);
        const double left = seconds - static_cast<double>(timer.elapsed()) / 1000;
        if (left > 0) spinFor(left);
        figures.seconds = static_cast<double>(timer.elapsed()) / 1000;
        figures.cpu = cpuSecondsOfThisProcess() - cpu0;
        figures.serverCpu = cpuSecondsOfChild("Xvfb") - server0;
        figures.frames = frames - frames0;
        figures.bytes = bytesUnder(sandbox.vaultDirectory()) - bytes0;
        figures.chunkBytes = bytesUnder(sandbox.vaultDirectory() / "Chunks") - chunkBytes0;
        figures.latencies.assign(latencies.begin() + static_cast<std::ptrdiff_t>(latencies0), latencies.end());
        figures.rssEnd = memoryMB("VmRSS:");
        measureFloors(figures, session, work);
        phases.push_back(std::move(figures));
    };
    auto until = [](double seconds) {
        auto start = std::make_shared<QElapsedTimer>();
        start->start();
        return [start, seconds] { return static_cast<double>(start->elapsed()) / 1000 < seconds; };
    };

    // Each typed line carries a word of its own, so the moment it can be found is known; enough words for
    // five minutes of typing (a scale of 5).
    const char* typedWords[] = {"walnut", "saffron", "pumpkin", "cobalt", "meadow", "quartz", "hazelnut", "thimble",
                                "lantern", "juniper", "granite", "velvet", "orchard", "pebble", "marigold", "falcon",
                                "tundra", "cinnamon", "glacier", "mosaic", "parsnip", "sorrel", "beacon", "willow",
                                "kestrel", "nutmeg", "bramble", "tamarind", "lagoon", "quill", "heather", "saddle",
                                "trellis", "almond", "crimson", "dapple", "ember", "fennel", "gazebo", "hollow",
                                "acorn", "bluebell", "caramel", "driftwood", "elderflower", "foxglove", "gingerbread",
                                "hyacinth", "ironwood", "jasmine", "kumquat", "lavender", "mulberry", "nectarine",
                                "oleander", "peppermint", "quince", "rosemary", "snowdrop", "thistle", "tarragon",
                                "verbena", "wisteria", "yarrow", "zinnia", "apricot", "buttercup", "chestnut",
                                "dandelion", "eucalyptus"};
    std::size_t wordsTyped = 0;
    measure("typing", 60 * scale, [&](double seconds) {
        xdotool({"windowactivate", "--sync", QString::fromStdString(windowIDs[0])});
        const char* lines[] = {"echo the ferry timetable changes on the first of March",
                               "ls -la",
                               "echo please send the berth allocation for next week",
                               "date",
                               "echo crane maintenance moved to Thursday morning"};
        const auto more = until(seconds);
        for (int i = 0; more() && wordsTyped < std::size(typedWords); ++i) {
            const std::string word = typedWords[wordsTyped++];
            // About seven characters a second, then a pause to read what came back.
            xdotool({"type", "--delay", "140", QString(lines[i % 5]) + " # " + QString::fromStdString(word)});
            xdotool({"key", "Return"});
            pendingWords[word].start();
            if (std::getenv("VERBOSE")) std::fprintf(stderr, "typed %s\n", word.c_str());
            spinFor(2);
        }
    });
    // A word typed in the phase's last seconds is stored after the phase ends: waited for here, outside the
    // phase's figures, so that it counts as stored (with its time from Return) or as lost, not as cut off.
    spinFor(15, [&] { return pendingWords.empty(); });
    measure("scrolling", 45 * scale, [&](double seconds) {
        xdotool({"windowactivate", "--sync", QString::fromStdString(windowIDs[1])});
        const auto more = until(seconds);
        while (more()) {
            xdotool({"key", "--delay", "120", "Down", "Down", "Down", "Down", "Down"});
            spinFor(1.5);
        }
    });
    measure("switching", 45 * scale, [&](double seconds) {
        const auto more = until(seconds);
        for (int i = 0; more(); ++i) {
            xdotool({"windowactivate", "--sync", QString::fromStdString(windowIDs[static_cast<std::size_t>(i) % 3])});
            spinFor(4);
        }
    });
    measure("picture", 45 * scale, [&](double seconds) {
        // Ten colourful pictures in turn, one every 100 ms (ImageMagick's animate), over half the screen.
        QStringList files;
        for (int k = 0; k < 10; ++k) {
            Image picture = Image::make(900, 600);
            for (int y = 0; y < picture.height; ++y) {
                for (int x = 0; x < picture.width; ++x) {
                    std::uint8_t* p = picture.pixel(x, y);
                    const int dx = x - 450 - 30 * k, dy = y - 300 + 20 * k;
                    p[0] = static_cast<std::uint8_t>((x + 25 * k) & 0xff);
                    p[1] = static_cast<std::uint8_t>((y * 2 + 40 * k) & 0xff);
                    p[2] = static_cast<std::uint8_t>(dx * dx + dy * dy < 120 * 120 ? 240 : (x ^ y) & 0xff);
                    p[3] = 255;
                }
            }
            const fs::path file = work / ("picture-" + std::to_string(k) + ".png");
            const Bytes png = encodePNG(picture);
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
            files << QString::fromStdString(file.string());
        }
        auto animation = std::make_unique<QProcess>();
        animation->start("animate", QStringList{"-title", "Picture", "-geometry", "+960+60", "-delay", "10", "-loop", "0"} + files);
        animation->waitForStarted(5000);
        session.xdotool({"search", "--sync", "--name", "^Picture$"});
        spinFor(seconds);
        animation->kill();
        animation->waitForFinished(5000);
    });
    measure("still screen", 90 * scale, [](double) {});

    engine->shutdown();

    std::printf("machine: %ld cores, load %s", ::sysconf(_SC_NPROCESSORS_ONLN), [] {
        static char load[64] = {};
        std::ifstream("/proc/loadavg").getline(load, sizeof load);
        return load;
    }());
    std::printf("\nscreen 1920x1080 (Xvfb), three xterm windows, real Tesseract, vault on disk\n");
    std::printf("%-13s %8s %10s %10s %8s %12s %9s %9s %8s %8s %10s %10s %10s %8s\n", "phase", "seconds", "cpu %core",
                "Xvfb %core", "frames", "bytes", "p50 ms", "p95 ms", "RSS MB", "s/frame", "KB/frame", "chunk KB/fr",
                "floor PNG KB", "grab ms");
    PhaseFigures active, total;
    active.name = "active";
    total.name = "session";
    auto add = [](PhaseFigures& into, const PhaseFigures& p) {
        into.seconds += p.seconds;
        into.cpu += p.cpu;
        into.serverCpu += p.serverCpu;
        into.frames += p.frames;
        into.bytes += p.bytes;
        into.chunkBytes += p.chunkBytes;
        into.latencies.insert(into.latencies.end(), p.latencies.begin(), p.latencies.end());
        into.rssEnd = p.rssEnd;
    };
    for (const PhaseFigures& p : phases) {
        add(total, p);
        if (p.name != "still screen") add(active, p);
    }
    auto print = [](const PhaseFigures& p) {
        const double perFrame = p.frames ? 1.0 / static_cast<double>(p.frames) : 0.0;
        std::printf("%-13s %8.1f %10.2f %10.2f %8zu %12ju %9.0f %9.0f %8.0f %8.2f %8.0f %10.0f %10.0f %10.1f\n", p.name.c_str(),
                    p.seconds, 100 * p.cpu / p.seconds, 100 * p.serverCpu / p.seconds, p.frames, p.bytes,
                    1000 * percentile(p.latencies, 0.5), 1000 * percentile(p.latencies, 0.95), p.rssEnd,
                    p.frames ? p.cpu / static_cast<double>(p.frames) : 0.0,
                    static_cast<double>(p.bytes) / 1000 * perFrame, static_cast<double>(p.chunkBytes) / 1000 * perFrame,
                    static_cast<double>(p.pngBytes) / 1000, p.grabMs);
    };
    for (const PhaseFigures& p : phases) print(p);
    print(active);
    print(total);
    std::printf("\nfloors on each phase's last screen: tesseract CLI (OMP_THREAD_LIMIT=1, eng+deu, CPU s):");
    for (const PhaseFigures& p : phases) std::printf(" %s %.2f;", p.name.c_str(), p.tesseractCliSeconds);
    std::printf("\nmemory: RSS %.0f MB at the first frame, %.0f MB at the end, peak %.0f MB\n", rssAtStart,
                memoryMB("VmRSS:"), memoryMB("VmHWM:"));
    std::printf("typed words: %zu typed, %zu stored; Return to stored p50 %.1f s, p95 %.1f s, max %.1f s; never stored:",
                wordsTyped, wordLatencies.size(), percentile(wordLatencies, 0.5), percentile(wordLatencies, 0.95),
                percentile(wordLatencies, 1.0));
    for (const auto& [word, typedAt] : pendingWords) std::printf(" %s", word.c_str());
    std::printf("\n");
    if (std::getenv("VERBOSE") && !pendingWords.empty()) {
        // How the typed lines were read in the last frames stored, to tell a word read wrongly from one
        // never in a stored picture.
        std::map<std::string, long long> readAs;  // each typed line as read, with the first frame it is in
        for (const auto& frame : vault->recentFrames(std::nullopt, std::nullopt, 1000, true)) {
            std::istringstream lines(frame.ocrText);
            for (std::string line; std::getline(lines, line);)
                if (line.find('#') != std::string::npos) readAs[line] = static_cast<long long>(frame.id);
        }
        for (const auto& [line, id] : readAs) std::fprintf(stderr, "typed line read as (frame %lld): %s\n", id, line.c_str());
    }
    const double perHour = static_cast<double>(total.bytes) / total.seconds * 3600;
    std::printf("per hour of this mix: %.2f CPU seconds (this process) + %.2f (Xvfb), %.1f MB stored; "
                "a month of 30 eight-hour days: %.2f GB\n",
                total.cpu / total.seconds * 3600, total.serverCpu / total.seconds * 3600, perHour / 1e6,
                perHour * 8 * 30 / 1e9);
    for (const PhaseFigures& p : phases) {
        std::printf("per hour of %s: %.1f MB stored\n", p.name.c_str(), static_cast<double>(p.bytes) / p.seconds * 3600 / 1e6);
    }
    // The vault as it stays once closed. While capture runs, the database's write-ahead log grows until
    // SQLite's next check-point and is then written again from its start: its size is a bound, not a rate,
    // yet the phases' bytes above count it. Closed, the log is in the database and gone.
    const std::uintmax_t chunksOpen = bytesUnder(sandbox.vaultDirectory() / "Chunks");
    const std::uintmax_t vaultOpen = bytesUnder(sandbox.vaultDirectory());
    engine.reset();
    vault.reset();
    const std::uintmax_t vaultClosed = bytesUnder(sandbox.vaultDirectory());
    std::printf("vault: %.1f MB while open, %.1f MB closed (chunk files %.1f MB): %.1f MB per hour of the session as it stays\n",
                static_cast<double>(vaultOpen) / 1e6, static_cast<double>(vaultClosed) / 1e6,
                static_cast<double>(chunksOpen) / 1e6, static_cast<double>(vaultClosed) / total.seconds * 3600 / 1e6);
    for (auto& w : windows) w->kill();
    for (auto& w : windows) w->waitForFinished(2000);
    return 0;
}
