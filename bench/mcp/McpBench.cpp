// MCP benchmarks. Vaults of 10,000 and 100,000 frames are seeded once into $TAVORIN_BENCH_DATA (default:
// bench-data beside this executable) and reused by later runs.
//
//   bench_mcp [benchmark flags]          the benchmarks
//   bench_mcp --write-frame DIR          writes frame.png and frame.webp (our writer) of the 1920x1080
//                                        test frame, for measure-mcp to compare with cwebp
//   bench_mcp --prepare-process-vault CONFIG_HOME N
//                                        puts the key of the N-frame vault where tavorin --mcp finds it

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>

#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "recall/MCPServer.h"
#include "recall/MCPUnixSocketBridge.h"
#include "recall/VP8LLosslessWebPEncoder.h"
#include "util/ImageCodec.h"
#include "util/Time.h"
#include "vault/VaultDatabase.h"
#include "platform/keychain/Keychain.h"
#include "vault/VaultKeyProvider.h"

using namespace tavorin;
namespace fs = std::filesystem;

namespace {

// A screen-like picture: a light page with lines of dark "text", a sidebar and a few coloured blocks.
Image screenFrame(int width, int height) {
    Image image = Image::make(width, height);
    image.fillRect(0, 0, width, height, 250, 250, 248);
    image.fillRect(0, 0, width / 6, height, 60, 52, 48);
    std::mt19937 rng(7);
    for (int y = 40; y + 14 < height; y += 24) {
        int x = width / 6 + 30;
        while (x < width - 60) {
            const int word = 20 + static_cast<int>(rng() % 90);
            image.fillRect(x, y, word, 12, 40, 40, 40);
            x += word + 10;
        }
    }
    image.fillRect(width / 2, height / 3, 300, 180, 200, 120, 30);
    image.fillRect(width / 3, 2 * height / 3, 220, 90, 40, 160, 220);
    return image;
}

fs::path dataDirectory() {
    if (const char* configured = std::getenv("TAVORIN_BENCH_DATA")) return configured;
    return fs::read_symlink("/proc/self/exe").parent_path() / "bench-data";
}

std::shared_ptr<vault::InMemoryVaultKeyProvider> benchKeys() {
    static auto keys = std::make_shared<vault::InMemoryVaultKeyProvider>(Bytes(32, 0x5A));
    return keys;
}

const char* words[] = {"error",    "config",  "parse",   "window",   "server", "client", "vault",  "frame",
                       "search",   "build",   "release", "commit",   "branch", "merge",  "socket", "thread",
                       "Straße",   "Grüße",   "Käse",    "function", "return", "const",  "class",  "struct",
                       "template", "include", "cmake",   "ninja",    "docker", "kernel", "memory", "latency"};

// The vault of `frames` frames, seeded on first use: distinct texts of about 600 characters from eight
// applications over the last week, one frame in fifty with a picture.
fs::path seededVault(int frames) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const fs::path directory = dataDirectory() / ("mcp-" + std::to_string(frames));
    const fs::path database = directory / "vault.sqlite";
    if (fs::exists(directory / "complete")) return database;
    fs::remove_all(directory);
    std::cerr << "seeding " << frames << " frames into " << directory << " (once)" << std::endl;
    auto db = vault::VaultDatabase::open(database, std::nullopt,
                                         vault::VaultDatabase::OpenMode::readWriteCreate, *benchKeys());
    const Image picture = screenFrame(1280, 720);
    const char* apps[] = {"Terminal", "Firefox", "Code", "Slack", "Notes", "Files", "Mail", "Calendar"};
    std::mt19937 rng(42);
    const double now = nowSeconds();
    for (int i = 0; i < frames; ++i) {
        vault::FrameInsert frame;
        frame.capturedAt = now - 7 * 86400.0 + (7 * 86400.0) * i / frames;
        frame.appName = apps[i % 8];
        frame.appID = std::string("org.example.") + apps[i % 8];
        frame.windowTitle = std::string(words[rng() % 32]) + " " + std::to_string(i % 500);
        std::string text = "frame " + std::to_string(i) + ":";
        while (text.size() < 600) {
            text += ' ';
            text += words[rng() % 32];
            if (rng() % 7 == 0) text += "_" + std::to_string(rng() % 10000);
        }
        frame.ocrText = text;
        if (i % 50 == 0) frame.image = &picture;
        db->insertFrame(frame);
    }
    db->close();
    std::ofstream(directory / "complete") << frames;
    return database;
}

