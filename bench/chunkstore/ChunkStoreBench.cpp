// Frame codec and chunk store speed on a 1920x1080 screen-like frame, beside the ffmpeg command line with
// libx265 at the same settings, measured in the same run.
//
//   build/bench/bench_chunkstore --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                                --benchmark_report_aggregates_only=true
//
// Counters: payload_bytes (kind-1 payload, still file or the command line's .hevc stream), mae (mean absolute
// error per channel of the decoded frame against the source), process_ms (the whole ffmpeg process), cpu_ms
// (CPU time of all threads per iteration; ffmpeg's own utime + stime).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "util/Files.h"
#include "util/ImageCodec.h"
#include "vault/ChunkTestFrames.h"
#include "vault/chunks/FrameCodec.h"
#include "vault/chunks/HEVCChunkStore.h"

extern char** environ;

namespace {

using namespace tavorin;
using vault::HEVCChunkStore;
namespace fs = std::filesystem;
namespace fc = vault::framecodec;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const Image& frame() {
    static const Image image = testing::renderScreenLikeFrame(kWidth, kHeight, 1);
    return image;
}

const fs::path& workDir() {
    static const fs::path dir = [] {
        char pattern[] = "/tmp/tavorin-bench-chunks-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        fs::path d = pattern;
        files::writeFileAtomically(d / "frame.bgra", ByteView(frame().pixels));
        std::atexit([] { fs::remove_all(workDir()); });
        return d;
    }();
    return dir;
}

// CPU time of the whole process (every thread), in milliseconds: on a busy machine it tells the work done
// apart from the waiting.
double processCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs a command without a shell; returns its exit status and its standard error.
int runCommand(const std::vector<std::string>& args, std::string& stderrText) {
    const fs::path errFile = workDir() / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    stderrText = stringOf(files::readFile(errFile).value_or(Bytes{}));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_OurHEVCEncode(benchmark::State& state) {
    std::size_t bytes = 0;
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        Bytes payload = HEVCChunkStore::encodeHEVCKeyframe(frame());
        bytes = payload.size();
        benchmark::DoNotOptimize(payload.data());
    }
    state.counters["cpu_ms"] = (processCpuMs() - cpuStart) / static_cast<double>(state.iterations());
    state.counters["payload_bytes"] = static_cast<double>(bytes);
    state.counters["mae"] = testing::meanAbsoluteError(
        frame(), HEVCChunkStore::decodeFramePayload(HEVCChunkStore::encodeHEVCKeyframe(frame())));
}

// The same frame through the ffmpeg command line: rawvideo BGRA in, the same swscale conversion, libx265
// with the same preset, tune, profile, CRF and parameters, a raw HEVC stream out. The time is ffmpeg's own
// "-benchmark" rtime (reading, converting, opening the encoder, encoding, writing; without process start-up
// and option parsing); process_ms is the whole process.
void BM_FfmpegCommandLineEncode(benchmark::State& state) {
    const fs::path out = workDir() / "cli.hevc";
    const std::vector<std::string> args = {"ffmpeg",
                                           "-hide_banner",
                                           "-nostats",
                                           "-benchmark",
                                           "-y",
                                           "-f",
                                           "rawvideo",
                                           "-pix_fmt",
                                           "bgra",
                                           "-s",
                                           std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                           "-i",
                                           (workDir() / "frame.bgra").string(),
                                           "-vf",
                                           "scale=out_color_matrix=bt709:out_range=tv:flags=bilinear+"
                                           "accurate_rnd+full_chroma_inp,format=yuv420p",
                                           "-c:v",
                                           "libx265",
                                           "-preset",
                                           fc::encoderPreset,
                                           "-tune",
                                           fc::encoderTune,
                                           "-profile:v",
                                           fc::encoderProfile,
                                           "-crf",
                                           std::to_string(fc::encoderCRF),
                                           "-forced-idr",
                                           "1",
                                           "-x265-params",
                                           fc::x265Parameters(kWidth, kHeight),
                                           "-color_primaries",
                                           "bt709",
                                           "-color_trc",
                                           "bt709",
                                           "-colorspace",
                                           "bt709",
                                           "-color_range",
                                           "tv",
                                           "-frames:v",
                                           "1",
                                           "-f",
                                           "hevc",
                                           out.string()};
    static const std::regex times("utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s");
    double processMs = 0, cpuMs = 0;
    for (auto _ : state) {
        std::string err;
        const auto start = std::chrono::steady_clock::now();
        const int status = runCommand(args, err);
        const auto end = std::chrono::steady_clock::now();
        std::smatch m;
        if (status != 0 || !std::regex_search(err, m, times)) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(std::stod(m[3].str()));
        cpuMs += (std::stod(m[1].str()) + std::stod(m[2].str())) * 1e3;
        processMs = std::chrono::duration<double, std::milli>(end - start).count();
    }
    state.counters["payload_bytes"] = static_cast<double>(fs::file_size(out));
    state.counters["process_ms"] = processMs;
    state.counters["cpu_ms"] = cpuMs / static_cast<double>(state.iterations());
}

void BM_OurHEVCDecode(benchmark::State& state) {
    const Bytes payload = HEVCChunkStore::encodeHEVCKeyframe(frame());
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        Image image = HEVCChunkStore::decodeFramePayload(payload);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.counters["cpu_ms"] = (processCpuMs() - cpuStart) / static_cast<double>(state.iterations());
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
}

void BM_StillFallbackEncode(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        Bytes payload = HEVCChunkStore::encodeImageIOFallback(frame());
        bytes = payload.size();
        benchmark::DoNotOptimize(payload.data());
    }
    state.counters["payload_bytes"] = static_cast<double>(bytes);
    state.counters["mae"] = testing::meanAbsoluteError(
        frame(), HEVCChunkStore::decodeFramePayload(HEVCChunkStore::encodeImageIOFallback(frame())));
}

