#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/Image.h"

namespace tavorin::platform {

// A rectangle in pixels of a whole image, origin at the top left.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// One line of text as the engine read it.
struct RecognizedLine {
    std::string text;      // as read, not trimmed
    float confidence = 0;  // 0..1
    PixelRect bounds;      // in pixels of the whole image, also when only a region was read
    bool operator==(const RecognizedLine&) const = default;
};

class TextRecognitionError : public std::runtime_error {
  public:
    enum class Kind { engineUnavailable, recognitionFailed };
    TextRecognitionError(Kind kind, const std::string& detail);
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Reads the text lines of an image, the whole image or one region of it. Implementations are safe to
// call from several threads at once.
class TextRecognizer {
  public:
    virtual ~TextRecognizer() = default;
    // `languages` are BCP 47 tags in order of preference ("en-US", "de-DE"). Lines come back in the
    // engine's order with their bounds in whole-image pixels. Throws TextRecognitionError.
    virtual std::vector<RecognizedLine> recognizeLines(const Image& image,
                                                       const std::optional<PixelRect>& region,
                                                       const std::vector<std::string>& languages) = 0;
};

// Tesseract 5 (LSTM). Each thread gets its own engine, created on its first call and kept for the
// thread's life (starting one costs tens of milliseconds); dictionaries are not loaded, so the text is
// read as written rather than corrected towards words (keys and identifiers stay as they are).
std::shared_ptr<TextRecognizer> makeTesseractRecognizer();

// The Tesseract model names for language tags: "en-US" -> "eng", "de-DE" -> "deu"; unknown tags are
// left out, and "eng" stands in when none is known.
std::string tesseractLanguages(const std::vector<std::string>& languageTags);

}  // namespace tavorin::platform
