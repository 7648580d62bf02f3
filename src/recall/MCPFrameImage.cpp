#include <algorithm>
#include <cmath>

#include "recall/Base64.h"
#include "recall/MCPServer.h"
#include "recall/VP8LLosslessWebPEncoder.h"
#include "util/ImageCodec.h"

namespace tavorin::recall {

std::optional<NormalizedCrop> MCPServer::parseNormalizedCrop(const Json* value) {
    if (!value || !value->is_object()) return std::nullopt;
    const auto read = [value](const char* key) -> std::optional<double> {
        const auto it = value->find(key);
        return it == value->end() ? std::nullopt : doubleArgument(&*it);
    };
    const auto x = read("x"), y = read("y"), width = read("width"), height = read("height");
    if (!x || !y || !width || !height) return std::nullopt;  // not an error: the whole frame

    // NaN fails every comparison, so each test is written to send it to the lower end.
    const auto position = [](double v) { return !(v >= 0) ? 0.0 : std::min(v, 0.999); };
    const auto extent = [](double v) { return !(v >= 0.001) ? 0.001 : v; };
    NormalizedCrop crop;
    crop.x = position(*x);
    crop.y = position(*y);
    crop.width = std::min(extent(*width), 1.0 - crop.x);
    crop.height = std::min(extent(*height), 1.0 - crop.y);
    return crop;
}

Image MCPServer::applyNormalizedCrop(const std::optional<NormalizedCrop>& crop, const Image& image) {
    const int w = image.width;
    const int h = image.height;
    if (!crop || w <= 0 || h <= 0) return image;
    const auto pixels = [](double fraction, int size) {
        return static_cast<long long>(std::llround(fraction * size));
    };
    const long long px = std::clamp<long long>(pixels(crop->x, w), 0, w - 1);
    const long long py = std::clamp<long long>(pixels(crop->y, h), 0, h - 1);
    const long long pw = std::max<long long>(std::min<long long>(pixels(crop->width, w), w - px), 1);
    const long long ph = std::max<long long>(std::min<long long>(pixels(crop->height, h), h - py), 1);
    Image cut =
        image.cropped(static_cast<int>(px), static_cast<int>(py), static_cast<int>(pw), static_cast<int>(ph));
    return cut.isEmpty() ? image : cut;
}

std::optional<EncodedImage> MCPServer::encodeImage(const Image& image, std::string_view format,
                                                   int maxLongEdge) {
    const int w = image.width;
    const int h = image.height;
    if (w < 1 || h < 1 || image.isEmpty()) return std::nullopt;

    // Never enlarged; scaled to the long edge otherwise, and drawn without alpha as an opaque bitmap.
    const double scale = std::min(static_cast<double>(maxLongEdge) / std::max(w, h), 1.0);
    const int targetW = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int targetH = std::max(1, static_cast<int>(std::lround(h * scale)));
    Image scaled;
    const Image* source = &image;
    if (targetW != w || targetH != h) {
        scaled = scaleImage(image, targetW, targetH);
        if (scaled.isEmpty()) return std::nullopt;
        for (int y = 0; y < scaled.height; ++y) {
            std::uint8_t* p = scaled.row(y);
            for (int x = 0; x < scaled.width; ++x) p[x * 4 + 3] = 255;
        }
        source = &scaled;
    }

    Bytes file;
    std::string mimeType;
    if (format == "png") {
        file = encodePNG(*source);
        mimeType = "image/png";
    } else if (format == "webp") {
        auto webp = VP8LLosslessWebPEncoder::encode(*source);
        if (!webp) return std::nullopt;
        file = std::move(*webp);
        mimeType = "image/webp";
    } else {
        file = encodeJPEG(*source, 0.78);
        mimeType = "image/jpeg";
    }
    if (file.empty()) return std::nullopt;
    return EncodedImage{base64Encode(file), mimeType};
}

}  // namespace tavorin::recall
