// The showcase render's cost: the whole --render-web-screenshots work (window pictures, real text
// recognition of the terminal, masking, a throw-away vault, five pictures at scale 2) and the share of it
// spent in recognition; the demo video's frame and the whole 22-second video. Runs on the offscreen
// platform.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>

#include "capture/OCREngine.h"
#include "showcase/DemoVideo.h"
#include "showcase/WebScreenshotRenderer.h"

namespace {

using tavorin::showcase::FrameKind;
using tavorin::showcase::WebScreenshotRenderer;

void BM_RenderAllScreenshots(benchmark::State& state) {
    const auto out = std::filesystem::temp_directory_path() / "tavorin-bench-showcase";
    for (auto _ : state) benchmark::DoNotOptimize(WebScreenshotRenderer::renderAll(out));
    std::filesystem::remove_all(out);
}
BENCHMARK(BM_RenderAllScreenshots)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Recognition alone, on the terminal picture the render reads.
void BM_TerminalRecognition(benchmark::State& state) {
    const auto picture = tavorin::showcase::imageFromQImage(WebScreenshotRenderer::makeWorkspaceFrameImage(FrameKind::terminalSecret));
    for (auto _ : state) benchmark::DoNotOptimize(tavorin::capture::OCREngine::recognize(picture));
}
BENCHMARK(BM_TerminalRecognition)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One synthetic window picture (the render draws four).
void BM_WindowPicture(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(WebScreenshotRenderer::makeWorkspaceFrameImage(FrameKind::safariWebhook));
}
BENCHMARK(BM_WindowPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// One video frame: the stage drawn at 1920 × 1080 (the writer then converts and encodes it).
void BM_DemoVideoFrame(benchmark::State& state) {
    const tavorin::showcase::DemoVideoAssets assets = tavorin::showcase::DemoVideoAssets::make();
    QImage frame;
    int i = 0;
    for (auto _ : state) tavorin::showcase::renderDemoFrame(tavorin::showcase::motion::timeOfFrame(i++ % 1320), assets, frame);
}
BENCHMARK(BM_DemoVideoFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole 22-second video (1320 frames) as `tavorin --render-demo-video` writes it; real time is the
// figure to hold against the video's own 22 s.
void BM_RenderDemoVideo(benchmark::State& state) {
    const auto out = std::filesystem::temp_directory_path() / "tavorin-bench-demo.mp4";
    for (auto _ : state) tavorin::showcase::renderDemoVideo(out);
    state.counters["frames_per_second"] = benchmark::Counter(1320.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::filesystem::remove(out);
}
BENCHMARK(BM_RenderDemoVideo)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
