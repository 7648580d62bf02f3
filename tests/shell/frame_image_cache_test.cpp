// The shared frame image cache: its keys, its limits, scaling, and fetching through a real vault.

#include <gtest/gtest.h>

#include <QObject>

#include <memory>

#include "QtTestSupport.h"
#include "shell/FrameImageCache.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::shell {
namespace {

QImage solidImage(int width, int height, QRgb colour = qRgba(10, 20, 30, 255)) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

TEST(FrameImageCacheKeys, FrameIdThenFullOrTheMaximumInDecimal) {
    EXPECT_EQ(FrameImageCache::key(42, std::nullopt), "42-full");
    EXPECT_EQ(FrameImageCache::key(42, 380), "42-380");
    EXPECT_EQ(FrameImageCache::key(7, 0), "7-0");
    EXPECT_EQ(FrameImageCache::key(9'000'000'000LL, 220), "9000000000-220");
}

TEST(FrameImageCacheScaling, LongerSideBecomesTheMaximumRoundedHalfAwayFromZero) {
    struct Case {
        int width, height, maximum, expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {3000, 2000, 380, 380, 253},  // 253.33
        {2000, 3000, 380, 253, 380},
        {10, 5, 5, 5, 3},             // 2.5 goes up, not to the even 2
        {1001, 1, 500, 500, 1},       // 0.4995 would be 0: raised to 1
        {100, 50, 100, 100, 50},      // already small enough: the picture itself
        {100, 50, 380, 100, 50},      // never enlarged
        {100, 50, 0, 1, 1},
        {100, 50, -20, 1, 1},
    };
    for (const Case& c : cases) {
        const QImage scaled = scaleToMaxPixelSize(solidImage(c.width, c.height), c.maximum);
        EXPECT_EQ(scaled.size(), QSize(c.expectedWidth, c.expectedHeight))
            << c.width << "x" << c.height << " at " << c.maximum;
        EXPECT_EQ(scaled.format(), QImage::Format_ARGB32_Premultiplied);
    }
}

TEST(FrameImageCacheConversion, KeepsBGRAPixelsAsPremultipliedARGB) {
    Image picture = Image::make(3, 2);
    picture.fillRect(0, 0, 3, 2, /*b=*/200, /*g=*/100, /*r=*/50);
    picture.fillRect(2, 1, 1, 1, 0, 0, 64, 128);  // half-transparent red, premultiplied
    const QImage converted = FrameImageCache::toQImage(picture);
    ASSERT_EQ(converted.size(), QSize(3, 2));
    EXPECT_EQ(converted.pixel(0, 0), qRgba(50, 100, 200, 255));
    EXPECT_EQ(converted.pixel(2, 1), qRgba(64, 0, 0, 128)) << "premultiplied values pass through unchanged";
    EXPECT_TRUE(FrameImageCache::toQImage(Image{}).isNull());
}

TEST(FrameImageCacheLimits, DropsTheLeastRecentlyUsedPastTheCountOrTheCost) {
    // Count: three entries at most; the one looked at last survives.
    FrameImageCache byCount(3, 1'000'000);
    for (int id = 1; id <= 3; ++id) byCount.storePredecoded(solidImage(2, 2), id);
    ASSERT_TRUE(byCount.cachedImage("1-full"));  // 1 is now the most recently used
    byCount.storePredecoded(solidImage(2, 2), 4);
    EXPECT_EQ(byCount.count(), 3);
    EXPECT_TRUE(byCount.cachedImage("1-full"));
    EXPECT_FALSE(byCount.cachedImage("2-full"));

    // Cost: 10 × 10 × 4 = 400 per picture against a budget of 1,000.
    FrameImageCache byCost(100, 1000);
    for (int id = 1; id <= 3; ++id) byCost.storePredecoded(solidImage(10, 10), id);
    EXPECT_EQ(byCost.count(), 2);
    EXPECT_EQ(byCost.totalCost(), 800);
    EXPECT_FALSE(byCost.cachedImage("1-full"));

    // A picture larger than the whole budget is not kept and pushes nothing out.
    byCost.storePredecoded(solidImage(20, 20), 9);
    EXPECT_FALSE(byCost.cachedImage("9-full"));
    EXPECT_EQ(byCost.count(), 2);
}

TEST(FrameImageCacheLimits, TheSharedCacheHoldsAtMost160Pictures) {
    FrameImageCache& shared = FrameImageCache::shared();
    EXPECT_EQ(&shared, &FrameImageCache::shared());
    for (int id = 1; id <= 200; ++id) shared.storePredecoded(solidImage(1, 1), 1'000'000 + id);
    EXPECT_EQ(shared.count(), 160);
    EXPECT_TRUE(shared.cachedImage("1000200-full"));
    EXPECT_FALSE(shared.cachedImage("1000040-full"));
}

TEST(FrameImageCacheLimits, FullPicturesKeepToABudgetOfTheirOwnWhileCapturing) {
    // What minutes of capture put in: every stored frame at full size (1920 × 1080, 8,294,400 bytes each).
    FrameImageCache cache;
    for (int id = 1; id <= 12; ++id) cache.storePredecoded(solidImage(1920, 1080), id);
    EXPECT_EQ(cache.count(), 4);
    EXPECT_LE(cache.totalCost(), FrameImageCache::defaultFullPictureCostLimit);
    EXPECT_TRUE(cache.cachedImage("12-full"));
    EXPECT_TRUE(cache.cachedImage("9-full"));
    EXPECT_FALSE(cache.cachedImage("8-full"));

    // The least recently used goes first, and a full picture above the budget on its own still stays as
    // the newest one.
    FrameImageCache small(100, 100'000, 1000);
    for (int id = 1; id <= 2; ++id) small.storePredecoded(solidImage(10, 10), id);  // 400 each
    ASSERT_TRUE(small.cachedImage("1-full"));
    small.storePredecoded(solidImage(10, 10), 3);
    EXPECT_TRUE(small.cachedImage("1-full"));
    EXPECT_FALSE(small.cachedImage("2-full"));
    small.storePredecoded(solidImage(20, 20), 4);  // 1,600
    EXPECT_EQ(small.count(), 1);
    EXPECT_TRUE(small.cachedImage("4-full"));
}

TEST(FrameImageCacheStore, APredecodedPictureReplacesTheOneUnderTheFullKey) {
    FrameImageCache cache;
    cache.storePredecoded(solidImage(4, 4, qRgba(255, 0, 0, 255)), 5);
    cache.storePredecoded(solidImage(8, 2, qRgba(0, 0, 255, 255)), 5);
    EXPECT_EQ(cache.count(), 1);
    EXPECT_EQ(cache.totalCost(), 8 * 2 * 4);
    EXPECT_EQ(cache.cachedImage("5-full")->pixel(0, 0), qRgba(0, 0, 255, 255));
}

TEST(FrameImageCacheStore, TheEnginesPictureIsKeptWithoutACopyForAsLongAsTheCacheHoldsIt) {
    FrameImageCache cache;
    Image picture = Image::make(40, 30);
    picture.fillRect(0, 0, 40, 30, 9, 8, 7);
    auto shared = std::make_shared<const Image>(std::move(picture));
    const std::uint8_t* pixels = shared->pixels.data();
    cache.storePredecoded(shared, 77);
    shared.reset();  // the engine lets go of its frame
    const auto cached = cache.cachedImage("77-full");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->constBits(), pixels) << "the cache shares the stored frame's pixels";
    EXPECT_EQ(cached->size(), QSize(40, 30));
    EXPECT_EQ(cached->pixel(39, 29), qRgba(7, 8, 9, 255));
    EXPECT_EQ(cache.totalCost(), 40 * 30 * 4);
}

// Fetching, on a real vault with real chunk files.
class FrameImageCacheFetch : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        database = testing::openVault(sandbox.databasePath(), keys);
        picture = testing::testPicture(640, 480, 1);
        vault::FrameInsert insert = testing::textFrame(1'700'000'000, "Editor", "notes", "hello");
        insert.image = &picture;
        stored = database->insertFrame(insert);
        ASSERT_TRUE(stored.hasImage());
    }

    // Waits for the answer of one request.
    std::optional<QImage> fetch(FrameImageCache& cache, const vault::FrameRecord& record,
                                std::optional<int> maximum, std::shared_ptr<vault::VaultDatabase> db) {
        bool answered = false;
        std::optional<QImage> result;
        cache.image(record, std::move(db), maximum, nullptr, [&](std::optional<QImage> image) {
            answered = true;
            result = std::move(image);
        });
        EXPECT_TRUE(testing::processEventsUntil([&] { return answered; }));
        return result;
    }

    testing::VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<vault::VaultDatabase> database;
    Image picture;
    vault::FrameRecord stored;
};

TEST_F(FrameImageCacheFetch, DecodesOnceAndKeepsTheFullPictureBesideTheThumbnail) {
    FrameImageCache cache;
    const auto thumbnail = fetch(cache, stored, 380, database);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->size(), QSize(380, 285));
    EXPECT_EQ(cache.count(), 2);
    ASSERT_TRUE(cache.cachedImage(FrameImageCache::key(stored.id, std::nullopt)));
    EXPECT_EQ(cache.cachedImage(FrameImageCache::key(stored.id, std::nullopt))->size(), QSize(640, 480));
    // The full picture is the chunk store's decoded image itself, not a second copy of its pixels.
    const auto decoded = database->decodeSharedImage(stored);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(cache.cachedImage(FrameImageCache::key(stored.id, std::nullopt))->constBits(),
              decoded->pixels.data());

    // With the full picture cached, another size only scales: it needs neither the chunk file nor the
    // vault.
    std::filesystem::remove_all(sandbox.chunksDirectory());
    const auto small = fetch(cache, stored, 220, nullptr);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(220, 165));
    EXPECT_EQ(cache.count(), 3);
}

