// HEVC pictures through libavcodec (libx265 to encode, the hevc decoder to decode) with libswscale's colour
// conversion, and HEIC stills through libheif, for the frame store (vault/FrameCodec.cpp).

#include <libheif/heif.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "codecs/Codecs.h"
#include "util/Executor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tavorin::codecs {

namespace {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// Moves the library's messages about one of our contexts below every log level: failures reach the caller
// as errors, and there is no console to write to.
constexpr int quietLogOffset = 64;

// The decoder's slice threads, made anew for every picture: no more than the processors the process may run
// on (`taskset`, a container's limit), where more only wait, and no more than four: eight made a 1920 x 1080,
// 1920 x 1200 or 1280 x 800 screen decode four to six times slower than four did, and gained at most a tenth
// at larger sizes (docs/PERFORMANCE.md).
int workerThreads() {
    return static_cast<int>(std::clamp(usableProcessors(), 1u, 4u));
}

// BT.709 both ways, full-range RGB against limited-range YCbCr, so that a decoded frame lands where its
// source was. The encoder writes the same choice into the stream's colour description.
void setBT709(SwsContext* ctx, bool rgbToYuv, bool yuvFullRange, int yuvColorspace) {
    const int* yuvCoefficients = sws_getCoefficients(yuvColorspace);
    const int yuvRange = yuvFullRange ? 1 : 0;
    if (rgbToYuv) {
        sws_setColorspaceDetails(ctx, yuvCoefficients, 1, yuvCoefficients, yuvRange, 0, 1 << 16, 1 << 16);
    } else {
        sws_setColorspaceDetails(ctx, yuvCoefficients, yuvRange, yuvCoefficients, 1, 0, 1 << 16, 1 << 16);
    }
}

// The encoder's picture: the BGRA image turned into 8-bit 4:2:0 BT.709 limited range.
FramePtr makeYUVFrame(const Image& image) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = image.width;
    frame->height = image.height;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    SwsPtr sws(sws_getContext(image.width, image.height, AV_PIX_FMT_BGRA, image.width, image.height,
                              AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                              nullptr, nullptr, nullptr));
    if (!sws) return nullptr;
    setBT709(sws.get(), true, false, SWS_CS_ITU709);
    const std::uint8_t* src[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(image.stride), 0, 0, 0};
    if (sws_scale(sws.get(), src, srcStride, 0, image.height, frame->data, frame->linesize) != image.height)
        return nullptr;
    return frame;
}

// ---- HEIC through libheif ----

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifEncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};

heif_error appendToBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

bool heicEncoderAvailable() {
    static const bool available = heif_have_encoder_for_format(heif_compression_HEVC) != 0;
    return available;
}

