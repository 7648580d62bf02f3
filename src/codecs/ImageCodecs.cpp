// PNG (libpng), JPEG (libjpeg-turbo) and scaling (libswscale) for util/ImageCodec.h.

#include <png.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "util/ImageCodec.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace tavorin {

namespace {

inline std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
    return static_cast<std::uint8_t>((c * a + 127) / 255);
}

inline std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
    if (a == 0) return 0;
    return static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
}

}  // namespace

Bytes encodePNG(const Image& image) {
    if (image.isEmpty()) return {};
    const bool opaque = image.isOpaque();
    const int channels = opaque ? 3 : 4;
    std::vector<std::uint8_t> straight(static_cast<std::size_t>(image.width) * image.height * channels);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.row(y);
        std::uint8_t* dst = straight.data() + static_cast<std::size_t>(y) * image.width * channels;
        for (int x = 0; x < image.width; ++x, src += 4, dst += channels) {
            const std::uint8_t a = src[3];
            dst[0] = opaque ? src[2] : unpremultiply(src[2], a);
            dst[1] = opaque ? src[1] : unpremultiply(src[1], a);
            dst[2] = opaque ? src[0] : unpremultiply(src[0], a);
            if (!opaque) dst[3] = a;
        }
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, straight.data(), 0, nullptr)) return {};
    Bytes out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, straight.data(), 0, nullptr)) {
        png_image_free(&png);
        return {};
    }
    out.resize(size);
    return out;
}

std::optional<Image> decodePNG(ByteView data) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) return std::nullopt;
    if (!imageSizeAllowed(png.width, png.height)) {
        png_image_free(&png);
        return std::nullopt;
    }
    png.format = PNG_FORMAT_BGRA;
    Image image = Image::make(static_cast<int>(png.width), static_cast<int>(png.height));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), static_cast<png_int_32>(image.stride),
                               nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width; ++x, p += 4) {
            if (p[3] != 255) {
                p[0] = premultiply(p[0], p[3]);
                p[1] = premultiply(p[1], p[3]);
                p[2] = premultiply(p[2], p[3]);
            }
        }
    }
    return image;
}

namespace {

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

void jpegSilence(j_common_ptr, int) {}

}  // namespace

Bytes encodeJPEG(const Image& image, double quality) {
    if (image.isEmpty()) return {};
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpegErrorExit;
    err.base.emit_message = jpegSilence;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(&cinfo);
    const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    jpeg_set_quality(&cinfo, std::max(1, q), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::optional<Image> decodeJPEG(ByteView data) {
    if (data.empty()) return std::nullopt;
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpegErrorExit;
    err.base.emit_message = jpegSilence;
    Image image;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        !imageSizeAllowed(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    image = Image::make(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.row(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

Image scaleImage(const Image& image, int width, int height) {
    if (image.isEmpty() || !imageSizeAllowed(width, height)) return {};
    if (width == image.width && height == image.height) return image;
    // Area averaging keeps thin text strokes when shrinking a lot; Lanczos keeps edges crisp otherwise.
    const bool strongReduction = width * 2 <= image.width || height * 2 <= image.height;
    // Colour is taken at full horizontal resolution on the way in as well as out: in pairs of pixels, an
    // odd-width row's last pixel is paired with one beyond the row (read out of bounds after the last
    // row, and tinting the right edge).
    const int flags = (strongReduction ? SWS_AREA : SWS_LANCZOS) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT |
                      SWS_FULL_CHR_H_INP;
    SwsContext* ctx = sws_getContext(image.width, image.height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA,
                                     flags, nullptr, nullptr, nullptr);
    if (!ctx) return {};
    Image out = Image::make(width, height);
    // swscale's vector code reads rows in groups of 8 pixels, past the end of a narrower picture's
    // buffer: give it rows of at least 16 pixels.
    Image padded;
    const Image* source = &image;
    if (image.stride < 64) {
        padded.width = image.width;
        padded.height = image.height;
        padded.stride = 64;
        padded.pixels.assign(padded.stride * static_cast<std::size_t>(image.height), 0);
        for (int y = 0; y < image.height; ++y)
            std::memcpy(padded.row(y), image.row(y), static_cast<std::size_t>(image.width) * 4);
        source = &padded;
    }
    const std::uint8_t* src[4] = {source->pixels.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(source->stride), 0, 0, 0};
    std::uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(out.stride), 0, 0, 0};
    sws_scale(ctx, src, srcStride, 0, image.height, dst, dstStride);
    sws_freeContext(ctx);
    // Filter overshoot can leave a colour above its alpha, which is not a valid premultiplied pixel.
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t* p = out.row(y);
        for (int x = 0; x < out.width; ++x, p += 4) {
            p[0] = std::min(p[0], p[3]);
            p[1] = std::min(p[1], p[3]);
            p[2] = std::min(p[2], p[3]);
        }
    }
    return out;
}

}  // namespace tavorin
