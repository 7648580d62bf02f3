// Vault database benchmarks: opening a vault at 10,000 and 100,000 documents, with the in-memory search
// index rebuilt from every sealed document or restored from its sealed snapshot; writing the snapshot; a
// stand-alone read-only search; and storing frames without pictures.
//
// The seeded vaults live in the build's bench-data folder and are made once (the 100,000-document one
// takes a few minutes); delete the folder to seed them again.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/keychain/Keychain.h"
#include "util/Files.h"
#include "vault/IndexSnapshot.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"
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

// A vault holding exactly `documents` documents (and somewhat more frames: some screens repeat).
fs::path seededVault(int documents) {
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / ("vaultdb-" + std::to_string(documents));
    if (fs::exists(dir / "seeded")) return dir / "vault.sqlite";
    fs::remove_all(dir);
    std::fprintf(stderr, "seeding %d documents into %s ...\n", documents, dir.c_str());
    auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt, OpenMode::readWriteCreate,
                                         benchKeys(), false, IndexBuild::onFirstUse);
    bench::SyntheticFrameGenerator generator(42, 1.75e9, 60);
    std::int64_t stored = 0;
    while (stored < documents) {
        for (const bench::SeedFrame& frame : generator.make(5000)) {
            stored = std::max(stored, db->insertFrame(frame.toInsert()).documentID);
            if (stored >= documents) break;
        }
    }
    db->close();
    std::ofstream(dir / "seeded") << documents << "\n";
    return dir / "vault.sqlite";
}

fs::path snapshotOf(const fs::path& database) {
    return fs::path(database.string() + "-index");
}

// Makes sure the vault's index snapshot is there and current: a read-write open restores or rebuilds the
// index and its close writes the snapshot when it was missing or behind.
void ensureSnapshot(const fs::path& path) {
    vault::VaultDatabase::open(path, std::nullopt, OpenMode::readWriteCreate, benchKeys())->close();
}

