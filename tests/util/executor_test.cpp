#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "util/Executor.h"

namespace tavorin {
namespace {

using namespace std::chrono_literals;

TEST(SerialExecutor, RunsJobsOneAtATimeInPostingOrder) {
    SerialExecutor executor;
    std::vector<std::pair<int, int>> seen;  // touched only by the worker
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < 250; ++i)
                executor.post([&, p, i] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    seen.emplace_back(p, i);
                    running.fetch_sub(1);
                });
        });
    for (auto& t : posters) t.join();
    executor.drain();
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_FALSE(overlapped);
    std::vector<int> next(4, 0);
    for (auto [p, i] : seen) EXPECT_EQ(i, next[p]++) << "poster " << p;  // each poster's order is kept
}

TEST(SerialExecutor, DrainWaitsForEverythingPostedBefore) {
    SerialExecutor executor;
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i)
        executor.post([&] {
            std::this_thread::sleep_for(5ms);
            ++done;
        });
    executor.drain();
    EXPECT_EQ(done, 5);
    executor.drain();  // nothing queued: returns at once
}

TEST(SerialExecutor, SubmitCarriesResultsAndExceptionsAndFailuresDoNotStopTheQueue) {
    SerialExecutor executor;
    auto failing = executor.submit([]() -> int { throw std::runtime_error("boom"); });
    executor.post([] { throw 42; });
    auto value = executor.submit([&] { return executor.isCurrent() ? 7 : -1; });
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(value.get(), 7);
    EXPECT_FALSE(executor.isCurrent());
}

TEST(SerialExecutor, APostedJobThatThrowsLeavesItsFailureForTheOwner) {
    SerialExecutor executor;
    executor.drain();
    EXPECT_FALSE(executor.lastFailure());
    // A submitted job's exception goes to its future, not here.
    auto failing = executor.submit([]() -> int { throw std::runtime_error("in the future"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_FALSE(executor.lastFailure());

    executor.post([] { throw std::runtime_error("the chunk file could not be written"); });
    executor.drain();
    EXPECT_EQ(executor.lastFailure(), "the chunk file could not be written");
    executor.post([] { throw 42; });
    executor.post([] {});  // a job that succeeds does not clear it
    executor.drain();
    EXPECT_EQ(executor.lastFailure(), "unknown error");
}

TEST(SerialExecutor, DrainFromItsOwnJobDoesNotDeadlock) {
    SerialExecutor executor;
    auto f = executor.submit([&] {
        executor.drain();
        return true;
    });
    EXPECT_TRUE(f.get());
}

TEST(SerialExecutor, DestructionRunsTheJobsAlreadyQueued) {
    std::atomic<int> done{0};
    {
        SerialExecutor executor;
        executor.post([&] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 10; ++i) executor.post([&] { ++done; });
    }
    EXPECT_EQ(done, 10);
}

TEST(SleepFor, ElapsesOnTheContinuousClockOrStopsEarly) {
    std::stop_source source;
    const auto start = BootClock::now();
    EXPECT_TRUE(sleepFor(30ms, source.get_token()));
    EXPECT_GE(BootClock::now() - start, 30ms);
    EXPECT_TRUE(sleepFor(0ms, source.get_token()));

    // A long sleep ends as soon as it is cancelled (the test's own time limit catches a hang).
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        source.request_stop();
    });
    EXPECT_FALSE(sleepFor(std::chrono::hours(1), source.get_token()));
    canceller.join();
    EXPECT_FALSE(sleepFor(1ms, source.get_token()));  // already stopped: does not sleep at all
}

TEST(CancellableDelay, RunsOnceAfterTheDelay) {
    CancellableDelay delay;
    std::promise<void> ran;
    std::atomic<int> count{0};
    const auto start = BootClock::now();
    delay.start(20ms, [&] {
        if (++count == 1) ran.set_value();
    });
    EXPECT_TRUE(delay.isPending());
    ran.get_future().wait();
    EXPECT_GE(BootClock::now() - start, 20ms);
    delay.cancel();  // waits for the thread; the job has run exactly once
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(delay.isPending());
}

TEST(CancellableDelay, RestartingOrCancellingOrDestroyingMeansTheOldJobNeverRuns) {
    std::atomic<int> first{0}, second{0}, third{0};
    {
        CancellableDelay delay;
        delay.start(1h, [&] { ++first; });
        delay.start(10ms, [&] { ++second; });  // replaces the first
        std::this_thread::sleep_for(100ms);
        delay.start(1h, [&] { ++third; });
        delay.cancel();
        EXPECT_FALSE(delay.isPending());
        delay.start(1h, [&] { ++third; });
    }  // destroyed while pending
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(third, 0);
}

TEST(CancellableDelay, JobMayCancelOrRestartItsOwnDelay) {
    CancellableDelay delay;
    // Shared with the delay's threads, which may still be winding down when the test returns.
    struct State {
        std::promise<void> finished;
        std::atomic<int> runs{0};
    };
    auto state = std::make_shared<State>();
    std::function<void()> job = [&delay, state, &job] {
        if (++state->runs == 1) {
            delay.start(5ms, job);  // a period: the job schedules its next run
        } else {
            delay.cancel();
            state->finished.set_value();
        }
    };
    auto finished = state->finished.get_future();
    delay.start(5ms, job);
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(state->runs, 2);
}

}  // namespace
}  // namespace tavorin
