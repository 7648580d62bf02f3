#pragma once

// Building blocks of the frame image codec that sit below HEVCChunkStore: HEVC bitstream plumbing (NAL
// units, the hvcC decoder configuration record of ISO/IEC 14496-15) and the encoder settings. Exposed so
// that tests can check the record field by field.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/Bytes.h"

namespace tavorin::vault::framecodec {

// Fixed values of the two payload kinds.
inline constexpr std::uint8_t kindHEVC = 1;
inline constexpr std::uint8_t kindStill = 2;
inline constexpr double encoderQuality = 0.68;
inline constexpr double stillImageQuality = 0.78;

// Encoder settings. Real time, no reordering, no look-ahead: one picture in, one self-contained picture
// out. The ultrafast preset's 16-pixel minimum coding unit is lowered to 8: text is full of detail smaller
// than 16 pixels, and 8x8 units halve the bytes of a screen of text for about twice the (still small)
// encode time.
inline constexpr const char* encoderPreset = "ultrafast";
inline constexpr const char* encoderTune = "zerolatency";
inline constexpr const char* encoderProfile = "main";

// The x265 rate factor that quality 0.68 stands for on screen content: CRF 31, with transform skip on
// (x265Parameters). Glyph edges are what a screen of text is made of, and transform skip codes them as
// they are instead of as a spread of frequencies, so the rate factor can sit well above what camera
// pictures take. What bounds it is whether the text still reads, and the smallest, faintest text goes
// first, suddenly: on an 11 px grey-on-black terminal Tesseract reads the decoded
// picture as it reads the source up to CRF 34, and at 35 it loses all but two of nine lines (the page
// layout it finds falls apart). Whole 1080p screens of 8-12 pt text read back fully up to CRF 38, which is
// why a screen alone does not show the edge. 31 keeps a margin below it: a typing terminal 70 -> 67 KB, a
// busy desktop 156 -> 148 KB against CRF 30. (These were measured with rate-distortion optimised
// quantisation on; without it the error against the source is the same at this rate factor.) Records
// written at CRF 24 and 30 decode as before.
inline constexpr int encoderCRF = 31;

// x265 insists on a picture of at least one coding tree unit; small frames get smaller units so that even
// the 16-pixel minimum stays a plain HEVC frame.
int codingTreeUnitSize(int width, int height);

// The x265 parameters besides preset, tune, profile and CRF. A key-frame interval above 1 with a forced IDR
// keeps the stream in the plain Main profile; keyint=1 would announce an intra-only profile that many
// decoders refuse. No version banner (info=0): it would cost ~2 KB per frame. Sample adaptive offset stays
// on although ultrafast turns it off: it evens out ringing around glyph edges for ~0.3% more bytes, and
// x265 3.5 leaks its per-row filter buffers (kilobytes per frame) from every encoder opened without it.
// Rate-distortion level 3 (ultrafast uses 2) is what lets x265 weigh transform skip at all; with it comes
// the psycho-visual tuning off: that tuning keeps the "energy" of textures, which on text means ringing
// around the letters paid for in bits. Rate-distortion optimised quantisation stays off (rdoq-level=0):
// on a 1080p screen of text it took a third of the encode's CPU to save 3% of the bytes, at the same
// error against the source. Sign bit hiding (off in ultrafast) saves one sign bit in most coefficient
// groups for nothing visible: ~1.5% of a frame. Skipping the rate-distortion check of a split once its
// first parts already cost more than the whole (splitrd-skip) makes the same bitstream on our screens for
// about a fifth less CPU. Each picture is encoded alone, so one frame thread: more only sets up threads
// and buffers that have no second frame to work on.
std::string x265Parameters(int width, int height);

// The width and height a picture of `width` x `height` is stored at: the longest edge at most
// `maxLongEdge`, each side even and at least HEVCChunkStore::minimumSide. A side below 1 stays as it is.
std::pair<int, int> preparedSize(int width, int height, int maxLongEdge);

// HEVC NAL unit types that belong in the decoder configuration record.
inline constexpr int nalVPS = 32;
inline constexpr int nalSPS = 33;
inline constexpr int nalPPS = 34;

inline int nalType(ByteView nal) {
    return nal.empty() ? -1 : (nal[0] >> 1) & 0x3f;
}

// The NAL units of an Annex-B byte stream (start codes 00 00 01 / 00 00 00 01), without start codes and
// without trailing zero bytes.
std::vector<ByteView> splitAnnexB(ByteView stream);

// Each NAL unit with a 4-byte big-endian length in front, the sample form an hvcC record with
// lengthSizeMinusOne = 3 declares.
Bytes lengthPrefixed(const std::vector<ByteView>& nals);

// The fields of the hvcC record that come from the sequence parameter set.
struct SequenceInfo {
    std::uint8_t profileSpace = 0;
    std::uint8_t tierFlag = 0;
    std::uint8_t profileIdc = 0;
    std::uint32_t profileCompatibilityFlags = 0;
    std::uint64_t constraintIndicatorFlags = 0;  // 48 bits
    std::uint8_t levelIdc = 0;
    std::uint8_t maxSubLayersMinus1 = 0;
    bool temporalIdNesting = false;
    std::uint32_t chromaFormatIdc = 0;
    std::uint32_t width = 0;   // pic_width_in_luma_samples
    std::uint32_t height = 0;  // pic_height_in_luma_samples
    std::uint32_t bitDepthLumaMinus8 = 0;
    std::uint32_t bitDepthChromaMinus8 = 0;
};

// Parses the start of a sequence parameter set NAL unit (with its 2-byte header); nothing when damaged.
std::optional<SequenceInfo> parseSequenceParameterSet(ByteView sps);

// An hvcC record (configurationVersion 1, 4-byte NAL lengths) holding the given parameter sets, complete
// arrays in the order VPS, SPS, PPS. Nothing when a set is missing or the SPS does not parse.
std::optional<Bytes> buildHvcC(const std::vector<ByteView>& vps, const std::vector<ByteView>& sps,
                               const std::vector<ByteView>& pps);

// The parameter sets an hvcC record holds, in its order, and its NAL length size; nothing when damaged.
struct HvcCContents {
    int nalLengthSize = 0;
    std::vector<Bytes> nals;
};
std::optional<HvcCContents> parseHvcC(ByteView hvcc);

}  // namespace tavorin::vault::framecodec
