// The demo video: the stage's pieces where the timeline puts them (display list), and the writer on a
// short clip checked by ffprobe and by decoding a frame back (the full 22 s video is timed in bench/).

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include "showcase/DemoMotion.h"
#include "showcase/DemoStage.h"
#include "showcase/DemoVideo.h"
#include "showcase/ShowcaseViews.h"
#include "showcase/VideoWriter.h"
#include "showcase/WebScreenshotRenderer.h"
#include "ui/Symbols.h"
#include "ui/UiTestSupport.h"
#include "util/TempDir.h"

namespace tavorin::showcase {
namespace {

namespace fs = std::filesystem;

const DemoVideoAssets& assets() {
    static const DemoVideoAssets a = [] {
        ui::setSymbolSource(ui::SymbolSource::bundledOnly);
        return DemoVideoAssets::make();
    }();
    return a;
}

DisplayList drawStage(double t, const char* screenshot = nullptr) {
    DisplayList list;
    const QImage image = renderView(DemoVideoStageView(t, assets()), {1280, 720}, screenshot ? 1.5 : 0.25, &list);
    if (screenshot) testing::saveScreenshot(image, screenshot);
    return list;
}

// `stage` is where the timeline puts a piece on the unscaled stage; the display list holds where it is
// drawn, after the camera of that instant.
void expectRect(const QRectF& got, const QRectF& stage, const char* what, double t) {
    const motion::CameraRig camera = motion::computeCameraRig(t);
    const QRectF expected(motion::applyCamera(camera, stage.topLeft()), motion::applyCamera(camera, stage.bottomRight()));
    EXPECT_NEAR(got.left(), expected.left(), 0.5) << what << " at " << t;
    EXPECT_NEAR(got.top(), expected.top(), 0.5) << what << " at " << t;
    EXPECT_NEAR(got.width(), expected.width(), 0.5) << what << " at " << t;
    EXPECT_NEAR(got.height(), expected.height(), 0.5) << what << " at " << t;
}

TEST(DemoStage, WindowsShelfPointerAndActsSitWhereTheTimelinePutsThem) {
    {
        const DisplayList opening = drawStage(0, "stage-0.00.png");
        expectRect(opening.tagged("demo.backWindow"), {594, 124, 640, 400}, "back window", 0);
        expectRect(opening.tagged("demo.frontWindow"), {84, 86, 880, 550}, "front window", 0);
        expectRect(opening.tagged("demo.notch"), {562, 0, 156, 28}, "notch", 0);
        expectRect(opening.tagged("demo.pointer"), {680, 410, 20, 24}, "pointer", 0);
        EXPECT_TRUE(opening.tagged("act1").isNull());
        EXPECT_TRUE(opening.tagged("demo.endCard").isNull());
    }
    {
        // Act 1 fully open (the camera's close-up scales the drawing, not the layout).
        const DisplayList open = drawStage(2.0, "stage-2.00.png");
        expectRect(open.tagged("act1.body"), {250, 0, 780, 204}, "open shelf", 2.0);
        EXPECT_FALSE(open.tagged("act1.pill.1").isNull()) << "card 1 is lit under the pointer";
        EXPECT_TRUE(open.tagged("act1.pill.2").isNull());
        EXPECT_FALSE(open.tagged("demo.notch").isNull());
        expectRect(drawStage(0.85).tagged("act1.body"), {562, 0, 156, 28}, "closed shelf", 0.85);
    }
    {
        const DisplayList hud = drawStage(4.9, "stage-4.90.png");
        EXPECT_FALSE(hud.tagged("demo.hud").isNull());
        EXPECT_NEAR(hud.tagged("demo.hud").center().x(), 640, 0.5);
        EXPECT_NEAR(hud.tagged("demo.hud").center().y(), 668, 0.5);
    }
    {
        // Act 2: recent frames until the second character, then the two matches; the terminal row's turn.
        const DisplayList typing = drawStage(6.50);
        EXPECT_FALSE(typing.find(DisplayItem::Kind::text, "5").empty());
        EXPECT_FALSE(typing.find(DisplayItem::Kind::text, "60 frames").empty());
        EXPECT_FALSE(typing.tagged("act2.row.3").isNull());
        EXPECT_TRUE(typing.tagged("act2.highlight").isNull());
        const DisplayList searching = drawStage(8.0, "stage-8.00.png");
        EXPECT_FALSE(searching.find(DisplayItem::Kind::text, "502 upstream").empty());
        EXPECT_FALSE(searching.find(DisplayItem::Kind::text, "2 matches").empty());
        EXPECT_TRUE(searching.tagged("act2.row.3").isNull());
        EXPECT_FALSE(searching.tagged("act2.highlight").isNull());
        EXPECT_TRUE(searching.tagged("act2.keyHidden").isNull());
        const DisplayList terminal = drawStage(10.0, "stage-10.00.png");
        EXPECT_FALSE(terminal.tagged("act2.keyHidden").isNull());
        EXPECT_TRUE(terminal.tagged("act2.highlight").isNull());
        EXPECT_FALSE(terminal.find(DisplayItem::Kind::text, "zsh - local-dev").empty());
        EXPECT_TRUE(drawStage(11.38).tagged("act2.keyHidden").isNull()) << "row 1 selected again";
        const struct {
            double t;
            int typed;
        } typedCases[] = {{6.49, 0}, {6.50, 1}, {6.60, 2}, {7.70, 11}, {7.71, 12}, {20, 12}};
        for (const auto& c : typedCases) EXPECT_EQ(act2TypedCount(c.t), c.typed) << c.t;
    }
    {
        const DisplayList copied = drawStage(17.5, "stage-17.50.png");
        expectRect(copied.tagged("act3.card"), {790 - 210, 256 - 131, 420, 262}, "pinned card after the drag", 17.5);
        EXPECT_FALSE(copied.tagged("act3.hover").isNull());
        EXPECT_FALSE(copied.find(DisplayItem::Kind::text, "Copied").empty());
        const DisplayList before = drawStage(14.0);
        expectRect(before.tagged("act3.card"), {560 - 210, 360 - 131, 420, 262}, "pinned card before the drag", 14.0);
        EXPECT_TRUE(before.tagged("act3.hover").isNull()) << "absent, not transparent";
    }
    {
        const DisplayList end = drawStage(21, "stage-21.00.png");
        EXPECT_FALSE(end.tagged("demo.endCard").isNull());
        EXPECT_TRUE(end.tagged("demo.pointer").isNull());
        EXPECT_FALSE(end.find(DisplayItem::Kind::text, "Local screen memory for Linux.").empty());
        EXPECT_FALSE(end.find(DisplayItem::Kind::text, QString::fromLatin1(kDemoProductDomain)).empty());
    }
}

std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

double psnr(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const double dr = qRed(p[col]) - qRed(q[col]), dg = qGreen(p[col]) - qGreen(q[col]), db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = sum / (3.0 * x.width() * x.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// One short clip from the middle of act 1, where the shelf opens and the camera zooms.
TEST(DemoVideoWriter, AShortClipIsHighProfileH264At1080p60AndDecodesToWhatWasDrawn) {
    testing::TempDir dir;
    const fs::path file = dir / "nested" / "clip.mp4";
    DemoVideoOptions options;
    options.firstFrame = 54;
    options.frameCount = 24;
    options.preset = "ultrafast";
    renderDemoVideo(file, options);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1) << "no temporary left";

    const std::string probe = run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                  "stream=codec_name,profile,width,height,r_frame_rate,nb_read_frames,pix_fmt,color_space,"
                                  "color_range:format=duration -of default=noprint_wrappers=1 '" + file.string() + "'");
    for (const char* expected : {"codec_name=h264", "profile=High", "width=1920", "height=1080", "r_frame_rate=60/1",
                                 "nb_read_frames=24", "pix_fmt=yuv420p", "color_space=bt709", "color_range=tv",
                                 "duration=0.400000"})
        EXPECT_NE(probe.find(expected), std::string::npos) << expected << "\n" << probe;

    // Frame 12 of the clip is the video's frame 66 (t = 1.1 s): decoded, it matches a direct render.
    const fs::path png = dir / "frame.png";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + file.string() + "' -vf 'select=eq(n\\,12)' -vframes 1 '" +
                           png.string() + "'").c_str()), 0);
    const QImage decoded(QString::fromStdString(png.string()));
    ASSERT_EQ(decoded.size(), QSize(1920, 1080));
    QImage direct;
    renderDemoFrame(motion::timeOfFrame(66), assets(), direct);
    testing::saveScreenshot(decoded, "decoded-frame-66.png");
    EXPECT_GT(psnr(decoded, direct), 30);
    QImage other;
    renderDemoFrame(motion::timeOfFrame(54), assets(), other);
    EXPECT_GT(psnr(decoded, direct), psnr(decoded, other) + 3) << "the frame is the one of its own instant";
}

