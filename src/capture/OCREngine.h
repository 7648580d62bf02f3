#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/FrameChanges.h"
#include "capture/Geometry.h"
#include "platform/ocr/TextRecognizer.h"
#include "util/Image.h"
#include "vault/Records.h"

namespace tavorin::capture {

// What recognition read in a frame: the lines' texts joined with "\n", the lines in reading order, and the
// frame's tables as Markdown where a table source exists (none does with Tesseract, so it stays absent).
struct OCRResult {
    std::string fullText;
    std::vector<vault::OCRLineBox> boxes;
    std::optional<std::string> tablesMarkdown;
    // Lines read below the minimum confidence. They are not text worth keeping, but a secret the engine
    // read unsurely is still on the image: masking paints over the secrets in these too.
    std::vector<vault::OCRLineBox> lowConfidenceBoxes;
    // The part of the frame that was read: the dirty region, grown to whole cached lines; nothing when
    // the whole frame was read. Cached lines outside it were carried over, not read.
    std::optional<NormalizedRect> readRegion;

    bool operator==(const OCRResult&) const = default;
};

struct OCRRequest {
    // The changed part of the frame; only it is read again when it is clearly smaller than the frame.
    std::optional<NormalizedRect> dirtyROI;
    // The previous frame's lines in the same context; those outside the dirty region are carried over.
    std::vector<vault::OCRLineBox> cachedBoxes;
    // Accepted for callers that ask on scene switches; no table source is available, so it has no effect.
    bool extractTables = false;
    std::vector<std::string> languages = {"en-US", "de-DE"};
    float minimumConfidence = 0.28f;
};

// One table as rows of cell texts, for the Markdown writer.
using TableCells = std::vector<std::vector<std::string>>;

// Text recognition of frames, incremental over the dirty region. Stateless apart from the recogniser,
// which keeps one engine per thread.
class OCREngine {
  public:
    static constexpr double kFullFrameSide = 0.92;  // a region at least this wide and high is the frame
    static constexpr double kMinimumRegionSide = 0.02;
    // Lines whose tops lie within this distance read left to right.
    static constexpr double kSameRowTolerance = 0.018;

    static const std::vector<std::string>& defaultLanguages();
    static constexpr float kDefaultMinimumConfidence = 0.28f;

    // The process-wide Tesseract recogniser.
    static std::shared_ptr<platform::TextRecognizer> sharedRecognizer();

    // Throws platform::TextRecognitionError when the engine fails.
    static OCRResult recognize(const Image& image, const OCRRequest& request = {});
    static OCRResult recognize(const Image& image, const OCRRequest& request,
                               platform::TextRecognizer& recognizer);
    // Reads only the regions `changes` names and keeps the lines it carries over from an earlier frame;
    // the whole frame when it says so (the request's dirty region and cached lines are not used).
    static OCRResult recognizeChanges(const Image& image, const FrameChanges& changes, const OCRRequest& request,
                                      platform::TextRecognizer& recognizer);
    // The whole frame's text only.
    static std::string recognizeText(const Image& image,
                                     const std::vector<std::string>& languages = defaultLanguages(),
                                     float minimumConfidence = kDefaultMinimumConfidence);

    // The region that will be read: the dirty region when it is used, else nothing (the whole frame).
    static std::optional<NormalizedRect> effectiveRegion(const std::optional<NormalizedRect>& dirtyROI);

    // Reading order: top to bottom, and left to right among lines whose tops lie within 0.018 of each
    // other. It is a strict weak ordering; wherever the simple pairwise rule ("more than 0.018 apart: by
    // y, else by x") is consistent on the given lines, the result is the one that rule gives.
    static std::vector<vault::OCRLineBox> sortTopDownLeftRight(std::vector<vault::OCRLineBox> boxes);
    // The same order as positions into `boxes`.
    static std::vector<std::size_t> readingOrder(const std::vector<vault::OCRLineBox>& boxes);

    // Tables as Markdown: a row per line ("| a | b |"), a separator after the first row, one empty line
    // between tables; nothing when no table has a row.
    static std::optional<std::string> markdownForTables(const std::vector<TableCells>& tables);
};

}  // namespace tavorin::capture
