// The frame image codec with the real encoders and decoders (libx265 through libavcodec, libheif,
// libjpeg-turbo), and ffmpeg/ffprobe and tesseract as outside readers of what it writes.

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/Files.h"
#include "util/ImageCodec.h"
#include "util/TempDir.h"
#include "vault/ChunkTestFrames.h"
#include "vault/chunks/FrameCodec.h"
#include "vault/chunks/HEVCChunkStore.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavorin::vault {
namespace {

namespace fs = std::filesystem;
using framecodec::nalType;

constexpr const char* kInvalidPayload = "Invalid encrypted frame record payload.";

// Runs a shell command and returns its standard output; the exit status goes to `status`.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    const int rc = ::pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

using tavorin::testing::TempDir;

struct KindOnePayload {
    int width = 0, height = 0;
    Bytes hvcc, sample;
};

KindOnePayload splitPayload(const Bytes& p) {
    KindOnePayload k;
    k.width = p[1] | p[2] << 8;
    k.height = p[3] | p[4] << 8;
    const std::uint32_t h = readU32LE(p.data() + 5);
    k.hvcc.assign(p.begin() + 9, p.begin() + 9 + h);
    const std::uint32_t s = readU32LE(p.data() + 9 + h);
    k.sample.assign(p.begin() + 13 + h, p.begin() + 13 + h + s);
    return k;
}

// The NAL units of a sample with 4-byte big-endian lengths; fails the test when the lengths do not add up.
std::vector<Bytes> sampleNals(const Bytes& sample) {
    std::vector<Bytes> nals;
    std::size_t p = 0;
    while (p < sample.size()) {
        EXPECT_LE(p + 4, sample.size());
        if (p + 4 > sample.size()) break;
        const std::uint32_t n = readU32BE(sample.data() + p);
        p += 4;
        EXPECT_LE(n, sample.size() - p);
        if (n > sample.size() - p) break;
        nals.emplace_back(sample.begin() + p, sample.begin() + p + n);
        p += n;
    }
    EXPECT_EQ(p, sample.size());
    return nals;
}

const std::vector<std::string> kProse = {
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Quarterly revenue grew by seven percent while expenses stayed flat.",
    "Please review the attached invoice before Thursday afternoon.",
    "Meeting notes: migrate the storage layer and update the benchmarks.",
    "Error: connection refused while contacting the database server.",
    "Remember to water the plants and call the plumber tomorrow morning.",
};

// ---- kind 1 ----

TEST(FrameCodecTest, TextHeavyFrameRoundTripsAsHEVCWithinTwoPerChannel) {
    const Image frame = testing::renderScreenLikeFrame(1920, 1080, 7);
    const Bytes payload = HEVCChunkStore::encodeFramePayload(frame);
    ASSERT_GT(payload.size(), 13u);
    EXPECT_EQ(payload[0], 1);
    const Image decoded = HEVCChunkStore::decodeFramePayload(payload);
    ASSERT_EQ(decoded.width, 1920);
    ASSERT_EQ(decoded.height, 1080);
    EXPECT_TRUE(decoded.isOpaque());
    EXPECT_LT(testing::meanAbsoluteError(frame, decoded), 2.0);
}

const std::vector<std::string> kTerminal = {
    "$ echo the ferry timetable changes on the first of March # walnut",
    "the ferry timetable changes on the first of March",
    "$ ls -la /usr/lib | head -4",
    "drwxr-xr-x 67 root root  4096 Dec 15 18:40 .",
    "drwxr-xr-x  4 root root  4096 Dec 15 18:40 X11",
    "lrwxrwxrwx  1 root root    21 Jan  8  2023 cpp -> /etc/alternatives/cpp",
    "$ grep -n crane harbour-minutes.txt | tail -2",
    "412: notes on crane 17 and the tide tables for the northern quay",
    "598: berth allocation for next week, crane 33 out of service",
};

const std::vector<std::string> kCode = {
    "std::vector<ByteView> splitAnnexB(ByteView s) {",
    "    const std::size_t n = s.size();",
    "    for (std::size_t k = from; k + 2 < n; ++k) {",
    "        if (s[k] == 0 && s[k + 1] == 0) return k;",
    "    // Trailing zero bytes belong to the next start code.",
    "    while (end > begin && s[end - 1] == 0) --end;",
    "    return nals;",
};

// The text with every run of white space made one space, without white space at either end.
std::string collapseSpaces(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (space) {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// What the vault keeps must read back as what was on the screen, on the kinds of text a screen is full of
// (prose, a terminal, a dark editor theme, small and faint text). Tesseract reads the decoded picture against the true text at
// least as well as it reads the source. Not "byte for byte the same reading": on 13 px monospace a glyph at
// the edge of Tesseract's confidence ("ls" or "Is", "s[k]" or "sk]") flips either way with any change of a
// pixel, lossy or not, and neither reading is the one to keep; a codec that blurs text loses characters.
TEST(FrameCodecTest, DecodedTextReadsTheSameToTesseract) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        testing::TextPageStyle style;
        const char* expected;  // a phrase Tesseract reads from the source, so the comparison means something
    };
    const Case cases[] = {
        {"prose", kProse, {.pixelSize = 13, .lineHeight = 26}, "Quarterly revenue grew by seven percent"},
        {"terminal", kTerminal,
         {.family = "DejaVu Sans Mono", .pixelSize = 13, .lineHeight = 17, .background = 0xffffff, .foreground = 0x000000},
         "berth allocation for next week"},
        {"dark editor", kCode,
         {.family = "DejaVu Sans Mono", .pixelSize = 13, .lineHeight = 18, .background = 0x1e1e2e, .foreground = 0xcdd6f4},
         "Trailing zero bytes belong to the next start code"},
        // The small and the faint are what a coarser rate factor loses first.
        {"small terminal", kTerminal,
         {.family = "DejaVu Sans Mono", .pixelSize = 11, .lineHeight = 14, .background = 0x000000, .foreground = 0xb0b0b0},
         "berth allocation for next week"},
        {"faint prose", kProse, {.pixelSize = 13, .lineHeight = 22, .background = 0xffffff, .foreground = 0x8a8a8a},
         "Quarterly revenue grew by seven percent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Image page = testing::renderTextPage(1000, 300, c.lines, c.style);
        const Image decoded = HEVCChunkStore::decodeFramePayload(HEVCChunkStore::encodeHEVCKeyframe(page));
        files::writeFileAtomically(dir.path() / "source.png", encodePNG(page));
        files::writeFileAtomically(dir.path() / "decoded.png", encodePNG(decoded));
        int status = 0;
        const std::string source =
            run("tesseract " + (dir.path() / "source.png").string() + " - --dpi 96 2>/dev/null", &status);
        ASSERT_EQ(status, 0);
        const std::string fromDecoded =
            run("tesseract " + (dir.path() / "decoded.png").string() + " - --dpi 96 2>/dev/null");
        EXPECT_NE(source.find(c.expected), std::string::npos) << source;
        std::string truth;
        for (const std::string& line : c.lines) truth += line + "\n";
        truth = collapseSpaces(truth);
        const std::size_t sourceErrors = editDistance(collapseSpaces(source), truth);
        const std::size_t decodedErrors = editDistance(collapseSpaces(fromDecoded), truth);
        // One character in 200 of slack for the flips above.
        EXPECT_LE(decodedErrors, sourceErrors + truth.size() / 200) << "source:\n" << source << "decoded:\n" << fromDecoded;
    }
}

// A kind-1 payload of a 96 x 48 picture of "walnut 42" (renderTextPage at 13 px), written by the encoder
// settings that vaults were filled with before transform skip came in (CRF 24, rate-distortion level 2).
// Records already on disk must keep decoding whatever the encoder does now.
const std::uint8_t kEarlierPayload[] = {
    0x01, 0x60, 0x00, 0x30, 0x00, 0x6e, 0x00, 0x00, 0x00, 0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0xf0, 0x00, 0xfc, 0xfd, 0xf8, 0xf8, 0x00, 0x00, 0x0f, 0x03,
    0xa0, 0x00, 0x01, 0x00, 0x18, 0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00, 0x03,
    0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0xba, 0x02, 0x40, 0xa1, 0x00, 0x01,
    0x00, 0x2a, 0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00,
    0x00, 0x03, 0x00, 0x1e, 0xa0, 0x30, 0x83, 0x16, 0x5b, 0xab, 0x93, 0x2b, 0x9a, 0x80, 0x80, 0x80,
    0x82, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x3c, 0x10, 0xa2, 0x00, 0x01, 0x00,
    0x06, 0x44, 0x01, 0xc0, 0x71, 0x83, 0x12, 0xd5, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xd1, 0x28,
    0x01, 0xaf, 0x17, 0x47, 0xa9, 0xf9, 0xfd, 0xdf, 0xfd, 0xb7, 0x97, 0xf3, 0xf8, 0xc0, 0x11, 0x4e,
    0x24, 0x48, 0x6a, 0xf6, 0xf2, 0x55, 0x19, 0xa3, 0xbe, 0x3a, 0x35, 0x41, 0xf1, 0x8b, 0x36, 0x91,
    0x8a, 0xa2, 0x23, 0x73, 0x97, 0x69, 0x1a, 0x51, 0x41, 0x3a, 0x69, 0x85, 0x82, 0xdf, 0xfd, 0x1a,
    0xa2, 0x7f, 0xfc, 0x7e, 0x80, 0xcd, 0x11, 0xff, 0xc2, 0x83, 0x8e, 0x52, 0x7d, 0x05, 0x60, 0x36,
    0xcb, 0x64, 0x19, 0x6c, 0x4a, 0xdd, 0xef, 0x77, 0xef, 0xc1, 0x78, 0x38, 0xc6, 0x16, 0xf7, 0x20,
    0x77, 0x73, 0x54, 0x23, 0xc2, 0xa1, 0x1d, 0xdf, 0x63, 0xe8, 0xd7, 0x61, 0x7e, 0x1f, 0x31, 0xe8,
    0x50, 0xd8, 0x0a, 0x57, 0x8b, 0x48, 0x09, 0x05, 0xe9, 0x4e, 0x5b, 0x3d, 0xc8, 0x5a, 0x72, 0x93,
    0x4f, 0x78, 0x7b, 0xf2, 0xdf, 0x85, 0xb8, 0x18, 0xc9, 0xed, 0x0c, 0xf3, 0x2f, 0x9d, 0xe4, 0x22,
    0xe3, 0x12, 0x43, 0xec, 0xfc, 0x6a, 0x48, 0xf4, 0x19, 0x68, 0x3b, 0x1d, 0x74, 0x32, 0xed, 0xed,
    0x64, 0x3d, 0x8e, 0x93, 0x97, 0x50, 0x61, 0x9a, 0xf4, 0x41, 0xeb, 0xb2, 0x84, 0x58, 0x7e, 0x55,
    0xa3, 0xc4, 0xf7, 0xdf, 0xca, 0x41, 0xea, 0x19, 0x13, 0xbf, 0x17, 0x02, 0x04, 0xad, 0x7c, 0x0b,
    0x09, 0x8c, 0x36, 0x5f, 0xd0, 0x71, 0x1e, 0x9d, 0xf9, 0xe0, 0xdd, 0x4b, 0x90, 0xe3, 0x2a, 0xa0,
    0x1d, 0x89, 0x01, 0x7b, 0x9a, 0x4f, 0x6e, 0xc8, 0x7e, 0xce, 0x9c, 0xf5, 0x32, 0x94, 0xe6, 0x55,
    0xd0, 0x53, 0xbd, 0x10, 0x73, 0xb9, 0x83, 0x7e, 0x1a, 0x88, 0x96, 0x1f, 0x64, 0x6d, 0xa5, 0x37,
    0xe9, 0x48, 0xe4, 0x68, 0x33, 0xba, 0x10, 0x83, 0x01, 0xb8, 0xdc, 0x4e, 0x45, 0x53, 0xc4, 0x2d,
    0xfa, 0x8b, 0x32, 0xaf, 0xfc, 0x13, 0x74, 0x93, 0x7c, 0xc7, 0x2b, 0x4b, 0x9b, 0x15, 0x59, 0xa3,
    0xc1, 0xa3, 0x3f, 0xf6, 0x81, 0x8d, 0x4b, 0x99, 0xd5, 0x43, 0x9e, 0xda, 0x3f, 0x5f, 0x7a, 0x60,
    0x3c, 0xc2, 0x26, 0x9d, 0xc4, 0x12, 0x6d, 0x17, 0xfa, 0xf9, 0x69, 0xfd, 0x3d, 0x0e, 0x57, 0x6e,
    0xcc, 0xa1, 0x30, 0x57, 0xbc, 0xd2, 0x22, 0x66, 0x15, 0x7c, 0xbf, 0x18, 0xcb, 0x26, 0x8b, 0xa9,
    0x79, 0xce, 0xab, 0xc4, 0xed, 0x54, 0x6d, 0x66, 0xca, 0xd7, 0x7c, 0x6e, 0x96, 0xe9, 0x9d, 0xf3,
    0xe1, 0xe3, 0x3a, 0x7e, 0x3c, 0x91, 0x71, 0xa7, 0x9e, 0x7c, 0xe3, 0x17, 0xd8, 0xe9, 0x20, 0x00,
    0x07, 0xbc, 0x52, 0x02, 0x46, 0x52, 0x74, 0xe3, 0x86, 0x77, 0x51, 0xe2, 0x4c, 0xce, 0x61, 0xda,
    0xdf, 0x56, 0x99, 0x5a, 0xfc, 0x7b, 0xe0, 0x78, 0x32, 0xd9, 0x44, 0x4f, 0x7c, 0x5e, 0xb3, 0x74,
    0xa8, 0x60, 0x2c, 0x00, 0xd6, 0x5a, 0x5b, 0xad, 0xcb, 0xb7, 0xf8, 0x8e, 0xbe, 0x43, 0x67, 0x4a,
    0x64, 0x5a, 0xf8, 0x87, 0xc7, 0x18, 0x87, 0x98, 0xce, 0xc9, 0x52, 0x99, 0x18, 0x5b, 0x5f, 0x47,
    0x49, 0x60, 0xaa, 0xad, 0x4f, 0x33, 0x79, 0xe1, 0xdc, 0x64, 0xbc, 0xe5, 0x4e, 0x5a, 0xd6, 0x17,
    0x8f, 0x5a, 0x72, 0xfa, 0x34, 0x8c, 0xed, 0xfa, 0x51, 0x39, 0x92, 0x18, 0x3d, 0x70, 0x8f, 0x40,
    0xd5, 0x7c, 0xc9, 0xb4, 0x27, 0x5b, 0xbe, 0xfc, 0xf2, 0x37, 0x85, 0x90, 0x1d, 0x25, 0xdf, 0xd3,
    0x33, 0x7a, 0x2a, 0xb2, 0x54, 0x78, 0x52, 0x65, 0xfb, 0xd3, 0x5b, 0x5b, 0xd8, 0x31, 0x0f, 0x38,
};

TEST(FrameCodecTest, PayloadOfTheEarlierEncoderSettingsStillDecodes) {
    const Bytes payload(std::begin(kEarlierPayload), std::end(kEarlierPayload));
    const Image decoded = HEVCChunkStore::decodeFramePayload(payload);
    ASSERT_EQ(decoded.width, 96);
    ASSERT_EQ(decoded.height, 48);
    EXPECT_LT(testing::meanAbsoluteError(decoded, testing::renderTextPage(96, 48, {"walnut 42"}, 13)), 4.0);
}

TEST(FrameCodecTest, PayloadIsAMainProfileIDRFrameWithItsParameterSetsInTheHvcC) {
    const Image frame = testing::renderScreenLikeFrame(640, 360, 2);
    const Bytes payload = HEVCChunkStore::encodeHEVCKeyframe(frame);
    const KindOnePayload k = splitPayload(payload);
    EXPECT_EQ(k.width, 640);
    EXPECT_EQ(k.height, 360);
    EXPECT_EQ(payload.size(), 13 + k.hvcc.size() + k.sample.size());

    const Bytes& h = k.hvcc;
    ASSERT_GE(h.size(), 23u);
    EXPECT_EQ(h[0], 1);                                 // configurationVersion
    EXPECT_EQ(h[1] & 0x1f, 1);                          // general_profile_idc: Main
    EXPECT_TRUE(readU32BE(h.data() + 2) & (1u << 30));  // compatible with Main
    EXPECT_EQ(h[16] & 3, 1);                            // chromaFormat 4:2:0
    EXPECT_EQ(h[17] & 7, 0);                            // 8-bit luma
    EXPECT_EQ(h[18] & 7, 0);                            // 8-bit chroma
    EXPECT_EQ(h[21] & 3, 3);                            // 4-byte NAL lengths
    const auto contents = framecodec::parseHvcC(h);
    ASSERT_TRUE(contents.has_value());
    ASSERT_EQ(contents->nals.size(), 3u);
    EXPECT_EQ(nalType(contents->nals[0]), framecodec::nalVPS);
    EXPECT_EQ(nalType(contents->nals[1]), framecodec::nalSPS);
    EXPECT_EQ(nalType(contents->nals[2]), framecodec::nalPPS);
    const auto sps = framecodec::parseSequenceParameterSet(contents->nals[1]);
    ASSERT_TRUE(sps.has_value());
    EXPECT_EQ(sps->width, 640u);
    EXPECT_EQ(sps->height, 360u);
    EXPECT_EQ(sps->levelIdc, h[12]);

    // The sample is one access unit of IDR slices and nothing the record already holds.
    const auto nals = sampleNals(k.sample);
    ASSERT_FALSE(nals.empty());
    for (const Bytes& nal : nals) {
        const int type = nalType(nal);
        EXPECT_TRUE(type == 19 || type == 20) << "NAL type " << type;
    }
}

TEST(FrameCodecTest, FfmpegDecodesThePayloadMuxedIntoAnMP4) {
    TempDir dir;
    const Image frame = testing::renderScreenLikeFrame(960, 540, 4);
    const Bytes payload = HEVCChunkStore::encodeHEVCKeyframe(frame);
    const KindOnePayload k = splitPayload(payload);
    const fs::path mp4 = dir.path() / "frame.mp4";

    // The record and the sample go into the file exactly as stored: hvcC into the sample entry, the
    // length-prefixed NAL units as the one sample.
    AVFormatContext* out = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "mp4", mp4.c_str()), 0);
    AVStream* stream = avformat_new_stream(out, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_HEVC;
    stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    stream->codecpar->width = k.width;
    stream->codecpar->height = k.height;
    stream->codecpar->extradata =
        static_cast<std::uint8_t*>(av_mallocz(k.hvcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(stream->codecpar->extradata, k.hvcc.data(), k.hvcc.size());
    stream->codecpar->extradata_size = static_cast<int>(k.hvcc.size());
    stream->time_base = AVRational{1, 600};
    ASSERT_GE(avio_open(&out->pb, mp4.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    ASSERT_GE(av_new_packet(packet, static_cast<int>(k.sample.size())), 0);
    std::memcpy(packet->data, k.sample.data(), k.sample.size());
    packet->pts = packet->dts = 0;
    packet->duration = 20;
    packet->flags |= AV_PKT_FLAG_KEY;
    packet->stream_index = stream->index;
    ASSERT_GE(av_interleaved_write_frame(out, packet), 0);
    ASSERT_GE(av_write_trailer(out), 0);
    av_packet_free(&packet);
    avio_closep(&out->pb);
    avformat_free_context(out);

    int status = 0;
    const std::string probe = run(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=codec_name,profile,width,height,pix_fmt,color_space,color_range:frame=key_frame,pict_type "
        "-of default=noprint_wrappers=1 " +
            mp4.string(),
        &status);
    ASSERT_EQ(status, 0) << probe;
    for (const char* expected :
         {"codec_name=hevc", "profile=Main\n", "width=960", "height=540", "pix_fmt=yuv420p",
          "color_space=bt709", "color_range=tv", "key_frame=1", "pict_type=I"}) {
        EXPECT_NE(probe.find(expected), std::string::npos) << expected << " in\n" << probe;
    }

    const fs::path raw = dir.path() / "frame.bgra";
    run("ffmpeg -v error -y -i " + mp4.string() +
            " -frames:v 1 -vf scale=in_color_matrix=bt709:in_range=tv -f rawvideo -pix_fmt bgra " +
            raw.string(),
        &status);
    ASSERT_EQ(status, 0);
    const auto bytes = files::readFile(raw);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), std::size_t(960) * 540 * 4);
    Image theirs = Image::make(960, 540);
    theirs.pixels = *bytes;
    EXPECT_LT(testing::meanAbsoluteError(frame, theirs), 2.5);
    EXPECT_LT(testing::meanAbsoluteError(HEVCChunkStore::decodeFramePayload(payload), theirs), 1.5);
}

// ---- preparation ----

TEST(FrameCodecTest, PreparationScalesToEvenSizesWithinTheLongEdgeAndEveryPreparedSizeRoundTrips) {
    struct Case {
        int w, h, wantW, wantH;
    };
    const Case cases[] = {
        {3840, 2160, 1920, 1080}, {1921, 1081, 1920, 1080}, {1000, 601, 1000, 600},   {10, 10, 16, 16},
        {16, 16, 16, 16},         {1000, 600, 1000, 600},   {1080, 1920, 1080, 1920}, {4000, 30, 1920, 16},
        {1, 1, 16, 16},           {4, 1000, 16, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Image source = testing::renderScreenLikeFrame(c.w, c.h, 5);
        // A red last row shows that a stretched picture keeps its bottom edge (nothing is cropped).
        const int band = std::max(3, c.h / 20);
        source.fillRect(0, c.h - band, c.w, band, 0, 0, 255);
        const Image prepared = HEVCChunkStore::prepareEvenSizedImage(source, 1920);
        EXPECT_EQ(prepared.width, c.wantW);
        EXPECT_EQ(prepared.height, c.wantH);
        if (c.w == c.wantW && c.h == c.wantH) {
            EXPECT_TRUE(prepared.samePixels(source));
        }
        const std::uint8_t* corner = prepared.pixel(prepared.width / 2, prepared.height - 1);
        EXPECT_GT(corner[2], 200);
        EXPECT_LT(corner[1], 60);

        const Bytes payload = HEVCChunkStore::encodeFramePayload(prepared);
        EXPECT_EQ(payload[0], 1) << "prepared sizes are always plain HEVC frames";
        const Image decoded = HEVCChunkStore::decodeFramePayload(payload);
        EXPECT_EQ(decoded.width, prepared.width);
        EXPECT_EQ(decoded.height, prepared.height);
    }
}

TEST(FrameCodecTest, EmptyImageIsReturnedUnchanged) {
    const Image empty;
    const Image prepared = HEVCChunkStore::prepareEvenSizedImage(empty, 1920);
    EXPECT_EQ(prepared.width, 0);
    EXPECT_EQ(prepared.height, 0);
    EXPECT_TRUE(prepared.pixels.empty());
}

// ---- kind 2 ----

TEST(FrameCodecTest, FrameThatX265RefusesFallsBackToAStillImageAndRoundTrips) {
    for (auto [w, h] : {std::pair{8, 8}, std::pair{15, 9}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Image tiny = Image::make(w, h);
        tiny.fillRect(0, 0, w, h, 30, 140, 220);
        try {
            HEVCChunkStore::encodeHEVCKeyframe(tiny);
            ADD_FAILURE() << "x265 accepted a picture smaller than one coding tree unit";
        } catch (const HEVCChunkStoreError& e) {
            EXPECT_EQ(e.kind(), HEVCChunkStoreError::Kind::compressionFailed);
        }
        const Bytes payload = HEVCChunkStore::encodeFramePayload(tiny);
        ASSERT_FALSE(payload.empty());
        EXPECT_EQ(payload[0], 2);
        const Image decoded = HEVCChunkStore::decodeFramePayload(payload);
        EXPECT_EQ(decoded.width, w);
        EXPECT_EQ(decoded.height, h);
        EXPECT_LT(testing::meanAbsoluteError(tiny, decoded), 6.0);
    }
}

TEST(FrameCodecTest, StillImageFallbackWritesHEICWhereItCanAndReadersTakeJPEGToo) {
    // Sides that are not whole 64-pixel blocks (the encoder pads the coded picture) and a portrait screen.
    for (auto [w, h] : {std::pair{800, 450}, std::pair{1366, 768}, std::pair{1080, 1920}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Image screen = testing::renderScreenLikeFrame(w, h, 9);
        const Bytes still = HEVCChunkStore::encodeImageIOFallback(screen);
        ASSERT_EQ(still[0], 2);
        const ImageFileType expected =
            heif_have_encoder_for_format(heif_compression_HEVC) ? ImageFileType::heic : ImageFileType::jpeg;
        EXPECT_EQ(sniffImageType(ByteView(still).subspan(1)), expected);
        EXPECT_LT(testing::meanAbsoluteError(screen, HEVCChunkStore::decodeFramePayload(still)), 4.0);
    }

    const Image frame = testing::renderScreenLikeFrame(800, 450, 9);
    Bytes jpeg{2};
    const Bytes file = encodeJPEG(frame, 0.78);
    jpeg.insert(jpeg.end(), file.begin(), file.end());
    const Image fromJpeg = HEVCChunkStore::decodeFramePayload(jpeg);
    EXPECT_EQ(fromJpeg.width, 800);
    EXPECT_EQ(fromJpeg.height, 450);
    EXPECT_LT(testing::meanAbsoluteError(frame, fromJpeg), 6.0);
}

TEST(FrameCodecTest, EmptyImageFailsBothEncoders) {
    try {
        HEVCChunkStore::encodeFramePayload(Image{});
        FAIL() << "an empty image encoded";
    } catch (const HEVCChunkStoreError& e) {
        EXPECT_EQ(e.kind(), HEVCChunkStoreError::Kind::compressionFailed);
        EXPECT_STREQ(e.what(), "Hardware HEVC compression failed (-3).");
    }
}

// ---- validation ----

TEST(FrameCodecTest, MalformedPayloadsAreRejectedBeforeAnyDecoderSeesThem) {
    const Bytes good = HEVCChunkStore::encodeHEVCKeyframe(testing::renderScreenLikeFrame(64, 64, 1));
    const std::uint32_t h = readU32LE(good.data() + 5);
    auto with = [&](auto edit) {
        Bytes p = good;
        edit(p);
        return p;
    };
    auto putU32 = [](Bytes& p, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"kind 0", with([](Bytes& p) { p[0] = 0; })},
        {"kind 3", with([](Bytes& p) { p[0] = 3; })},
        {"only the still kind", {2}},
        {"still kind with bytes no reader knows",
         {2, 'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
        {"12 bytes", Bytes(good.begin(), good.begin() + 12)},
        {"width 0", with([](Bytes& p) { p[1] = p[2] = 0; })},
        {"height 0", with([](Bytes& p) { p[3] = p[4] = 0; })},
        {"H 0", with([&](Bytes& p) { putU32(p, 5, 0); })},
        {"S 0", with([&](Bytes& p) { putU32(p, 9 + h, 0); })},
        {"one extra byte", with([](Bytes& p) { p.push_back(0); })},
        {"one byte short", with([](Bytes& p) { p.pop_back(); })},
        {"H beyond the payload", with([&](Bytes& p) { putU32(p, 5, static_cast<std::uint32_t>(p.size())); })},
        {"H that wraps 32 bits", with([&](Bytes& p) { putU32(p, 5, 0xfffffff8u); })},
        {"S that wraps 32 bits", with([&](Bytes& p) { putU32(p, 9 + h, 0xffffffffu); })},
    };
    for (const auto& [name, payload] : cases) {
        SCOPED_TRACE(name);
        try {
            HEVCChunkStore::decodeFramePayload(payload);
            ADD_FAILURE() << "accepted";
        } catch (const HEVCChunkStoreError& e) {
            EXPECT_EQ(e.kind(), HEVCChunkStoreError::Kind::invalidRecordPayload);
            EXPECT_STREQ(e.what(), kInvalidPayload);
        }
    }
}

TEST(FrameCodecTest, WellFormedPayloadWithDamagedStreamFailsInTheDecoder) {
    Bytes payload = HEVCChunkStore::encodeHEVCKeyframe(testing::renderScreenLikeFrame(64, 64, 1));
    const std::uint32_t h = readU32LE(payload.data() + 5);
    // Scramble the configuration record's parameter sets but keep every length right.
    for (std::uint32_t i = 23; i < h; ++i) payload[9 + i] ^= 0x5a;
    try {
        HEVCChunkStore::decodeFramePayload(payload);
        FAIL() << "decoded a damaged stream";
    } catch (const HEVCChunkStoreError& e) {
        EXPECT_EQ(e.kind(), HEVCChunkStoreError::Kind::decompressionFailed);
        EXPECT_NE(std::string(e.what()).find("Hardware HEVC decompression failed ("), std::string::npos);
    }
}

TEST(FrameCodecTest, ErrorDescriptions) {
    const std::vector<std::pair<HEVCChunkStoreError, const char*>> cases = {
        {HEVCChunkStoreError::compressionFailed(-2), "Hardware HEVC compression failed (-2)."},
        {HEVCChunkStoreError::decompressionFailed(-1), "Hardware HEVC decompression failed (-1)."},
        {HEVCChunkStoreError::fileIOFailed(24), "Chunk file I/O failed: Too many open files (errno 24)."},
        {HEVCChunkStoreError::fileIOFailed(28), "Chunk file I/O failed: No space left on device (errno 28)."},
        {HEVCChunkStoreError::invalidChunkHeader(), "Invalid TAVCHNK1 chunk header."},
        {HEVCChunkStoreError::invalidRecordPayload(), kInvalidPayload},
    };
    for (const auto& [error, text] : cases) EXPECT_STREQ(error.what(), text);
    EXPECT_EQ(HEVCChunkStoreError::fileIOFailed(24).status(), 24);
}

// ---- bitstream helpers ----

TEST(FrameCodecTest, AnnexBSplittingHandlesBothStartCodeLengths) {
    const Bytes stream = {0, 0, 0, 1, 0x40, 1, 0xaa, 0, 0, 1, 0x42, 1, 0xbb, 0, 0, 0, 0, 1, 0x44, 1};
    const auto nals = framecodec::splitAnnexB(stream);
    ASSERT_EQ(nals.size(), 3u);
    EXPECT_EQ(Bytes(nals[0].begin(), nals[0].end()), (Bytes{0x40, 1, 0xaa}));
    EXPECT_EQ(Bytes(nals[1].begin(), nals[1].end()), (Bytes{0x42, 1, 0xbb}));
    EXPECT_EQ(Bytes(nals[2].begin(), nals[2].end()), (Bytes{0x44, 1}));
    EXPECT_EQ(framecodec::lengthPrefixed(nals),
              (Bytes{0, 0, 0, 3, 0x40, 1, 0xaa, 0, 0, 0, 3, 0x42, 1, 0xbb, 0, 0, 0, 2, 0x44, 1}));
}

}  // namespace
}  // namespace tavorin::vault
