// Vault database benchmarks: opening a vault at 10,000 and 100,000 documents with its sealed search
// index (read-write, read-only, deferred), a read-only open without a usable index (a private index built
// from every document), building the index from scratch, a stand-alone read-only search, and storing
// frames without pictures.
//
// The seeded vaults live in the build's bench-data folder and are made once (the 100,000-document one
// takes a few minutes); delete the folder to seed them again.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "util/Files.h"
#include "vault/search/SealedSearchIndex.h"
#include "vault/Sqlite.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"
#include "vault/VaultSchema.h"
#include "vaultdb/Seeding.h"

namespace {

using namespace tavorin;
namespace fs = std::filesystem;
using OpenMode = vault::VaultDatabase::OpenMode;
using IndexBuild = vault::VaultDatabase::IndexBuild;

// Resident memory of this process in MiB.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

vault::InMemoryVaultKeyProvider& benchKeys() {
    static vault::InMemoryVaultKeyProvider keys(Bytes(32, 0x5a));
    return keys;
}

// A vault holding exactly `documents` documents (and somewhat more frames: some screens repeat), its frames
// from one run of the generator (times go forward, as captured frames do), its index built once at the
// end by the vault's own catch-up. The "seeded" file says how long the rows and the index took.
fs::path seededVault(int documents) {
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / ("vaultdb-" + std::to_string(documents));
    if (fs::exists(dir / "seeded")) return dir / "vault.sqlite";
    // A seeding that was stopped (each batch is one transaction, so the vault holds the first frames the
    // generator made, ids from 1 in order) goes on where it stopped; a vault of another seeding with the
    // same number would not, so the folder is this bench's alone.
    const bool resuming = fs::exists(dir / "vault.sqlite") && fs::exists(dir / "seeding");
    if (!resuming && fs::exists(dir)) {
        // The folder itself may be a link to a larger disk: only what is inside it goes.
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    }
    fs::create_directories(dir);
    std::ofstream(dir / "seeding") << documents << "\n";
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt, OpenMode::readWriteCreate,
                                         benchKeys(), false, IndexBuild::onFirstUse);
    // The index is built by the vault's own catch-up, which the application runs at a low priority so
    // that it yields to the user's work; here nothing else waits, so it runs at the bench's own.
    db->setIndexCatchUpNiceness(::getpriority(PRIO_PROCESS, 0));
    bench::SyntheticFrameGenerator generator(42, 1.75e9, 60);
    // More frames than can be needed: repeated screens add frames but no document.
    generator.start(documents * 2);
    std::int64_t alreadyStored = 0;
    std::size_t batchFrames = 2000;
    if (resuming) {
        const auto newest = db->recentFrames(std::nullopt, std::nullopt, 1);
        alreadyStored = newest.empty() ? 0 : newest.front().id;
        for (std::int64_t i = 0; i < alreadyStored; ++i) generator.next();
        // The seeding counts documents from what it stores itself: its batches must not go past the
        // wanted one before it has seen where the vault stands (the newest frame holds the newest
        // document: a repeated screen repeats the frame just before it).
        if (!newest.empty())
            batchFrames = static_cast<std::size_t>(std::clamp<std::int64_t>(documents - newest.front().documentID, 1, 2000));
    }
    std::fprintf(stderr, "seeding %d documents into %s (%lld frames stored before) ...\n", documents, dir.c_str(),
                 static_cast<long long>(alreadyStored));
    const bool reached = resuming && batchFrames == 1 &&
                         db->recentFrames(std::nullopt, std::nullopt, 1).front().documentID >= documents;
    const bench::SeedReport report = reached ? bench::SeedReport{} : bench::seedFrames(
        *db, [&] { return generator.next(); },
        [&](int stored) {
            if (stored % 100'000 == 0) std::fprintf(stderr, "  %d frames stored\n", stored);
        },
        documents, batchFrames);
    const double rows = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "%d frames stored in %.1f s; building the index ...\n", report.frames, rows);
    db->buildSearchIndex();
    db->close();
    db.reset();
    vault::VaultDatabase::waitForBackgroundTasks();
    const double all = std::chrono::duration<double>(Clock::now() - start).count();
    std::ofstream(dir / "seeded") << documents << " documents, " << report.frames + alreadyStored
                                  << " frames: rows " << rows << " s, with the index " << all << " s"
                                  << (resuming ? " (resumed after " + std::to_string(alreadyStored) + " frames)" : "")
                                  << "\n";
    fs::remove(dir / "seeding");
    return dir / "vault.sqlite";
}

