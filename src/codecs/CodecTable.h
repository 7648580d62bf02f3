#pragma once

// What the codecs module "tavorin-codecs.so" hands to the executable that loads it: its functions, by
// pointer. Both sides are built from one tree with one compiler, so C++ types cross; exceptions do not
// (the module catches everything at this boundary).

#include <optional>

#include "codecs/Codecs.h"

namespace tavorin::codecs {

struct CodecTable {
    int version = 0;  // kCodecTableVersion
    Bytes (*encodePNG)(const Image&);
    std::optional<Image> (*decodePNG)(ByteView);
    Bytes (*encodeJPEG)(const Image&, double);
    std::optional<Image> (*decodeJPEG)(ByteView);
    Image (*scaleImage)(const Image&, int, int);
    EncodedHEVCPicture (*encodeHEVCPicture)(const Image&, const HEVCEncoderSettings&);
    DecodedHEVCPicture (*decodeHEVCPicture)(ByteView, ByteView, int, int);
    bool (*heicEncoderAvailable)();
    std::optional<Bytes> (*encodeHEIC)(const Image&, double);
    std::optional<Image> (*decodeHEIC)(ByteView);
};

inline constexpr int kCodecTableVersion = 1;
inline constexpr const char* kCodecModuleName = "tavorin-codecs.so";
inline constexpr const char* kCodecTableSymbol = "tavorin_codecs_v1";
using CodecTableEntry = const CodecTable* (*)();

}  // namespace tavorin::codecs
