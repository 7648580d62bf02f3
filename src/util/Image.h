#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavorin {

// A picture in memory: 8-bit BGRA, alpha premultiplied, rows top to bottom, `stride` bytes per row.
// This is the one image type that capture, the vault and the panels hand to each other.
struct Image {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> pixels;

    // A zeroed (transparent black) image with tightly packed rows; empty for a non-positive or
    // oversized size.
    static Image make(int width, int height);

    bool isEmpty() const { return width <= 0 || height <= 0 || pixels.empty(); }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride; }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * stride; }
    std::uint8_t* pixel(int x, int y) { return row(y) + static_cast<std::size_t>(x) * 4; }
    const std::uint8_t* pixel(int x, int y) const { return row(y) + static_cast<std::size_t>(x) * 4; }

    // Same size and the same visible pixels (row padding is ignored).
    bool samePixels(const Image& other) const;
    // Fills a rectangle (clipped to the image) with one premultiplied BGRA colour.
    void fillRect(int x, int y, int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                  std::uint8_t a = 255);
    // A copy of a rectangle (clipped to the image); empty when nothing of it lies inside.
    Image cropped(int x, int y, int w, int h) const;
    // True when every pixel's alpha is 255.
    bool isOpaque() const;
};

// The largest picture any decoder in the system will produce: 16,384 pixels a side and 100 megapixels
// in all, so that a hostile or damaged file cannot make us allocate gigabytes.
inline constexpr int kMaxImageSide = 16384;
inline constexpr std::int64_t kMaxImagePixels = 100'000'000;
bool imageSizeAllowed(std::int64_t width, std::int64_t height);

}  // namespace tavorin
