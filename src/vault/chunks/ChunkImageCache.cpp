#include "vault/chunks/ChunkImageCache.h"

namespace tavorin::vault {

ChunkImageCache::ChunkImageCache(std::size_t countLimit, std::int64_t costLimit)
    : countLimit_(countLimit), costLimit_(costLimit) {}

std::shared_ptr<const Image> ChunkImageCache::find(const std::string& key) {
    UniqueLock guard(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->image;
}

void ChunkImageCache::insert(const std::string& key, std::shared_ptr<const Image> image) {
    if (!image) return;
    const std::int64_t cost = costOf(*image);
    UniqueLock guard(mutex_);
    if (auto it = index_.find(key); it != index_.end()) eraseLocked(it->second);
    if (cost > costLimit_ || countLimit_ == 0) return;
    lru_.push_front(Entry{key, std::move(image), cost});
    index_.emplace(key, lru_.begin());
    totalCost_ += cost;
    evictLocked();
}

void ChunkImageCache::removePrefix(std::string_view prefix) {
    UniqueLock guard(mutex_);
    for (auto it = lru_.begin(); it != lru_.end();) {
        auto next = std::next(it);
        if (std::string_view(it->key).starts_with(prefix)) eraseLocked(it);
        it = next;
    }
}

std::size_t ChunkImageCache::count() const {
    UniqueLock guard(mutex_);
    return lru_.size();
}

std::int64_t ChunkImageCache::totalCost() const {
    UniqueLock guard(mutex_);
    return totalCost_;
}

void ChunkImageCache::evictLocked() {
    while (!lru_.empty() && (lru_.size() > countLimit_ || totalCost_ > costLimit_))
        eraseLocked(std::prev(lru_.end()));
}

void ChunkImageCache::eraseLocked(std::list<Entry>::iterator it) {
    totalCost_ -= it->cost;
    index_.erase(it->key);
    lru_.erase(it);
}

}  // namespace tavorin::vault
