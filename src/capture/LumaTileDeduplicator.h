#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/Geometry.h"
#include "util/Image.h"
#include "util/ThreadSafety.h"

namespace tavorin::capture {

// A frame's luminance fingerprint: a 64-bit difference hash of a 9 x 8 grid, and a 128 x 80 sample grid
// stored as 160 tiles of 8 x 8 samples (each tile contiguous, tiles row by row).
struct FrameLumaSignature {
    std::uint64_t dHash = 0;
    std::vector<std::uint8_t> tileSamples;

    bool operator==(const FrameLumaSignature&) const = default;
};

struct DeduplicationDecision {
    enum class Kind { dropDuplicate, retain };
    Kind kind = Kind::retain;
    FrameLumaSignature signature;
    // retain only: the changed part of the frame, whether the frame is compared with nothing (new context
    // or large change), and the number of changed tiles (160 on a scene switch).
    NormalizedRect dirtyROI{0, 0, 1, 1};
    bool isSceneSwitch = false;
    int dirtyTileCount = 0;

    static DeduplicationDecision dropDuplicate(FrameLumaSignature signature);
    static DeduplicationDecision retain(FrameLumaSignature signature, NormalizedRect dirtyROI,
                                        bool isSceneSwitch, int dirtyTileCount);
    bool isRetained() const { return kind == Kind::retain; }
    bool operator==(const DeduplicationDecision&) const = default;
};

// Decides cheaply whether a frame is a near duplicate of the last frame kept in the same context, and if
// not, which part of the screen changed. Luminance is BT.709 video range (16..235), the scale the
// thresholds below were tuned on.
//
// The reference is the last frame the caller really kept. A caller that may still drop a retained frame
// later (a failed insert, a redundancy test) uses `compare` and calls `commit` once the frame is stored;
// `evaluate` is `compare` plus an immediate commit of every retained frame.
class LumaTileDeduplicator {
  public:
    static constexpr int kTileColumns = 16;
    static constexpr int kTileRows = 10;
    static constexpr int kTileCount = kTileColumns * kTileRows;
    static constexpr int kTileSide = 8;
    static constexpr int kSampleColumns = kTileColumns * kTileSide;  // 128
    static constexpr int kSampleRows = kTileRows * kTileSide;        // 80
    static constexpr int kSampleCount = kSampleColumns * kSampleRows;
    static constexpr int kNearDuplicateHashDistance = 3;
    static constexpr int kDirtyTileScore = 320;            // a tile is dirty above this sum of differences
    static constexpr int kSingleTileDuplicateScore = 480;  // one dirty tile below this is still a duplicate
    static constexpr double kDirtyMargin = 0.04;
    static constexpr double kMinimumDirtySide = 0.05;

    // BGRA pixels (blue, green, red, alpha bytes), rows `bytesPerRow` apart; alpha is ignored.
    static FrameLumaSignature extractSignatureFromBGRA(const std::uint8_t* pixels, int width, int height,
                                                       std::size_t bytesPerRow);
    // One byte of luminance a pixel (a luma plane), used as it is.
    static FrameLumaSignature extractSignatureFromLuma(const std::uint8_t* pixels, int width, int height,
                                                       std::size_t bytesPerRow);
    static FrameLumaSignature extractSignature(const Image& image);
    // BT.709 video-range luminance of one BGRA pixel.
    static std::uint8_t lumaFromBGRA(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        // 0.2126 R + 0.7152 G + 0.0722 B scaled by 219/255, in 16-bit fixed point.
        return static_cast<std::uint8_t>(16 + ((11966 * red + 40254 * green + 4064 * blue + 32768) >> 16));
    }

    static int hammingDistance(std::uint64_t a, std::uint64_t b);

    // The verdict on a frame against the current reference; the reference is left unchanged.
    DeduplicationDecision compare(const FrameLumaSignature& signature, std::string_view contextKey) const;
    // Makes a stored frame the reference that later frames are compared with.
    void commit(const FrameLumaSignature& signature, std::string_view contextKey);
    // `compare`, then `commit` when the frame is retained.
    DeduplicationDecision evaluate(const FrameLumaSignature& signature, std::string_view contextKey);
    DeduplicationDecision evaluate(const Image& image, std::string_view contextKey);
    // Forgets the reference: the next frame is a scene switch.
    void reset();

  private:
    mutable Mutex lock_;
    // Shared so that a comparison copies a pointer under the lock, not 10 KB of samples.
    std::shared_ptr<const FrameLumaSignature> previousSignature_ GUARDED_BY(lock_);
    std::optional<std::string> previousContextKey_ GUARDED_BY(lock_);
};

}  // namespace tavorin::capture
