#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>

#include "util/ThreadSafety.h"

namespace tavorin {

// One worker thread, one FIFO queue: the jobs posted to it run one at a time, in order. This is how the
// system's actors (storage eviction, the system-search indexer, the per-frame pipeline) serialise their
// work. Destroying the executor runs the jobs already queued, then joins the worker; so it must not be
// destroyed by one of its own jobs.
//
// A job that throws has lost its work, but not the queue: the next job runs. The failure is written as
// one line on standard error and kept (lastFailure) for the executor's owner to show. Jobs that must
// answer whatever happens (a frame that must come back) catch for themselves.
class SerialExecutor {
  public:
    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Queues a job; returns false once the executor is shutting down.
    bool post(std::function<void()> job);

    // Queues a job and returns a future for its result (or its exception).
    template <typename F>
    auto submit(F&& f) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto future = task->get_future();
        if (!post([task] { (*task)(); })) {
            std::promise<R> broken;
            broken.set_exception(std::make_exception_ptr(std::runtime_error("executor is shutting down")));
            return broken.get_future();
        }
        return future;
    }

    // True on the executor's own worker thread.
    bool isCurrent() const;
    // Blocks until every job posted before this call has run.
    void drain();
    // What the last job that threw said; nothing while none has. Any thread.
    std::optional<std::string> lastFailure() const;

  private:
    void run();

    mutable Mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool busy_ GUARDED_BY(mutex_) = false;
    std::optional<std::string> lastFailure_ GUARDED_BY(mutex_);
    std::thread worker_;
};

// The continuous clock: CLOCK_BOOTTIME keeps counting while the machine sleeps, so a period of "every
// 15 seconds" stays honest across suspend.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// Sleeps on the continuous clock until `duration` has passed or `stop` is requested. Returns true when
// the whole duration passed, false when it was cancelled.
bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop);

// The processors this process may run on (its CPU affinity, which `taskset` and container limits narrow;
// std::thread::hardware_concurrency counts the machine's), at least 1: how many threads share out work
// that keeps each of them busy.
unsigned usableProcessors();

// A delayed job held in a field: starting it again replaces (cancels) the pending one, cancelling or
// destroying it makes sure the job does not run afterwards. The job runs on the delay's own thread.
class CancellableDelay {
  public:
    CancellableDelay() = default;
    ~CancellableDelay();
    CancellableDelay(const CancellableDelay&) = delete;
    CancellableDelay& operator=(const CancellableDelay&) = delete;

    void start(std::chrono::nanoseconds delay, std::function<void()> job);
    // Cancels a pending job and waits for a running one to finish, unless called from the job itself.
    void cancel();
    bool isPending() const;

  private:
    mutable Mutex mutex_;
    std::jthread thread_ GUARDED_BY(mutex_);
    std::shared_ptr<std::atomic<bool>> pending_ GUARDED_BY(mutex_);
};

}  // namespace tavorin
