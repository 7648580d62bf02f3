#pragma once

// Storage eviction: the oldest chunk files go first until the images fit under the target again. Frames
// keep their rows, texts, line boxes and place in search; they only lose their picture.
//
// The chunk store's lock and the database lock are taken in turn, never one inside the other: the
// listing holds only the database lock, each removal only the chunk store's lock, each detaching only the
// database lock.

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "util/ThreadSafety.h"
#include "vault/Sqlite.h"
#include "vault/chunks/HEVCChunkStore.h"

namespace tavorin::vault {

// One run of storage eviction over a vault's chunk files and the rows that point into them.
class ChunkEviction {
  public:
    // `databaseLock` guards `database` (the vault's connection, empty once the vault is closed); `store`
    // and `chunksDirectory` are the vault's chunk files. All of them outlive the object.
    ChunkEviction(Mutex& databaseLock, const sql::Connection& database, HEVCChunkStore& store,
                  std::filesystem::path chunksDirectory);

    // When the chunk files take more than `thresholdBytes`, removes the oldest ones until they take at
    // most `targetBytes` (or nothing is left to remove); returns the number of files actually removed.
    // Throws closedDatabase.
    int evictOldestChunksIfExceeding(std::int64_t thresholdBytes, std::int64_t targetBytes);

  private:
    using Lock = UniqueLock;

    Mutex& lock_;
    const sql::Connection& diskDB_ GUARDED_BY(lock_);
    HEVCChunkStore* chunkStore_;
    const std::filesystem::path chunksDirectory_;
};

}  // namespace tavorin::vault
