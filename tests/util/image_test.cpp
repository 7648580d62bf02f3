#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "util/ImageCodec.h"

namespace tavorin {
namespace {

// Every valid premultiplied (colour, alpha) pair once, colour ≤ alpha, in all three channels.
Image everyPremultipliedPair() {
    Image image = Image::make(256, 256);
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            std::uint8_t* p = image.pixel(c, a);
            const auto v = static_cast<std::uint8_t>(std::min(c, a));
            p[0] = v;
            p[1] = static_cast<std::uint8_t>(a - v);  // another valid value in the same pixel
            p[2] = static_cast<std::uint8_t>(v / 2);
            p[3] = static_cast<std::uint8_t>(a);
        }
    }
    return image;
}

// A smooth opaque picture with a few hard edges, like a screen.
Image screenLike(int width, int height) {
    Image image = Image::make(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>((x + y) % 64 < 32 ? 200 : 40);
            p[3] = 255;
        }
    }
    image.fillRect(width / 4, height / 4, width / 2, height / 8, 255, 255, 255);
    return image;
}

int maxChannelDifference(const Image& a, const Image& b) {
    int worst = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width * 4; ++x) worst = std::max(worst, std::abs(a.row(y)[x] - b.row(y)[x]));
    return worst;
}

bool validPremultiplied(const Image& image) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) return false;
        }
    return true;
}

TEST(ImageCodec, PngRoundTripKeepsEveryPremultipliedPixelExactly) {
    // PNG stores straight alpha: un-premultiplying and premultiplying again must give back every
    // premultiplied value, or translucent pixels drift a little with every save.
    const Image original = everyPremultipliedPair();
    const Bytes png = encodePNG(original);
    ASSERT_EQ(sniffImageType(png), ImageFileType::png);
    const auto decoded = decodePNG(png);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->samePixels(original));
}

TEST(ImageCodec, PngOfOpaqueImageRoundTripsAndIsDecodedByTheGenericDecoder) {
    const Image original = screenLike(97, 61);  // odd sizes: no accidental row alignment
    const auto decoded = decodeImage(encodePNG(original));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 97);
    EXPECT_EQ(decoded->height, 61);
    EXPECT_TRUE(decoded->samePixels(original));
}

TEST(ImageCodec, JpegRoundTripIsCloseAndOpaque) {
    const Image original = screenLike(160, 90);
    const Bytes jpeg = encodeJPEG(original, 0.95);
    ASSERT_EQ(sniffImageType(jpeg), ImageFileType::jpeg);
    const auto decoded = decodeImage(jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 160);
    EXPECT_EQ(decoded->height, 90);
    EXPECT_TRUE(decoded->isOpaque());
    // Mean error stays small at high quality; a swapped channel order would be off by ~100.
    long long sum = 0;
    for (int y = 0; y < original.height; ++y)
        for (int x = 0; x < original.width * 4; ++x) sum += std::abs(original.row(y)[x] - decoded->row(y)[x]);
    EXPECT_LT(static_cast<double>(sum) / (original.width * original.height * 4), 3.0);
    EXPECT_GT(encodeJPEG(original, 0.95).size(), encodeJPEG(original, 0.2).size());
}

TEST(ImageCodec, JpegDropsAlphaAsPremultipliedOverBlack) {
    Image half = Image::make(16, 16);
    half.fillRect(0, 0, 16, 16, 0, 0, 128, 128);  // 50 % red, premultiplied
    const auto decoded = decodeJPEG(encodeJPEG(half, 1.0));
    ASSERT_TRUE(decoded);
    const std::uint8_t* p = decoded->pixel(8, 8);
    EXPECT_NEAR(p[2], 128, 4);
    EXPECT_NEAR(p[1], 0, 4);
    EXPECT_EQ(p[3], 255);
}

