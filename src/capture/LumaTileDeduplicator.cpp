#include "capture/LumaTileDeduplicator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

namespace tavorin::capture {

namespace {

using D = LumaTileDeduplicator;

FrameLumaSignature zeroSignature() {
    return {0, std::vector<std::uint8_t>(D::kSampleCount, 0)};
}

// Source index of sample `c` of `n` along a side of `size` pixels: the centre of its cell, one pixel read.
template <std::size_t N>
std::array<int, N> samplePositions(int size) {
    std::array<int, N> out{};
    const auto n = static_cast<std::int64_t>(N);
    for (std::size_t c = 0; c < N; ++c) {
        const std::int64_t p =
            (static_cast<std::int64_t>(size) * static_cast<std::int64_t>(c) + size / 2) / n;
        out[c] = static_cast<int>(std::min<std::int64_t>(p, size - 1));
    }
    return out;
}

std::uint64_t computeDHash(const std::array<std::uint8_t, 72>& grid) {
    std::uint64_t hash = 0;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            if (grid[static_cast<std::size_t>(9 * r + c)] < grid[static_cast<std::size_t>(9 * r + c + 1)]) {
                hash |= std::uint64_t(1) << (8 * r + c);
            }
        }
    }
    return hash;
}

// `lumaAt(row pointer, x)` reads one pixel's luminance.
template <typename LumaAt>
FrameLumaSignature sample(const std::uint8_t* pixels, int width, int height, std::size_t bytesPerRow,
                          LumaAt lumaAt) {
    if (pixels == nullptr || width <= 0 || height <= 0) return zeroSignature();

    const auto hashX = samplePositions<9>(width);
    const auto hashY = samplePositions<8>(height);
    std::array<std::uint8_t, 72> hashGrid{};
    for (int r = 0; r < 8; ++r) {
        const std::uint8_t* row =
            pixels + static_cast<std::size_t>(hashY[static_cast<std::size_t>(r)]) * bytesPerRow;
        for (int c = 0; c < 9; ++c)
            hashGrid[static_cast<std::size_t>(9 * r + c)] = lumaAt(row, hashX[static_cast<std::size_t>(c)]);
    }

    FrameLumaSignature signature;
    signature.dHash = computeDHash(hashGrid);
    signature.tileSamples.resize(D::kSampleCount);
    const auto tileX = samplePositions<D::kSampleColumns>(width);
    const auto tileY = samplePositions<D::kSampleRows>(height);
    std::uint8_t* out = signature.tileSamples.data();
    for (int v = 0; v < D::kSampleRows; ++v) {
        const std::uint8_t* row =
            pixels + static_cast<std::size_t>(tileY[static_cast<std::size_t>(v)]) * bytesPerRow;
        const int base = 1024 * (v / 8) + 8 * (v % 8);
        for (int u = 0; u < D::kSampleColumns; ++u) {
            out[base + 64 * (u / 8) + (u % 8)] = lumaAt(row, tileX[static_cast<std::size_t>(u)]);
        }
    }
    return signature;
}

}  // namespace

DeduplicationDecision DeduplicationDecision::dropDuplicate(FrameLumaSignature signature) {
    DeduplicationDecision d;
    d.kind = Kind::dropDuplicate;
    d.signature = std::move(signature);
    d.dirtyROI = {0, 0, 0, 0};
    return d;
}

DeduplicationDecision DeduplicationDecision::retain(FrameLumaSignature signature, NormalizedRect dirtyROI,
                                                    bool isSceneSwitch, int dirtyTileCount) {
    DeduplicationDecision d;
    d.kind = Kind::retain;
    d.signature = std::move(signature);
    d.dirtyROI = dirtyROI;
    d.isSceneSwitch = isSceneSwitch;
    d.dirtyTileCount = dirtyTileCount;
    return d;
}

FrameLumaSignature LumaTileDeduplicator::extractSignatureFromBGRA(const std::uint8_t* pixels, int width,
                                                                  int height, std::size_t bytesPerRow) {
    return sample(pixels, width, height, bytesPerRow, [](const std::uint8_t* row, int x) {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
        return lumaFromBGRA(p[0], p[1], p[2]);
    });
}