std::optional<Bytes> encodeHEIC(const Image& image, double quality) {
    std::unique_ptr<heif_context, HeifContextDeleter> ctx(heif_context_alloc());
    if (!ctx) return std::nullopt;
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder).code !=
        heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_encoder, HeifEncoderDeleter> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
    heif_encoder_set_logging_level(encoder.get(), 0);
    heif_image* rawImage = nullptr;
    if (heif_image_create(image.width, image.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          &rawImage)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageDeleter> heifImage(rawImage);
    if (heif_image_add_plane(heifImage.get(), heif_channel_interleaved, image.width, image.height, 8).code !=
        heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    if (!plane) return std::nullopt;
    // Premultiplied pixels are written as they are: the colour over black, like the JPEG writer does.
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.row(y);
        std::uint8_t* dst = plane + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < image.width; ++x, src += 4, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    if (heif_context_encode_image(ctx.get(), heifImage.get(), encoder.get(), nullptr, nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    Bytes out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = appendToBytes;
    if (heif_context_write(ctx.get(), &writer, &out).code != heif_error_Ok || out.empty())
        return std::nullopt;
    return out;
}

std::optional<Image> decodeHEIC(ByteView data) {
    std::unique_ptr<heif_context, HeifContextDeleter> ctx(heif_context_alloc());
    if (!ctx) return std::nullopt;
    // Every picture the file declares (tiles, alpha, thumbnails included) as large as a frame may be, no
    // larger; libheif's own bound is twice that on each side.
    heif_context_set_maximum_image_size_limit(ctx.get(), kMaxImageSide);
    if (heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    if (!imageSizeAllowed(w, h)) return std::nullopt;
    // A grid's canvas (our encoder writes one around every picture) is read from the grid's own record,
    // which libheif compares only with the bound above, and it allocates and fills that canvas before
    // anything else: a damaged record of 32767x32767 over a 32x24 picture took over ten seconds and
    // gigabytes before the size check below refused it. The picture's declared size bounds the canvas
    // instead, and the coded pictures it is made of, which the encoder pads to whole 64-pixel blocks.
    const int declaredWidth = heif_image_handle_get_ispe_width(handle.get());
    const int declaredHeight = heif_image_handle_get_ispe_height(handle.get());
    if (!imageSizeAllowed(declaredWidth, declaredHeight)) return std::nullopt;
    const int paddedSide = (std::max({declaredWidth, declaredHeight, 64}) + 63) / 64 * 64;
    heif_context_set_maximum_image_size_limit(ctx.get(), paddedSide + 1);  // refused from this bound up
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageDeleter> decoded(rawImage);
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (!plane || heif_image_get_width(decoded.get(), heif_channel_interleaved) != w ||
        heif_image_get_height(decoded.get(), heif_channel_interleaved) != h)
        return std::nullopt;
    Image out = Image::make(w, h);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = plane + static_cast<std::size_t>(y) * stride;
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < w; ++x, src += 4, dst += 4) {
            const unsigned a = src[3];
            dst[0] = static_cast<std::uint8_t>((src[2] * a + 127) / 255);
            dst[1] = static_cast<std::uint8_t>((src[1] * a + 127) / 255);
            dst[2] = static_cast<std::uint8_t>((src[0] * a + 127) / 255);
            dst[3] = static_cast<std::uint8_t>(a);
        }
    }
    return out;
}


namespace {

EncodedHEVCPicture encodeFailure(int status) {
    EncodedHEVCPicture failed;
    failed.status = status;
    return failed;
}

DecodedHEVCPicture decodeFailure(int status) {
    DecodedHEVCPicture failed;
    failed.status = status;
    return failed;
}

}  // namespace

namespace {

EncodedHEVCPicture encodeWithX265(const Image& image, const HEVCEncoderSettings& settings) {
    if (image.isEmpty() || image.width > 0xffff || image.height > 0xffff) return encodeFailure(-1);
    // x265 refuses a picture smaller than one 16-pixel coding tree unit; saying so before converting also
    // keeps swscale's vector code from reading past the rows of a picture narrower than 8 pixels.
    if (image.width < 16 || image.height < 16) return encodeFailure(AVERROR(EINVAL));
    FramePtr frame = makeYUVFrame(image);
    if (!frame) return encodeFailure(-1);

    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) return encodeFailure(AVERROR_ENCODER_NOT_FOUND);
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return encodeFailure(AVERROR(ENOMEM));
    ctx->width = image.width;
    ctx->height = image.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 600};
    ctx->framerate = AVRational{30, 1};
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->colorspace = AVCOL_SPC_BT709;
    ctx->color_primaries = AVCOL_PRI_BT709;
    ctx->color_trc = AVCOL_TRC_BT709;
    ctx->max_b_frames = 0;
    // A refused picture is an expected outcome (the still-image fallback takes it), not console noise.
    ctx->log_level_offset = quietLogOffset;
    av_opt_set(ctx->priv_data, "preset", settings.preset.c_str(), 0);
    av_opt_set(ctx->priv_data, "tune", settings.tune.c_str(), 0);
    av_opt_set(ctx->priv_data, "profile", settings.profile.c_str(), 0);
    av_opt_set_double(ctx->priv_data, "crf", settings.crf, 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
    av_opt_set(ctx->priv_data, "x265-params", settings.x265Parameters.c_str(), 0);

    if (int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0) return encodeFailure(rc);

    frame->pts = 0;
    frame->pict_type = AV_PICTURE_TYPE_I;
    if (int rc = avcodec_send_frame(ctx.get(), frame.get()); rc < 0) return encodeFailure(rc);
    if (int rc = avcodec_send_frame(ctx.get(), nullptr); rc < 0) return encodeFailure(rc);

    PacketPtr packet(av_packet_alloc());
    if (!packet) return encodeFailure(AVERROR(ENOMEM));
    EncodedHEVCPicture encoded;
    for (;;) {
        const int rc = avcodec_receive_packet(ctx.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return encodeFailure(rc);
        encoded.stream.insert(encoded.stream.end(), packet->data, packet->data + packet->size);
        ++encoded.packets;
        av_packet_unref(packet.get());
    }
    if (ctx->extradata && ctx->extradata_size > 0)
        encoded.parameterSets.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
    return encoded;
}

}  // namespace

EncodedHEVCPicture encodeHEVCPicture(const Image& image, const HEVCEncoderSettings& settings) {
    EncodedHEVCPicture encoded = encodeWithX265(image, settings);
    // Each encoder brings its own pool of worker threads, and their tens of megabytes of picture buffers
    // come from malloc arenas of those threads. The threads end with the encoder, but glibc keeps the
    // freed memory of their arenas mapped: frame after frame the process grew by what the encoders had
    // freed. Hand it back to the system now (a few milliseconds against an encode of a hundred or more).
    ::malloc_trim(0);
    return encoded;
}

DecodedHEVCPicture decodeHEVCPicture(ByteView hvcc, ByteView sample, int width, int height) {
    if (hvcc.empty() || sample.empty() || !imageSizeAllowed(width, height) || hvcc.size() > INT32_MAX / 2 ||
        sample.size() > INT32_MAX / 2)
        return decodeFailure(AVERROR(EINVAL));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!codec) return decodeFailure(AVERROR_DECODER_NOT_FOUND);
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return decodeFailure(AVERROR(ENOMEM));
    ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(hvcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) return decodeFailure(AVERROR(ENOMEM));
    std::memcpy(ctx->extradata, hvcc.data(), hvcc.size());
    ctx->extradata_size = static_cast<int>(hvcc.size());
    ctx->width = width;
    ctx->height = height;
    ctx->max_pixels = kMaxImagePixels;
    ctx->log_level_offset = quietLogOffset;
    ctx->pkt_timebase = AVRational{1, 600};
    // Rows of one picture decode in parallel (the encoder writes wavefront entry points).
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = workerThreads();
    if (int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0) return decodeFailure(rc);

    PacketPtr packet(av_packet_alloc());
    if (!packet) return decodeFailure(AVERROR(ENOMEM));
    if (int rc = av_new_packet(packet.get(), static_cast<int>(sample.size())); rc < 0) return decodeFailure(rc);
    std::memcpy(packet->data, sample.data(), sample.size());
    packet->pts = 0;
    packet->dts = AV_NOPTS_VALUE;
    packet->duration = 20;  // 1/30 s at 1/600
    packet->flags |= AV_PKT_FLAG_KEY;
    if (int rc = avcodec_send_packet(ctx.get(), packet.get()); rc < 0) return decodeFailure(rc);
    if (int rc = avcodec_send_packet(ctx.get(), nullptr); rc < 0) return decodeFailure(rc);
    FramePtr frame(av_frame_alloc());
    if (!frame) return decodeFailure(AVERROR(ENOMEM));
    const int rc = avcodec_receive_frame(ctx.get(), frame.get());
    if (rc == AVERROR_EOF) return decodeFailure(-1);
    if (rc < 0) return decodeFailure(rc);
    if (frame->width != width || frame->height != height) return decodeFailure(AVERROR_INVALIDDATA);

    const auto format = static_cast<AVPixelFormat>(frame->format);
    // Our own streams say BT.709 limited range; honour what another encoder may have said instead.
    const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P;
    int colorspace = SWS_CS_ITU709;
    if (frame->colorspace == AVCOL_SPC_BT470BG || frame->colorspace == AVCOL_SPC_SMPTE170M)
        colorspace = SWS_CS_ITU601;
    else if (frame->colorspace == AVCOL_SPC_BT2020_NCL || frame->colorspace == AVCOL_SPC_BT2020_CL)
        colorspace = SWS_CS_BT2020;
    SwsPtr sws(sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGRA,
                              SWS_BILINEAR | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!sws) return decodeFailure(AVERROR(EINVAL));
    setBT709(sws.get(), false, fullRange, colorspace);
    // swscale's fast YUV-to-RGB path writes whole groups of 16 pixels, past the end of a row whose width
    // is not a multiple of 16: convert into rows padded that far, then close the gaps.
    DecodedHEVCPicture decoded;
    Image& image = decoded.image;
    image = Image::make(width, height);
    if (image.isEmpty()) return decodeFailure(AVERROR(ENOMEM));
    const std::size_t tight = image.stride;
    const std::size_t padded = static_cast<std::size_t>(FFALIGN(width, 16)) * 4;
    image.pixels.resize(padded * static_cast<std::size_t>(height));
    std::uint8_t* dst[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(padded), 0, 0, 0};
    if (sws_scale(sws.get(), frame->data, frame->linesize, 0, height, dst, dstStride) != height)
        return decodeFailure(AVERROR(EINVAL));
    if (padded != tight) {
        for (int y = 1; y < height; ++y)
            std::memmove(image.pixels.data() + tight * y, image.pixels.data() + padded * y, tight);
        image.pixels.resize(tight * static_cast<std::size_t>(height));
    }
    return decoded;
}

}  // namespace tavorin::codecs