fs::path indexOf(const fs::path& database) {
    return vault::SealedSearchIndex::pathFor(database);
}

// The index file, its log and the database file, in MB.
double indexMB(const fs::path& database) {
    double bytes = 0;
    for (const char* suffix : {"", "-wal"})
        bytes += static_cast<double>(files::fileSize(indexOf(database).string() + suffix).value_or(0));
    return bytes / 1e6;
}
double databaseMB(const fs::path& database) {
    return static_cast<double>(files::fileSize(database).value_or(0)) / 1e6;
}

// Makes sure the vault's index is there and holds every document.
void ensureIndex(const fs::path& path) {
    auto db = vault::VaultDatabase::open(path, std::nullopt, OpenMode::readWriteCreate, benchKeys());
    db->buildSearchIndex();
    db->close();
    vault::VaultDatabase::waitForBackgroundTasks();
}

// A copy of a seeded vault (with its index, or without) in a folder of its own.
fs::path copyOfVault(int documents, const std::string& name, bool withIndex) {
    const fs::path source = seededVault(documents);
    ensureIndex(source);
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(source, dir / "vault.sqlite");
    if (withIndex) fs::copy_file(indexOf(source), indexOf(dir / "vault.sqlite"));
    return dir / "vault.sqlite";
}

void BM_OpenVault(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    const auto mode = state.range(1) ? OpenMode::readOnly : OpenMode::readWriteCreate;
    const auto build = state.range(2) ? IndexBuild::onFirstUse : IndexBuild::atOpen;
    const fs::path path = seededVault(documents);
    ensureIndex(path);
    std::int64_t indexed = 0;
    double memory = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = residentMiB();
        state.ResumeTiming();
        auto db = vault::VaultDatabase::open(path, std::nullopt, mode, benchKeys(), false, build);
        state.PauseTiming();
        memory = residentMiB() - before;
        if (build == IndexBuild::atOpen) indexed = db->searchIndexCounts().fullTextRows;
        db->close();
        db.reset();
        vault::VaultDatabase::waitForBackgroundTasks();
        state.ResumeTiming();
    }
    state.counters["documents"] = documents;
    state.counters["indexed"] = static_cast<double>(indexed);
    state.counters["openedMiB"] = memory;  // resident memory the open vault added
    state.counters["indexMB"] = indexMB(path);
    state.counters["databaseMB"] = databaseMB(path);
    state.SetLabel(std::string(mode == OpenMode::readOnly ? "read-only" : "read-write") +
                   (build == IndexBuild::onFirstUse ? ", index deferred" : ", index opened"));
}
BENCHMARK(BM_OpenVault)
    ->ArgNames({"documents", "readOnly", "deferIndex"})
    ->Args({10'000, 0, 0})
    ->Args({10'000, 1, 0})
    ->Args({10'000, 1, 1})
    ->Args({100'000, 0, 0})
    ->Args({100'000, 1, 0})
    ->Args({100'000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// A read-only open that finds no usable index file (a vault never opened read-write by this version):
// it builds a private index in memory from every document, as every open did before the index file.
void BM_OpenReadOnlyWithoutIndex(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    const fs::path path = copyOfVault(documents, "vaultdb-noindex", false);
    double memory = 0;
    for (auto _ : state) {
        const double before = residentMiB();
        auto db = vault::VaultDatabase::open(path, std::nullopt, OpenMode::readOnly, benchKeys());
        state.PauseTiming();
        memory = residentMiB() - before;
        db.reset();
        state.ResumeTiming();
    }
    state.counters["openedMiB"] = memory;
    fs::remove_all(path.parent_path());
}
BENCHMARK(BM_OpenReadOnlyWithoutIndex)
    ->ArgNames({"documents"})
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Building the index file from scratch (the first read-write open after the index file appeared, or
// after one was found damaged): buildSearchIndex() runs the catch-up to its end.
void BM_BuildIndexFromScratch(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    fs::path path;
    for (auto _ : state) {
        state.PauseTiming();
        path = copyOfVault(documents, "vaultdb-build", false);
        state.ResumeTiming();
        auto db = vault::VaultDatabase::open(path, std::nullopt, OpenMode::readWriteCreate, benchKeys(), false,
                                             IndexBuild::onFirstUse);
        db->buildSearchIndex();
        db->close();
        vault::VaultDatabase::waitForBackgroundTasks();
    }
    state.counters["indexMB"] = indexMB(path);
    state.counters["databaseMB"] = databaseMB(path);
    fs::remove_all(path.parent_path());
}
BENCHMARK(BM_BuildIndexFromScratch)
    ->ArgNames({"documents"})
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What a stand-alone MCP search costs the vault: open read-only (with its index file), one search, close.
// `p50_ms` is the median call.
void BM_StandaloneSearch(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    const fs::path path = seededVault(documents);
    ensureIndex(path);
    static const char* const queries[] = {"invoice", "kubectl rollout", "meeting notes", "TypeError",
                                          "quarterly budget"};
    std::size_t found = 0;
    int i = 0;
    std::vector<double> calls;
    std::vector<double> phases[3];
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        // As the MCP search tool opens it: read-only, the index filled before the open returns.
        auto db = vault::VaultDatabase::open(path, std::nullopt, OpenMode::readOnly, benchKeys());
        const auto opened = Clock::now();
        found += db->search(queries[i++ % 5], std::nullopt, std::nullopt, 10).size();
        const auto searched = Clock::now();
        db->close();
        const auto closed = Clock::now();
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        calls.push_back(ms(closed - start));
        phases[0].push_back(ms(opened - start));
        phases[1].push_back(ms(searched - opened));
        phases[2].push_back(ms(closed - searched));
    }
    state.counters["p50_ms"] = median(calls);
    // The medians of the call's parts: the open (with the index), the search, the close.
    state.counters["open_ms"] = median(phases[0]);
    state.counters["search_ms"] = median(phases[1]);
    state.counters["close_ms"] = median(phases[2]);
    state.counters["results"] = static_cast<double>(found) / static_cast<double>(calls.size());
}
BENCHMARK(BM_StandaloneSearch)
    ->ArgNames({"documents"})
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(11);

// Frames without pictures, stored into a fresh vault or into a copy of a seeded vault, with its index
// built (as the application has it) or with the build still deferred (no index upkeep per frame).
void BM_InsertFramesWithoutImages(benchmark::State& state) {
    const int existing = static_cast<int>(state.range(0));
    const auto build = state.range(1) ? IndexBuild::onFirstUse : IndexBuild::atOpen;
    constexpr int kBatch = 2000;
    bench::SyntheticFrameGenerator generator(7, 1.76e9, 2);
    const auto frames = generator.make(kBatch);
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / "vaultdb-insert";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (existing > 0) {
            // With its index, as the application finds its vault.
            const fs::path source = seededVault(existing);
            ensureIndex(source);
            fs::copy_file(source, dir / "vault.sqlite");
            fs::copy_file(indexOf(source), indexOf(dir / "vault.sqlite"));
        }
        auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt, OpenMode::readWriteCreate,
                                             benchKeys(), false, build);
        state.ResumeTiming();
        for (const auto& frame : frames) db->insertFrame(frame.toInsert());
        state.PauseTiming();
        db->close();
        db.reset();
        vault::VaultDatabase::waitForBackgroundTasks();
        state.ResumeTiming();
    }
    fs::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(std::string(existing ? "into a " + std::to_string(existing / 1000) + "k-document vault"
                                        : "into a new vault") +
                   (build == IndexBuild::atOpen ? "" : ", index not opened (no upkeep)"));
}
BENCHMARK(BM_InsertFramesWithoutImages)
    ->ArgNames({"documents", "deferIndex"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// For comparison: frames with a 1280x800 picture each (HEVC encoding dominates).
void BM_InsertFramesWithImages(benchmark::State& state) {
    constexpr int kBatch = 100;
    bench::SyntheticFrameGenerator generator(9, 1.76e9, 1);
    const auto frames = generator.make(kBatch, true);
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / "vaultdb-insert-images";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt, OpenMode::readWriteCreate,
                                             benchKeys());
        state.ResumeTiming();
        for (const auto& frame : frames) db->insertFrame(frame.toInsert());
        state.PauseTiming();
        db->close();
        db.reset();
        state.ResumeTiming();
    }
    fs::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_InsertFramesWithImages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// For measure-vaultdb: makes sure the seeded vault of `documents` documents and its index exist,
// puts the vault's key where tavorin --mcp looks for it under CONFIG_HOME, and prints the vault's path.
int prepareProcessVault(const fs::path& configHome, int documents) {
    const fs::path path = seededVault(documents);
    ensureIndex(path);
    platform::KeyFileStore store(configHome / "Tavorin");
    store.addSecret(platform::KeychainVaultKeyProvider::defaultService,
                    platform::KeychainVaultKeyProvider::defaultAccount, Bytes(32, 0x5a));
    std::printf("%s\n", path.c_str());
    return 0;
}

double percentile(std::vector<double> values, int p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = (values.size() * static_cast<std::size_t>(p) + 99) / 100;
    return values[at == 0 ? 0 : at - 1];
}

// For measure-vaultdb: the searches of its MCP session (every query, three rounds), made in this process on
// one vault kept open, first through the sealed index file, then through plain FTS5 tables in memory (the
// private index a read-only open builds when it finds no index file: the same tables, tokenizers,
// queries, weights and fusion, without page cipher, file, process or JSON). The second is the floor the
// session's figure stands against. Prints each call and the p50 / p95 of both.
int sessionFloor(int documents, const std::vector<std::string>& queries) {
    const fs::path path = seededVault(documents);
    ensureIndex(path);
    // The same database file under a second name, without an index file beside it.
    const fs::path plainDir = fs::path(TAVORIN_BENCH_DATA_DIR) / ("vaultdb-plain-" + std::to_string(documents));
    fs::remove_all(plainDir);
    fs::create_directories(plainDir);
    fs::create_hard_link(path, plainDir / "vault.sqlite");
    using Clock = std::chrono::steady_clock;
    auto run = [&](const fs::path& database, const char* name) {
        auto db = vault::VaultDatabase::open(database, std::nullopt, OpenMode::readOnly, benchKeys());
        std::vector<double> calls;
        std::string line;
        for (int round = 0; round < 3; ++round) {
            for (const std::string& query : queries) {
                const auto start = Clock::now();
                // As the search tool asks: at least 25 candidates.
                const auto found = db->search(query, std::nullopt, std::nullopt, 25);
                calls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                line += " " + std::to_string(static_cast<int>(calls.back() + 0.5));
                (void)found;
            }
        }
        std::printf("%s calls:%s ms\n", name, line.c_str());
        std::printf("%s, %d documents: p50 %.1f ms, p95 %.1f ms over %zu calls\n", name, documents,
                    percentile(calls, 50), percentile(calls, 95), calls.size());
        return percentile(calls, 50);
    };
    const double sealed = run(path, "in process, sealed index file, vault kept open");
    const double plain = run(plainDir / "vault.sqlite", "in process, plain FTS5 in memory (floor)");
    std::printf("sealed / plain (p50): %.2f\n", plain > 0 ? sealed / plain : 0.0);
    fs::remove_all(plainDir);
    return 0;
}

// For vaults too large for the benchmark table (seeded by --prepare-process-vault): the application's open
// (read-write, index opened) and a read-only open, five of each, with the files' sizes and the resident
// memory each open added. Prints the median and the slowest of each.
int openFigures(int documents) {
    const fs::path path = seededVault(documents);
    ensureIndex(path);
    using Clock = std::chrono::steady_clock;
    for (const OpenMode mode : {OpenMode::readWriteCreate, OpenMode::readOnly}) {
        std::vector<double> opens;
        double added = 0;
        std::int64_t indexed = 0;
        for (int i = 0; i < 5; ++i) {
            const double before = residentMiB();
            const auto start = Clock::now();
            auto db = vault::VaultDatabase::open(path, std::nullopt, mode, benchKeys());
            opens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            added = std::max(added, residentMiB() - before);
            indexed = db->searchIndexCounts().fullTextRows;
            db->close();
            db.reset();
            vault::VaultDatabase::waitForBackgroundTasks();
        }
        std::printf("open %s, index opened, %d documents (%lld indexed): median %.1f ms, slowest %.1f ms, "
                    "resident memory added at most %.1f MiB\n",
                    mode == OpenMode::readOnly ? "read-only" : "read-write", documents,
                    static_cast<long long>(indexed), percentile(opens, 50), percentile(opens, 100), added);
    }
    std::printf("index file %.1f MB, database %.1f MB (%d documents)\n", indexMB(path), databaseMB(path),
                documents);
    return 0;
}

// CPU time of this process so far (all its threads), in seconds.
double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What makes a frame's document: its texts (frames that repeat a screen share one).
std::string documentTexts(const bench::SeedFrame& f) {
    return f.windowTitle + '\x1f' + f.browserURL.value_or("") + '\x1f' + f.ocrText + '\x1f' +
           f.tablesMarkdown.value_or("");
}

// The frames the seeded vaults are made of, up to the one that brings the `documents`th distinct text.
std::vector<bench::SeedFrame> framesOfDocuments(int documents) {
    bench::SyntheticFrameGenerator generator(42, 1.75e9, 60);
    generator.start(documents * 2);
    std::vector<bench::SeedFrame> frames;
    std::unordered_set<std::string> texts;
    while (static_cast<int>(texts.size()) < documents) {
        std::optional<bench::SeedFrame> frame = generator.next();
        if (!frame) break;
        texts.insert(documentTexts(*frame));
        frames.push_back(std::move(*frame));
    }
    return frames;
}

// Seeding against its floor, on frames made before either clock starts: the vault's own seeding (the
// frames through insertFrames in batches of 2,000) twice, once with its index built after the rows and
// once with the index open from the start, kept up by its catch-up beside the rows as in the
// application; and the same frames stored the plainest way SQLite offers: a file in WAL mode, 2,000
// frames a transaction, each frame a row of its texts and each distinct text once in the index's two
// FTS5 tables (same definitions), on one thread, without secret redaction, normalisation, sealing or
// page cipher. Prints wall and CPU time of each.
int seedingFigures(int documents) {
    const std::vector<bench::SeedFrame> frames = framesOfDocuments(documents);
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / ("vaultdb-seeding-" + std::to_string(documents));
    fs::remove_all(dir);
    fs::create_directories(dir);
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    auto report = [&](const char* what, double wall, double cpu) {
        std::printf("%s, %zu frames (%d documents): %.1f s, %.0f frames/s, CPU %.1f s (%.2f ms a frame)\n", what,
                    frames.size(), documents, wall, static_cast<double>(frames.size()) / wall, cpu,
                    1000 * cpu / static_cast<double>(frames.size()));
        std::fflush(stdout);
    };

    // The vault's seeding into a new folder; its wall time, rows and index.
    auto seedVault = [&](IndexBuild build, const char* name) {
        const bool after = build == IndexBuild::onFirstUse;
        const fs::path vaultDir = dir / name;
        fs::create_directories(vaultDir);
        const double cpu = processCPUSeconds();
        const auto start = Clock::now();
        {
            auto db = vault::VaultDatabase::open(vaultDir / "vault.sqlite", std::nullopt,
                                                 OpenMode::readWriteCreate, benchKeys(), false, build);
            db->setIndexCatchUpNiceness(::getpriority(PRIO_PROCESS, 0));
            bench::seedFrames(*db, frames);
            report(after ? "vault, rows" : "vault, rows with the index kept up beside them", seconds(start),
                   processCPUSeconds() - cpu);
            db->buildSearchIndex();
            db->close();
        }
        vault::VaultDatabase::waitForBackgroundTasks();
        const double wall = seconds(start);
        report(after ? "vault, rows, then the index" : "vault, rows and index together", wall,
               processCPUSeconds() - cpu);
        return wall;
    };
    const double afterWall = seedVault(IndexBuild::onFirstUse, "index-after");
    const double besideWall = seedVault(IndexBuild::atOpen, "index-beside");

    const double cpu = processCPUSeconds();
    const auto start = Clock::now();
    {
        sqlite3* handle = nullptr;
        if (sqlite3_open((dir / "floor.sqlite").c_str(), &handle) != SQLITE_OK) {
            std::fprintf(stderr, "cannot open the floor's database\n");
            sqlite3_close(handle);
            return 1;
        }
        vault::sql::Connection connection(handle);
        vault::sql::executeScript(handle, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                                          "CREATE TABLE frames(id INTEGER PRIMARY KEY, captured_at REAL, app_name TEXT,"
                                          " window_title TEXT, browser_url TEXT, ocr_text TEXT, tables_md TEXT);");
        vault::sql::executeScript(handle, vault::schema::kFullTextTable);
        vault::sql::executeScript(handle, vault::schema::kTrigramTable);
        vault::sql::Statement row(handle, "INSERT INTO frames(captured_at, app_name, window_title, browser_url, "
                                          "ocr_text, tables_md) VALUES (?, ?, ?, ?, ?, ?);");
        vault::sql::Statement words(handle, vault::schema::kInsertFullText);
        vault::sql::Statement trigrams(handle, vault::schema::kInsertTrigram);
        // Parameters 2 to 6 of both the frame row and the word index row.
        auto bindTexts = [](vault::sql::Statement& st, const bench::SeedFrame& f) {
            st.bindText(2, f.appName);
            st.bindText(3, f.windowTitle);
            st.bindTextOrNull(4, f.browserURL);
            st.bindText(5, f.ocrText);
            st.bindTextOrNull(6, f.tablesMarkdown);
        };
        std::unordered_set<std::string> indexed;
        std::int64_t document = 0;
        for (std::size_t at = 0; at < frames.size(); at += 2000) {
            vault::sql::Transaction transaction(handle, vault::sql::Transaction::Kind::immediate);
            for (std::size_t i = at; i < std::min(frames.size(), at + 2000); ++i) {
                const bench::SeedFrame& f = frames[i];
                row.reset();
                row.bindDouble(1, f.capturedAt);
                bindTexts(row, f);
                row.stepDone();
                if (!indexed.insert(documentTexts(f)).second) continue;
                ++document;
                words.reset();
                words.bindInt64(1, document);
                bindTexts(words, f);
                words.stepDone();
                trigrams.reset();
                trigrams.bindInt64(1, document);
                trigrams.bindText(2, f.windowTitle);
                trigrams.bindTextOrNull(3, f.browserURL);
                trigrams.bindText(4, f.ocrText);
                trigrams.stepDone();
            }
            transaction.commit();
        }
    }
    const double floorWall = seconds(start);
    report("floor (plain SQLite and FTS5, one thread)", floorWall, processCPUSeconds() - cpu);
    std::printf("vault / floor (wall, rows and index): index after the rows %.2f, index beside them %.2f\n",
                afterWall / floorWall, besideWall / floorWall);
    fs::remove_all(dir);
    return 0;
}

}  // namespace

//   bench_vaultdb [benchmark flags]
//   bench_vaultdb --prepare-process-vault CONFIG_HOME DOCUMENTS
//   bench_vaultdb --session-floor DOCUMENTS QUERY...
//   bench_vaultdb --open-figures DOCUMENTS
//   bench_vaultdb --seeding-figures DOCUMENTS
int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--prepare-process-vault") == 0)
        return prepareProcessVault(argv[2], std::atoi(argv[3]));
    if (argc >= 4 && std::strcmp(argv[1], "--session-floor") == 0)
        return sessionFloor(std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    if (argc == 3 && std::strcmp(argv[1], "--open-figures") == 0) return openFigures(std::atoi(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--seeding-figures") == 0) return seedingFigures(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
