// The frame image tool's crop reader, cropping, scaling and encoding; decoded back with real decoders.

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cmath>

#include "RecallTestSupport.h"
#include "recall/MCPServer.h"
#include "util/ImageCodec.h"

namespace tavorin::recall {
namespace {

using tavorin::recall::testing::base64Decode;

// Each pixel's colour tells where it came from: blue = x / 8, green = y / 8, red = (x + y) % 256.
Image gradient(int width, int height) {
    Image image = Image::make(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x / 8);
            p[1] = static_cast<std::uint8_t>(y / 8);
            p[2] = static_cast<std::uint8_t>((x + y) % 256);
            p[3] = 255;
        }
    }
    return image;
}

TEST(MCPFrameImage, CropReaderNormalisesOrRefuses) {
    struct Case {
        const char* name;
        Json value;
        std::optional<NormalizedCrop> expected;
    };
    const std::vector<Case> cases = {
        {"quarter", Json{{"x", 0.5}, {"y", 0.5}, {"width", 1}, {"height", 1}},
         NormalizedCrop{0.5, 0.5, 0.5, 0.5}},
        {"out of range", Json{{"x", -1}, {"y", 2}, {"width", 0}, {"height", 0}},
         NormalizedCrop{0, 0.999, 0.001, 0.001}},
        {"numeric strings", Json{{"x", "0.25"}, {"y", "0"}, {"width", "0.5"}, {"height", "0.5"}},
         NormalizedCrop{0.25, 0, 0.5, 0.5}},
        {"NaN strings go to the lower ends",
         Json{{"x", "nan"}, {"y", "nan"}, {"width", "nan"}, {"height", "nan"}},
         NormalizedCrop{0, 0, 0.001, 0.001}},
        {"infinite sizes are cut to the frame",
         Json{{"x", 0.1}, {"y", 0.2}, {"width", 1e308}, {"height", "inf"}},
         NormalizedCrop{0.1, 0.2, 0.9, 0.8}},
        {"missing height", Json{{"x", 0}, {"y", 0}, {"width", 1}}, std::nullopt},
        {"word instead of a number", Json{{"x", "left"}, {"y", 0}, {"width", 1}, {"height", 1}},
         std::nullopt},
        {"a string", Json("0,0,1,1"), std::nullopt},
        {"an array", Json::array({0, 0, 1, 1}), std::nullopt},
        {"null", Json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto crop = MCPServer::parseNormalizedCrop(&c.value);
        ASSERT_EQ(crop.has_value(), c.expected.has_value()) << c.name;
        if (!crop) continue;
        EXPECT_NEAR(crop->x, c.expected->x, 1e-12) << c.name;
        EXPECT_NEAR(crop->y, c.expected->y, 1e-12) << c.name;
        EXPECT_NEAR(crop->width, c.expected->width, 1e-12) << c.name;
        EXPECT_NEAR(crop->height, c.expected->height, 1e-12) << c.name;
    }
    EXPECT_EQ(MCPServer::parseNormalizedCrop(nullptr), std::nullopt);
}

TEST(MCPFrameImage, CropCutsThePixelsItNames) {
    const Image frame = gradient(1920, 1080);
    const Json quarterArgument{{"x", 0.5}, {"y", 0.5}, {"width", 1}, {"height", 1}};
    const Image quarter =
        MCPServer::applyNormalizedCrop(MCPServer::parseNormalizedCrop(&quarterArgument), frame);
    ASSERT_EQ(quarter.width, 960);
    ASSERT_EQ(quarter.height, 540);
    EXPECT_EQ(quarter.pixel(0, 0)[0], 960 / 8);
    EXPECT_EQ(quarter.pixel(0, 0)[1], 540 / 8);

    const Json cornerArgument{{"x", -1}, {"y", 2}, {"width", 0}, {"height", 0}};
    const Image corner =
        MCPServer::applyNormalizedCrop(MCPServer::parseNormalizedCrop(&cornerArgument), frame);
    ASSERT_EQ(corner.width, 2);
    ASSERT_EQ(corner.height, 1);
    EXPECT_EQ(corner.pixel(0, 0)[1], 1079 / 8);

    EXPECT_TRUE(MCPServer::applyNormalizedCrop(std::nullopt, frame).samePixels(frame));
}

struct Decoded {
    int width = 0;
    int height = 0;
    Bytes rgba;
};

Decoded decodeAttachment(const EncodedImage& encoded) {
    const Bytes file = base64Decode(encoded.base64);
    Decoded out;
    if (encoded.mimeType == "image/webp") {
        uint8_t* rgba = WebPDecodeRGBA(file.data(), file.size(), &out.width, &out.height);
        if (rgba) {
            out.rgba.assign(rgba, rgba + static_cast<std::size_t>(out.width) * out.height * 4);
            WebPFree(rgba);
        }
        return out;
    }
    const auto image = decodeImage(file);
    if (!image) return out;
    out.width = image->width;
    out.height = image->height;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const std::uint8_t* p = image->pixel(x, y);
            out.rgba.insert(out.rgba.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    return out;
}

TEST(MCPFrameImage, EncodesEachFormatWithItsMimeTypeAndScalesOnlyDown) {
    struct Case {
        int width, height, maxLongEdge;
        const char* format;
        const char* mimeType;
        int expectedWidth, expectedHeight;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 1280, "jpeg", "image/jpeg", 1280, 720},
        {1920, 1080, 1280, "png", "image/png", 1280, 720},
        {1920, 1080, 1280, "webp", "image/webp", 1280, 720},
        {800, 600, 1280, "png", "image/png", 800, 600},
        {3, 1, 64, "png", "image/png", 3, 1},
        {5000, 1, 100, "png", "image/png", 100, 1},
        {640, 480, 64, "gif", "image/jpeg", 64, 48},
    };
    for (const auto& c : cases) {
        const auto encoded = MCPServer::encodeImage(gradient(c.width, c.height), c.format, c.maxLongEdge);
        ASSERT_TRUE(encoded) << c.format << " " << c.width;
        EXPECT_EQ(encoded->mimeType, c.mimeType);
        const Decoded decoded = decodeAttachment(*encoded);
        EXPECT_EQ(decoded.width, c.expectedWidth) << c.format << " " << c.width;
        EXPECT_EQ(decoded.height, c.expectedHeight) << c.format << " " << c.width;
    }
}

TEST(MCPFrameImage, ImageWithinTheLimitIsEncodedAsItIs) {
    const Image image = gradient(800, 600);
    for (const char* format : {"png", "webp"}) {
        const auto encoded = MCPServer::encodeImage(image, format, 1280);
        ASSERT_TRUE(encoded);
        const Decoded decoded = decodeAttachment(*encoded);
        ASSERT_EQ(decoded.rgba.size(), 800u * 600u * 4u);
        bool same = true;
        for (int y = 0; y < 600 && same; ++y) {
            for (int x = 0; x < 800 && same; ++x) {
                const std::uint8_t* p = image.pixel(x, y);
                const std::uint8_t* q = &decoded.rgba[(static_cast<std::size_t>(y) * 800 + x) * 4];
                same = q[0] == p[2] && q[1] == p[1] && q[2] == p[0] && q[3] == 255;
            }
        }
        EXPECT_TRUE(same) << format << ": lossless and not redrawn";
    }
}

TEST(MCPFrameImage, NothingForAnEmptyImage) {
    EXPECT_EQ(MCPServer::encodeImage(Image{}, "png", 1280), std::nullopt);
    EXPECT_EQ(MCPServer::encodeImage(Image{}, "webp", 1280), std::nullopt);
}

}  // namespace
}  // namespace tavorin::recall
