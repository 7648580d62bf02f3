#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/Geometry.h"
#include "capture/OCREngine.h"
#include "util/Image.h"
#include "util/Text.h"
#include "vault/Records.h"

namespace tavorin::capture {

struct SecretMaskingOutcome {
    // The image to store: a painted copy, or the input itself when nothing was painted.
    std::shared_ptr<const Image> maskedImage;
    std::string sanitizedText;
    // One per input line, same rectangle, text with its secrets replaced by "[REDACTED]".
    std::vector<vault::OCRLineBox> sanitizedBoxes;
    // Secret ranges found over all lines; one rectangle per range, line by line, left to right.
    int maskedSecretCount = 0;
    std::vector<NormalizedRect> maskedNormalizedRects;
};

// Finds the secrets in a frame's recognised lines, hides them in the texts and paints them over on the
// image. Besides the single-line patterns it knows two things about real screens:
//  - a private-key block spans lines: from a line holding a private-key begin marker, the lines below it
//    in the same column are secret up to the end marker, or to the end of the text when none is visible;
//    above an end marker whose begin marker is not visible, the lines of its column are secret up to an
//    earlier block (PrivacyFilter::privateKeyBlockRangesInLines, which the vault applies as well);
//  - lines read below the minimum confidence are not kept as text, but their secrets are painted over;
//  - recognition sometimes splits a long token at a narrow glyph ("ghp_…Dj 3Fg6") or around a hyphen
//    ("sk- proj -…"); such fragments are treated as part of the token;
//  - recognition reads the dashed marker lines of a key block badly, so a line that is one long run of
//    Base64 with capitals, small letters and digits (a key's body) is a secret by itself.
class FrameSecretMasker {
  public:
    static constexpr double kMargin = 0.004;
    static constexpr double kMinimumSide = 0.01;
    // Bar colour #1E222B, opaque.
    static constexpr std::uint8_t kBarRed = 0x1E, kBarGreen = 0x22, kBarBlue = 0x2B;
    static constexpr double kCornerRadiusFraction = 0.28;
    static constexpr double kMaximumCornerRadius = 4.0;

    static SecretMaskingOutcome maskSecrets(std::shared_ptr<const Image> image, const OCRResult& ocrResult,
                                            bool maskOnImage);

    // A copy of `image` with solid rounded bars over the rectangles (fractions, top-left origin); nothing
    // when the image has no pixels.
    static std::optional<Image> paintRedactionBars(const Image& image,
                                                   const std::vector<NormalizedRect>& rects);

    // The secrets of one line of recognised text (UTF-16 ranges, merged), including tokens that
    // recognition split apart.
    static std::vector<text::Utf16Range> secretRangesInLine(std::u16string_view line);
    // `text` with the secrets of every line and every private-key block replaced by "[REDACTED]". Equals
    // PrivacyFilter::redactSecrets where recognition split no token.
    static std::string sanitizeRecognizedText(const std::string& text);
};

}  // namespace tavorin::capture
