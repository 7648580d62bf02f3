// Answer time of the desktop-search provider over a large index: what GNOME Shell waits for on each
// keystroke (GetInitialResultSet, then GetResultMetas for the few results it shows) and what KRunner
// waits for (Match), for one-word queries of every selectivity, over items built from synthetic frame
// records through the real indexer payloads and stored in the real sealed index. Also: filling the index,
// loading it again at the next start, and the process's memory afterwards.
//
//   bench_desktopsearch [--items N] [--full-text] [--rounds R] [--dir DIR]
//
// With --dir the index lives in DIR and is kept: a DIR that already holds one is not filled again (for
// measuring the load and the queries alone, e.g. under a profiler).
// Prints p50 and p95 per query kind and over all queries, for the provider's calls in process, and for
// the whole GNOME Shell exchange over a private session bus (dbus-run-session; the bench runs itself
// under one) with the provider on a thread of its own, as the desktop sees it. Other arguments (such as
// bench/run-all's --benchmark_min_time) are ignored.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/desktopsearch/DesktopSearchProvider.h"
#include "recall/SearchableIndex.h"
#include "recall/DesktopSearchIndexer.h"

namespace {

using namespace tavorin;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// A vocabulary of made-up words used with Zipf frequencies, as words are in screen text.
class Vocabulary {
  public:
    explicit Vocabulary(std::mt19937& random, std::size_t size = 60'000) {
        std::uniform_int_distribution<int> length(3, 10);
        std::uniform_int_distribution<int> letter(0, 25);
        words_.reserve(size);
        for (std::size_t i = 0; i < size; ++i) {
            std::string word;
            const int n = length(random);
            for (int k = 0; k < n; ++k) word.push_back(static_cast<char>('a' + letter(random)));
            words_.push_back(std::move(word));
        }
        std::vector<double> weights(size);
        for (std::size_t i = 0; i < size; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
        zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }
    const std::string& draw(std::mt19937& random) { return words_[zipf_(random)]; }
    const std::string& at(std::size_t rank) const { return words_[rank]; }

  private:
    std::vector<std::string> words_;
    std::discrete_distribution<std::size_t> zipf_;
};

struct Kind {
    std::string name;
    std::vector<std::string> queries;
};

}  // namespace

int main(int argc, char** argv) {
    if (!::getenv("TAVORIN_BENCH_PRIVATE_BUS")) {
        ::setenv("TAVORIN_BENCH_PRIVATE_BUS", "1", 1);
        std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    std::size_t itemCount = 100'000;
    bool fullText = false;
    int rounds = 5;
    std::string keptDir;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) keptDir = argv[++i];
        else if (!std::strcmp(argv[i], "--items") && i + 1 < argc) itemCount = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--full-text")) fullText = true;
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
    }
    QCoreApplication app(argc, argv);

    std::string pattern = (fs::temp_directory_path() / "tavorin-bench-desktopsearch-XXXXXX").string();
    if (keptDir.empty() && !::mkdtemp(pattern.data())) return 1;
    const fs::path dir = keptDir.empty() ? fs::path(pattern) : fs::path(keptDir);
    // A fixed key when the index is kept, so that a later run can open it.
    const vault::SymmetricKey masterKey =
        keptDir.empty() ? vault::SymmetricKey::random() : vault::SymmetricKey(Bytes(32, 0x5a));
    const bool fill = keptDir.empty() || !fs::exists(dir / recall::SearchableIndex::fileName);

    std::mt19937 random(14);
    Vocabulary vocabulary(random);
    const std::vector<std::pair<std::string, std::string>> apps = {
        {"Firefox", "org.mozilla.firefox"}, {"Terminal", "org.gnome.Terminal"}, {"Mail", "org.gnome.Evolution"},
        {"Code", "code"}, {"Slack", "com.slack.Slack"}, {"Files", "org.gnome.Nautilus"},
        {"Calendar", "org.gnome.Calendar"}, {"Notes", "org.gnome.TextEditor"}};
    const std::vector<std::string> hosts = {"github.com", "docs.example.org", "mail.example.com",
                                            "intranet.example.net", "news.example.io"};

