#include "vault/chunks/StorageEvictionActor.h"

#include <algorithm>

#include "vault/VaultDatabase.h"

namespace tavorin::vault {

std::int64_t StorageEvictionActor::capBytesForGigabytes(int gigabytes) {
    return static_cast<std::int64_t>(std::clamp(gigabytes, lowestCapGigabytes, highestCapGigabytes)) *
           bytesPerGigabyte;
}

std::int64_t StorageEvictionActor::thresholdBytes(std::int64_t capBytes) {
    return static_cast<std::int64_t>(static_cast<double>(capBytes) * evictionStartFraction);
}

std::int64_t StorageEvictionActor::targetBytes(std::int64_t capBytes) {
    return static_cast<std::int64_t>(static_cast<double>(capBytes) * evictionTargetFraction);
}

std::unique_ptr<StorageEvictionActor> StorageEvictionActor::withCapGigabytes(int gigabytes) {
    return std::unique_ptr<StorageEvictionActor>(new StorageEvictionActor(capBytesForGigabytes(gigabytes)));
}

std::unique_ptr<StorageEvictionActor> StorageEvictionActor::withCapBytes(std::int64_t capBytes) {
    return std::unique_ptr<StorageEvictionActor>(
        new StorageEvictionActor(std::max(capBytes, smallestCapBytes)));
}

StorageEvictionActor::~StorageEvictionActor() {
    // The executor's destructor runs what is queued and joins its worker before capBytes_ goes.
    executor_.drain();
}

std::future<std::int64_t> StorageEvictionActor::capBytes() {
    return executor_.submit([this] { return capBytes_; });
}

std::future<void> StorageEvictionActor::setCapBytes(std::int64_t capBytes) {
    return executor_.submit([this, capBytes] { capBytes_ = capBytes; });
}

std::future<void> StorageEvictionActor::modifyCapBytes(std::function<void(std::int64_t&)> change) {
    return executor_.submit([this, change = std::move(change)] { change(capBytes_); });
}

std::future<void> StorageEvictionActor::setCapGigabytes(int gigabytes) {
    return executor_.submit([this, gigabytes] { capBytes_ = capBytesForGigabytes(gigabytes); });
}

std::future<int> StorageEvictionActor::evictIfNeeded(std::shared_ptr<VaultDatabase> database) {
    return executor_.submit([this, database = std::move(database)] {
        if (!database) return 0;
        return database->evictOldestChunksIfExceeding(thresholdBytes(capBytes_), targetBytes(capBytes_));
    });
}

}  // namespace tavorin::vault
