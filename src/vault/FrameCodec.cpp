// The frame image codec: image preparation, the kind-1 HEVC payload (libx265 through libavcodec, decoded
// by libavcodec's hevc decoder), the kind-2 still-image fallback (HEIC through libheif, else JPEG) and the
// strict validation every payload passes before a decoder sees it.

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "util/ImageCodec.h"
#include "vault/FrameCodec.h"
#include "vault/HEVCChunkStore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tavorin::vault {

namespace framecodec {

std::vector<ByteView> splitAnnexB(ByteView s) {
    std::vector<ByteView> nals;
    const std::size_t n = s.size();
    std::size_t i = 0;
    // Find the first start code.
    auto findStart = [&](std::size_t from) -> std::size_t {
        for (std::size_t k = from; k + 2 < n; ++k) {
            if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1) return k;
        }
        return n;
    };
    i = findStart(0);
    while (i < n) {
        const std::size_t begin = i + 3;
        std::size_t next = findStart(begin);
        std::size_t end = next;
        // Trailing zero bytes belong to the next start code (00 00 00 01) or are padding.
        while (end > begin && s[end - 1] == 0) --end;
        if (end > begin) nals.push_back(s.subspan(begin, end - begin));
        i = next;
    }
    return nals;
}

Bytes lengthPrefixed(const std::vector<ByteView>& nals) {
    std::uint64_t total = 0;
    for (ByteView nal : nals) total += 4 + static_cast<std::uint64_t>(nal.size());
    Bytes out;
    out.reserve(static_cast<std::size_t>(total));
    for (ByteView nal : nals) {
        appendU32BE(out, static_cast<std::uint32_t>(nal.size()));
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

namespace {

// Reads the bits of a NAL unit's payload after removing emulation-prevention bytes (00 00 03).
class BitReader {
  public:
    explicit BitReader(ByteView nal) {
        rbsp_.reserve(nal.size());
        int zeros = 0;
        for (std::uint8_t b : nal) {
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            rbsp_.push_back(b);
        }
    }

    bool ok() const { return ok_; }

    std::uint64_t bits(int count) {
        std::uint64_t v = 0;
        for (int k = 0; k < count; ++k) v = (v << 1) | bit();
        return v;
    }

    std::uint32_t bit() {
        if (pos_ >= rbsp_.size() * 8) {
            ok_ = false;
            return 0;
        }
        const std::uint32_t b = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }

    void skip(int count) {
        for (int k = 0; k < count; ++k) bit();
    }

    // Exp-Golomb unsigned; values beyond 32 bits mark the stream as damaged.
    std::uint32_t ue() {
        int leadingZeros = 0;
        while (ok_ && bit() == 0) {
            if (++leadingZeros > 31) {
                ok_ = false;
                return 0;
            }
        }
        if (!ok_) return 0;
        const std::uint64_t v = (std::uint64_t(1) << leadingZeros) - 1 + bits(leadingZeros);
        return static_cast<std::uint32_t>(v);
    }

  private:
    Bytes rbsp_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

std::optional<SequenceInfo> parseSequenceParameterSet(ByteView sps) {
    if (nalType(sps) != nalSPS) return std::nullopt;
    BitReader r(sps);
    SequenceInfo info;
    r.skip(16);  // NAL unit header
    r.skip(4);   // sps_video_parameter_set_id
    info.maxSubLayersMinus1 = static_cast<std::uint8_t>(r.bits(3));
    info.temporalIdNesting = r.bit() != 0;
    // profile_tier_level(1, sps_max_sub_layers_minus1)
    info.profileSpace = static_cast<std::uint8_t>(r.bits(2));
    info.tierFlag = static_cast<std::uint8_t>(r.bit());
    info.profileIdc = static_cast<std::uint8_t>(r.bits(5));
    info.profileCompatibilityFlags = static_cast<std::uint32_t>(r.bits(32));
    info.constraintIndicatorFlags = r.bits(48);
    info.levelIdc = static_cast<std::uint8_t>(r.bits(8));
    const int subLayers = info.maxSubLayersMinus1;
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.bit() != 0;
        levelPresent[i] = r.bit() != 0;
    }
    if (subLayers > 0) {
        for (int i = subLayers; i < 8; ++i) r.skip(2);
    }
    for (int i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) r.skip(88);
        if (levelPresent[i]) r.skip(8);
    }
    r.ue();  // sps_seq_parameter_set_id
    info.chromaFormatIdc = r.ue();
    if (info.chromaFormatIdc == 3) r.skip(1);  // separate_colour_plane_flag
    info.width = r.ue();
    info.height = r.ue();
    if (r.bit()) {  // conformance_window_flag
        r.ue();
        r.ue();
        r.ue();
        r.ue();
    }
    info.bitDepthLumaMinus8 = r.ue();
    info.bitDepthChromaMinus8 = r.ue();
    if (!r.ok() || info.chromaFormatIdc > 3 || info.bitDepthLumaMinus8 > 7 || info.bitDepthChromaMinus8 > 7)
        return std::nullopt;
    return info;
}

std::optional<Bytes> buildHvcC(const std::vector<ByteView>& vps, const std::vector<ByteView>& sps,
                               const std::vector<ByteView>& pps) {
    if (vps.empty() || sps.empty() || pps.empty()) return std::nullopt;
    const auto info = parseSequenceParameterSet(sps.front());
    if (!info) return std::nullopt;
    Bytes out;
    out.push_back(1);  // configurationVersion
    out.push_back(
        static_cast<std::uint8_t>(info->profileSpace << 6 | info->tierFlag << 5 | info->profileIdc));
    appendU32BE(out, info->profileCompatibilityFlags);
    for (int shift = 40; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(info->constraintIndicatorFlags >> shift));
    out.push_back(info->levelIdc);
    // min_spatial_segmentation_idc 0 and parallelismType 0: no promise about the encoder's tools.
    out.push_back(0xf0);
    out.push_back(0x00);
    out.push_back(0xfc);
    out.push_back(static_cast<std::uint8_t>(0xfc | info->chromaFormatIdc));
    out.push_back(static_cast<std::uint8_t>(0xf8 | info->bitDepthLumaMinus8));
    out.push_back(static_cast<std::uint8_t>(0xf8 | info->bitDepthChromaMinus8));
    out.push_back(0);  // avgFrameRate (unspecified)
    out.push_back(0);
    // constantFrameRate 0, numTemporalLayers, temporalIdNested, lengthSizeMinusOne 3
    out.push_back(static_cast<std::uint8_t>(((info->maxSubLayersMinus1 + 1) & 7) << 3 |
                                            (info->temporalIdNesting ? 1 : 0) << 2 | 3));
    out.push_back(3);  // numOfArrays
    for (const auto* array : {&vps, &sps, &pps}) {
        // array_completeness 1: every parameter set is here, none in the samples.
        out.push_back(static_cast<std::uint8_t>(0x80 | nalType(array->front())));
        out.push_back(static_cast<std::uint8_t>(array->size() >> 8));
        out.push_back(static_cast<std::uint8_t>(array->size()));
        for (ByteView nal : *array) {
            if (nal.size() > 0xffff) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>(nal.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(nal.size()));
            out.insert(out.end(), nal.begin(), nal.end());
        }
    }
    return out;
}

std::optional<HvcCContents> parseHvcC(ByteView h) {
    if (h.size() < 23 || h[0] != 1) return std::nullopt;
    HvcCContents c;
    c.nalLengthSize = (h[21] & 3) + 1;
    const int arrays = h[22];
    std::size_t p = 23;
    for (int a = 0; a < arrays; ++a) {
        if (p + 3 > h.size()) return std::nullopt;
        const int count = h[p + 1] << 8 | h[p + 2];
        p += 3;
        for (int k = 0; k < count; ++k) {
            if (p + 2 > h.size()) return std::nullopt;
            const std::size_t len = static_cast<std::size_t>(h[p] << 8 | h[p + 1]);
            p += 2;
            if (len > h.size() - p) return std::nullopt;
            c.nals.emplace_back(h.begin() + static_cast<std::ptrdiff_t>(p),
                                h.begin() + static_cast<std::ptrdiff_t>(p + len));
            p += len;
        }
    }
    return c;
}

int codingTreeUnitSize(int width, int height) {
    const int side = std::min(width, height);
    if (side >= 64) return 64;
    if (side >= 32) return 32;
    return 16;
}

std::string x265Parameters(int width, int height) {
    return "keyint=60:min-keyint=1:scenecut=0:info=0:log-level=none:min-cu-size=8:sao=1:ctu=" +
           std::to_string(codingTreeUnitSize(width, height));
}

}  // namespace framecodec

using namespace framecodec;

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

Bytes buildHEVCPayload(int width, int height, ByteView hvcc, ByteView sample) {
    // 64-bit arithmetic throughout: 13 + H + S must not wrap whatever the lengths.
    const std::uint64_t total = 13 + static_cast<std::uint64_t>(hvcc.size()) + sample.size();
    Bytes payload;
    payload.reserve(static_cast<std::size_t>(total));
    payload.push_back(kindHEVC);
    payload.push_back(static_cast<std::uint8_t>(width));
    payload.push_back(static_cast<std::uint8_t>(width >> 8));
    payload.push_back(static_cast<std::uint8_t>(height));
    payload.push_back(static_cast<std::uint8_t>(height >> 8));
    appendU32LE(payload, static_cast<std::uint32_t>(hvcc.size()));
    payload.insert(payload.end(), hvcc.begin(), hvcc.end());
    appendU32LE(payload, static_cast<std::uint32_t>(sample.size()));
    payload.insert(payload.end(), sample.begin(), sample.end());
    return payload;
}

std::uint16_t readU16LE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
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

bool heicEncoderAvailable() {
    static const bool available = heif_have_encoder_for_format(heif_compression_HEVC) != 0;
    return available;
}

// A complete HEIC file at quality 0.78, or nothing when libheif refuses the image.
std::optional<Bytes> encodeHEIC(const Image& image) {
    std::unique_ptr<heif_context, HeifContextDeleter> ctx(heif_context_alloc());
    if (!ctx) return std::nullopt;
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder).code !=
        heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_encoder, HeifEncoderDeleter> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), static_cast<int>(std::lround(stillImageQuality * 100)));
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

}  // namespace

