// Search and eviction benchmarks.
//
// Search: latency percentiles of VaultDatabase::search at 10,000 and 100,000 frames (seeded once with the
// seeding tool's synthetic frames into the build's bench-data folder) for one-word, three-word, prefix and
// fragment queries taken from the vault's own texts, with and without an application filter, on the sealed
// index file the application keeps; beside it, in the same run, the raw ranked FTS5 MATCH of the same terms
// on each of the two indexes (the floors: what each index alone costs), and the same search on plain FTS5
// tables in memory (what the page cipher and the file cost).
//
// Eviction: removing 1,000 chunk files (each with its frames detached) down to nothing; beside it,
// unlinking the same 1,000 files directly. Its peak memory is measured on whole processes by
// bench/measure-search.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string_view>
#include <utility>

#include "util/Image.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"
#include "vault/search/SealedSearchIndex.h"
#include "vaultdb/Seeding.h"

namespace {

using namespace tavorin;
namespace fs = std::filesystem;
using OpenMode = vault::VaultDatabase::OpenMode;
using IndexBuild = vault::VaultDatabase::IndexBuild;
using Clock = std::chrono::steady_clock;

vault::InMemoryVaultKeyProvider& benchKeys() {
    static vault::InMemoryVaultKeyProvider keys(Bytes(32, 0x3c));
    return keys;
}

// A vault of `frames` synthetic frames over 30 days, stored through insertFrame like captured frames.
fs::path seededVault(int frames) {
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / ("search-" + std::to_string(frames));
    if (fs::exists(dir / "seeded")) return dir / "vault.sqlite";
    fs::remove_all(dir);
    std::fprintf(stderr, "seeding %d frames into %s ...\n", frames, dir.c_str());
    auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt, OpenMode::readWriteCreate,
                                         benchKeys(), false, IndexBuild::onFirstUse);
    bench::SyntheticFrameGenerator generator(frames, 1.76e9, 30);
    bench::seedFrames(*db, generator.make(frames));
    db->close();
    std::ofstream(dir / "seeded") << frames << "\n";
    return dir / "vault.sqlite";
}

// The seeded vault with its sealed index file built, as the application leaves it.
fs::path indexedVault(int frames) {
    const fs::path path = seededVault(frames);
    if (!fs::exists(vault::SealedSearchIndex::pathFor(path))) {
        std::fprintf(stderr, "building the index of %s ...\n", path.c_str());
        auto db = vault::VaultDatabase::open(path, std::nullopt, OpenMode::readWriteCreate, benchKeys());
        db->buildSearchIndex();
        db->close();
        vault::VaultDatabase::waitForBackgroundTasks();
    }
    return path;
}

// A copy of the seeded vault without its index file: a read-only open builds a private index of plain
// FTS5 tables in memory from it (the same tables, tokenizers and queries, without the page cipher and the
// file), the floor the sealed index is compared with.
fs::path plainIndexVault(int frames) {
    const fs::path source = seededVault(frames);
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / ("search-" + std::to_string(frames) + "-plain");
    if (!fs::exists(dir / "vault.sqlite")) {
        fs::create_directories(dir);
        fs::copy_file(source, dir / "vault.sqlite");
    }
    return dir / "vault.sqlite";
}

enum class Kind { oneWord, threeWords, prefix, fragment, rareWord };

struct Query {
    std::string text;          // what a user types
    std::string wordFloor;     // the raw FTS5 expression of the same terms on the word index
    std::string trigramFloor;  // ... and on the substring index
    std::string appName;       // the application of the frame the terms came from
};

std::string ftsQuoted(const std::string& term) {
    return "\"" + term + "\"";
}

std::vector<std::string> lettersOnlyWords(const std::string& text) {
    std::vector<std::string> words;
    std::string current;
    for (char c : text + " ") {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            current += c;
        } else {
            if (!current.empty()) words.push_back(current);
            current.clear();
        }
    }
    return words;
}

