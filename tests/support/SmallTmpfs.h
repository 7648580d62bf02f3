#pragma once

// The small tmpfs of the full-disk tests: tests/vault/with-small-tmpfs mounts it in a private mount
// namespace and names it in TAVORIN_SMALL_TMPFS; fillTheDisk then takes its last byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

// Skips, saying why, unless the test runs on the small tmpfs; under CI the wrapper has failed already.
#define REQUIRE_SMALL_TMPFS()                                                                          \
    do {                                                                                               \
        if (const char* reason = std::getenv("TAVORIN_SMALL_TMPFS_UNAVAILABLE")) GTEST_SKIP() << reason; \
        if (!std::getenv("TAVORIN_SMALL_TMPFS"))                                                       \
            GTEST_SKIP() << "needs a small tmpfs: run it through ctest (tests/vault/with-small-tmpfs)";  \
    } while (0)

namespace tavorin::testing {

// Fills the file system of `dir` to its last byte; returns the file that holds the space.
inline std::filesystem::path fillTheDisk(const std::filesystem::path& dir) {
    const std::filesystem::path ballast = dir / "ballast";
    const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    std::vector<char> block(64 * 1024, 'x');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
    return ballast;
}

}  // namespace tavorin::testing
