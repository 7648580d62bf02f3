// Our lossless WebP writer, checked against libwebp's decoder and the webp tools.

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdlib>
#include <random>

#include "RecallTestSupport.h"
#include "recall/VP8LLosslessWebPEncoder.h"

namespace tavorin::recall {
namespace {

using testing::TempDir;

struct RGBA {
    int width = 0;
    int height = 0;
    Bytes pixels;
};

std::optional<RGBA> decodeWithLibwebp(const Bytes& file) {
    RGBA out;
    uint8_t* data = WebPDecodeRGBA(file.data(), file.size(), &out.width, &out.height);
    if (!data) return std::nullopt;
    out.pixels.assign(data, data + static_cast<std::size_t>(out.width) * out.height * 4);
    WebPFree(data);
    return out;
}

Image randomOpaque(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    Image image = Image::make(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(rng());
            p[1] = static_cast<std::uint8_t>(rng());
            p[2] = static_cast<std::uint8_t>(rng());
            p[3] = 255;
        }
    }
    return image;
}

void expectSamePixels(const Image& source, const RGBA& decoded) {
    ASSERT_EQ(decoded.width, source.width);
    ASSERT_EQ(decoded.height, source.height);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const std::uint8_t* s = source.pixel(x, y);
            const std::uint8_t* d = &decoded.pixels[(static_cast<std::size_t>(y) * source.width + x) * 4];
            ASSERT_EQ((std::array<int, 4>{d[0], d[1], d[2], d[3]}),
                      (std::array<int, 4>{s[2], s[1], s[0], 255}))
                << "pixel " << x << "," << y;
        }
    }
}

TEST(VP8LLosslessWebP, OneRedPixelIsTheDocumentedFile) {
    Image red = Image::make(1, 1);
    red.fillRect(0, 0, 1, 1, 0, 0, 255);
    const auto file = VP8LLosslessWebPEncoder::encode(red);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 146u);
    EXPECT_EQ(stringOf(ByteView(file->data(), 4)), "RIFF");
    EXPECT_EQ(readU32LE(file->data() + 4), 138u);
    EXPECT_EQ(stringOf(ByteView(file->data() + 8, 8)), "WEBPVP8L");
    EXPECT_EQ(readU32LE(file->data() + 16), 125u);
    EXPECT_EQ(file->back(), 0) << "pad byte after an odd-length bitstream";
    const auto decoded = decodeWithLibwebp(*file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, (Bytes{255, 0, 0, 255}));
}

TEST(VP8LLosslessWebP, SizeFollowsThePixelCountAndColoursRoundTripExactly) {
    for (const auto& [w, h] :
         std::vector<std::pair<int, int>>{{2, 1}, {3, 3}, {37, 23}, {256, 1}, {1, 300}, {64, 64}}) {
        const Image image = randomOpaque(w, h, static_cast<unsigned>(w * 1000 + h));
        const auto file = VP8LLosslessWebPEncoder::encode(image);
        ASSERT_TRUE(file);
        const std::size_t pixels = static_cast<std::size_t>(w) * h;
        EXPECT_EQ(file->size(), 142 + 3 * pixels + pixels % 2) << w << "x" << h;
        EXPECT_EQ(readU32LE(file->data() + 16), 122 + 3 * pixels) << "bitstream length";
        EXPECT_EQ(readU32LE(file->data() + 4), file->size() - 8) << "RIFF size counts the pad byte";
        const auto decoded = decodeWithLibwebp(*file);
        ASSERT_TRUE(decoded) << w << "x" << h;
        expectSamePixels(image, *decoded);
    }
}

TEST(VP8LLosslessWebP, HeaderOfAFullHDFrame) {
    const auto file = VP8LLosslessWebPEncoder::encode(Image::make(1920, 1080));
    ASSERT_TRUE(file);
    EXPECT_EQ(Bytes(file->begin() + 20, file->begin() + 25), (Bytes{0x2F, 0x7F, 0xC7, 0x0D, 0x01}));
    // Header and codes depend on the size alone.
    const auto other = VP8LLosslessWebPEncoder::encode(randomOpaque(1920, 1080, 7));
    ASSERT_TRUE(other);
    EXPECT_EQ(Bytes(file->begin(), file->begin() + 20 + 122),
              Bytes(other->begin(), other->begin() + 20 + 122));
}

TEST(VP8LLosslessWebP, SizeLimits) {
    const auto widest = VP8LLosslessWebPEncoder::encode(randomOpaque(16384, 1, 3));
    ASSERT_TRUE(widest);
    const auto decoded = decodeWithLibwebp(*widest);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 16384);

    Image tooWide;
    tooWide.width = 16385;
    tooWide.height = 1;
    tooWide.stride = 16385 * 4;
    tooWide.pixels.assign(tooWide.stride, 255);
    EXPECT_EQ(VP8LLosslessWebPEncoder::encode(tooWide), std::nullopt);
    EXPECT_EQ(VP8LLosslessWebPEncoder::encode(Image{}), std::nullopt);
}

TEST(VP8LLosslessWebP, TransparencyComesOutOpaqueInItsPremultipliedColour) {
    Image image = Image::make(2, 1);
    image.fillRect(0, 0, 1, 1, 0, 0, 0, 0);       // fully transparent
    image.fillRect(1, 0, 1, 1, 20, 40, 60, 128);  // half transparent, premultiplied
    const auto decoded = decodeWithLibwebp(*VP8LLosslessWebPEncoder::encode(image));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, (Bytes{0, 0, 0, 255, 60, 40, 20, 255}));
}

TEST(VP8LLosslessWebP, BitWriterPacksLeastSignificantBitFirst) {
    VP8LLosslessWebPEncoder::BitWriter writer;
    writer.write(0b1, 1);
    writer.write(0b10, 2);
    writer.write(0xFFFF, 0);  // nothing
    writer.write(0x1F, 5);
    writer.write(0xABC, 12);
    EXPECT_EQ(writer.finish(), (Bytes{0b11111101, 0xBC, 0x0A}));
    EXPECT_EQ(VP8LLosslessWebPEncoder::bitReverse8()[0x01], 0x80);
    EXPECT_EQ(VP8LLosslessWebPEncoder::bitReverse8()[0xB4], 0x2D);
}

TEST(VP8LLosslessWebP, WebpToolsAcceptTheFile) {
    TempDir dir;
    const Image image = randomOpaque(33, 17, 11);
    const auto file = VP8LLosslessWebPEncoder::encode(image);
    ASSERT_TRUE(file);
    const auto path = dir / "frame.webp";
    testing::writeText(path, stringOf(*file));
    const std::string quiet = " >/dev/null 2>&1";
    EXPECT_EQ(std::system(("webpinfo -quiet '" + path.string() + "'" + quiet).c_str()), 0) << "webpinfo";
    const auto png = dir / "frame.png";
    ASSERT_EQ(std::system(("dwebp '" + path.string() + "' -o '" + png.string() + "'" + quiet).c_str()), 0)
        << "dwebp";
    EXPECT_GT(std::filesystem::file_size(png), 0u);
}

}  // namespace
}  // namespace tavorin::recall
