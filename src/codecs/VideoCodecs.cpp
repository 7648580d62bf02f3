// HEVC pictures through libavcodec (libx265 to encode, the hevc decoder to decode) with libswscale's colour
// conversion, and HEIC stills through libheif, for the frame store (vault/FrameCodec.cpp).

#include <libheif/heif.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "codecs/Codecs.h"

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

int workerThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 16u));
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

// An open x265 encoder with the picture it reads and the converter that fills that picture.
struct HEVCEncoder {
    HEVCEncoderSettings settings;
    int width = 0;
    int height = 0;
    CodecContextPtr ctx;
    FramePtr picture;
    SwsPtr toYUV;
    std::int64_t nextPts = 0;
};

// The idle encoder kept for the next picture. Never destroyed: at exit its pool threads are asleep, and
// joining them from a static destructor would race the library's own teardown.
struct KeptEncoder {
    std::mutex lock;
    std::unique_ptr<HEVCEncoder> idle;
};
KeptEncoder& keptEncoder() {
    static KeptEncoder* kept = new KeptEncoder;
    return *kept;
}

std::unique_ptr<HEVCEncoder> takeKeptEncoder(int width, int height, const HEVCEncoderSettings& settings) {
    KeptEncoder& kept = keptEncoder();
    std::lock_guard guard(kept.lock);
    if (!kept.idle) return nullptr;
    if (kept.idle->width == width && kept.idle->height == height && kept.idle->settings == settings)
        return std::move(kept.idle);
    return nullptr;
}

// Keeps `encoder` for the next call; whatever was kept before is closed (outside the lock).
void keepEncoder(std::unique_ptr<HEVCEncoder> encoder) {
    KeptEncoder& kept = keptEncoder();
    std::unique_ptr<HEVCEncoder> replaced;
    std::lock_guard guard(kept.lock);
    replaced = std::exchange(kept.idle, std::move(encoder));
}

int openEncoder(HEVCEncoder& e) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) return AVERROR_ENCODER_NOT_FOUND;
    e.ctx.reset(avcodec_alloc_context3(codec));
    if (!e.ctx) return AVERROR(ENOMEM);
    AVCodecContext* ctx = e.ctx.get();
    ctx->width = e.width;
    ctx->height = e.height;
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
    av_opt_set(ctx->priv_data, "preset", e.settings.preset.c_str(), 0);
    av_opt_set(ctx->priv_data, "tune", e.settings.tune.c_str(), 0);
    av_opt_set(ctx->priv_data, "profile", e.settings.profile.c_str(), 0);
    av_opt_set_int(ctx->priv_data, "qp", e.settings.qp, 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
    av_opt_set(ctx->priv_data, "x265-params", e.settings.x265Parameters.c_str(), 0);
    if (int rc = avcodec_open2(ctx, codec, nullptr); rc < 0) return rc;

    // The encoder's picture: the BGRA image turned into 8-bit 4:2:0 BT.709 limited range.
    e.picture.reset(av_frame_alloc());
    if (!e.picture) return AVERROR(ENOMEM);
    AVFrame* frame = e.picture.get();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = e.width;
    frame->height = e.height;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    if (int rc = av_frame_get_buffer(frame, 0); rc < 0) return rc;
    e.toYUV.reset(sws_getContext(e.width, e.height, AV_PIX_FMT_BGRA, e.width, e.height, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr));
    if (!e.toYUV) return -1;
    setBT709(e.toYUV.get(), true, false, SWS_CS_ITU709);
    return 0;
}

// Codes `image` as one IDR picture. After a failure the encoder is in no state to be used again.
int encodePicture(HEVCEncoder& e, const Image& image, EncodedHEVCPicture& encoded) {
    AVFrame* frame = e.picture.get();
    // The encoder let go of the last picture when it gave back its packet; this only guards that.
    if (int rc = av_frame_make_writable(frame); rc < 0) return rc;
    const std::uint8_t* src[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(image.stride), 0, 0, 0};
    if (sws_scale(e.toYUV.get(), src, srcStride, 0, image.height, frame->data, frame->linesize) != image.height)
        return -1;
    frame->pts = e.nextPts;
    e.nextPts += 20;  // 1/30 s at 1/600
    frame->pict_type = AV_PICTURE_TYPE_I;
    if (int rc = avcodec_send_frame(e.ctx.get(), frame); rc < 0) return rc;

    PacketPtr packet(av_packet_alloc());
    if (!packet) return AVERROR(ENOMEM);
    bool flushed = false;
    for (;;) {
        int rc = avcodec_receive_packet(e.ctx.get(), packet.get());
        if (rc == AVERROR(EAGAIN) && encoded.packets == 0 && !flushed) {
            // Held back (it should not be, with no look-ahead and one frame thread): drain the encoder,
            // which then cannot be kept.
            if (rc = avcodec_send_frame(e.ctx.get(), nullptr); rc < 0) return rc;
            flushed = true;
            continue;
        }
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) return rc;
        encoded.stream.insert(encoded.stream.end(), packet->data, packet->data + packet->size);
        ++encoded.packets;
        av_packet_unref(packet.get());
    }
    if (e.ctx->extradata && e.ctx->extradata_size > 0)
        encoded.parameterSets.assign(e.ctx->extradata, e.ctx->extradata + e.ctx->extradata_size);
    return flushed ? 1 : 0;
}

}  // namespace

EncodedHEVCPicture encodeHEVCPicture(const Image& image, const HEVCEncoderSettings& settings) {
    if (image.isEmpty() || image.width > 0xffff || image.height > 0xffff) return encodeFailure(-1);
    // x265 refuses a picture smaller than one 16-pixel coding tree unit; saying so before converting also
    // keeps swscale's vector code from reading past the rows of a picture narrower than 8 pixels.
    if (image.width < 16 || image.height < 16) return encodeFailure(AVERROR(EINVAL));

    std::unique_ptr<HEVCEncoder> encoder = takeKeptEncoder(image.width, image.height, settings);
    if (!encoder) {
        encoder = std::make_unique<HEVCEncoder>();
        encoder->settings = settings;
        encoder->width = image.width;
        encoder->height = image.height;
        if (int rc = openEncoder(*encoder); rc < 0) return encodeFailure(rc);
    }
    EncodedHEVCPicture encoded;
    const int rc = encodePicture(*encoder, image, encoded);
    if (rc == 0) {
        keepEncoder(std::move(encoder));
        return encoded;
    }
    encoder.reset();
    // The pool threads of a closed encoder took their picture buffers from malloc arenas of their own,
    // which glibc keeps mapped after the threads end: hand that memory back to the system.
    ::malloc_trim(0);
    if (rc < 0) return encodeFailure(rc);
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