// Queries built from the texts of randomly chosen frames, so that each finds something.
std::vector<Query> makeQueries(vault::VaultDatabase& db, Kind kind, int count, int frames) {
    std::mt19937_64 rng(1234 + static_cast<int>(kind));
    std::vector<Query> queries;
    int attempts = 0;
    while (static_cast<int>(queries.size()) < count && attempts++ < count * 200) {
        const auto frame = db.frame(std::uniform_int_distribution<std::int64_t>(1, frames)(rng));
        if (!frame) continue;
        const auto words = lettersOnlyWords(frame->ocrText);
        if (words.size() < 3) continue;
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, words.size() - 3)(rng);
        const std::string& w = words[at];
        Query q;
        q.appName = frame->appName;
        switch (kind) {
            case Kind::oneWord:
                if (w.size() < 4) continue;
                q.text = w;
                q.wordFloor = ftsQuoted(w);
                q.trigramFloor = ftsQuoted(w);
                break;
            case Kind::threeWords:
                if (words[at + 1].size() < 3 || words[at + 2].size() < 3) continue;
                q.text = w + " " + words[at + 1] + " " + words[at + 2];
                q.wordFloor = ftsQuoted(w) + " " + ftsQuoted(words[at + 1]) + " " + ftsQuoted(words[at + 2]);
                q.trigramFloor = q.wordFloor;
                break;
            case Kind::prefix:
                if (w.size() < 7) continue;
                q.text = w.substr(0, 4);
                q.wordFloor = ftsQuoted(q.text) + "*";
                q.trigramFloor = ftsQuoted(q.text);
                break;
            case Kind::rareWord:
                // A distinctive word: one that fewer than 50 documents hold.
                if (w.size() < 5 ||
                    db.matchIndexedDocuments(vault::VaultDatabase::IndexTable::fullText, "\"" + w + "\"", 50)
                            .size() >= 50)
                    continue;
                q.text = w;
                q.wordFloor = ftsQuoted(w);
                q.trigramFloor = ftsQuoted(w);
                break;
            case Kind::fragment:
                if (w.size() < 8) continue;
                q.text = w.substr(2, 5);
                q.wordFloor = ftsQuoted(q.text) + "*";
                q.trigramFloor = ftsQuoted(q.text);
                break;
        }
        queries.push_back(std::move(q));
    }
    return queries;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

struct OpenVault {
    std::shared_ptr<vault::VaultDatabase> db;
    std::map<Kind, std::vector<Query>> queries;
};

// The vault opened read-only with its sealed index file, or (`plain`) with a private in-memory index; the
// queries come from the sealed one's texts, so both answer the same set.
OpenVault& openedVault(int frames, bool plain = false) {
    static std::map<std::pair<int, bool>, OpenVault> vaults;
    auto it = vaults.find({frames, plain});
    if (it != vaults.end()) return it->second;
    OpenVault v;
    v.db = vault::VaultDatabase::open(plain ? plainIndexVault(frames) : indexedVault(frames), std::nullopt,
                                      OpenMode::readOnly, benchKeys(), false, IndexBuild::atOpen);
    if (plain) {
        v.queries = openedVault(frames).queries;
    } else {
        for (Kind k : {Kind::oneWord, Kind::threeWords, Kind::prefix, Kind::fragment, Kind::rareWord})
            v.queries[k] = makeQueries(*v.db, k, 100, frames);
    }
    return vaults.emplace(std::pair{frames, plain}, std::move(v)).first->second;
}

constexpr const char* kindName(Kind k) {
    switch (k) {
        case Kind::oneWord:
            return "one word";
        case Kind::threeWords:
            return "three words";
        case Kind::prefix:
            return "prefix";
        case Kind::fragment:
            return "fragment";
        case Kind::rareWord:
            return "rare word";
    }
    return "";
}

