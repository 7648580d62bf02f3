#pragma once

// The 22-second demo video: 1320 frames of the demo stage (DemoStage.h) at t = i / 60, drawn at scale 1.5
// (1920 × 1080) and written as H.264 MP4 (VideoWriter.h).
//
// Threads: renderDemoVideo is synchronous on the thread of a live QGuiApplication; while it runs, up to
// three threads of Qt's global thread pool draw frames ahead (each frame is a pure function of its time),
// and it sets the process's symbol source to the bundled set (ui/Symbols.h) as the screenshot render does,
// and FFmpeg's log level to errors only. renderDemoFrame may be called from any thread once a
// QGuiApplication exists; each thread keeps the last desktop picture it drew (8 MB) for the next frame
// whose camera and fade are the same. Errors: RenderError of domain
// "DemoVideoRenderer" (the writer's codes), std::filesystem::filesystem_error for the output path; an
// exception thrown while drawing a frame is passed on unchanged.

#include <QImage>

#include <filesystem>
#include <functional>

#include "showcase/DemoMotion.h"
#include "showcase/DemoStage.h"

namespace tavorin::showcase {

struct DemoVideoOptions {
    // The frames rendered: [firstFrame, firstFrame + frameCount) of the video's timeline, written with
    // presentation times from 0 (a short clip for tests; the video is all 1320 from 0).
    int firstFrame = 0;
    int frameCount = motion::kFrameCount;
    // Called before each frame with its index in the clip; a throw from it fails the render there.
    std::function<void(int)> beforeFrame;
    // libx264's speed preset (VideoWriter::Settings says why this one).
    const char* preset = "superfast";
};

// One frame of the video at time t, 1920 × 1080, drawn into `target` (reused when it has that size). The
// picture is the whole stage of that instant, as renderView draws DemoVideoStageView(t) at scale 1.5.
void renderDemoFrame(double t, const DemoVideoAssets& assets, QImage& target);

// Writes the video to `file`. A directory there is refused (and left alone); a missing parent folder is
// created. The video is written to a temporary file beside `file` and renamed over it only when it is
// complete, so a failure leaves whatever was at `file` untouched and no half-written video.
void renderDemoVideo(const std::filesystem::path& file, const DemoVideoOptions& options = {});

}  // namespace tavorin::showcase