void BM_OpenVault(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    const auto mode = state.range(1) ? OpenMode::readOnly : OpenMode::readWriteCreate;
    const auto build = state.range(2) ? IndexBuild::onFirstUse : IndexBuild::atOpen;
    const bool withSnapshot = state.range(3) != 0;
    const fs::path path = seededVault(documents);
    if (withSnapshot) ensureSnapshot(path);
    std::int64_t indexed = 0;
    double memory = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!withSnapshot) fs::remove(snapshotOf(path));
        const double before = residentMiB();
        state.ResumeTiming();
        auto db = vault::VaultDatabase::open(path, std::nullopt, mode, benchKeys(), false, build);
        state.PauseTiming();
        memory = residentMiB() - before;
        if (build == IndexBuild::atOpen) indexed = db->searchIndexCounts().fullTextRows;
        db->close();  // a read-write vault without a snapshot writes one here, untimed
        db.reset();
        state.ResumeTiming();
    }
    if (!withSnapshot) fs::remove(snapshotOf(path));
    state.counters["documents"] = documents;
    state.counters["indexed"] = static_cast<double>(indexed);
    state.counters["openedMiB"] = memory;  // resident memory the open vault added (mostly the index)
    state.SetLabel(std::string(mode == OpenMode::readOnly ? "read-only" : "read-write") +
                   (build == IndexBuild::onFirstUse ? ", index deferred"
                    : withSnapshot                  ? ", index restored from its snapshot"
                                                    : ", index rebuilt"));
}
BENCHMARK(BM_OpenVault)
    ->ArgNames({"documents", "readOnly", "deferIndex", "snapshot"})
    ->Args({10'000, 0, 0, 0})
    ->Args({10'000, 1, 0, 0})
    ->Args({10'000, 1, 1, 0})
    ->Args({10'000, 0, 0, 1})
    ->Args({10'000, 1, 0, 1})
    ->Args({100'000, 0, 0, 0})
    ->Args({100'000, 1, 0, 0})
    ->Args({100'000, 1, 1, 0})
    ->Args({100'000, 0, 0, 1})
    ->Args({100'000, 1, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// A copy of a seeded vault with its snapshot, and `behind` more frames (new documents) stored after the
// snapshot was written, as another process or a crash before the close would leave it.
fs::path vaultBehindItsSnapshot(int documents, int behind) {
    const fs::path source = seededVault(documents);
    ensureSnapshot(source);
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / "vaultdb-behind";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(source, dir / "vault.sqlite");
    fs::copy_file(snapshotOf(source), snapshotOf(dir / "vault.sqlite"));
    // A vault whose index is never built writes no snapshot: the one copied stays as it was.
    auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt, OpenMode::readWriteCreate,
                                         benchKeys(), false, IndexBuild::onFirstUse);
    bench::SyntheticFrameGenerator generator(11, 1.76e9, 1);
    for (const auto& frame : generator.make(behind)) db->insertFrame(frame.toInsert());
    db->close();
    return dir / "vault.sqlite";
}

// Opening read-only when the snapshot is `behind` documents behind the database: the catch-up indexes
// them (nothing is written).
void BM_OpenVaultBehindItsSnapshot(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    const int behind = static_cast<int>(state.range(1));
    const fs::path path = vaultBehindItsSnapshot(documents, behind);
    for (auto _ : state) {
        auto db = vault::VaultDatabase::open(path, std::nullopt, OpenMode::readOnly, benchKeys());
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    fs::remove_all(path.parent_path());
    state.SetLabel("read-only, snapshot " + std::to_string(behind) + " documents behind");
}
BENCHMARK(BM_OpenVaultBehindItsSnapshot)
    ->ArgNames({"documents", "behind"})
    ->Args({100'000, 1'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Closing a read-write vault whose index changed: sealing and writing the snapshot (the file's size is
// the counter). The close is timed alone.
void BM_CloseWritesIndexSnapshot(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    const fs::path source = seededVault(documents);
    ensureSnapshot(source);
    const fs::path dir = fs::path(TAVORIN_BENCH_DATA_DIR) / "vaultdb-close";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "vault.sqlite";
    fs::copy_file(source, path);
    fs::copy_file(snapshotOf(source), snapshotOf(path));
    bench::SyntheticFrameGenerator generator(13, 1.76e9, 1);
    const auto frames = generator.make(1);
    for (auto _ : state) {
        state.PauseTiming();
        auto db = vault::VaultDatabase::open(path, std::nullopt, OpenMode::readWriteCreate, benchKeys());
        db->insertFrame(frames.front().toInsert());  // the same texts every time: no new document
        state.ResumeTiming();
        db->close();
    }
    state.counters["snapshotMB"] = static_cast<double>(files::fileSize(snapshotOf(path)).value_or(0)) / 1e6;
    state.counters["databaseMB"] = static_cast<double>(files::fileSize(path).value_or(0)) / 1e6;
    fs::remove_all(dir);
}
BENCHMARK(BM_CloseWritesIndexSnapshot)
    ->ArgNames({"documents"})
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What a stand-alone MCP search costs the vault: open read-only (the index restored from its snapshot, or
// rebuilt without one), one search, close. `p50_ms` is the median call.
void BM_StandaloneSearch(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    const bool withSnapshot = state.range(1) != 0;
    const fs::path path = seededVault(documents);
    if (withSnapshot) ensureSnapshot(path);
    static const char* const queries[] = {"invoice", "kubectl rollout", "meeting notes", "TypeError",
                                          "quarterly budget"};
    std::size_t found = 0;
    int i = 0;
    std::vector<double> calls;
    std::vector<double> phases[3];
    for (auto _ : state) {
        state.PauseTiming();
        if (!withSnapshot) fs::remove(snapshotOf(path));
        state.ResumeTiming();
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
    state.SetLabel(withSnapshot ? "index restored from its snapshot" : "index rebuilt");
}
BENCHMARK(BM_StandaloneSearch)
    ->ArgNames({"documents", "snapshot"})
    ->Args({10'000, 1})
    ->Args({100'000, 1})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// What a background snapshot write holds the vault's lock for: copying the two index images out (sealing
// and writing them happen after the lock is released). The index is the restored one of the seeded vault.
void BM_IndexImageCopy(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    const fs::path path = seededVault(documents);
    ensureSnapshot(path);
    const vault::SymmetricKey masterKey(Bytes(32, 0x5a));
    auto contents = vault::IndexSnapshot::read(snapshotOf(path), masterKey);
    if (!contents) {
        state.SkipWithError("no readable snapshot");
        return;
    }
    auto index = vault::VaultSearchIndex::fromImages(std::move(contents->fullText),
                                                     std::move(contents->trigram), contents->coverage);
    // As the background write does it: the memory made ready first, then the copy (what is timed).
    Bytes copies[2];
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto sizes = index->borrowImages();
        copies[0].assign(sizes.fullText.size() + (1u << 20), 0);
        copies[1].assign(sizes.trigram.size() + (1u << 20), 0);
        state.ResumeTiming();
        const auto views = index->borrowImages();
        std::memcpy(copies[0].data(), views.fullText.data(), views.fullText.size());
        std::memcpy(copies[1].data(), views.trigram.data(), views.trigram.size());
        bytes = static_cast<double>(views.fullText.size() + views.trigram.size());
    }
    state.counters["imageMB"] = bytes / 1e6;
}
BENCHMARK(BM_IndexImageCopy)
    ->ArgNames({"documents"})
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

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
            // With its snapshot, as the application finds its vault after the last close.
            const fs::path source = seededVault(existing);
            ensureSnapshot(source);
            fs::copy_file(source, dir / "vault.sqlite");
            fs::copy_file(snapshotOf(source), snapshotOf(dir / "vault.sqlite"));
        }
        auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt, OpenMode::readWriteCreate,
                                             benchKeys(), false, build);
        state.ResumeTiming();
        for (const auto& frame : frames) db->insertFrame(frame.toInsert());
        state.PauseTiming();
        db->close();  // writes the index snapshot, untimed
        db.reset();
        state.ResumeTiming();
    }
    fs::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(std::string(existing ? "into a " + std::to_string(existing / 1000) + "k-document vault"
                                        : "into a new vault") +
                   (build == IndexBuild::atOpen ? "" : ", index not yet built"));
}
BENCHMARK(BM_InsertFramesWithoutImages)
    ->ArgNames({"documents", "deferIndex"})
    ->Args({0, 0})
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
        db->close();  // writes the index snapshot, untimed
        db.reset();
        state.ResumeTiming();
    }
    fs::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_InsertFramesWithImages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// For measure-vaultdb: makes sure the seeded vault of `documents` documents and its index snapshot exist,
// puts the vault's key where tavorin --mcp looks for it under CONFIG_HOME, and prints the vault's path.
int prepareProcessVault(const fs::path& configHome, int documents) {
    const fs::path path = seededVault(documents);
    ensureSnapshot(path);
    platform::KeyFileStore store(configHome / "Tavorin");
    store.addSecret(vault::KeychainVaultKeyProvider::defaultService,
                    vault::KeychainVaultKeyProvider::defaultAccount, Bytes(32, 0x5a));
    std::printf("%s\n", path.c_str());
    return 0;
}

}  // namespace

//   bench_vaultdb [benchmark flags]
//   bench_vaultdb --prepare-process-vault CONFIG_HOME DOCUMENTS
int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--prepare-process-vault") == 0)
        return prepareProcessVault(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