// A PNG whose header claims a picture far beyond the limits must be refused before anything is
// allocated for it.
Bytes pngHeaderClaiming(std::uint32_t width, std::uint32_t height) {
    auto crc32 = [](const std::uint8_t* data, std::size_t n) {
        std::uint32_t crc = 0xffffffffu;
        for (std::size_t i = 0; i < n; ++i) {
            crc ^= data[i];
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    Bytes out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    Bytes chunk = {'I', 'H', 'D', 'R'};
    appendU32BE(chunk, width);
    appendU32BE(chunk, height);
    chunk.insert(chunk.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    appendU32BE(out, 13);
    out.insert(out.end(), chunk.begin(), chunk.end());
    appendU32BE(out, crc32(chunk.data(), chunk.size()));
    return out;
}

TEST(ImageCodec, DecodersRefuseDamagedAndOversizedPictures) {
    const Bytes png = encodePNG(screenLike(32, 32));
    const Bytes jpeg = encodeJPEG(screenLike(32, 32), 0.8);
    EXPECT_FALSE(decodePNG(Bytes(png.begin(), png.begin() + png.size() / 2)));
    EXPECT_FALSE(decodeImage(bytesOf("definitely not a picture")));
    EXPECT_FALSE(decodeImage({}));
    EXPECT_FALSE(decodeJPEG(Bytes(jpeg.begin(), jpeg.begin() + 20)));
    EXPECT_FALSE(decodePNG(pngHeaderClaiming(20000, 10)));
    EXPECT_FALSE(decodePNG(pngHeaderClaiming(12000, 12000)));  // each side allowed, the area is not
    EXPECT_TRUE(encodePNG(Image{}).empty());
    EXPECT_TRUE(encodeJPEG(Image{}, 0.8).empty());
}

TEST(ImageScale, SolidColourStaysSolidAtEveryFilter) {
    // Translucent on purpose: scaling works on premultiplied values, so colour and alpha scale together.
    Image solid = Image::make(64, 48);
    solid.fillRect(0, 0, 64, 48, 40, 80, 120, 160);
    for (auto [w, h] : {std::pair{128, 96}, std::pair{50, 40}, std::pair{16, 12}}) {
        const Image scaled = scaleImage(solid, w, h);
        ASSERT_EQ(scaled.width, w);
        ASSERT_EQ(scaled.height, h);
        Image expected = Image::make(w, h);
        expected.fillRect(0, 0, w, h, 40, 80, 120, 160);
        EXPECT_LE(maxChannelDifference(scaled, expected), 1) << w << "x" << h;
    }
}

TEST(ImageScale, StrongReductionAveragesFineDetail) {
    // One-pixel black and white stripes shrunk four times become an even grey, not aliased stripes.
    Image stripes = Image::make(64, 64);
    for (int x = 0; x < 64; x += 2) stripes.fillRect(x, 0, 1, 64, 255, 255, 255);
    for (int x = 1; x < 64; x += 2) stripes.fillRect(x, 0, 1, 64, 0, 0, 0);
    const Image small = scaleImage(stripes, 16, 16);
    ASSERT_FALSE(small.isEmpty());
    for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 14; ++x) EXPECT_NEAR(small.pixel(x, y)[1], 128, 6) << x << "," << y;
}

TEST(ImageScale, EnlargingHardTranslucentEdgesKeepsPixelsPremultiplied) {
    Image edges = Image::make(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if ((x + y) % 2) edges.fillRect(x, y, 1, 1, 255, 255, 255, 255);  // opaque white next to clear
    const Image large = scaleImage(edges, 37, 29);
    ASSERT_EQ(large.width, 37);
    EXPECT_TRUE(validPremultiplied(large));
}

TEST(ImageScale, SameSizeIsACopyAndInvalidTargetsGiveNothing) {
    const Image original = screenLike(20, 10);
    EXPECT_TRUE(scaleImage(original, 20, 10).samePixels(original));
    EXPECT_TRUE(scaleImage(original, 0, 10).isEmpty());
    EXPECT_TRUE(scaleImage(original, 10, -1).isEmpty());
    EXPECT_TRUE(scaleImage(original, kMaxImageSide + 1, 10).isEmpty());
    EXPECT_TRUE(scaleImage(Image{}, 10, 10).isEmpty());
}

TEST(Image, CropAndFillClipToTheImage) {
    Image image = Image::make(10, 10);
    image.fillRect(-5, -5, 10, 10, 1, 2, 3);  // only the top-left 5×5 lies inside
    EXPECT_EQ(image.pixel(4, 4)[2], 3);
    EXPECT_EQ(image.pixel(5, 5)[3], 0);
    const Image crop = image.cropped(3, 3, 100, 4);
    EXPECT_EQ(crop.width, 7);
    EXPECT_EQ(crop.height, 4);
    EXPECT_EQ(crop.pixel(1, 1)[2], 3);
    EXPECT_EQ(crop.pixel(2, 2)[3], 0);
    EXPECT_TRUE(image.cropped(10, 0, 5, 5).isEmpty());
    EXPECT_TRUE(Image::make(0, 5).isEmpty());
    EXPECT_TRUE(Image::make(kMaxImageSide, kMaxImageSide).isEmpty());  // over the pixel budget
}

}  // namespace
}  // namespace tavorin
