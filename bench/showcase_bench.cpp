// The showcase render's cost: the whole --render-web-screenshots work (window pictures, real text
// recognition of the terminal, masking, a throw-away vault, five pictures at scale 2) and the share of it
// spent in recognition; the demo video's frame and the whole 22-second video. Runs on the offscreen
// platform.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>

#include <cstdlib>
#include <filesystem>

#include "capture/OCREngine.h"
#include "showcase/DemoVideo.h"
#include "showcase/Kit.h"
#include "showcase/VideoWriter.h"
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
    for (auto _ : state) benchmark::DoNotOptimize(WebScreenshotRenderer::makeWorkspaceFrameImage(FrameKind::browserWebhook));
}
BENCHMARK(BM_WindowPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// One video frame: the stage drawn at 1920 × 1080 (the writer then converts and encodes it).
void BM_DemoVideoFrame(benchmark::State& state) {
    const tavorin::showcase::DemoVideoAssets assets = tavorin::showcase::DemoVideoAssets::make();
    QImage frame;
    int i = 0;
    const int first = static_cast<int>(state.range(0));
    for (auto _ : state) tavorin::showcase::renderDemoFrame(tavorin::showcase::motion::timeOfFrame(first + i++ % 60), assets, frame);
}
// Argument: the first of the 60 frames drawn in turn (one second of the video): the camera's zoom into
// act 1, the open shelf, act 2's panel arriving, act 2 at rest, act 3's drag, the end card. The CPU column
// counts the whole process: drawn from this thread, QPainter hands large fills to Qt's pool threads
// (the video's drawing threads are pool threads themselves and draw alone).
BENCHMARK(BM_DemoVideoFrame)->Arg(24)->Arg(120)->Arg(316)->Arg(480)->Arg(900)->Arg(1260)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime()->MeasureProcessCPUTime();

// What a rounded clip costs: a panel of 820 × 520 points (a fill, a picture, a column of texts) drawn at
// scale 1.5 onto an opaque 1920 × 1080 picture. Argument: 0 no clip; 1 a rounded clip around the whole
// panel (drawn over a copy of what lies beneath and written back through the outline); 2 a rounded clip
// around the picture alone (the outline filled with the picture).
void BM_RoundedClip(benchmark::State& state) {
    using namespace tavorin::showcase;
    const QImage picture = WebScreenshotRenderer::makeWorkspaceFrameImage(FrameKind::browserWebhook);
    const int mode = static_cast<int>(state.range(0));
    Views lines;
    for (int i = 0; i < 14; ++i)
        lines.push_back(Text(QStringLiteral("Row %1: webhook timeout at edge fra01 502 upstream reset").arg(i), FontSpec::system(12), Qt::white));
    View image = ImageView(picture, ContentMode::fill).frame(460, 288);
    if (mode == 2) image = image.clipShape(Shape::roundedRect(10));
    View panel = ZStack(Alignment::topLeading(), {ColorFill(QColor(0x16, 0x19, 0x22)),
                                                  HStack(VAlign::top, 16, {image, VStack(HAlign::leading, 6, lines)}).padding(18)})
                     .frame(820, 520);
    if (mode == 1) panel = panel.clipShape(Shape::roundedRect(20));
    const View stage = ZStack(Alignment::center(), {panel.offset(13.3, 7.7)});
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    target.fill(QColor(0x07, 0x09, 0x0D));
    for (auto _ : state) {
        QPainter painter(&target);
        painter.scale(1.5, 1.5);
        paintView(stage, painter, QRectF(0, 0, 1280, 720), 1.5);
    }
}
BENCHMARK(BM_RoundedClip)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

// The writer's share of a frame: colour conversion and H.264 encoding of one already drawn frame (the
// video's frames differ a little from one to the next; here the frames alternate between two instants).
void BM_DemoVideoEncodeFrame(benchmark::State& state) {
    const tavorin::showcase::DemoVideoAssets assets = tavorin::showcase::DemoVideoAssets::make();
    QImage first, second;
    tavorin::showcase::renderDemoFrame(8.0, assets, first);
    tavorin::showcase::renderDemoFrame(8.0 + 1.0 / 60, assets, second);
    const auto out = std::filesystem::temp_directory_path() / "tavorin-bench-encode.mp4";
    {
        tavorin::showcase::VideoWriter::Settings settings;
        const char* presets[] = {"veryfast", "superfast", "ultrafast"};
        settings.preset = presets[state.range(0)];
        tavorin::showcase::VideoWriter writer(out, settings);
        int i = 0;
        for (auto _ : state) writer.append(i++ % 2 ? second : first);
        writer.finish();
    }
    std::filesystem::remove(out);
}
// Argument: libx264's preset, 0 veryfast, 1 superfast (the video's), 2 ultrafast.
BENCHMARK(BM_DemoVideoEncodeFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(240)->UseRealTime();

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
