#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "util/Bytes.h"
#include "util/Image.h"

namespace tavorin::recall {

// A minimal lossless WebP (VP8L) writer: no transforms, no colour cache, no backward references, one
// prefix-code group in which every red, green and blue value has an 8-bit code, and a constant opaque
// alpha. Three bytes per pixel plus a fixed overhead, exact in the colours of opaque images, readable by
// any conforming decoder: the file is 142 + 3 * pixels bytes, plus one pad byte for an odd pixel count.
class VP8LLosslessWebPEncoder {
  public:
    // Packs bits least significant first, as the lossless bitstream requires.
    struct BitWriter {
        Bytes bytes;
        std::uint64_t buffer = 0;
        int bitCount = 0;  // valid low bits in `buffer`; below 8 between calls

        // Writes the low `count` bits of `value` (count at most 63; nothing for count <= 0).
        void write(std::uint64_t value, int count) {
            if (count <= 0) return;
            const std::uint64_t mask = (std::uint64_t(1) << count) - 1;
            buffer |= (value & mask) << bitCount;
            bitCount += count;
            while (bitCount >= 8) {
                bytes.push_back(static_cast<std::uint8_t>(buffer & 0xFF));
                buffer >>= 8;
                bitCount -= 8;
            }
        }
        // Flushes a partial last byte, padded with zero bits.
        Bytes finish() {
            if (bitCount > 0) {
                bytes.push_back(static_cast<std::uint8_t>(buffer & 0xFF));
                buffer = 0;
                bitCount = 0;
            }
            return std::move(bytes);
        }
    };

    static constexpr int maxSide = 16384;

    // The complete WebP file, or nothing for an image with a side of 0 or above 16,384 pixels. Colours are
    // taken premultiplied; every decoded pixel has alpha 255.
    static std::optional<Bytes> encode(const Image& image);

    // A normal prefix code in which symbols 0..255 have length 8 and every further symbol length 0.
    static void writeFixed8BitPrefixTree(BitWriter& writer, int alphabetSize);

    // Entry i is the byte i with its bit order reversed.
    static const std::array<std::uint8_t, 256>& bitReverse8();
};

}  // namespace tavorin::recall
