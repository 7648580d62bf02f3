#include "capture/FrameAdmission.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "util/Executor.h"
#include "util/FailureLog.h"

namespace tavorin::capture {

FrameAdmission::FrameAdmission(std::shared_ptr<CaptureScheduler> scheduler, std::weak_ptr<int> lifetime)
    : scheduler_(std::move(scheduler)), lifetime_(std::move(lifetime)), frameThread_(std::make_unique<SerialExecutor>()) {}

FrameAdmission::~FrameAdmission() {
    waitTimer_.reset();
    // Finishes the frame it holds; its outcome finds the lifetime gone.
    frameThread_.reset();
}

void FrameAdmission::process(FrameTaskInput input, FrameTaskServices services, PendingSample sample, Outcome done) {
    processing_ = true;
    // `this` is reached only while the lifetime stands: the owner drops it before destroying this.
    frameThread_->post([this, scheduler = scheduler_, lifetime = lifetime_, input = std::move(input),
                        services = std::move(services), sample = std::move(sample), done = std::move(done)]() mutable {
        ProcessedFrameOutcome outcome;
        try {
            outcome = processFrame(input, services);
        } catch (...) {
            outcome = ProcessedFrameOutcome{};
            outcome.kind = FrameOutcomeKind::failed;
            outcome.message = "The frame could not be processed: " + describeException(std::current_exception());
        }
        scheduler->post([this, lifetime, outcome = std::move(outcome), sample = std::move(sample),
                         done = std::move(done)]() mutable {
            if (lifetime.expired()) return;
            processing_ = false;
            done(std::move(outcome), std::move(sample));
            // A picture that arrived while this frame was in flight.
            if (waiting_ && !waitTimer_ && retryWhenDone_) scheduler_->post(retryWhenDone_);
        });
    });
}

void FrameAdmission::runAside(std::function<void()> work, std::function<void()> done) {
    frameThread_->post([scheduler = scheduler_, lifetime = lifetime_, work = std::move(work),
                        done = std::move(done)]() mutable {
        work();
        scheduler->post([lifetime, done = std::move(done)] {
            if (!lifetime.expired() && done) done();
        });
    });
}

void FrameAdmission::finishHandedWork() { frameThread_->drain(); }

void FrameAdmission::wait(PendingSample sample, std::optional<double> after, std::function<void()> retry) {
    waiting_ = std::move(sample);
    waitTimer_.reset();
    retryWhenDone_ = nullptr;
    if (after) {
        // Never sooner than a few hundredths of a second: a wait computed as a difference of clock readings
        // can come out a hair short, and the same test must not be repeated at the same instant.
        constexpr double kShortestWait = 0.05;
        waitTimer_ = scheduler_->after(std::max(*after, kShortestWait), std::move(retry));
    } else {
        retryWhenDone_ = std::move(retry);
    }
}

void FrameAdmission::dropWaiting() {
    waiting_.reset();
    waitTimer_.reset();
    retryWhenDone_ = nullptr;
}

std::optional<PendingSample> FrameAdmission::takeWaiting() {
    std::optional<PendingSample> sample = std::move(waiting_);
    dropWaiting();
    return sample;
}

}  // namespace tavorin::capture
