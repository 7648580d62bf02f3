#pragma once

// The video and still-image codecs the frame store needs, over libavcodec (libx265 to encode, its hevc
// decoder to decode), libswscale and libheif. The PNG, JPEG and scaling functions of util/ImageCodec.h
// are defined in this library too.
//
// Two builds of one interface: tests, tools and the desktop module link the codecs in (`tavorin_codecs`);
// the `tavorin` executable links `tavorin_codecs_on_demand` instead, which loads the same code as the
// module "tavorin-codecs.so" the first time a picture is encoded, decoded or scaled. An MCP process that
// never touches a picture then never maps these libraries (most of the shared objects it would load).
// Without the module, encoders give nothing (or a negative status) and decoders give nothing.
//
// No function throws; every one may be called from any thread.

#include <optional>
#include <string>

#include "util/Bytes.h"
#include "util/Image.h"

namespace tavorin::codecs {

struct HEVCEncoderSettings {
    std::string preset;
    std::string tune;
    std::string profile;
    double crf = 0;
    std::string x265Parameters;
};

// One IDR picture of `image` (turned into 8-bit 4:2:0 BT.709 limited range). `status` is 0 on success,
// else libavcodec's negative error code (-1 for a failure of our own); `parameterSets` is the encoder's
// extradata and `stream` the Annex B bytes of its packets.
struct EncodedHEVCPicture {
    int status = 0;
    Bytes parameterSets;
    Bytes stream;
    int packets = 0;
};
EncodedHEVCPicture encodeHEVCPicture(const Image& image, const HEVCEncoderSettings& settings);

// Decodes one picture from an hvcC record and a length-prefixed sample of a `width` x `height` frame into
// BGRA (honouring the stream's colour description). `status` as above; the image is empty on failure.
struct DecodedHEVCPicture {
    int status = 0;
    Image image;
};
DecodedHEVCPicture decodeHEVCPicture(ByteView hvcc, ByteView sample, int width, int height);

// Whether libheif has an HEVC encoder here.
bool heicEncoderAvailable();
// A complete HEIC file at `quality` (0..1), or nothing when libheif refuses the image.
std::optional<Bytes> encodeHEIC(const Image& image, double quality);
// Nothing for damaged data or a picture beyond the decoders' limits.
std::optional<Image> decodeHEIC(ByteView data);

}  // namespace tavorin::codecs
