// The frame image codec: image preparation, the kind-1 HEVC payload (libx265 through libavcodec, decoded
// by libavcodec's hevc decoder), the kind-2 still-image fallback (HEIC through libheif, else JPEG) and the
// strict validation every payload passes before a decoder sees it.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "codecs/Codecs.h"
#include "util/ImageCodec.h"
#include "vault/chunks/FrameCodec.h"
#include "vault/chunks/HEVCChunkStore.h"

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
    return "keyint=60:min-keyint=1:scenecut=0:info=0:log-level=none:frame-threads=1:min-cu-size=8:sao=1:rd=3:rdoq-level=0:"
           "tskip=1:psy-rd=0:psy-rdoq=0:signhide=1:splitrd-skip=1:ctu=" +
           std::to_string(codingTreeUnitSize(width, height));
}

std::pair<int, int> preparedSize(int width, int height, int maxLongEdge) {
    if (width < 1 || height < 1) return {width, height};
    const double scale = std::min(static_cast<double>(maxLongEdge) / std::max(width, height), 1.0);
    auto target = [&](int side) {
        long v = std::lround(scale * side);  // halves away from zero
        v &= ~1L;
        return static_cast<int>(v <= HEVCChunkStore::minimumSide ? HEVCChunkStore::minimumSide : v);
    };
    return {target(width), target(height)};
}

}  // namespace framecodec

using namespace framecodec;

namespace {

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

}  // namespace

// ---- HEVCChunkStore's codec ----

Image HEVCChunkStore::prepareEvenSizedImage(const Image& image, int maxLongEdge) {
    if (image.isEmpty()) return image;
    const auto [W, H] = preparedSize(image.width, image.height, maxLongEdge);
    if (W == image.width && H == image.height) return image;
    Image scaled = scaleImage(image, W, H);
    if (scaled.isEmpty()) return image;
    return scaled;
}

Bytes HEVCChunkStore::encodeHEVCKeyframe(const Image& image) {
    const codecs::EncodedHEVCPicture encoded = codecs::encodeHEVCPicture(
        image, {encoderPreset, encoderTune, encoderProfile, static_cast<double>(encoderCRF),
                x265Parameters(image.width, image.height)});
    if (encoded.status != 0) throw HEVCChunkStoreError::compressionFailed(encoded.status);
    if (encoded.packets != 1) throw HEVCChunkStoreError::compressionFailed(0);

    // Parameter sets go into the configuration record; everything else of the access unit is the sample.
    std::vector<ByteView> extradataNals = splitAnnexB(encoded.parameterSets);
    std::vector<ByteView> streamNals = splitAnnexB(encoded.stream);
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
    if (codecs::heicEncoderAvailable()) file = codecs::encodeHEIC(image, stillImageQuality);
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
                    image = codecs::decodeHEIC(file);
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
        throw HEVCChunkStoreError::decompressionFailed(-EINVAL);

    codecs::DecodedHEVCPicture decoded =
        codecs::decodeHEVCPicture(ByteView(p + 9, static_cast<std::size_t>(H)),
                                  ByteView(p + 13 + H, static_cast<std::size_t>(S)), width, height);
    if (decoded.status != 0 || decoded.image.isEmpty())
        throw HEVCChunkStoreError::decompressionFailed(decoded.status != 0 ? decoded.status : -1);
    return std::move(decoded.image);
}

}  // namespace tavorin::vault
