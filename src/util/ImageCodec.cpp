#include "util/ImageCodec.h"

#include <cstring>
#include <string>

// The encoders, decoders and the scaler themselves are in the codecs library (src/codecs), linked in or
// loaded on demand: what is here needs none of the codec libraries.

namespace tavorin {

ImageFileType sniffImageType(ByteView data) {
    static constexpr std::uint8_t pngSig[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (data.size() >= 8 && std::memcmp(data.data(), pngSig, 8) == 0) return ImageFileType::png;
    if (data.size() >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) return ImageFileType::jpeg;
    if (data.size() >= 12 && std::memcmp(data.data() + 4, "ftyp", 4) == 0) {
        const std::string brand(reinterpret_cast<const char*>(data.data()) + 8, 4);
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heim" ||
            brand == "heis" || brand == "hevc" || brand == "hevx")
            return ImageFileType::heic;
    }
    return ImageFileType::unknown;
}

std::optional<Image> decodeImage(ByteView data) {
    switch (sniffImageType(data)) {
        case ImageFileType::png: return decodePNG(data);
        case ImageFileType::jpeg: return decodeJPEG(data);
        default: return std::nullopt;
    }
}

}  // namespace tavorin
