#pragma once

// Held while a test's display server (Xvfb, or mutter for Xwayland) picks its display number.
// Both kinds pick the lowest number whose lock file /tmp/.X<N>-lock they can create, and the X server
// removes a lock file it cannot read a process id from, which mutter creates first and writes a moment
// later: two desktops started at once by parallel tests could then share a number, and a program of
// one would reach the other's server and be refused its cookie. Across processes: an flock on one
// file. Not reentrant.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavorin::testing {

class DisplayNumberLock {
  public:
    DisplayNumberLock() : fd_(::open("/tmp/.tavorin-test-display-number.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        // Without the file the servers are started as before: unguarded, not refused.
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~DisplayNumberLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    DisplayNumberLock(const DisplayNumberLock&) = delete;
    DisplayNumberLock& operator=(const DisplayNumberLock&) = delete;

  private:
    int fd_;
};

}  // namespace tavorin::testing
