#pragma once

// Still-image files and scaling. The encoders, decoders and the scaler are defined by the codecs library
// (src/codecs), which every target links in except the `tavorin` executable: it loads them as a module on
// their first call (codecs/Codecs.h). All may be called from any thread.

#include <optional>

#include "util/Bytes.h"
#include "util/Image.h"

namespace tavorin {

enum class ImageFileType { unknown, png, jpeg, heic };

// Recognises an encoded picture by its first bytes.
ImageFileType sniffImageType(ByteView data);

// PNG with straight alpha as the format requires; an opaque image is written without an alpha channel.
// Returns empty bytes when the image is empty.
Bytes encodePNG(const Image& image);
// JPEG at `quality` in 0..1 (clamped), 4:2:0; alpha is dropped (premultiplied pixels over black).
Bytes encodeJPEG(const Image& image, double quality);

// Decoders return nothing for damaged data or a picture beyond kMaxImageSide / kMaxImagePixels.
std::optional<Image> decodePNG(ByteView data);
std::optional<Image> decodeJPEG(ByteView data);
// PNG or JPEG by their signature.
std::optional<Image> decodeImage(ByteView data);

// Scales with a high-quality filter (Lanczos when enlarging or mildly shrinking, area averaging for
// strong reductions). Returns an empty image for an empty input or a target size outside the limits.
Image scaleImage(const Image& image, int width, int height);

}  // namespace tavorin
