#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/capture/Desktop.h"
#include "platform/ocr/TextRecognizer.h"
#include "util/SettingsStore.h"

// What the capture engine is built on: its thread and clocks, the desktop (the seam in
// platform/capture/Desktop.h, whose types the engine uses as they are), and the text recognizer. The
// application hands it makeSystemCapturePlatform(); the engine's tests hand it a virtual clock and fakes.
//
// Threads: "the engine's thread" is the thread the engine lives on (the application's main thread).
// Every call below is made on it unless its comment says otherwise.
namespace tavorin::capture {

// A pending job of CaptureScheduler::after; destroying the handle cancels the job if it has not run.
class ScheduledJob {
  public:
    virtual ~ScheduledJob() = default;
};

class CaptureScheduler {
  public:
    virtual ~CaptureScheduler() = default;
    // Seconds since 1970-01-01 UTC: the time stored with a frame. Any thread.
    virtual double wallSeconds() const = 0;
    // The continuous clock (it keeps counting while the machine sleeps), in seconds: every interval the
    // engine measures and every delay it waits. Any thread.
    virtual double continuousSeconds() const = 0;
    // Runs `job` on the engine's thread after the work already queued there. Any thread.
    virtual void post(std::function<void()> job) = 0;
    // Runs `job` on the engine's thread once `seconds` have passed on the continuous clock, unless the
    // handle is destroyed first. Engine's thread only.
    virtual std::unique_ptr<ScheduledJob> after(double seconds, std::function<void()> job) = 0;
};

struct CapturePlatform {
    std::shared_ptr<CaptureScheduler> scheduler;
    // Its asynchronous answers come back through `scheduler->post`.
    platform::Desktop desktop;
    // Reads the text of frames; called on the engine's frame thread.
    std::shared_ptr<platform::TextRecognizer> recognizer;
    // The engine never captures the windows of this process.
    std::int32_t ownProcessID = 0;
};

// The real desktop of this session for an engine living on the calling thread, which runs a Qt event loop.
// `settings` keeps what the desktop lets us remember between runs (a Wayland session's screen-sharing
// grant); without it that is kept for this run only.
CapturePlatform makeSystemCapturePlatform(std::shared_ptr<SettingsStore> settings = nullptr);

}  // namespace tavorin::capture