void BM_WebPEncode1080p(benchmark::State& state) {
    const Image frame = screenFrame(1920, 1080);
    std::size_t size = 0;
    for (auto _ : state) {
        auto file = recall::VP8LLosslessWebPEncoder::encode(frame);
        size = file->size();
        benchmark::DoNotOptimize(file);
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(state.iterations() * 1920 * 1080 * 4);
}
BENCHMARK(BM_WebPEncode1080p)->Unit(benchmark::kMillisecond);

void BM_PNGEncode1080p(benchmark::State& state) {
    const Image frame = screenFrame(1920, 1080);
    std::size_t size = 0;
    for (auto _ : state) {
        auto file = encodePNG(frame);
        size = file.size();
        benchmark::DoNotOptimize(file);
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PNGEncode1080p)->Unit(benchmark::kMillisecond);

// What every stand-alone search pays before it runs its query: the read-only open with its sealed index
// (built by the seeding vault before it closed), then the close.
void BM_OpenReadOnlyWithSearchIndex(benchmark::State& state) {
    const fs::path database = seededVault(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto db = vault::VaultDatabase::open(database, std::nullopt, vault::VaultDatabase::OpenMode::readOnly,
                                             *benchKeys(), false, vault::VaultDatabase::IndexBuild::atOpen);
        db->close();
    }
}
BENCHMARK(BM_OpenReadOnlyWithSearchIndex)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One stand-alone tool call that needs no text index (recent activity, 8 frames of the last 30 minutes
// of the seeded week, plus a frame lookup): the vault is opened read-only and closed per call.
void BM_StandaloneToolCall(benchmark::State& state) {
    const fs::path database = seededVault(static_cast<int>(state.range(0)));
    const recall::MCPServer server(database, std::nullopt, benchKeys());
    const Json arguments{{"minutes", 10'080}, {"limit", 8}};
    for (auto _ : state) {
        const Json result = server.dispatchTool("recent_activity", arguments);
        if (result["isError"] != false) state.SkipWithError("tool call failed");
    }
}
BENCHMARK(BM_StandaloneToolCall)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same call forwarded through the socket to an application whose vault is already open.
void BM_ForwardedToolCall(benchmark::State& state) {
    const fs::path database = seededVault(static_cast<int>(state.range(0)));
    auto shared =
        vault::VaultDatabase::open(database, std::nullopt, vault::VaultDatabase::OpenMode::readOnly,
                                   *benchKeys(), false, vault::VaultDatabase::IndexBuild::onFirstUse);
    auto appServer = std::make_shared<recall::MCPServer>(database, std::nullopt, benchKeys(), shared);
    const fs::path socket = dataDirectory() / ("bench-" + std::to_string(::getpid()) + ".sock");
    recall::MCPUnixSocketBridge bridge(
        socket, [appServer](const std::string& line) { return appServer->handleLine(line); });
    bridge.start();
    const recall::MCPServer standalone(database, socket, benchKeys());
    const std::string line =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"recent_activity","arguments":{"minutes":10080,"limit":8}}})";
    for (auto _ : state) {
        const auto reply = standalone.handleLine(line);
        if (!reply || reply->find("\"isError\":false") == std::string::npos)
            state.SkipWithError("forward failed");
    }
    bridge.stop();
    shared->close();
}
BENCHMARK(BM_ForwardedToolCall)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A stand-alone search round trip: open read-only with the text index, search, close. Reports an error
// instead of a time when this build's vault has no search.
void BM_StandaloneSearch(benchmark::State& state) {
    const fs::path database = seededVault(static_cast<int>(state.range(0)));
    const recall::MCPServer server(database, std::nullopt, benchKeys());
    const Json arguments{{"query", "parse config"}};
    for (auto _ : state) {
        const Json result = server.dispatchTool("search_screen_memory", arguments);
        if (result["isError"] != false) {
            state.SkipWithError(result["content"][0]["text"].get<std::string>().c_str());
            break;
        }
    }
}
BENCHMARK(BM_StandaloneSearch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);

// The same search forwarded to an application whose vault (and index) is already open.
void BM_ForwardedSearch(benchmark::State& state) {
    const fs::path database = seededVault(static_cast<int>(state.range(0)));
    auto shared = vault::VaultDatabase::open(database, std::nullopt, vault::VaultDatabase::OpenMode::readOnly,
                                             *benchKeys(), false, vault::VaultDatabase::IndexBuild::atOpen);
    auto appServer = std::make_shared<recall::MCPServer>(database, std::nullopt, benchKeys(), shared);
    const fs::path socket = dataDirectory() / ("bench-search-" + std::to_string(::getpid()) + ".sock");
    recall::MCPUnixSocketBridge bridge(socket, [appServer](const std::string& line) { return appServer->handleLine(line); });
    bridge.start();
    const recall::MCPServer standalone(database, socket, benchKeys());
    const std::string line =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_screen_memory","arguments":{"query":"parse config"}}})";
    for (auto _ : state) {
        const auto reply = standalone.handleLine(line);
        if (!reply || reply->find("\"isError\":false") == std::string::npos) {
            state.SkipWithError("search failed or is not available");
            break;
        }
    }
    bridge.stop();
    shared->close();
}
BENCHMARK(BM_ForwardedSearch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);

int writeFrame(const fs::path& directory) {
    fs::create_directories(directory);
    const Image frame = screenFrame(1920, 1080);
    const Bytes png = encodePNG(frame);
    const auto webp = recall::VP8LLosslessWebPEncoder::encode(frame);
    std::ofstream(directory / "frame.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
    std::ofstream(directory / "frame.webp", std::ios::binary)
        .write(reinterpret_cast<const char*>(webp->data()), static_cast<std::streamsize>(webp->size()));
    return 0;
}

// For measuring through the real process: the seeded vault's key where `tavorin --mcp` looks for it when
// no Secret Service runs ($XDG_CONFIG_HOME/Tavorin), and the vault's path on standard output.
int prepareProcessVault(const fs::path& configHome, int frames) {
    const fs::path database = seededVault(frames);
    platform::KeyFileStore store(configHome / "Tavorin");
    const Bytes key = benchKeys()->keyData().toBytes();
    store.addSecret(platform::KeychainVaultKeyProvider::defaultService, platform::KeychainVaultKeyProvider::defaultAccount,
                    key);
    std::cout << database.string() << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-frame") == 0) return writeFrame(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--prepare-process-vault") == 0) {
        return prepareProcessVault(argv[2], std::atoi(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