// The largest difference of one colour channel between two pictures of the same size.
int largestDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied), y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            largest = std::max({largest, std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
    }
    return largest;
}

// A video frame keeps the desktop it drew while the camera rests (with act 2's panel while it rests there)
// and draws the rest over the kept copy; each frame must still be the whole stage of its own instant,
// whatever frame came before it on the thread: one that kept the desktop at another camera, another fade,
// from other pictures, or with the panel in another look.
TEST(DemoVideoFrame, EachFrameIsTheWholeStageOfItsInstantWhateverWasDrawnBefore) {
    DemoVideoAssets other = assets();
    other.wikipediaBTree = assets().lectureSlide;  // a different back window, same camera and fade
    const struct {
        double t;
        const DemoVideoAssets* pictures;
        const char* why;
    } sequence[] = {
        {2.00, &assets(), "act 1 close-up at rest: draws the desktop and keeps it"},
        {2.10, &assets(), "same camera: over the kept desktop"},
        {1.00, &assets(), "camera zooming in: the kept close-up is not this desktop"},
        {2.20, &assets(), "back at rest"},
        {2.25, &other, "same camera, other pictures"},
        {8.00, &assets(), "act 2 at rest, other camera: the desktop is kept with the panel"},
        {8.10, &assets(), "the panel looks the same: over the kept desktop and panel"},
        {8.50, &assets(), "the caret blinked off"},
        {8.10, &assets(), "the caret on again"},
        {7.25, &assets(), "fewer characters typed, the caret on"},
        {7.23, &assets(), "the same look: over the kept panel"},
        {9.15, &assets(), "the second row pressed"},
        {13.15, &assets(), "the Pin pill hovered, the caret on"},
        {13.05, &assets(), "the Pin pill's hover still rising, nothing else differs"},
        {13.40, &assets(), "the Pin pill pressed"},
        {13.60, &assets(), "the panel fading under the arriving card"},
        {20.10, &assets(), "windows fading under the end card"},
        {20.20, &assets(), "a later fade"},
        {21.00, &assets(), "end card at rest"},
    };
    QImage frame;
    for (const auto& step : sequence) {
        renderDemoFrame(step.t, *step.pictures, frame);
        const QImage whole = renderView(DemoVideoStageView(step.t, *step.pictures), {1280, 720}, 1.5);
        ASSERT_EQ(frame.size(), whole.size());
        EXPECT_EQ(largestDifference(frame, whole), 0) << step.t << ": " << step.why;
    }
}

