// The showcase render's cost: the whole --render-web-screenshots work (window pictures, real text
// recognition of the terminal, masking, a throw-away vault, five pictures at scale 2), and the share of it
// spent in recognition. Runs on the offscreen platform.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>

#include "capture/OCREngine.h"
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

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