TEST_F(FrameImageCacheFetch, AMaximumAtLeastTheLongerSideGivesTheFullPictureUnderBothKeys) {
    FrameImageCache cache;
    const auto image = fetch(cache, stored, 640, database);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(640, 480));
    EXPECT_TRUE(cache.cachedImage(FrameImageCache::key(stored.id, 640)));
    EXPECT_TRUE(cache.cachedImage(FrameImageCache::key(stored.id, std::nullopt)));

    // No maximum: one entry under the full key.
    FrameImageCache other;
    ASSERT_TRUE(fetch(other, stored, std::nullopt, database));
    EXPECT_EQ(other.count(), 1);
}

TEST_F(FrameImageCacheFetch, AFrameWithoutAPictureGivesNothingAndLeavesTheCacheAlone) {
    FrameImageCache cache;
    vault::FrameRecord missingOne = stored;
    missingOne.byteLength.reset();
    EXPECT_FALSE(fetch(cache, missingOne, 380, database));

    vault::FrameRecord evicted = stored;  // its chunk file removed by storage eviction
    std::filesystem::remove_all(sandbox.chunksDirectory());
    EXPECT_FALSE(fetch(cache, evicted, std::nullopt, database));
    EXPECT_EQ(cache.count(), 0);
}

TEST_F(FrameImageCacheFetch, ACachedPictureIsAnsweredAtOnceAndAGoneReceiverStillFillsTheCache) {
    FrameImageCache cache;
    cache.storePredecoded(solidImage(30, 20), stored.id);
    bool answeredInline = false;
    cache.image(stored, database, std::nullopt, nullptr, [&](std::optional<QImage> image) {
        answeredInline = image && image->size() == QSize(30, 20);
    });
    EXPECT_TRUE(answeredInline) << "a cached picture needs no trip through the event loop";

    FrameImageCache fresh;
    auto receiver = std::make_unique<QObject>();
    bool called = false;
    fresh.image(stored, database, 100, receiver.get(), [&](std::optional<QImage>) { called = true; });
    receiver.reset();  // the view went away while the picture was decoding
    EXPECT_TRUE(testing::processEventsUntil([&] { return fresh.count() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_EQ(fresh.cachedImage(FrameImageCache::key(stored.id, 100))->size(), QSize(100, 75));
}

}  // namespace
}  // namespace tavorin::shell