// ---- HEVCChunkStore's codec ----

Image HEVCChunkStore::prepareEvenSizedImage(const Image& image, int maxLongEdge) {
    const int w = image.width, h = image.height;
    if (w < 1 || h < 1 || image.isEmpty()) return image;
    const double scale = std::min(static_cast<double>(maxLongEdge) / std::max(w, h), 1.0);
    auto target = [&](int side) {
        long v = std::lround(scale * side);  // halves away from zero
        v &= ~1L;
        return static_cast<int>(v <= minimumSide ? minimumSide : v);
    };
    const int W = target(w), H = target(h);
    if (W == w && H == h) return image;
    Image scaled = scaleImage(image, W, H);
    if (scaled.isEmpty()) return image;
    return scaled;
}

Bytes HEVCChunkStore::encodeHEVCKeyframe(const Image& image) {
    if (image.isEmpty() || image.width > 0xffff || image.height > 0xffff)
        throw HEVCChunkStoreError::compressionFailed(-1);
    // x265 refuses a picture smaller than one 16-pixel coding tree unit; saying so before converting also
    // keeps swscale's vector code from reading past the rows of a picture narrower than 8 pixels.
    if (image.width < 16 || image.height < 16) throw HEVCChunkStoreError::compressionFailed(AVERROR(EINVAL));
    FramePtr frame = makeYUVFrame(image);
    if (!frame) throw HEVCChunkStoreError::compressionFailed(-1);

    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) throw HEVCChunkStoreError::compressionFailed(AVERROR_ENCODER_NOT_FOUND);
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) throw HEVCChunkStoreError::compressionFailed(AVERROR(ENOMEM));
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
    av_opt_set(ctx->priv_data, "preset", encoderPreset, 0);
    av_opt_set(ctx->priv_data, "tune", encoderTune, 0);
    av_opt_set(ctx->priv_data, "profile", encoderProfile, 0);
    av_opt_set_double(ctx->priv_data, "crf", encoderCRF, 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
    av_opt_set(ctx->priv_data, "x265-params", x265Parameters(image.width, image.height).c_str(), 0);

    if (int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0)
        throw HEVCChunkStoreError::compressionFailed(rc);

    frame->pts = 0;
    frame->pict_type = AV_PICTURE_TYPE_I;
    if (int rc = avcodec_send_frame(ctx.get(), frame.get()); rc < 0)
        throw HEVCChunkStoreError::compressionFailed(rc);
    if (int rc = avcodec_send_frame(ctx.get(), nullptr); rc < 0)
        throw HEVCChunkStoreError::compressionFailed(rc);

    PacketPtr packet(av_packet_alloc());
    if (!packet) throw HEVCChunkStoreError::compressionFailed(AVERROR(ENOMEM));
    Bytes stream;
    int packets = 0;
    for (;;) {
        const int rc = avcodec_receive_packet(ctx.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) throw HEVCChunkStoreError::compressionFailed(rc);
        stream.insert(stream.end(), packet->data, packet->data + packet->size);
        ++packets;
        av_packet_unref(packet.get());
    }
    if (packets != 1) throw HEVCChunkStoreError::compressionFailed(0);

    // Parameter sets go into the configuration record; everything else of the access unit is the sample.
    std::vector<ByteView> extradataNals = splitAnnexB(ByteView(ctx->extradata, ctx->extradata_size));
    std::vector<ByteView> streamNals = splitAnnexB(stream);
    std::vector<ByteView> vps, sps, pps, sampleNals;
    for (const auto* list : {&extradataNals, &streamNals}) {
        for (ByteView nal : *list) {
            switch (nalType(nal)) {
                case nalVPS:
                    vps.push_back(nal);
                    break;
                case nalSPS:
                    sps.push_back(nal);
                    break;
                case nalPPS:
                    pps.push_back(nal);
                    break;
                default:
                    if (list == &streamNals) sampleNals.push_back(nal);
            }
        }
    }
    // One copy of each set is enough (headers may come both as extradata and in the stream).
    auto dedupe = [](std::vector<ByteView>& v) {
        std::vector<ByteView> out;
        for (ByteView n : v) {
            if (std::none_of(out.begin(), out.end(),
                             [&](ByteView o) { return std::equal(o.begin(), o.end(), n.begin(), n.end()); }))
                out.push_back(n);
        }
        v = std::move(out);
    };
    dedupe(vps);
    dedupe(sps);
    dedupe(pps);
    const auto hvcc = buildHvcC(vps, sps, pps);
    const Bytes sample = lengthPrefixed(sampleNals);
    if (!hvcc || hvcc->empty() || sampleNals.empty()) throw HEVCChunkStoreError::compressionFailed(0);
    return buildHEVCPayload(image.width, image.height, *hvcc, sample);
}

