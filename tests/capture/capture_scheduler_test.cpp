// The engine's real thread: jobs posted from any thread run on the event loop's thread in order, and
// delays on the continuous clock run once, unless cancelled.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "capture/QtCaptureScheduler.h"
#include "support/QtWait.h"

namespace tavorin::capture {
namespace {

// Runs the event loop until `condition` holds; the deadline only bounds a failure.
bool spinUntil(const std::function<bool()>& condition) {
    return tavorin::testing::processEventsUntil(condition, std::chrono::seconds(20));
}

class CaptureScheduler : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
};

TEST_F(CaptureScheduler, JobsPostedFromOtherThreadsRunOnTheLoopInOrder) {
    QtCaptureScheduler scheduler;
    std::vector<int> ran;
    std::atomic<bool> wrongThread{false};
    QThread* loopThread = QThread::currentThread();
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            scheduler.post([&, i] {
                if (QThread::currentThread() != loopThread) wrongThread = true;
                ran.push_back(i);
            });
        }
    });
    poster.join();
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 50; }));
    EXPECT_FALSE(wrongThread);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

TEST_F(CaptureScheduler, DelaysRunOnceAfterTheirTimeAndNotWhenCancelled) {
    QtCaptureScheduler scheduler;
    int cancelledRuns = 0, kept = 0;
    const double start = scheduler.continuousSeconds();
    double ranAt = 0;
    auto cancelled = scheduler.after(0.05, [&] { ++cancelledRuns; });
    auto job = scheduler.after(0.2, [&] {
        ++kept;
        ranAt = scheduler.continuousSeconds();
    });
    cancelled.reset();
    ASSERT_TRUE(spinUntil([&] { return kept == 1; }));
    EXPECT_GE(ranAt - start, 0.2);
    EXPECT_EQ(cancelledRuns, 0);
    // Once only: another delay later, the first has not run again.
    bool laterRan = false;
    auto marker = scheduler.after(0.3, [&] { laterRan = true; });
    ASSERT_TRUE(spinUntil([&] { return laterRan; }));
    EXPECT_EQ(kept, 1);
}

TEST_F(CaptureScheduler, AJobMayReleaseItsOwnHandle) {
    QtCaptureScheduler scheduler;
    std::unique_ptr<ScheduledJob> handle;
    bool ran = false;
    handle = scheduler.after(0, [&] {
        handle.reset();
        ran = true;
    });
    ASSERT_TRUE(spinUntil([&] { return ran; }));
    EXPECT_FALSE(handle);
}

}  // namespace
}  // namespace tavorin::capture
