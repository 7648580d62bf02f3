#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>

#include "util/Executor.h"

namespace tavorin::vault {

class VaultDatabase;

// Holds the storage cap and, when asked, removes the oldest chunk files so that the frame images fit well
// under it again (eviction starts above 95 % of the cap and stops at or below 80 %). An actor: every
// operation runs on its own serial executor, one at a time in the order they were asked for; each returns
// a future that the caller may wait on or drop.
class StorageEvictionActor {
  public:
    static constexpr int defaultCapGigabytes = 25;
    static constexpr int lowestCapGigabytes = 10;
    static constexpr int highestCapGigabytes = 50;
    static constexpr std::int64_t bytesPerGigabyte = 1'000'000'000;  // decimal gigabytes
    static constexpr std::int64_t smallestCapBytes = 1'048'576;
    static constexpr double evictionStartFraction = 0.95;
    static constexpr double evictionTargetFraction = 0.80;

    // The cap for a gigabyte setting: clamped to 10...50, times 1,000,000,000.
    static std::int64_t capBytesForGigabytes(int gigabytes);
    // capBytes × 0.95 and × 0.8 in double precision, truncated toward zero.
    static std::int64_t thresholdBytes(std::int64_t capBytes);
    static std::int64_t targetBytes(std::int64_t capBytes);

    // The cap from the user's gigabyte setting (clamped to 10...50).
    static std::unique_ptr<StorageEvictionActor> withCapGigabytes(int gigabytes);
    // Any cap of at least 1,048,576 bytes (a smaller one is raised to it).
    static std::unique_ptr<StorageEvictionActor> withCapBytes(std::int64_t capBytes);

    // Runs the operations already asked for, then stops.
    ~StorageEvictionActor();
    StorageEvictionActor(const StorageEvictionActor&) = delete;
    StorageEvictionActor& operator=(const StorageEvictionActor&) = delete;

    std::future<std::int64_t> capBytes();
    std::future<void> setCapBytes(std::int64_t capBytes);
    // Changes the cap in place (the function runs on the actor).
    std::future<void> modifyCapBytes(std::function<void(std::int64_t&)> change);
    // Sets the cap by the rule of withCapGigabytes; evicts nothing by itself.
    std::future<void> setCapGigabytes(int gigabytes);

    // Removes the oldest chunk files of `database` while they take more than 95 % of the cap, down to
    // 80 %. The future gives the number of files removed, or the database's error.
    std::future<int> evictIfNeeded(std::shared_ptr<VaultDatabase> database);

  private:
    explicit StorageEvictionActor(std::int64_t capBytes) : capBytes_(capBytes) {}

    std::int64_t capBytes_;  // touched only on the executor
    SerialExecutor executor_;
};

}  // namespace tavorin::vault
