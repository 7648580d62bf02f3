// A stop request that arrives just as a sleep ends must not touch the sleep's descriptors once they are
// closed: by then their numbers may belong to a file another thread has opened. This binary stands in
// for close() and write() to stop the world right after the sleep closes its event descriptor.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "util/Executor.h"

namespace {

thread_local std::function<void()> afterEventDescriptorClosed;
std::mutex closedMutex;
std::set<int> closedEventDescriptors;
std::atomic<int> writesToClosedDescriptors{0};

bool isEventDescriptor(int fd) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == "anon_inode:[eventfd]";
}

}  // namespace

extern "C" int close(int fd) {
    if (!afterEventDescriptorClosed || !isEventDescriptor(fd))
        return static_cast<int>(::syscall(SYS_close, fd));
    const int result = static_cast<int>(::syscall(SYS_close, fd));
    {
        std::lock_guard lock(closedMutex);
        closedEventDescriptors.insert(fd);
    }
    auto hook = std::move(afterEventDescriptorClosed);
    afterEventDescriptorClosed = nullptr;
    hook();
    return result;
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    {
        std::lock_guard lock(closedMutex);
        if (closedEventDescriptors.count(fd)) ++writesToClosedDescriptors;
    }
    return ::syscall(SYS_write, fd, data, size);
}

namespace tavorin {
namespace {

TEST(SleepFor, StopArrivingAsTheSleepEndsWritesToNoClosedDescriptor) {
    std::stop_source source;
    // The stop request comes the moment the sleep has closed its event descriptor (on this thread, as
    // if from another one: stop callbacks run on the thread that asks).
    afterEventDescriptorClosed = [&source] { source.request_stop(); };
    sleepFor(std::chrono::milliseconds(1), source.get_token());
    EXPECT_TRUE(source.stop_requested());
    EXPECT_FALSE(afterEventDescriptorClosed) << "the sleep closed no event descriptor";
    EXPECT_EQ(writesToClosedDescriptors.load(), 0);
}

}  // namespace
}  // namespace tavorin
