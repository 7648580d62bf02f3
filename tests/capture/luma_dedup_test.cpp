#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "capture/LumaTileDeduplicator.h"

namespace tavorin::capture {
namespace {

using D = LumaTileDeduplicator;
using Kind = DeduplicationDecision::Kind;

FrameLumaSignature flat(std::uint8_t value = 100, std::uint64_t hash = 0) {
    return {hash, std::vector<std::uint8_t>(D::kSampleCount, value)};
}

// Adds `score` (sum of absolute differences) to one tile, spread over its 64 samples.
FrameLumaSignature withTileScore(FrameLumaSignature s, int tile, int score) {
    for (int i = 0; i < 64; ++i) {
        const int share = score / 64 + (i < score % 64 ? 1 : 0);
        s.tileSamples[static_cast<std::size_t>(tile * 64 + i)] += static_cast<std::uint8_t>(share);
    }
    return s;
}

Image solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    Image img = Image::make(w, h);
    img.fillRect(0, 0, w, h, b, g, r);
    return img;
}

void expectRegion(const NormalizedRect& actual, const NormalizedRect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

TEST(LumaSignature, VideoRangeLuminanceFromBGRA) {
    EXPECT_EQ(D::lumaFromBGRA(255, 255, 255), 235);
    EXPECT_EQ(D::lumaFromBGRA(0, 0, 0), 16);
    EXPECT_EQ(D::lumaFromBGRA(0, 0, 255), 63);   // pure red
    EXPECT_EQ(D::lumaFromBGRA(0, 255, 0), 173);  // pure green
    EXPECT_EQ(D::lumaFromBGRA(255, 0, 0), 32);   // pure blue
    const auto s = D::extractSignature(solid(64, 48, 255, 255, 255));
    ASSERT_EQ(s.tileSamples.size(), static_cast<std::size_t>(D::kSampleCount));
    EXPECT_EQ(s.tileSamples.front(), 235);
    EXPECT_EQ(s.dHash, 0u);
}

TEST(LumaSignature, SamplesOnePixelPerCellInTileLayout) {
    // Every pixel's blue, green and red encode its column and row, so each sample says where it was read.
    const int W = 1000, H = 700;
    Image img = Image::make(W, H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            const std::uint8_t v = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    const auto s = D::extractSignature(img);
    for (int v : {0, 5, 8, 41, 79}) {
        for (int u : {0, 3, 8, 64, 127}) {
            const int sx = std::min((W * u + W / 2) / 128, W - 1);
            const int sy = std::min((H * v + H / 2) / 80, H - 1);
            const std::uint8_t* p = img.pixel(sx, sy);
            const std::size_t index = 1024 * (v / 8) + 64 * (u / 8) + 8 * (v % 8) + (u % 8);
            EXPECT_EQ(s.tileSamples[index], D::lumaFromBGRA(p[0], p[1], p[2])) << u << "," << v;
        }
    }
}

TEST(LumaSignature, DifferenceHashComparesNeighbours) {
    // Left half dark, right half bright: the nine hash columns are read at x = 50, 150, ..., 850, so in
    // each row only the step from column 3 (x 350) to column 4 (x 450) rises.
    const int W = 900, H = 80;
    Image img = solid(W, H, 0, 0, 0);
    img.fillRect(W / 2, 0, W / 2, H, 255, 255, 255);
    const auto s = D::extractSignature(img);
    std::uint64_t expected = 0;
    for (int r = 0; r < 8; ++r) expected |= std::uint64_t(1) << (8 * r + 3);
    EXPECT_EQ(s.dHash, expected);
}

TEST(LumaSignature, EmptyInputsGiveTheZeroSignature) {
    const FrameLumaSignature zero = flat(0);
    EXPECT_EQ(D::extractSignature(Image{}), zero);
    std::vector<std::uint8_t> bytes(16, 200);
    EXPECT_EQ(D::extractSignatureFromBGRA(bytes.data(), 0, 4, 16), zero);
    EXPECT_EQ(D::extractSignatureFromLuma(bytes.data(), 4, 0, 4), zero);
    EXPECT_EQ(D::extractSignatureFromBGRA(nullptr, 4, 4, 16), zero);

    LumaTileDeduplicator dedup;
    EXPECT_TRUE(dedup.evaluate(Image{}, "ctx").isSceneSwitch);
    EXPECT_EQ(dedup.evaluate(Image{}, "ctx").kind, Kind::dropDuplicate);
}

TEST(LumaDeduplicator, FirstFrameAndFrameAfterResetAreSceneSwitches) {
    LumaTileDeduplicator dedup;
    const auto first = dedup.evaluate(flat(), "app|title|");
    EXPECT_EQ(first, DeduplicationDecision::retain(flat(), {0, 0, 1, 1}, true, 160));
    EXPECT_EQ(dedup.evaluate(flat(), "app|title|").kind, Kind::dropDuplicate);
    dedup.reset();
    EXPECT_EQ(dedup.evaluate(flat(), "app|title|"),
              DeduplicationDecision::retain(flat(), {0, 0, 1, 1}, true, 160));
}

TEST(LumaDeduplicator, TileScoreThresholds) {
    struct Case {
        int score;
        Kind kind;
    };
    for (const Case c : {Case{320, Kind::dropDuplicate}, Case{321, Kind::dropDuplicate},
                         Case{479, Kind::dropDuplicate}, Case{480, Kind::retain}}) {
        LumaTileDeduplicator dedup;
        dedup.evaluate(flat(), "k");
        const auto d = dedup.evaluate(withTileScore(flat(), 37, c.score), "k");
        EXPECT_EQ(d.kind, c.kind) << c.score;
        if (d.isRetained()) {
            EXPECT_EQ(d.dirtyTileCount, 1);
            EXPECT_FALSE(d.isSceneSwitch);
        }
    }
    // 320 in each of two tiles: neither is dirty. 321 in each: two dirty tiles, retained.
    LumaTileDeduplicator dedup;
    dedup.evaluate(flat(), "k");
    EXPECT_EQ(dedup.evaluate(withTileScore(withTileScore(flat(), 3, 320), 90, 320), "k").kind,
              Kind::dropDuplicate);
    const auto two = dedup.evaluate(withTileScore(withTileScore(flat(), 3, 330), 90, 330), "k");
    EXPECT_EQ(two.kind, Kind::retain);
    EXPECT_EQ(two.dirtyTileCount, 2);
}

TEST(LumaDeduplicator, DirtyRegionsAroundCornerTilesAndSpans) {
    struct Case {
        std::vector<int> tiles;
        NormalizedRect region;
    };
    const std::vector<Case> cases = {
        {{0}, {0, 0, 0.1025, 0.14}},
        {{159}, {0.8975, 0.86, 0.1025, 0.14}},
        // Columns 2..5 of rows 3..4: x = 2/16 - 0.04, right = 6/16 + 0.04; y = 0.3 - 0.04, bottom = 0.5 +
        // 0.04.
        {{3 * 16 + 2, 4 * 16 + 5}, {0.085, 0.26, 0.33, 0.28}},
    };
    for (const Case& c : cases) {
        LumaTileDeduplicator dedup;
        dedup.evaluate(flat(), "k");
        FrameLumaSignature changed = flat();
        for (int t : c.tiles) changed = withTileScore(changed, t, 600);
        const auto d = dedup.evaluate(changed, "k");
        ASSERT_EQ(d.kind, Kind::retain);
        expectRegion(d.dirtyROI, c.region);
        EXPECT_EQ(d.dirtyTileCount, static_cast<int>(c.tiles.size()));
    }
}

TEST(LumaDeduplicator, HashDistanceAndContextDecideSceneSwitches) {
    LumaTileDeduplicator dedup;
    dedup.evaluate(flat(100, 0), "k");
    // Distance 3 goes on to the tile comparison (identical tiles: duplicate).
    EXPECT_EQ(dedup.evaluate(flat(100, 0b111), "k").kind, Kind::dropDuplicate);
    // Distance 4 is a scene switch even with identical tiles.
    const auto d = dedup.evaluate(flat(100, 0b1111), "k");
    EXPECT_TRUE(d.isSceneSwitch);
    EXPECT_EQ(d.dirtyTileCount, 160);
    // The same pixels under another context key.
    EXPECT_TRUE(dedup.evaluate(flat(100, 0b1111), "other").isSceneSwitch);
    // A signature of the wrong size is compared with nothing.
    EXPECT_TRUE(dedup.evaluate(FrameLumaSignature{0b1111, {1, 2, 3}}, "other").isSceneSwitch);
}

TEST(LumaDeduplicator, DuplicatesDoNotMoveTheReferenceSoSlowChangesAddUp) {
    LumaTileDeduplicator dedup;
    dedup.evaluate(flat(), "k");
    // Each step adds 200 to one tile: alone below 320, but measured against the retained frame the
    // third step reaches 600.
    FrameLumaSignature s = flat();
    s = withTileScore(s, 10, 200);
    EXPECT_EQ(dedup.evaluate(s, "k").kind, Kind::dropDuplicate);
    s = withTileScore(s, 10, 200);
    EXPECT_EQ(dedup.evaluate(s, "k").kind, Kind::dropDuplicate);
    s = withTileScore(s, 10, 200);
    EXPECT_EQ(dedup.evaluate(s, "k").kind, Kind::retain);
}

TEST(LumaDeduplicator, CompareLeavesTheReferenceUntilTheCallerCommits) {
    LumaTileDeduplicator dedup;
    const FrameLumaSignature stored = flat();
    dedup.commit(stored, "k");
    const FrameLumaSignature next = withTileScore(flat(), 5, 900);

    // The pipeline drops this retained frame (say its insert failed): it must not become the reference.
    EXPECT_EQ(dedup.compare(next, "k").kind, Kind::retain);
    EXPECT_EQ(dedup.compare(next, "k").kind, Kind::retain);
    EXPECT_EQ(dedup.compare(stored, "k").kind, Kind::dropDuplicate);

    // Once stored and committed, the same frame is a duplicate.
    dedup.commit(next, "k");
    EXPECT_EQ(dedup.compare(next, "k").kind, Kind::dropDuplicate);
    EXPECT_EQ(dedup.compare(stored, "k").kind, Kind::retain);
}

TEST(LumaDeduplicator, RealFramesRegionCoversTheChange) {
    const int W = 1920, H = 1080;
    Image before = solid(W, H, 250, 250, 250);
    Image after = before;
    // A dark line of text-like ink in the lower right quarter.
    after.fillRect(1200, 800, 500, 20, 30, 30, 30);
    LumaTileDeduplicator dedup;
    dedup.evaluate(before, "k");
    const auto d = dedup.evaluate(after, "k");
    ASSERT_EQ(d.kind, Kind::retain);
    EXPECT_FALSE(d.isSceneSwitch);
    EXPECT_LE(d.dirtyROI.x, 1200.0 / W);
    EXPECT_LE(d.dirtyROI.y, 800.0 / H);
    EXPECT_GE(d.dirtyROI.maxX(), 1700.0 / W);
    EXPECT_GE(d.dirtyROI.maxY(), 820.0 / H);
    EXPECT_LT(d.dirtyROI.width * d.dirtyROI.height, 0.2);
}

TEST(LumaDeduplicator, ConcurrentEvaluationsKeepOneConsistentReference) {
    LumaTileDeduplicator dedup;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) dedup.evaluate(flat(static_cast<std::uint8_t>(50 * t)), "k");
        });
    }
    for (auto& th : threads) th.join();
    // Whatever frame won, it is one of the four whole signatures, so one of them is now a duplicate.
    int duplicates = 0;
    for (int t = 0; t < 4; ++t) {
        if (dedup.compare(flat(static_cast<std::uint8_t>(50 * t)), "k").kind == Kind::dropDuplicate)
            ++duplicates;
    }
    EXPECT_EQ(duplicates, 1);
}

}  // namespace
}  // namespace tavorin::capture
