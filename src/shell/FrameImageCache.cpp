#include "shell/FrameImageCache.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

#include "util/ThreadSafety.h"
#include "vault/VaultDatabase.h"

namespace tavorin::shell {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "Image's BGRA bytes are Qt's ARGB32 words only on little-endian machines");

// Least recently used first out; an entry is charged for its own pixels.
struct FrameImageCache::Store {
    struct Entry {
        QString key;
        QImage image;
        std::int64_t cost = 0;
        bool fullSize = false;
    };

    Store(int countLimit, std::int64_t costLimit, std::int64_t fullCostLimit)
        : countLimit(countLimit), costLimit(costLimit), fullCostLimit(fullCostLimit) {}

    std::optional<QImage> find(const QString& key) {
        UniqueLock lock(mutex);
        auto it = index.find(key);
        if (it == index.end()) return std::nullopt;
        entries.splice(entries.end(), entries, it->second);
        return it->second->image;
    }

    void insert(const QString& key, const QImage& image) {
        const std::int64_t entryCost = cost(image);
        const bool fullSize = key.endsWith(u"-full");
        UniqueLock lock(mutex);
        if (auto it = index.find(key); it != index.end()) erase(it->second);
        // A picture larger than the whole budget would only push everything else out and then go itself.
        if (image.isNull() || entryCost > costLimit) return;
        entries.push_back({key, image, entryCost, fullSize});
        index.emplace(key, std::prev(entries.end()));
        totalCost += entryCost;
        if (fullSize) fullCost += entryCost;
        while (!entries.empty() && (static_cast<int>(entries.size()) > countLimit || totalCost > costLimit))
            erase(entries.begin());
        // Then the full pictures beyond their own budget, least recently used first; the one just stored
        // stays even when it alone is above that budget (a large screen): it is the one a panel asks for.
        for (auto it = entries.begin(); fullCost > fullCostLimit && it != std::prev(entries.end());) {
            auto next = std::next(it);
            if (it->fullSize) erase(it);
            it = next;
        }
    }

    void erase(std::list<Entry>::iterator it) REQUIRES(mutex) {
        totalCost -= it->cost;
        if (it->fullSize) fullCost -= it->cost;
        index.erase(it->key);
        entries.erase(it);
    }

    const int countLimit;
    const std::int64_t costLimit;
    const std::int64_t fullCostLimit;
    mutable Mutex mutex;
    std::list<Entry> entries GUARDED_BY(mutex);  // oldest use first
    std::unordered_map<QString, std::list<Entry>::iterator> index GUARDED_BY(mutex);
    std::int64_t totalCost GUARDED_BY(mutex) = 0;
    std::int64_t fullCost GUARDED_BY(mutex) = 0;
};

FrameImageCache& FrameImageCache::shared() {
    static FrameImageCache cache;
    return cache;
}

FrameImageCache::FrameImageCache(int countLimit, std::int64_t costLimit, std::int64_t fullPictureCostLimit)
    : store_(std::make_shared<Store>(countLimit, costLimit, fullPictureCostLimit)) {}

FrameImageCache::~FrameImageCache() = default;

QString FrameImageCache::key(std::int64_t frameID, std::optional<int> maxPixelSize) {
    return QString::number(frameID) + u'-' + (maxPixelSize ? QString::number(*maxPixelSize) : u"full"_qs);
}

std::int64_t FrameImageCache::cost(const QImage& image) {
    return static_cast<std::int64_t>(image.width()) * image.height() * 4;
}