    std::printf("items %zu, full text %s\n", itemCount, fullText ? "on" : "off");
    double fillMs = 0;
    long fileBytes = 0;
    if (fill) {
        auto index = recall::SearchableIndex::open(dir, masterKey);
        index->waitUntilLoaded();
        const auto start = Clock::now();
        for (std::size_t id = 1; id <= itemCount; ++id) {
            vault::FrameRecord frame;
            frame.id = static_cast<std::int64_t>(id);
            const auto& app = apps[id % apps.size()];
            frame.appName = app.first;
            frame.appID = app.second;
            for (int w = 0; w < 5; ++w) frame.windowTitle += (w ? " " : "") + vocabulary.draw(random);
            if (app.first == "Firefox") frame.browserURL = "https://" + hosts[id % hosts.size()] + "/page";
            if (fullText) {
                // About 2,400 characters of screen text, in lines.
                while (frame.ocrText.size() < 2400) {
                    frame.ocrText += vocabulary.draw(random);
                    frame.ocrText += (frame.ocrText.size() % 60 < 8) ? '\n' : ' ';
                }
            }
            index->indexItem(recall::DesktopSearchIndexer::makeSearchableItem(frame, fullText));
        }
        fillMs = millisecondsSince(start);
    }
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) fileBytes += static_cast<long>(entry.file_size());
    if (fill)
        std::printf("fill: %.1f s (%.0f items/s), files %.1f MB\n", fillMs / 1000, itemCount / (fillMs / 1000),
                    fileBytes / 1e6);

    const long rssBefore = residentKilobytes();
    const auto loadStart = Clock::now();
    auto index = recall::SearchableIndex::open(dir, masterKey);
    index->waitUntilLoaded();
    const double loadMs = millisecondsSince(loadStart);
    std::printf("load at start: %.2f s for %zu items; resident memory +%.1f MB\n", loadMs / 1000, index->count(),
                (residentKilobytes() - rssBefore) / 1024.0);

    app::DesktopSearchProvider::Limits limits;
    limits.deadline = std::chrono::seconds(10);  // measured, not cut
    app::DesktopSearchProvider provider(index, limits);

    std::vector<Kind> kinds = {
        {"common word (Zipf rank 1-10)", {}},
        {"medium word (rank 100-1,000)", {}},
        {"rare word (rank 20,000+)", {}},
        {"no match", {"qqqqzzzz", "xylophonequartz", "zzzzqq"}},
        {"application name", {"firefox", "terminal", "mail", "slack"}},
        {"host", {"github", "intranet"}},
        {"one letter", {"s", "t", "a", "m"}},
        {"three letters", {}},
    };
    std::uniform_int_distribution<std::size_t> common(0, 9), medium(100, 1000), rare(20'000, 59'999);
    for (int i = 0; i < 8; ++i) {
        kinds[0].queries.push_back(vocabulary.at(common(random)));
        kinds[1].queries.push_back(vocabulary.at(medium(random)));
        kinds[2].queries.push_back(vocabulary.at(rare(random)));
        kinds[7].queries.push_back(vocabulary.at(medium(random)).substr(0, 3));
    }

    std::vector<double> allGnome, allKRunner;
    std::printf("\n%-30s %8s %8s %8s %8s %8s\n", "query kind", "results", "gnome50", "gnome95", "krun50", "krun95");
    for (const Kind& kind : kinds) {
        std::vector<double> gnome, krunner;
        qsizetype results = 0;
        for (int round = 0; round < rounds; ++round) {
            for (const std::string& q : kind.queries) {
                const QStringList terms = {QString::fromStdString(q)};
                auto start = Clock::now();
                const QStringList ids = provider.initialResultSet(terms);
                // GNOME Shell shows a few results per provider and asks only for those.
                const auto metas = provider.resultMetas(ids.mid(0, 5));
                gnome.push_back(millisecondsSince(start));
                results = std::max(results, ids.size());
                (void)metas;
                start = Clock::now();
                const auto matches = provider.match(QString::fromStdString(q));
                krunner.push_back(millisecondsSince(start));
                (void)matches;
            }
        }
        allGnome.insert(allGnome.end(), gnome.begin(), gnome.end());
        allKRunner.insert(allKRunner.end(), krunner.begin(), krunner.end());
        std::printf("%-30s %8lld %8.2f %8.2f %8.2f %8.2f\n", kind.name.c_str(), static_cast<long long>(results),
                    percentile(gnome, 50), percentile(gnome, 95), percentile(krunner, 50), percentile(krunner, 95));
    }
    std::printf("%-30s %8s %8.2f %8.2f %8.2f %8.2f   (ms, %zu calls each)\n", "all one-word queries", "",
                percentile(allGnome, 50), percentile(allGnome, 95), percentile(allKRunner, 50),
                percentile(allKRunner, 95), allGnome.size());

    // The same queries as GNOME Shell sends them: over the bus to the provider on its own thread.
    QThread busThread;
    busThread.start();
    app::DesktopSearchProvider* onBus = nullptr;
    QObject anchor;
    anchor.moveToThread(&busThread);
    QMetaObject::invokeMethod(
        &anchor,
        [&] {
            onBus = new app::DesktopSearchProvider(index, limits);
            if (!onBus->start(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "provider")))
                std::printf("provider did not start on the private bus\n");
        },
        Qt::BlockingQueuedConnection);
    QDBusConnection desktop = QDBusConnection::sessionBus();
    auto call = [&](const QString& method, const QList<QVariant>& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(app::DesktopSearchProvider::busName,
                                           app::DesktopSearchProvider::searchProviderPath,
                                           "org.gnome.Shell.SearchProvider2", method);
        message.setArguments(arguments);
        return desktop.call(message, QDBus::Block, 10'000);
    };
    std::vector<double> overBus;
    for (int round = 0; round < rounds; ++round) {
        for (const Kind& kind : kinds) {
            for (const std::string& q : kind.queries) {
                const auto start = Clock::now();
                const QDBusMessage ids = call("GetInitialResultSet", {QStringList{QString::fromStdString(q)}});
                const QStringList found = ids.arguments().value(0).toStringList();
                call("GetResultMetas", {found.mid(0, 5)});
                overBus.push_back(millisecondsSince(start));
            }
        }
    }
    std::printf("%-30s %8s %8.2f %8.2f   (ms, GNOME Shell's two calls over the session bus, %zu queries)\n",
                "all, over the bus", "", percentile(overBus, 50), percentile(overBus, 95), overBus.size());
    QMetaObject::invokeMethod(&anchor, [&] { delete onBus; }, Qt::BlockingQueuedConnection);
    busThread.quit();
    busThread.wait();

    index.reset();
    std::error_code ec;
    if (keptDir.empty()) fs::remove_all(dir, ec);
    return 0;
}