FrameLumaSignature LumaTileDeduplicator::extractSignatureFromLuma(const std::uint8_t* pixels, int width,
                                                                  int height, std::size_t bytesPerRow) {
    return sample(pixels, width, height, bytesPerRow, [](const std::uint8_t* row, int x) { return row[x]; });
}

FrameLumaSignature LumaTileDeduplicator::extractSignature(const Image& image) {
    if (image.isEmpty()) return zeroSignature();
    return extractSignatureFromBGRA(image.pixels.data(), image.width, image.height, image.stride);
}

int LumaTileDeduplicator::hammingDistance(std::uint64_t a, std::uint64_t b) {
    return std::popcount(a ^ b);
}

DeduplicationDecision LumaTileDeduplicator::compare(const FrameLumaSignature& signature,
                                                    std::string_view contextKey) const {
    std::shared_ptr<const FrameLumaSignature> previous;
    std::optional<std::string> previousKey;
    {
        UniqueLock guard(lock_);
        previous = previousSignature_;
        previousKey = previousContextKey_;
    }

    const bool sceneSwitch = !previous || !previousKey || *previousKey != contextKey ||
                             hammingDistance(previous->dHash, signature.dHash) > kNearDuplicateHashDistance ||
                             previous->tileSamples.size() != kSampleCount ||
                             signature.tileSamples.size() != kSampleCount;
    if (sceneSwitch) return DeduplicationDecision::retain(signature, {0, 0, 1, 1}, true, kTileCount);

    const std::uint8_t* a = previous->tileSamples.data();
    const std::uint8_t* b = signature.tileSamples.data();
    int dirty = 0;
    int highestScore = 0;
    int minColumn = kTileColumns, maxColumn = -1, minRow = kTileRows, maxRow = -1;
    for (int tile = 0; tile < kTileCount; ++tile) {
        int score = 0;
        const int offset = tile * kTileSide * kTileSide;
        for (int i = 0; i < kTileSide * kTileSide; ++i)
            score += std::abs(int(a[offset + i]) - int(b[offset + i]));
        if (score <= kDirtyTileScore) continue;
        const int row = tile / kTileColumns;
        const int column = tile % kTileColumns;
        ++dirty;
        highestScore = std::max(highestScore, score);
        minColumn = std::min(minColumn, column);
        maxColumn = std::max(maxColumn, column);
        minRow = std::min(minRow, row);
        maxRow = std::max(maxRow, row);
    }

    if (dirty == 0 || (dirty == 1 && highestScore < kSingleTileDuplicateScore)) {
        return DeduplicationDecision::dropDuplicate(signature);
    }

    const double x = std::max(double(minColumn) / kTileColumns - kDirtyMargin, 0.0);
    const double y = std::max(double(minRow) / kTileRows - kDirtyMargin, 0.0);
    const double right = double(maxColumn + 1) / kTileColumns + kDirtyMargin;
    const double bottom = double(maxRow + 1) / kTileRows + kDirtyMargin;
    const NormalizedRect region{x, y, std::max(std::min(right, 1.0) - x, kMinimumDirtySide),
                                std::max(std::min(bottom, 1.0) - y, kMinimumDirtySide)};
    return DeduplicationDecision::retain(signature, region, false, dirty);
}

void LumaTileDeduplicator::commit(const FrameLumaSignature& signature, std::string_view contextKey) {
    UniqueLock guard(lock_);
    previousSignature_ = std::make_shared<const FrameLumaSignature>(signature);
    previousContextKey_ = std::string(contextKey);
}

DeduplicationDecision LumaTileDeduplicator::evaluate(const FrameLumaSignature& signature,
                                                     std::string_view contextKey) {
    DeduplicationDecision decision = compare(signature, contextKey);
    if (decision.isRetained()) commit(decision.signature, contextKey);
    return decision;
}

DeduplicationDecision LumaTileDeduplicator::evaluate(const Image& image, std::string_view contextKey) {
    return evaluate(extractSignature(image), contextKey);
}

void LumaTileDeduplicator::reset() {
    UniqueLock guard(lock_);
    previousSignature_.reset();
    previousContextKey_.reset();
}

}  // namespace tavorin::capture
