#include "recall/VP8LLosslessWebPEncoder.h"

#include <cstring>

namespace tavorin::recall {

namespace {

void writeU32LE(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

const std::array<std::uint8_t, 256>& VP8LLosslessWebPEncoder::bitReverse8() {
    // A function-local static is initialised once, thread-safely, on first use.
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            int reversed = 0;
            for (int bit = 0; bit < 8; ++bit) {
                if (i & (1 << bit)) reversed |= 1 << (7 - bit);
            }
            t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reversed);
        }
        return t;
    }();
    return table;
}

void VP8LLosslessWebPEncoder::writeFixed8BitPrefixTree(BitWriter& writer, int alphabetSize) {
    writer.write(0, 1);  // normal code
    writer.write(8, 4);  // 12 code-length code lengths follow
    // Code-length symbols in the format's order 17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8: only 0 and 8 are
    // used, each with a one-bit code (0 is the bit 0, 8 the bit 1).
    static constexpr int order[12] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8};
    for (const int symbol : order) writer.write(symbol == 0 || symbol == 8 ? 1 : 0, 3);
    writer.write(0, 1);  // no maximum symbol count: every length follows
    for (int symbol = 0; symbol < alphabetSize; ++symbol) writer.write(symbol < 256 ? 1 : 0, 1);
}

std::optional<Bytes> VP8LLosslessWebPEncoder::encode(const Image& image) {
    const int width = image.width;
    const int height = image.height;
    if (width < 1 || height < 1 || width > maxSide || height > maxSide) return std::nullopt;
    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (image.stride < static_cast<std::size_t>(width) * 4 ||
        image.pixels.size() <
            image.stride * static_cast<std::size_t>(height - 1) + static_cast<std::size_t>(width) * 4) {
        return std::nullopt;  // not a drawable picture
    }

    BitWriter writer;
    writer.bytes.reserve(pixelCount * 3 + 128);
    writer.write(0x2F, 8);         // lossless signature
    writer.write(width - 1, 14);   //
    writer.write(height - 1, 14);  //
    writer.write(0, 1);            // alpha-is-used hint (alpha is constant)
    writer.write(0, 3);            // version
    writer.write(0, 1);            // no transform
    writer.write(0, 1);            // no colour cache
    writer.write(0, 1);            // no meta prefix codes

    writeFixed8BitPrefixTree(writer, 280);  // green + 24 length codes
    writeFixed8BitPrefixTree(writer, 256);  // red
    writeFixed8BitPrefixTree(writer, 256);  // blue
    // Alpha: a simple code with the one 8-bit symbol 255. Distance: a simple code with the one symbol 0.
    writer.write(1, 1);
    writer.write(0, 1);
    writer.write(1, 1);
    writer.write(255, 8);
    writer.write(1, 1);
    writer.write(0, 1);
    writer.write(0, 1);
    writer.write(0, 1);

    // Green, red, blue, each as its 8-bit code: the canonical code of v is v itself, sent most significant
    // bit first, which in this least-significant-first stream is the reversed byte.
    const auto& reverse = bitReverse8();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = image.row(y);
        if (writer.bitCount == 0) {
            // The header and codes are a whole number of bytes (976 bits), so every pixel is three bytes.
            for (int x = 0; x < width; ++x, p += 4) {
                writer.bytes.push_back(reverse[p[1]]);  // green (pixels are B, G, R, A)
                writer.bytes.push_back(reverse[p[2]]);  // red
                writer.bytes.push_back(reverse[p[0]]);  // blue
            }
        } else {
            for (int x = 0; x < width; ++x, p += 4) {
                writer.write(reverse[p[1]] + 256u * reverse[p[2]] + 65536u * reverse[p[0]], 24);
            }
        }
    }

    const Bytes bitstream = writer.finish();
    const std::size_t n = bitstream.size();
    const std::size_t pad = n % 2;
    // RIFF container, little-endian: "RIFF", size, "WEBP", "VP8L", chunk size, bitstream, pad byte.
    Bytes file(20 + n + pad, 0);
    std::memcpy(file.data(), "RIFF", 4);
    writeU32LE(file.data() + 4, static_cast<std::uint32_t>(n + pad + 12));
    std::memcpy(file.data() + 8, "WEBPVP8L", 8);
    writeU32LE(file.data() + 16, static_cast<std::uint32_t>(n));
    if (n > 0) std::memcpy(file.data() + 20, bitstream.data(), n);
    return file;
}

}  // namespace tavorin::recall
