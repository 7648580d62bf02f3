#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/CapturePlatform.h"
#include "capture/FramePipeline.h"
#include "util/Image.h"

namespace tavorin {
class SerialExecutor;
}

namespace tavorin::capture {

// The window a picture showed, as its frame would be stored.
struct FrameContext {
    std::string key;
    std::string appID;
    std::string appName;
    std::string windowTitle;                // sanitised
    std::optional<std::string> browserURL;  // sanitised
};

// A picture on its way to the frame thread, or waiting to be looked at again.
struct PendingSample {
    std::uint64_t streamID = 0;
    std::shared_ptr<const Image> image;
    // When the source took the picture (its arrival, for a source that does not say), on the scheduler's
    // continuous clock.
    double arrivedAt = 0;
    // The window it showed, once read; nothing while it waits for the frame in flight.
    std::optional<FrameContext> context;
};

// How the capture engine lets pictures through to its frame thread: one frame there at a time, and one
// slot for the newest picture that was put off (a frame was in flight, or it came too soon after the last
// stored frame), looked at again after its wait or once the frame in flight is done. What to do with a
// picture is the engine's to decide; this keeps the frame thread, the slot and the slot's timer.
//
// Threads: belongs to the engine's thread; only the frame work runs on the frame thread. Outcomes and
// retries come back through the scheduler, and not at all once `lifetime` has expired. Destroying it
// lets the frame thread finish the frame it holds (stored whole, or not at all) and ends it.
class FrameAdmission {
  public:
    using Outcome = std::function<void(ProcessedFrameOutcome, PendingSample)>;

    FrameAdmission(std::shared_ptr<CaptureScheduler> scheduler, std::weak_ptr<int> lifetime);
    ~FrameAdmission();
    FrameAdmission(const FrameAdmission&) = delete;
    FrameAdmission& operator=(const FrameAdmission&) = delete;

    // A frame is on the frame thread, from `process` until its outcome is back on the engine's thread.
    bool isProcessing() const { return processing_; }
    // Runs the frame task on the frame thread; `done` receives its outcome on the engine's thread (no
    // longer in flight by then). Whatever the task throws comes back as a failed outcome: an outcome that
    // never came back would keep every later picture out.
    void process(FrameTaskInput input, FrameTaskServices services, PendingSample sample, Outcome done);

    // Runs `work` on the frame thread after what is queued there, without counting as a frame in flight;
    // `done` runs on the engine's thread afterwards, unless the lifetime has expired. Whatever `work`
    // throws is its own to catch. Destroying this object still runs work already handed over.
    void runAside(std::function<void()> work, std::function<void()> done);
    // Blocks until the frame thread has done everything handed to it so far (the frame in flight and work
    // run aside); their outcomes still come back through the scheduler.
    void finishHandedWork();

    // Puts `sample` in the slot, replacing whatever waited there. With a wait, `retry` runs once it is
    // over (never sooner than a few hundredths of a second); without one, when the frame in flight is
    // done.
    void wait(PendingSample sample, std::optional<double> after, std::function<void()> retry);
    void dropWaiting();
    bool hasWaiting() const { return waiting_.has_value(); }
    // Empties the slot and returns what waited there.
    std::optional<PendingSample> takeWaiting();

  private:
    std::shared_ptr<CaptureScheduler> scheduler_;
    std::weak_ptr<int> lifetime_;
    bool processing_ = false;
    std::optional<PendingSample> waiting_;
    std::unique_ptr<ScheduledJob> waitTimer_;
    // Run when the frame in flight is done, for a sample waiting without a timer.
    std::function<void()> retryWhenDone_;
    std::unique_ptr<SerialExecutor> frameThread_;
};

}  // namespace tavorin::capture
