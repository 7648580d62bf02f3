#include "util/Image.h"

#include <algorithm>
#include <cstring>

namespace tavorin {

bool imageSizeAllowed(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

Image Image::make(int width, int height) {
    Image image;
    if (!imageSizeAllowed(width, height)) return image;
    image.width = width;
    image.height = height;
    image.stride = static_cast<std::size_t>(width) * 4;
    image.pixels.assign(image.stride * static_cast<std::size_t>(height), 0);
    return image;
}

bool Image::samePixels(const Image& other) const {
    if (width != other.width || height != other.height) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        if (std::memcmp(row(y), other.row(y), rowBytes) != 0) return false;
    }
    return true;
}

void Image::fillRect(int x, int y, int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                     std::uint8_t a) {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width, x + std::max(0, w)), y1 = std::min(height, y + std::max(0, h));
    for (int yy = y0; yy < y1; ++yy) {
        std::uint8_t* p = pixel(x0, yy);
        for (int xx = x0; xx < x1; ++xx, p += 4) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = a;
        }
    }
}

Image Image::cropped(int x, int y, int w, int h) const {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width, x + std::max(0, w)), y1 = std::min(height, y + std::max(0, h));
    if (x1 <= x0 || y1 <= y0) return {};
    Image out = make(x1 - x0, y1 - y0);
    for (int yy = y0; yy < y1; ++yy) {
        std::memcpy(out.row(yy - y0), pixel(x0, yy), static_cast<std::size_t>(out.width) * 4);
    }
    return out;
}

bool Image::isOpaque() const {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = row(y);
        for (int x = 0; x < width; ++x) {
            if (p[x * 4 + 3] != 255) return false;
        }
    }
    return true;
}

}  // namespace tavorin
