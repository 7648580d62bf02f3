// The codecs as a module that the `tavorin` executable loads the first time it needs a picture
// (codecs/Codecs.h). Only the table's entry point is exported.

#include "codecs/CodecTable.h"
#include "util/ImageCodec.h"

namespace {

using namespace tavorin;
using namespace tavorin::codecs;

// Nothing thrown in here may reach the executable: its handlers do not know this module's types.
template <typename Result, typename Call>
Result guarded(Result failure, Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        return failure;
    }
}

EncodedHEVCPicture failedEncode() {
    EncodedHEVCPicture failed;
    failed.status = -1;
    return failed;
}

DecodedHEVCPicture failedDecode() {
    DecodedHEVCPicture failed;
    failed.status = -1;
    return failed;
}

const CodecTable table{
    kCodecTableVersion,
    [](const Image& image) { return guarded(Bytes{}, [&] { return tavorin::encodePNG(image); }); },
    [](ByteView data) { return guarded(std::optional<Image>{}, [&] { return tavorin::decodePNG(data); }); },
    [](const Image& image, double quality) {
        return guarded(Bytes{}, [&] { return tavorin::encodeJPEG(image, quality); });
    },
    [](ByteView data) { return guarded(std::optional<Image>{}, [&] { return tavorin::decodeJPEG(data); }); },
    [](const Image& image, int width, int height) {
        return guarded(Image{}, [&] { return tavorin::scaleImage(image, width, height); });
    },
    [](const Image& image, const HEVCEncoderSettings& settings) {
        return guarded(failedEncode(), [&] { return codecs::encodeHEVCPicture(image, settings); });
    },
    [](ByteView hvcc, ByteView sample, int width, int height) {
        return guarded(failedDecode(), [&] { return codecs::decodeHEVCPicture(hvcc, sample, width, height); });
    },
    [] { return guarded(false, [] { return codecs::heicEncoderAvailable(); }); },
    [](const Image& image, double quality) {
        return guarded(std::optional<Bytes>{}, [&] { return codecs::encodeHEIC(image, quality); });
    },
    [](ByteView data) { return guarded(std::optional<Image>{}, [&] { return codecs::decodeHEIC(data); }); },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const CodecTable* tavorin_codecs_v1() {
    return &table;
}
