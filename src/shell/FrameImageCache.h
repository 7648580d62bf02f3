#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QString>

#include "util/Image.h"
#include "vault/Records.h"

class QObject;

namespace tavorin::vault {
class VaultDatabase;
}

namespace tavorin::shell {

// The process-wide cache of decoded frame pictures that every panel draws from. Decoding a stored frame
// costs a file read, a decryption and an HEVC decode, so the cache keeps full-size pictures and the smaller
// copies made for thumbnails, and the capture engine puts each newly stored frame in at once.
//
// Keys: the frame id in decimal, "-", then "full" for the full-size picture or the longest side in
// decimal for a copy no larger than that ("42-full", "42-380"). Limits: 160 entries and 140 MiB of pixels,
// each entry charged width × height × 4; the least recently used entries go first. Within those, the
// full-size pictures share a budget of their own, 32 MiB (four 1920 × 1080 frames, or the demo's seven
// 1280 × 800 ones): the capture engine puts every stored frame in at full size, and without it a few
// minutes of typing would fill the whole 140 MiB with pictures of frames nobody looks at, on top of what recognition and encoding need. While typing,
// those pictures were the largest block of memory the capture added (a heap profile: six frames, 50 MB, when
// the budget was 48 MiB); the newest four are what a panel opened then shows first. Thumbnails, a
// fraction of a full picture each, keep the rest. Nothing removes an entry explicitly.
//
// Threads: meant for the main thread (lookups, stores and completions all happen there); the decoding and
// scaling run on Qt's global thread pool. The store itself is guarded by a lock, so a stray call from
// another thread cannot corrupt it. Pictures are QImage in Format_ARGB32_Premultiplied.
class FrameImageCache {
  public:
    static constexpr int defaultCountLimit = 160;
    static constexpr std::int64_t defaultCostLimit = 146'800'640;  // 140 MiB
    static constexpr std::int64_t defaultFullPictureCostLimit = 33'554'432;  // 32 MiB

    // The one cache of the process, created on first use (thread-safe) and kept until exit.
    static FrameImageCache& shared();

    // A cache of its own, for tests.
    explicit FrameImageCache(int countLimit = defaultCountLimit, std::int64_t costLimit = defaultCostLimit,
                             std::int64_t fullPictureCostLimit = defaultFullPictureCostLimit);
    ~FrameImageCache();
    FrameImageCache(const FrameImageCache&) = delete;
    FrameImageCache& operator=(const FrameImageCache&) = delete;

    static QString key(std::int64_t frameID, std::optional<int> maxPixelSize);
    static std::int64_t cost(const QImage& image);
    // The picture as a QImage sharing nothing with `image` (which it consumes); a null QImage when empty.
    static QImage toQImage(Image image);
    // A read-only QImage over the pixels of `image`, which it keeps alive; a copy when the rows are padded
    // oddly, a null QImage when empty.
    static QImage sharedQImage(std::shared_ptr<const Image> image);

    // Stores a picture the caller already holds under the frame's full key, replacing any entry there.
    // The capture engine calls it on the main thread right after a frame was stored.
    void storePredecoded(const QImage& image, std::int64_t frameID);
    void storePredecoded(const Image& image, std::int64_t frameID);
    // Without copying the pixels: the cached picture shares them with `image` for as long as it lives.
    void storePredecoded(std::shared_ptr<const Image> image, std::int64_t frameID);

    // The frame's picture, full size when `maxPixelSize` is nothing, else scaled so that its longer side
    // is at most that many pixels (never enlarged; a maximum of 0 or less gives 1 × 1). `done` runs on the
    // main thread: at once when the picture is cached, else after a background decode, which fills the
    // cache whether or not anyone still waits. It gets nothing for a frame without a picture (or one that
    // cannot be decoded), and then the cache is unchanged. When `receiver` is given and has been destroyed
    // by then, `done` is not called. Requests are not merged: two for the same missing picture both
    // decode. Call only on the thread that runs the Qt event loop.
    using Completion = std::function<void(std::optional<QImage>)>;
    void image(const vault::FrameRecord& record, std::shared_ptr<vault::VaultDatabase> database,
               std::optional<int> maxPixelSize, const QObject* receiver, Completion done);

    // Lookups that never decode (views that only want what is at hand, and tests).
    std::optional<QImage> cachedImage(const QString& key) const;
    int count() const;
    std::int64_t totalCost() const;

    struct Store;

  private:
    std::shared_ptr<Store> store_;
};

// The picture scaled so that its longer side is `maxPixelSize` (rounded half away from zero, at least 1 ×
// 1), or the picture itself when it is already no larger. A failed scale gives the picture itself.
QImage scaleToMaxPixelSize(const QImage& full, int maxPixelSize);

}  // namespace tavorin::shell
