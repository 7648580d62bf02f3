#pragma once

// Holds a WAL-mode SQLite database busy for everyone, this process's own connections included, as another
// process does while it recovers the database's log: the shared-memory index's header is made inconsistent
// (so a reader must recover it first) and its recovery lock is taken. Every read transaction that starts
// meanwhile waits out its connection's busy timeout and fails with SQLITE_BUSY. The lock is an
// open-file-description lock, which stands against this process's own record locks as well as other
// processes'. Destroying the hold (or release()) gives the lock back and restores the header.
// Take it while no write transaction is open on the file (a recovering process holds the write lock, so
// none could be): a writer committing meanwhile would meet the changed header and fail.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tavorin::testing {

class WalRecoveryHold {
  public:
    explicit WalRecoveryHold(const std::filesystem::path& database) {
        const std::string shm = database.string() + "-shm";
        fd_ = ::open(shm.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            ADD_FAILURE() << "no shared-memory file beside " << database;
            return;
        }
        if (!setLock(kRecoverLock, F_WRLCK)) ADD_FAILURE() << "cannot take the log's recovery lock";
        if (::pread(fd_, &original_, 1, kHeaderByte) != 1) ADD_FAILURE() << "cannot read the log's header";
        const unsigned char changed = original_ ^ 0xff;
        if (::pwrite(fd_, &changed, 1, kHeaderByte) != 1) ADD_FAILURE() << "cannot change the log's header";
    }
    ~WalRecoveryHold() { release(); }
    WalRecoveryHold(const WalRecoveryHold&) = delete;
    WalRecoveryHold& operator=(const WalRecoveryHold&) = delete;

    void release() {
        if (fd_ < 0) return;
        // Only a header still as the hold left it is put back (a reader that recovered it meanwhile wrote
        // one that is right).
        unsigned char now = 0;
        if (::pread(fd_, &now, 1, kHeaderByte) == 1 && now == static_cast<unsigned char>(original_ ^ 0xff)) {
            [[maybe_unused]] const auto restored = ::pwrite(fd_, &original_, 1, kHeaderByte);
        }
        setLock(kRecoverLock, F_UNLCK);
        ::close(fd_);
        fd_ = -1;
    }

  private:
    // The unix VFS's shared-memory locks start at byte 120: the write lock, the checkpoint lock, the
    // recovery lock (122), then the read marks. Byte 16 lies in the first of the header's two copies.
    static constexpr off_t kRecoverLock = 122;
    static constexpr off_t kHeaderByte = 16;

    bool setLock(off_t byte, short type) const {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = byte;
        lock.l_len = 1;
        return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    }

    int fd_ = -1;
    unsigned char original_ = 0;
};

}  // namespace tavorin::testing
