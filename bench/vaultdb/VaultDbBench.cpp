// Vault database benchmarks: opening a vault (which rebuilds the in-memory search index from every sealed
// document) at 10,000 and 100,000 documents, and storing frames without pictures.
//
// The seeded vaults live in the build's bench-data folder and are made once (the 100,000-document one
// takes a few minutes); delete the folder to seed them again.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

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
    auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt, OpenMode::readWriteCreate, benchKeys(),
                                         false, IndexBuild::onFirstUse);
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

void BM_OpenVault(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    const auto mode = state.range(1) ? OpenMode::readOnly : OpenMode::readWriteCreate;
    const auto build = state.range(2) ? IndexBuild::onFirstUse : IndexBuild::atOpen;
    const fs::path path = seededVault(documents);
    std::int64_t indexed = 0;
    double memory = 0;
    for (auto _ : state) {
        const double before = residentMiB();
        auto db = vault::VaultDatabase::open(path, std::nullopt, mode, benchKeys(), false, build);
        state.PauseTiming();
        memory = residentMiB() - before;
        if (build == IndexBuild::atOpen) indexed = db->searchIndexCounts().fullTextRows;
        db.reset();
        state.ResumeTiming();
    }
    state.counters["documents"] = documents;
    state.counters["indexed"] = static_cast<double>(indexed);
    state.counters["openedMiB"] = memory;  // resident memory the open vault added (mostly the index)
    state.SetLabel(std::string(mode == OpenMode::readOnly ? "read-only" : "read-write") +
                   (build == IndexBuild::atOpen ? ", index rebuilt" : ", index deferred"));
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
        if (existing > 0) fs::copy_file(seededVault(existing), dir / "vault.sqlite");
        auto db = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt, OpenMode::readWriteCreate,
                                             benchKeys(), false, build);
        state.ResumeTiming();
        for (const auto& frame : frames) db->insertFrame(frame.toInsert());
        state.PauseTiming();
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
        db.reset();
        state.ResumeTiming();
    }
    fs::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_InsertFramesWithImages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