TEST(DemoVideoWriter, AFrameNotConvertedForTheVideoIsRefusedAsAFailedAppend) {
    testing::TempDir dir;
    VideoWriter::Settings small;
    small.width = 64;
    small.height = 36;
    small.preset = "ultrafast";
    VideoWriter writer(dir / "small.mp4", small);
    VideoWriter::Settings large = small;
    large.width = 128;
    large.height = 72;
    VideoFrameConverter converter(large);
    VideoFrame converted;
    QImage picture(128, 72, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::darkCyan);
    converter.convert(picture, converted, 0);
    VideoFrame empty;
    for (VideoFrame* frame : {&empty, &converted}) {
        try {
            writer.append(*frame);
            ADD_FAILURE() << "appended";
        } catch (const RenderError& e) {
            EXPECT_EQ(e.domain(), "DemoVideoRenderer");
            EXPECT_EQ(e.code(), VideoWriter::appendFailed);
            EXPECT_NE(std::string(e.what()).find("Failed appending frame 0"), std::string::npos) << e.what();
        }
    }
    try {
        converter.convert(QImage(64, 36, QImage::Format_ARGB32_Premultiplied), converted, 7);
        ADD_FAILURE() << "converted";
    } catch (const RenderError& e) {
        EXPECT_EQ(e.code(), VideoWriter::appendFailed);
        EXPECT_NE(std::string(e.what()).find("Failed appending frame 7"), std::string::npos) << e.what();
    }
    EXPECT_EQ(writer.framesAppended(), 0);
}

TEST(DemoVideoWriter, AFailureLeavesTheOldVideoAndADirectoryIsNeverTouched) {
    testing::TempDir dir;
    const fs::path file = dir / "demo.mp4";
    std::ofstream(file) << "the previous video";
    DemoVideoOptions options;
    options.frameCount = 5;
    options.preset = "ultrafast";
    options.beforeFrame = [](int i) {
        if (i == 3) throw std::runtime_error("injected");
    };
    EXPECT_THROW(renderDemoVideo(file, options), std::runtime_error);
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "the previous video");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";

    options.beforeFrame = nullptr;
    renderDemoVideo(file, options);
    EXPECT_GT(fs::file_size(file), 1000u) << "replaced on success";

    fs::create_directory(dir / "folder.mp4");
    std::ofstream(dir / "folder.mp4" / "inside") << "x";
    try {
        renderDemoVideo(dir / "folder.mp4", options);
        ADD_FAILURE();
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::is_a_directory));
    }
    EXPECT_TRUE(fs::exists(dir / "folder.mp4" / "inside"));
}

}  // namespace
}  // namespace tavorin::showcase
