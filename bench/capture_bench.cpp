// Capture algorithm benchmarks. `bench_capture --write-frames DIR` writes the rendered frames as PNG
// (for the command-line comparison in measure-capture) and exits.
#include <benchmark/benchmark.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "RenderedFrames.h"
#include "RenderedTables.h"
#include "capture/FrameChanges.h"
#include "capture/FrameSecretMasker.h"
#include "capture/LumaTileDeduplicator.h"
#include "capture/OCREngine.h"
#include "capture/TableExtraction.h"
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

// A scene switch: the same reading with the tables looked for (a second reading of the words without page
// layout, and the rows and columns found among them). Compare with BM_RecognizeWholeFrame/editor.
void BM_RecognizeWithTables(benchmark::State& state, std::string name) {
    static const Image sheet = testframes::renderSpreadsheet(1920, 1080);
    const Image& image = name == "spreadsheet" ? sheet : frameNamed(name).image;
    OCRRequest request;
    request.extractTables = true;
    OCREngine::recognize(image, request);
    std::size_t tables = 0;
    for (auto _ : state) tables = OCREngine::recognize(image, request).tables.size();
    state.counters["tables"] = static_cast<double>(tables);
}
BENCHMARK_CAPTURE(BM_RecognizeWithTables, editor, std::string("editor"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RecognizeWithTables, spreadsheet, std::string("spreadsheet"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The search for tables alone, on the worst screen for it: 54 rows of a terminal that line up in nine
// columns one space apart (so every start is tried and followed to the bottom), and the same rows padded
// into a table.
void BM_FindTables(benchmark::State& state, bool padded) {
    std::vector<OCRWordBox> words;
    for (int row = 0; row < 54; ++row) {
        for (int column = 0; column < 9; ++column) {
            const int chars = padded ? 3 + (row * 7 + column * 3) % 5 : 4;
            const double x = (column * (padded ? 10 : 5) + 1) * 10.0, y = row * 20.0 + 2;
            words.push_back({std::string(static_cast<std::size_t>(chars), 'w'),
                             {x / 1920, y / 1080, (chars * 10.0 - 2) / 1920, 16.0 / 1080}});
        }
    }
    std::size_t tables = 0;
    for (auto _ : state) tables = TableExtraction::findTables(words, 1920, 1080).size();
    state.counters["tables"] = static_cast<double>(tables);
}
BENCHMARK_CAPTURE(BM_FindTables, aligned, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindTables, padded, true)->Unit(benchmark::kMillisecond);

// Passes recognition on and notes what the engine was asked to read and how many lines it found there.
class CountingRecognizer final : public platform::TextRecognizer {
  public:
    explicit CountingRecognizer(std::shared_ptr<platform::TextRecognizer> inner) : inner_(std::move(inner)) {}
    std::optional<platform::PixelRect> lastRegion;
    std::size_t lastLines = 0;

    std::vector<platform::RecognizedLine> recognizeLines(const Image& image,
                                                         const std::optional<platform::PixelRect>& region,
                                                         const std::vector<std::string>& languages) override {
        auto lines = inner_->recognizeLines(image, region, languages);
        lastRegion = region;
        lastLines = lines.size();
        return lines;
    }

  private:
    std::shared_ptr<platform::TextRecognizer> inner_;
};

// One edited line of the editor: the frame after the edit, and the request the pipeline makes for it (the
// deduplicator's dirty region against the frame before, and that frame's lines).
struct DirtyLineCase {
    testframes::RenderedFrame after;
    OCRRequest request;
};

const DirtyLineCase& dirtyLineCase() {
    static const DirtyLineCase c = [] {
        DirtyLineCase out;
        const auto& before = frameNamed("editor");
        out.after = testframes::renderEditorWithLine(
            15, "    def totals_per_region(self, include_empty: bool = False):");
        LumaTileDeduplicator dedup;
        dedup.evaluate(before.image, "k");
        out.request.dirtyROI = dedup.evaluate(out.after.image, "k").dirtyROI;
        out.request.cachedBoxes = OCREngine::recognize(before.image).boxes;
        return out;
    }();
    return c;
}

void BM_RecognizeDirtyLine(benchmark::State& state) {
    const DirtyLineCase& c = dirtyLineCase();
    CountingRecognizer counting(OCREngine::sharedRecognizer());
    for (auto _ : state) benchmark::DoNotOptimize(OCREngine::recognize(c.after.image, c.request, counting));
    const NormalizedRect& roi = *c.request.dirtyROI;
    state.counters["roi_area"] = roi.width * roi.height;
    // What was read after growing to whole cached lines: its size in pixels and the lines found in it.
    if (counting.lastRegion) {
        state.counters["read_w"] = counting.lastRegion->width;
        state.counters["read_h"] = counting.lastRegion->height;
    }
    state.counters["lines_read"] = static_cast<double>(counting.lastLines);
}
BENCHMARK(BM_RecognizeDirtyLine)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The target is a ratio, and the machine is often shared: the whole editor frame and its one-line edit
// alternate, so that both see the same load, and the medians of each are compared.
void BM_DirtyLineShare(benchmark::State& state) {
    const auto& whole = frameNamed("editor");
    const DirtyLineCase& c = dirtyLineCase();
    std::vector<double> wholeMs, dirtyMs;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(OCREngine::recognize(whole.image));
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(OCREngine::recognize(c.after.image, c.request));
        auto t2 = Clock::now();
        wholeMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        dirtyMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double w = median(wholeMs), d = median(dirtyMs);
    state.counters["whole_ms"] = w;
    state.counters["dirty_ms"] = d;
    state.counters["dirty_share"] = d / w;
}
BENCHMARK(BM_DirtyLineShare)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full 1920x1080 terminal scrolled by one line (a typed line and its prompt): the next frame read whole,
// against reading only what the scroll revealed (the comparison with the last reading included), and
// the comparison alone. CPU time of the calling thread.
struct ScrolledTerminal {
    testframes::RenderedFrame before, after;
    OCRResult read;  // the whole reading of `before`
};
const ScrolledTerminal& scrolledTerminal() {
    static const ScrolledTerminal frames = [] {
        auto lines = [](int from) {
            std::vector<std::string> out;
            for (int i = from; i < from + 53; ++i) {
                out.push_back(std::to_string(i) + " the harbour committee reviewed berth " + std::to_string(i * 7 % 97) +
                              " and the tide tables for the northern quay");
            }
            return out;
        };
        ScrolledTerminal t;
        t.before = testframes::renderPlainTerminal(lines(1), 1920, 1080);
        t.after = testframes::renderPlainTerminal(lines(2), 1920, 1080);
        t.read = OCREngine::recognize(t.before.image);
        return t;
    }();
    return frames;
}

void BM_ScrolledTerminal(benchmark::State& state, bool inPart) {
    const ScrolledTerminal& t = scrolledTerminal();
    const GreyPlane before = GreyPlane::of(t.before.image);
    std::size_t lines = 0;
    int readHeight = t.after.image.height;
    for (auto _ : state) {
        if (inPart) {
            const FrameChanges changes = FrameComparison::compare(&before, t.read.boxes, t.read.lowConfidenceBoxes,
                                                                  GreyPlane::of(t.after.image));
            readHeight = 0;
            for (const auto& region : changes.readRegions) readHeight += region.height;
            lines = OCREngine::recognizeChanges(t.after.image, changes, {}, *OCREngine::sharedRecognizer()).boxes.size();
        } else {
            lines = OCREngine::recognize(t.after.image).boxes.size();
        }
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["rowsRead"] = readHeight;
}
BENCHMARK_CAPTURE(BM_ScrolledTerminal, whole, false)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_ScrolledTerminal, inPart, true)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_CompareScrolledTerminal(benchmark::State& state) {
    const ScrolledTerminal& t = scrolledTerminal();
    const GreyPlane before = GreyPlane::of(t.before.image);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FrameComparison::compare(&before, t.read.boxes, t.read.lowConfidenceBoxes,
                                                          GreyPlane::of(t.after.image)));
    }
}
BENCHMARK(BM_CompareScrolledTerminal)->Unit(benchmark::kMillisecond);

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

// One recognition, counted by callgrind (run under `valgrind --tool=callgrind --instr-atstart=no`): the
// instruction count does not move with the machine's load (it leaves out cache and memory stalls), so the
// ratio of the two cases repeats from run to run.
int countInstructions(const std::string& what) {
#if __has_include(<valgrind/callgrind.h>)
    // A screenshot (PNG) is read whole, as a stored frame of that screen would be.
    std::optional<Image> screenshot;
    if (what.size() > 4 && what.compare(what.size() - 4, 4, ".png") == 0) {
        std::ifstream in(what, std::ios::binary);
        const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        screenshot = decodePNG(png);
        if (!screenshot) {
            std::fprintf(stderr, "--count-instructions: cannot read %s\n", what.c_str());
            return 2;
        }
    } else if (what != "whole" && what != "dirty-line") {
        std::fprintf(stderr, "--count-instructions: whole, dirty-line or a PNG file\n");
        return 2;
    }
    const auto& whole = frameNamed("editor");
    const DirtyLineCase& c = dirtyLineCase();  // also starts this thread's engine, outside the count
    OCREngine::recognize(whole.image);
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
    const OCRResult r = screenshot           ? OCREngine::recognize(*screenshot)
                        : what == "whole" ? OCREngine::recognize(whole.image)
                                          : OCREngine::recognize(c.after.image, c.request);
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT(what.c_str());
    std::printf("%s: %zu lines\n", what.c_str(), r.boxes.size());
    if (screenshot) std::printf("%s\n", r.fullText.c_str());
    return 0;
#else
    (void)what;
    std::fprintf(stderr, "--count-instructions: built without valgrind/callgrind.h\n");
    return 2;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-frames") == 0) return writeFrames(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--count-instructions") == 0) return countInstructions(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