QImage FrameImageCache::toQImage(Image image) {
    if (image.isEmpty()) return {};
    // Qt wants each row to start on a 32-bit boundary; our rows of 4-byte pixels always do unless padded
    // oddly, in which case a copy is made.
    if (image.stride % 4 != 0 || image.stride < static_cast<std::size_t>(image.width) * 4) {
        QImage copy(image.width, image.height, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < image.height; ++y)
            std::copy_n(image.row(y), static_cast<std::size_t>(image.width) * 4, copy.scanLine(y));
        return copy;
    }
    auto* pixels = new std::vector<std::uint8_t>(std::move(image.pixels));
    return QImage(
        pixels->data(), image.width, image.height, static_cast<qsizetype>(image.stride),
        QImage::Format_ARGB32_Premultiplied,
        [](void* owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, pixels);
}

QImage FrameImageCache::sharedQImage(std::shared_ptr<const Image> image) {
    if (!image || image->isEmpty()) return {};
    if (image->stride % 4 != 0 || image->stride < static_cast<std::size_t>(image->width) * 4) return toQImage(*image);
    auto* holder = new std::shared_ptr<const Image>(std::move(image));
    const Image& pixels = **holder;
    return QImage(
        pixels.pixels.data(), pixels.width, pixels.height, static_cast<qsizetype>(pixels.stride),
        QImage::Format_ARGB32_Premultiplied,
        [](void* owned) { delete static_cast<std::shared_ptr<const Image>*>(owned); }, holder);
}

QImage scaleToMaxPixelSize(const QImage& full, int maxPixelSize) {
    const int longer = std::max(full.width(), full.height());
    if (full.isNull() || longer <= maxPixelSize) return full;
    const double factor = static_cast<double>(maxPixelSize) / static_cast<double>(longer);
    const auto side = [factor](int length) {
        return std::max<long>(1, std::lround(static_cast<double>(length) * factor));
    };
    QImage scaled = full.scaled(static_cast<int>(side(full.width())), static_cast<int>(side(full.height())),
                                Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) return full;
    if (scaled.format() != QImage::Format_ARGB32_Premultiplied)
        scaled = scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return scaled;
}

void FrameImageCache::storePredecoded(const QImage& image, std::int64_t frameID) {
    store_->insert(key(frameID, std::nullopt), image);
}

void FrameImageCache::storePredecoded(const Image& image, std::int64_t frameID) {
    storePredecoded(toQImage(image), frameID);
}

void FrameImageCache::storePredecoded(std::shared_ptr<const Image> image, std::int64_t frameID) {
    storePredecoded(sharedQImage(std::move(image)), frameID);
}

void FrameImageCache::image(const vault::FrameRecord& record, std::shared_ptr<vault::VaultDatabase> database,
                            std::optional<int> maxPixelSize, const QObject* receiver, Completion done) {
    const QString requestedKey = key(record.id, maxPixelSize);
    if (auto cached = store_->find(requestedKey)) {
        done(std::move(cached));
        return;
    }
    const QString fullKey = key(record.id, std::nullopt);
    std::optional<QImage> knownFull = store_->find(fullKey);

    std::weak_ptr<Store> weakStore = store_;
    QPointer<QObject> guard(const_cast<QObject*>(receiver));
    const bool hasReceiver = receiver != nullptr;
    QThreadPool::globalInstance()->start([=, record = record, database = std::move(database),
                                          done = std::move(done)]() mutable {
        std::optional<QImage> full = knownFull;
        if (!full && record.hasImage() && database) {
            // Shared with the chunk store's cache: one copy of the pixels for both caches.
            if (auto decoded = database->decodeSharedImage(record)) {
                QImage picture = sharedQImage(std::move(decoded));
                if (!picture.isNull()) full = std::move(picture);
            }
        }
        std::optional<QImage> scaled;
        if (full) scaled = maxPixelSize ? scaleToMaxPixelSize(*full, *maxPixelSize) : *full;

        // Back on the main thread, where the cache is filled and the caller told.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [=, done = std::move(done)]() {
                if (auto store = weakStore.lock()) {
                    if (!knownFull && full) store->insert(fullKey, *full);
                    if (scaled) store->insert(requestedKey, *scaled);
                }
                if (hasReceiver && !guard) return;
                done(scaled);
            },
            Qt::QueuedConnection);
    });
}

std::optional<QImage> FrameImageCache::cachedImage(const QString& key) const {
    return store_->find(key);
}

int FrameImageCache::count() const {
    UniqueLock lock(store_->mutex);
    return static_cast<int>(store_->entries.size());
}

std::int64_t FrameImageCache::totalCost() const {
    UniqueLock lock(store_->mutex);
    return store_->totalCost;
}

}  // namespace tavorin::shell
