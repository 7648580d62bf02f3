#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/Image.h"
#include "util/ThreadSafety.h"

namespace tavorin::vault {

// A thread-safe cache of decoded frame images, bounded by a count and a total cost (bytes at 4 per
// pixel); the least recently used entries go first.
class ChunkImageCache {
  public:
    ChunkImageCache(std::size_t countLimit, std::int64_t costLimit);

    std::shared_ptr<const Image> find(const std::string& key);
    // Replaces an entry of the same key. An image costlier than the whole limit is not kept.
    void insert(const std::string& key, std::shared_ptr<const Image> image);
    // Drops every entry whose key starts with `prefix`.
    void removePrefix(std::string_view prefix);

    std::size_t count() const;
    std::int64_t totalCost() const;

    static std::int64_t costOf(const Image& image) {
        return static_cast<std::int64_t>(image.width) * image.height * 4;
    }

  private:
    struct Entry {
        std::string key;
        std::shared_ptr<const Image> image;
        std::int64_t cost = 0;
    };
    void evictLocked() REQUIRES(mutex_);
    void eraseLocked(std::list<Entry>::iterator it) REQUIRES(mutex_);

    const std::size_t countLimit_;
    const std::int64_t costLimit_;
    mutable Mutex mutex_;
    std::list<Entry> lru_ GUARDED_BY(mutex_);  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_ GUARDED_BY(mutex_);
    std::int64_t totalCost_ GUARDED_BY(mutex_) = 0;
};

}  // namespace tavorin::vault