// One pass over the query set per iteration; every query's latency goes into the percentiles. mode 0: the
// search; 1: the search with the application filter; 2 and 3: the raw ranked FTS5 MATCH of the same terms
// (bm25, 120 rows, as each leg reads them) on the word index and on the substring index, the floors; 4: the
// same search on plain FTS5 tables in memory (no page cipher, no file).
void BM_Search(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const auto kind = static_cast<Kind>(state.range(1));
    const int mode = static_cast<int>(state.range(2));
    OpenVault& v = openedVault(frames, mode == 4);
    const auto& queries = v.queries[kind];
    std::vector<double> latencies;
    std::size_t results = 0;
    for (auto _ : state) {
        for (const Query& q : queries) {
            const auto start = Clock::now();
            if (mode == 2 || mode == 3) {
                const bool trigram = mode == 3;
                results += v.db->matchIndexedDocuments(trigram ? vault::VaultDatabase::IndexTable::trigram
                                                               : vault::VaultDatabase::IndexTable::fullText,
                                                       trigram ? q.trigramFloor : q.wordFloor, 120)
                               .size();
            } else {
                results += v.db->search(q.text, mode == 1 ? std::optional(q.appName) : std::nullopt,
                                        std::nullopt, 20)
                               .size();
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    state.counters["queries"] = static_cast<double>(queries.size());
    state.counters["results"] = static_cast<double>(results) / static_cast<double>(latencies.size());
    static constexpr const char* modes[] = {", search", ", search + app filter", ", raw MATCH, word index",
                                            ", raw MATCH, substring index", ", search, plain FTS5 in memory"};
    state.SetLabel(std::string(kindName(kind)) + modes[mode]);
}
BENCHMARK(BM_Search)
    ->ArgNames({"frames", "kind", "mode"})
    ->ArgsProduct({{10'000, 100'000}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- Eviction ----

// A vault directory whose chunk folder holds 1,000 chunk files (one small frame each, 300 s apart), made
// once and copied for each run.
fs::path evictionTemplate() {
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / "eviction-1000";
    if (fs::exists(dir / "seeded")) return dir;
    fs::remove_all(dir);
    auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt, OpenMode::readWriteCreate,
                                         benchKeys(), false, IndexBuild::onFirstUse);
    bench::SyntheticFrameGenerator generator(5, 1.76e9, 30);
    auto frames = generator.make(1000, true);  // 1280x800 screen-like pictures
    for (int i = 0; i < 1000; ++i) {
        frames[static_cast<std::size_t>(i)].capturedAt = 1.7e9 + i * 300.0;
        db->insertFrame(frames[static_cast<std::size_t>(i)].toInsert());
    }
    db->close();
    std::ofstream(dir / "seeded") << "1000\n";
    return dir;
}

void BM_EvictThousandChunkFiles(benchmark::State& state) {
    const bool rawUnlink = state.range(0) != 0;
    const fs::path source = evictionTemplate();
    const fs::path work = fs::path(TAVORIN_BENCH_DATA_DIR) / "eviction-run";
    int removed = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(work);
        fs::copy(source, work, fs::copy_options::recursive);
        std::shared_ptr<vault::VaultDatabase> db;
        if (!rawUnlink)
            db = vault::VaultDatabase::open(work / "vault.sqlite", std::nullopt, OpenMode::readWriteCreate,
                                            benchKeys(), false, IndexBuild::onFirstUse);
        std::vector<fs::path> files;
        if (rawUnlink)
            for (const auto& entry : fs::directory_iterator(work / "Chunks")) files.push_back(entry.path());
        bytes = 0;
        for (const auto& entry : fs::directory_iterator(work / "Chunks"))
            bytes += static_cast<std::int64_t>(entry.file_size());
        state.ResumeTiming();
        if (rawUnlink) {
            removed = 0;
            for (const auto& f : files) removed += fs::remove(f) ? 1 : 0;
        } else {
            removed = db->evictOldestChunksIfExceeding(0, 0);
        }
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    fs::remove_all(work);
    state.counters["removed"] = removed;
    state.counters["chunkMB"] = static_cast<double>(bytes) / 1e6;
    state.SetLabel(rawUnlink ? "unlink only (floor)" : "evictOldestChunksIfExceeding");
}
BENCHMARK(BM_EvictThousandChunkFiles)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

// `bench_search --eviction-template` prints the template vault directory (made when missing);
// `bench_search --evict DIR` opens the vault in DIR and evicts every chunk file, `--open-only DIR` only
// opens and closes it: bench/measure-search runs both under /usr/bin/time for their peak memory.
int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--eviction-template") {
        std::printf("%s\n", evictionTemplate().c_str());
        return 0;
    }
    if (argc == 3 && (std::string_view(argv[1]) == "--evict" || std::string_view(argv[1]) == "--open-only")) {
        auto db =
            vault::VaultDatabase::open(fs::path(argv[2]) / "vault.sqlite", std::nullopt,
                                       OpenMode::readWriteCreate, benchKeys(), false, IndexBuild::onFirstUse);
        if (std::string_view(argv[1]) == "--evict") {
            const auto start = Clock::now();
            const int removed = db->evictOldestChunksIfExceeding(0, 0);
            std::printf("removed %d chunk files in %.1f ms\n", removed,
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        db->close();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
