#include "util/Executor.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "util/FailureLog.h"

namespace tavorin {

SerialExecutor::SerialExecutor() : worker_([this] { run(); }) {}

SerialExecutor::~SerialExecutor() {
    {
        UniqueLock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool SerialExecutor::post(std::function<void()> job) {
    {
        UniqueLock lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

bool SerialExecutor::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialExecutor::drain() {
    if (isCurrent()) return;  // a job waiting for its own queue would never return
    UniqueLock lock(mutex_);
    idle_.wait(lock.native(), [this] {
        mutex_.assertHeld();
        return queue_.empty() && !busy_;
    });
}

std::optional<std::string> SerialExecutor::lastFailure() const {
    UniqueLock lock(mutex_);
    return lastFailure_;
}

void SerialExecutor::run() {
    UniqueLock lock(mutex_);
    for (;;) {
        wake_.wait(lock.native(), [this] {
            mutex_.assertHeld();
            return stopping_ || !queue_.empty();
        });
        if (queue_.empty()) {
            if (stopping_) break;
            continue;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        std::optional<std::string> failure;
        try {
            job();
        } catch (...) {
            failure = describeException(std::current_exception());
            logFailure("a background job failed", *failure);
        }
        lock.lock();
        if (failure) lastFailure_ = std::move(failure);
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    idle_.notify_all();
}

BootClock::time_point BootClock::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    if (duration <= std::chrono::nanoseconds::zero()) return true;
    const int timer = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (timer < 0 || wake < 0) {
        if (timer >= 0) close(timer);
        if (wake >= 0) close(wake);
        // Without descriptors, fall back to short naps on the monotonic clock.
        const auto deadline = BootClock::now() + duration;
        while (BootClock::now() < deadline) {
            if (stop.stop_requested()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !stop.stop_requested();
    }
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(duration.count() / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(duration.count() % 1'000'000'000);
    timerfd_settime(timer, 0, &spec, nullptr);
    bool elapsed = false;
    {
        // Unregistered before the descriptors are closed: a stop request arriving later must not write
        // to a number that another thread's file may have taken over.
        std::stop_callback onStop(stop, [wake] {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = write(wake, &one, sizeof one);
        });
        for (;;) {
            pollfd fds[2] = {{timer, POLLIN, 0}, {wake, POLLIN, 0}};
            const int n = poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents & POLLIN) break;
            if (fds[0].revents & POLLIN) {
                elapsed = true;
                break;
            }
        }
    }
    close(timer);
    close(wake);
    return elapsed && !stop.stop_requested();
}

CancellableDelay::~CancellableDelay() { cancel(); }

void CancellableDelay::start(std::chrono::nanoseconds delay, std::function<void()> job) {
    cancel();
    UniqueLock lock(mutex_);
    auto pending = std::make_shared<std::atomic<bool>>(true);
    pending_ = pending;
    thread_ = std::jthread([delay, job = std::move(job), pending](std::stop_token stop) {
        const bool elapsed = sleepFor(delay, stop);
        if (elapsed && pending->exchange(false)) job();
        pending->store(false);
    });
}

void CancellableDelay::cancel() {
    std::jthread old;
    {
        UniqueLock lock(mutex_);
        if (pending_) pending_->store(false);
        old = std::move(thread_);
    }
    if (!old.joinable()) return;
    old.request_stop();
    if (old.get_id() == std::this_thread::get_id()) {
        old.detach();  // cancelled from inside the job: let the thread end on its own
    } else {
        old.join();
    }
}

bool CancellableDelay::isPending() const {
    UniqueLock lock(mutex_);
    return pending_ && pending_->load();
}

unsigned usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace tavorin