Bytes HEVCChunkStore::encodeImageIOFallback(const Image& image) {
    if (image.isEmpty()) throw HEVCChunkStoreError::compressionFailed(-3);
    std::optional<Bytes> file;
    if (heicEncoderAvailable()) file = encodeHEIC(image);
    // JPEG when there is no HEIC encoder or it refuses this picture: losing the frame would be worse.
    if (!file) {
        Bytes jpeg = encodeJPEG(image, stillImageQuality);
        if (!jpeg.empty()) file = std::move(jpeg);
    }
    if (!file) throw HEVCChunkStoreError::compressionFailed(-3);
    Bytes payload;
    payload.reserve(1 + file->size());
    payload.push_back(kindStill);
    payload.insert(payload.end(), file->begin(), file->end());
    return payload;
}

Bytes HEVCChunkStore::encodeFramePayload(const Image& image) {
    try {
        return encodeHEVCKeyframe(image);
    } catch (...) {
        // Whatever stopped the video encoder, the still image is the frame's second chance.
        return encodeImageIOFallback(image);
    }
}

Image HEVCChunkStore::decodeFramePayload(ByteView payload) {
    if (payload.empty()) throw HEVCChunkStoreError::invalidRecordPayload();
    switch (payload[0]) {
        case kindHEVC:
            return decodeHEVCKeyframe(payload);
        case kindStill: {
            const ByteView file = payload.subspan(1);
            std::optional<Image> image;
            switch (sniffImageType(file)) {
                case ImageFileType::heic:
                    image = decodeHEIC(file);
                    break;
                case ImageFileType::jpeg:
                    image = decodeJPEG(file);
                    break;
                case ImageFileType::png:
                    image = decodePNG(file);
                    break;
                case ImageFileType::unknown:
                    break;
            }
            if (!image || image->isEmpty()) throw HEVCChunkStoreError::invalidRecordPayload();
            return std::move(*image);
        }
        default:
            throw HEVCChunkStoreError::invalidRecordPayload();
    }
}

