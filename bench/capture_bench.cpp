// Capture algorithm benchmarks. `bench_capture --write-frames DIR` writes the rendered frames as PNG
// (for the command-line comparison in measure-capture) and exits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "RenderedFrames.h"
#include "capture/FrameSecretMasker.h"
#include "capture/LumaTileDeduplicator.h"
#include "capture/OCREngine.h"
#include "util/ImageCodec.h"

using namespace tavorin;
using namespace tavorin::capture;

namespace {

Image noiseFrame(int w, int h) {
    Image img = Image::make(w, h);
    std::uint32_t x = 2463534242u;
    for (auto& b : img.pixels) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return img;
}

// Evicts the caches between iterations so that the frame comes from memory, as a fresh capture does.
void evictCaches() {
    static std::vector<std::uint8_t> sweep(std::size_t(128) << 20, 1);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < sweep.size(); i += 64) sum += sweep[i]++;
    benchmark::DoNotOptimize(sum);
}

// Bytes of the frame a signature has to bring in: the cache lines holding its 88 sample rows' pixels.
double touchedBytes(int w, int h) {
    const double rows = 80 + 8;
    const double pitch = 4.0 * w / 128;  // bytes between neighbouring samples on a row
    const double linesPerRow = pitch >= 64 ? 128 : (4.0 * w) / 64;
    (void)h;
    return rows * linesPerRow * 64;
}

void BM_Signature(benchmark::State& state, bool cold) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const Image frame = noiseFrame(w, h);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            evictCaches();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(LumaTileDeduplicator::extractSignature(frame));
    }
    state.counters["touched_bytes"] = touchedBytes(w, h);
}
BENCHMARK_CAPTURE(BM_Signature, warm, false)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Signature, cold, true)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMicrosecond);

// The bandwidth floor: streaming reads of a buffer far larger than the caches.
void BM_MemoryRead(benchmark::State& state) {
    std::vector<std::uint64_t> buffer((std::size_t(256) << 20) / 8, 1);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < buffer.size(); i += 8) sum += buffer[i];  // one load per cache line
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(buffer.size() * 8));
}
BENCHMARK(BM_MemoryRead)->Unit(benchmark::kMillisecond);

void BM_Compare(benchmark::State& state) {
    LumaTileDeduplicator dedup;
    const auto a = LumaTileDeduplicator::extractSignature(noiseFrame(1920, 1080));
    dedup.commit(a, "k");
    for (auto _ : state) benchmark::DoNotOptimize(dedup.compare(a, "k"));
}
BENCHMARK(BM_Compare)->Unit(benchmark::kMicrosecond);

const testframes::RenderedFrame& frameNamed(const std::string& name) {
    static const auto editor = testframes::renderEditor();
    static const auto terminal = testframes::renderTerminal();
    static const auto browser = testframes::renderBrowser();
    return name == "editor" ? editor : name == "terminal" ? terminal : browser;
}

void BM_RecognizeWholeFrame(benchmark::State& state, std::string name) {
    const auto& frame = frameNamed(name);
    OCREngine::recognize(frame.image);  // the thread's engine is made once, outside the timing
    std::size_t lines = 0;
    for (auto _ : state) lines = OCREngine::recognize(frame.image).boxes.size();
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK_CAPTURE(BM_RecognizeWholeFrame, editor, std::string("editor"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RecognizeWholeFrame, terminal, std::string("terminal"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RecognizeWholeFrame, browser, std::string("browser"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One edited line of the editor: the deduplicator's dirty region and the previous frame's lines.
void BM_RecognizeDirtyLine(benchmark::State& state) {
    const auto& before = frameNamed("editor");
    static const auto after =
        testframes::renderEditorWithLine(15, "    def totals_per_region(self, include_empty: bool = False):");
    LumaTileDeduplicator dedup;
    dedup.evaluate(before.image, "k");
    const auto decision = dedup.evaluate(after.image, "k");
    OCRRequest request;
    request.dirtyROI = decision.dirtyROI;
    request.cachedBoxes = OCREngine::recognize(before.image).boxes;
    for (auto _ : state) benchmark::DoNotOptimize(OCREngine::recognize(after.image, request));
    state.counters["region_area"] = decision.dirtyROI.width * decision.dirtyROI.height;
}
BENCHMARK(BM_RecognizeDirtyLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MaskTerminal(benchmark::State& state) {
    const auto& frame = frameNamed("terminal");
    const auto image = std::make_shared<const Image>(frame.image);
    const OCRResult ocr = OCREngine::recognize(frame.image);
    for (auto _ : state) benchmark::DoNotOptimize(FrameSecretMasker::maskSecrets(image, ocr, true));
}
BENCHMARK(BM_MaskTerminal)->Unit(benchmark::kMicrosecond);

int writeFrames(const std::string& dir) {
    for (const char* name : {"editor", "terminal", "browser"}) {
        const Bytes png = encodePNG(frameNamed(name).image);
        std::ofstream out(dir + "/" + name + ".png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s.png\n", dir.c_str(), name);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-frames") == 0) return writeFrames(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