void BM_StillFallbackDecode(benchmark::State& state) {
    const Bytes payload = HEVCChunkStore::encodeImageIOFallback(frame());
    for (auto _ : state) {
        Image image = HEVCChunkStore::decodeFramePayload(payload);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}

// The JPEG fallback (what a system without an HEIC encoder writes), quality 0.78.
Bytes jpegPayload() {
    Bytes payload{fc::kindStill};
    const Bytes file = encodeJPEG(frame(), fc::stillImageQuality);
    payload.insert(payload.end(), file.begin(), file.end());
    return payload;
}

void BM_JpegFallbackEncode(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        Bytes payload = jpegPayload();
        bytes = payload.size();
        benchmark::DoNotOptimize(payload.data());
    }
    state.counters["payload_bytes"] = static_cast<double>(bytes);
    state.counters["mae"] =
        testing::meanAbsoluteError(frame(), HEVCChunkStore::decodeFramePayload(jpegPayload()));
}

void BM_JpegFallbackDecode(benchmark::State& state) {
    const Bytes payload = jpegPayload();
    for (auto _ : state) {
        Image image = HEVCChunkStore::decodeFramePayload(payload);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}

// The whole append (prepare, encode, seal, write) and an uncached read back of the record.
void BM_StoreAppendFrame(benchmark::State& state) {
    HEVCChunkStore store(workDir() / "Chunks", vault::SymmetricKey::random());
    double t = 0;
    for (auto _ : state) {
        auto receipt = store.appendFrame(frame(), t);
        t += 1;
        benchmark::DoNotOptimize(receipt.byteOffset);
    }
}

void BM_StoreDecodeFrameUncached(benchmark::State& state) {
    const vault::SymmetricKey key = vault::SymmetricKey::random();
    const fs::path dir = workDir() / "ChunksDecode";
    const auto receipt = HEVCChunkStore(dir, key).appendFrame(frame(), 0);
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<HEVCChunkStore>(dir, key);  // an empty cache
        state.ResumeTiming();
        auto image = store->decodeFrame(receipt.chunkFileName, receipt.chunkSalt, receipt.byteOffset,
                                        receipt.byteLength);
        if (!image) state.SkipWithError("no image");
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_OurHEVCEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegCommandLineEncode)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OurHEVCDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StillFallbackEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StillFallbackDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegFallbackEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegFallbackDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreAppendFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreDecodeFrameUncached)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    testing::ensureGuiApplication();
    (void)frame();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