Image HEVCChunkStore::decodeHEVCKeyframe(ByteView payload) {
    // Every length is checked against the payload before a decoder sees a byte of it.
    const std::uint64_t size = payload.size();
    if (size < 13) throw HEVCChunkStoreError::invalidRecordPayload();
    const std::uint8_t* p = payload.data();
    const int width = readU16LE(p + 1);
    const int height = readU16LE(p + 3);
    const std::uint64_t H = readU32LE(p + 5);
    if (width == 0 || height == 0 || H == 0) throw HEVCChunkStoreError::invalidRecordPayload();
    if (size < 13 + H) throw HEVCChunkStoreError::invalidRecordPayload();
    const std::uint64_t S = readU32LE(p + 9 + H);
    if (S == 0 || size != 13 + H + S) throw HEVCChunkStoreError::invalidRecordPayload();
    // Well-formed but beyond what any frame of ours can be (and what the decoder's int sizes can hold).
    if (!imageSizeAllowed(width, height) || H > INT32_MAX / 2 || S > INT32_MAX / 2)
        throw HEVCChunkStoreError::decompressionFailed(AVERROR(EINVAL));

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!codec) throw HEVCChunkStoreError::decompressionFailed(AVERROR_DECODER_NOT_FOUND);
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) throw HEVCChunkStoreError::decompressionFailed(AVERROR(ENOMEM));
    ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(H + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) throw HEVCChunkStoreError::decompressionFailed(AVERROR(ENOMEM));
    std::memcpy(ctx->extradata, p + 9, H);
    ctx->extradata_size = static_cast<int>(H);
    ctx->width = width;
    ctx->height = height;
    ctx->max_pixels = kMaxImagePixels;
    ctx->log_level_offset = quietLogOffset;
    ctx->pkt_timebase = AVRational{1, 600};
    // Rows of one picture decode in parallel (the encoder writes wavefront entry points).
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = workerThreads();
    if (int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0)
        throw HEVCChunkStoreError::decompressionFailed(rc);

    PacketPtr packet(av_packet_alloc());
    if (!packet) throw HEVCChunkStoreError::decompressionFailed(AVERROR(ENOMEM));
    if (int rc = av_new_packet(packet.get(), static_cast<int>(S)); rc < 0)
        throw HEVCChunkStoreError::decompressionFailed(rc);
    std::memcpy(packet->data, p + 13 + H, S);
    packet->pts = 0;
    packet->dts = AV_NOPTS_VALUE;
    packet->duration = 20;  // 1/30 s at 1/600
    packet->flags |= AV_PKT_FLAG_KEY;
    if (int rc = avcodec_send_packet(ctx.get(), packet.get()); rc < 0)
        throw HEVCChunkStoreError::decompressionFailed(rc);
    if (int rc = avcodec_send_packet(ctx.get(), nullptr); rc < 0)
        throw HEVCChunkStoreError::decompressionFailed(rc);
    FramePtr frame(av_frame_alloc());
    if (!frame) throw HEVCChunkStoreError::decompressionFailed(AVERROR(ENOMEM));
    const int rc = avcodec_receive_frame(ctx.get(), frame.get());
    if (rc == AVERROR_EOF) throw HEVCChunkStoreError::decompressionFailed(-1);
    if (rc < 0) throw HEVCChunkStoreError::decompressionFailed(rc);
    if (frame->width != width || frame->height != height)
        throw HEVCChunkStoreError::decompressionFailed(AVERROR_INVALIDDATA);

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
    if (!sws) throw HEVCChunkStoreError::decompressionFailed(AVERROR(EINVAL));
    setBT709(sws.get(), false, fullRange, colorspace);
    // swscale's fast YUV-to-RGB path writes whole groups of 16 pixels, past the end of a row whose width
    // is not a multiple of 16: convert into rows padded that far, then close the gaps.
    Image image = Image::make(width, height);
    if (image.isEmpty()) throw HEVCChunkStoreError::decompressionFailed(AVERROR(ENOMEM));
    const std::size_t tight = image.stride;
    const std::size_t padded = static_cast<std::size_t>(FFALIGN(width, 16)) * 4;
    image.pixels.resize(padded * static_cast<std::size_t>(height));
    std::uint8_t* dst[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(padded), 0, 0, 0};
    if (sws_scale(sws.get(), frame->data, frame->linesize, 0, height, dst, dstStride) != height)
        throw HEVCChunkStoreError::decompressionFailed(AVERROR(EINVAL));
    if (padded != tight) {
        for (int y = 1; y < height; ++y)
            std::memmove(image.pixels.data() + tight * y, image.pixels.data() + padded * y, tight);
        image.pixels.resize(tight * static_cast<std::size_t>(height));
    }
    return image;
}

}  // namespace tavorin::vault
