#pragma once

// Lock annotations that clang checks at compile time (-Wthread-safety, an error in the clang build):
// which mutex guards which member, and which functions must be called with it held. GCC has no such
// analysis; there every annotation is nothing, and the test lint_thread_safety runs clang's analysis over
// the files that use them. Outside the vault every lock is a `Mutex`: that test also fails on a plain
// std::mutex.
//
// libstdc++'s std::mutex carries no annotation, so code that wants its locks checked uses `Mutex` and
// `UniqueLock` below: a std::mutex and a std::unique_lock that the analysis understands.
//
// Patterns:
//   Mutex lock_;
//   int count_ GUARDED_BY(lock_);
//   void bumpLocked() REQUIRES(lock_);
//   void bump() { UniqueLock guard(lock_); bumpLocked(); }
// A function that must release the lock for a while (a wait) calls lock_.unlock() and lock_.lock() on the
// mutex itself; a condition variable waits on guard.native(), and its predicate, a function of its own
// for the analysis, starts with lock_.assertHeld().

#include <mutex>

#if defined(__clang__)
#define TAVORIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAVORIN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TAVORIN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TAVORIN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TAVORIN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TAVORIN_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) TAVORIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TAVORIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TAVORIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TAVORIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TAVORIN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TAVORIN_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) TAVORIN_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TAVORIN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tavorin {

// A std::mutex the analysis knows as a capability. Also a BasicLockable (lock, unlock, try_lock).
class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // Tells the analysis that the calling thread holds this mutex, where it cannot see that itself (the
    // predicate of a condition-variable wait). Checks nothing at run time.
    void assertHeld() const ASSERT_CAPABILITY(this) {}
    // The mutex itself, for a std::unique_lock that a condition variable waits on.
    std::mutex& native() { return mutex_; }

  private:
    std::mutex mutex_;
};

// std::unique_lock over a Mutex: locks at construction, unlocks at destruction unless unlocked.
class SCOPED_CAPABILITY UniqueLock {
  public:
    explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() { lock_.lock(); }
    void unlock() RELEASE() { lock_.unlock(); }
    // For std::condition_variable::wait, which releases and retakes the lock while it waits.
    std::unique_lock<std::mutex>& native() { return lock_; }

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace tavorin
