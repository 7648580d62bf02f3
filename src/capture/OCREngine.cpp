#include "capture/OCREngine.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "util/Text.h"

namespace tavorin::capture {

namespace {

using vault::OCRLineBox;

// The pixels that a normalised rectangle covers, grown outwards to whole pixels and kept inside the frame.
platform::PixelRect toPixels(const NormalizedRect& r, int width, int height) {
    const int x0 = std::clamp(static_cast<int>(std::floor(r.x * width)), 0, width);
    const int y0 = std::clamp(static_cast<int>(std::floor(r.y * height)), 0, height);
    const int x1 = std::clamp(static_cast<int>(std::ceil(r.maxX() * width)), 0, width);
    const int y1 = std::clamp(static_cast<int>(std::ceil(r.maxY() * height)), 0, height);
    return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

// A recognised line in frame fractions. The recogniser reports whole-frame pixels also for a line read
// inside a region, so boxes never come back relative to the region.
OCRLineBox toLineBox(const platform::PixelRect& b, int width, int height, std::string text) {
    OCRLineBox box;
    box.text = std::move(text);
    box.x = std::clamp(double(b.x) / width, 0.0, 1.0);
    box.y = std::clamp(double(b.y) / height, 0.0, 1.0);
    box.width = std::max(std::min(double(b.width) / width, 1.0), 0.001);
    box.height = std::max(std::min(double(b.height) / height, 1.0), 0.001);
    return box;
}

// A word for finding tables, in frame fractions.
void appendWord(const std::string& raw, const platform::PixelRect& b, int width, int height,
                std::vector<OCRWordBox>& out) {
    std::string text = text::trimWhitespace(raw);
    if (text.empty()) return;
    const OCRLineBox box = toLineBox(b, width, height, std::move(text));
    out.push_back({box.text, {box.x, box.y, box.width, box.height}});
}

// The words of a kept line; a line without word boxes counts as one word.
void appendWords(const platform::RecognizedLine& line, int width, int height, std::vector<OCRWordBox>& out) {
    if (line.words.empty()) {
        appendWord(line.text, line.bounds, width, height, out);
        return;
    }
    for (const platform::RecognizedWord& word : line.words) appendWord(word.text, word.bounds, width, height, out);
}

NormalizedRect rectOf(const OCRLineBox& b) {
    return {b.x, b.y, b.width, b.height};
}

// The pairwise rule as first stated; it is not transitive for lines chained less than the tolerance apart.
bool pairwiseBefore(const OCRLineBox& a, const OCRLineBox& b) {
    if (std::abs(a.y - b.y) > OCREngine::kSameRowTolerance) return a.y < b.y;
    return a.x < b.x;
}

// Stable merge sort that stays well defined for any comparison (std::stable_sort requires a strict weak
// ordering; this one only needs a yes/no answer per pair).
void mergeSort(std::vector<std::size_t>& idx, const std::vector<OCRLineBox>& boxes) {
    if (idx.size() < 2) return;
    std::vector<std::size_t> tmp(idx.size());
    for (std::size_t width = 1; width < idx.size(); width *= 2) {
        for (std::size_t lo = 0; lo < idx.size(); lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, idx.size());
            const std::size_t hi = std::min(lo + 2 * width, idx.size());
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // Take from the right only when it strictly comes first: keeps equal lines in input order.
                if (pairwiseBefore(boxes[idx[j]], boxes[idx[i]])) {
                    tmp[k++] = idx[j++];
                } else {
                    tmp[k++] = idx[i++];
                }
            }
            while (i < mid) tmp[k++] = idx[i++];
            while (j < hi) tmp[k++] = idx[j++];
        }
        idx.swap(tmp);
    }
}

// True when no later line must come before an earlier one by the pairwise rule: the order then agrees
// with every pairwise verdict.
bool agreesWithEveryPair(const std::vector<std::size_t>& idx, const std::vector<OCRLineBox>& boxes) {
    for (std::size_t i = 0; i < idx.size(); ++i) {
        for (std::size_t j = i + 1; j < idx.size(); ++j) {
            if (pairwiseBefore(boxes[idx[j]], boxes[idx[i]])) return false;
        }
    }
    return true;
}

// The fallback where the pairwise rule contradicts itself: rows anchored at their topmost line (every
// line of a row within the tolerance of that line), rows top to bottom, left to right inside a row.
std::vector<std::size_t> rowOrder(const std::vector<OCRLineBox>& boxes) {
    std::vector<std::size_t> byY(boxes.size());
    std::iota(byY.begin(), byY.end(), 0);
    std::stable_sort(byY.begin(), byY.end(),
                     [&](std::size_t a, std::size_t b) { return boxes[a].y < boxes[b].y; });
    std::vector<std::size_t> row(boxes.size());
    std::size_t current = 0;
    double anchor = 0;
    for (std::size_t k = 0; k < byY.size(); ++k) {
        const double y = boxes[byY[k]].y;
        if (k == 0 || y - anchor > OCREngine::kSameRowTolerance) {
            if (k != 0) ++current;
            anchor = y;
        }
        row[byY[k]] = current;
    }
    std::vector<std::size_t> idx(boxes.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
        if (row[a] != row[b]) return row[a] < row[b];
        return boxes[a].x < boxes[b].x;
    });
    return idx;
}

NormalizedRect unite(const NormalizedRect& a, const NormalizedRect& b) {
    const double x0 = std::max(std::min(a.x, b.x), 0.0), y0 = std::max(std::min(a.y, b.y), 0.0);
    const double x1 = std::min(std::max(a.maxX(), b.maxX()), 1.0),
                 y1 = std::min(std::max(a.maxY(), b.maxY()), 1.0);
    return {x0, y0, x1 - x0, y1 - y0};
}

// With a tolerance far below a pixel: a rectangle built from edges (x, right - x) can end a rounding
// step short of `right`, and must still count as reaching it, or the region below would grow forever.
bool covers(const NormalizedRect& outer, const NormalizedRect& inner) {
    constexpr double slack = 1e-9;
    return inner.x >= outer.x - slack && inner.y >= outer.y - slack && inner.maxX() <= outer.maxX() + slack &&
           inner.maxY() <= outer.maxY() + slack;
}

// A cached line that reaches into the dirty region is dropped from the cache, so it must be read again
// whole: a region that cut it would lose its text outside the region. The region grows (with a little
// room around each line, which the engine needs) until no cached line crosses its edge.
NormalizedRect regionCoveringWholeLines(NormalizedRect region, const std::vector<OCRLineBox>& cached) {
    bool grown = true;
    while (grown) {
        grown = false;
        for (const OCRLineBox& box : cached) {
            if (!rectOf(box).intersects(region)) continue;
            const double padX = 0.005, padY = box.height * 0.25;
            const NormalizedRect padded =
                unite({box.x - padX, box.y - padY, box.width + 2 * padX, box.height + 2 * padY}, rectOf(box));
            if (covers(region, padded)) continue;
            region = unite(region, padded);
            grown = true;
        }
    }
    return region;
}

// Reads `region` (the whole image when absent) and appends its lines: those read with at least the
// minimum confidence to `kept`, the others to `unsure`; with `words`, the kept lines' words to it.
void readLines(const Image& image, const std::optional<platform::PixelRect>& region, const OCRRequest& request,
               platform::TextRecognizer& recognizer, std::vector<OCRLineBox>& kept, std::vector<OCRLineBox>& unsure,
               std::vector<OCRWordBox>* words = nullptr) {
    for (platform::RecognizedLine& line : recognizer.recognizeLines(image, region, request.languages)) {
        std::string text = text::trimWhitespace(line.text);
        if (text.empty()) continue;
        OCRLineBox box = toLineBox(line.bounds, image.width, image.height, std::move(text));
        const bool sure = line.confidence >= request.minimumConfidence;
        if (sure && words) appendWords(line, image.width, image.height, *words);
        (sure ? kept : unsure).push_back(std::move(box));
    }
}

std::string joinedText(const std::vector<OCRLineBox>& boxes) {
    std::string text;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (i != 0) text += '\n';
        text += boxes[i].text;
    }
    return text;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

}  // namespace

const std::vector<std::string>& OCREngine::defaultLanguages() {
    static const std::vector<std::string> languages = {"en-US", "de-DE"};
    return languages;
}

std::shared_ptr<platform::TextRecognizer> OCREngine::sharedRecognizer() {
    static const std::shared_ptr<platform::TextRecognizer> recognizer = platform::makeTesseractRecognizer();
    return recognizer;
}

std::optional<NormalizedRect> OCREngine::effectiveRegion(const std::optional<NormalizedRect>& dirtyROI) {
    if (!dirtyROI) return std::nullopt;
    const NormalizedRect& r = *dirtyROI;
    const bool smallerThanFrame = r.width < kFullFrameSide || r.height < kFullFrameSide;
    if (smallerThanFrame && r.width > kMinimumRegionSide && r.height > kMinimumRegionSide) return r;
    return std::nullopt;
}

OCRResult OCREngine::recognize(const Image& image, const OCRRequest& request) {
    return recognize(image, request, *sharedRecognizer());
}

OCRResult OCREngine::recognize(const Image& image, const OCRRequest& request,
                               platform::TextRecognizer& recognizer) {
    OCRResult result;
    if (image.isEmpty()) return result;

    std::optional<NormalizedRect> region = effectiveRegion(request.dirtyROI);
    if (region) region = regionCoveringWholeLines(*region, request.cachedBoxes);
    std::optional<platform::PixelRect> pixels;
    if (region) pixels = toPixels(*region, image.width, image.height);
    result.readRegion = region;

    const bool findTables = request.extractTables && !region;
    std::vector<OCRWordBox> words;
    std::vector<OCRLineBox> fresh;
    readLines(image, pixels, request, recognizer, fresh, result.lowConfidenceBoxes, findTables ? &words : nullptr);
    if (findTables) {
        // The layout of a page can leave out a table's columns of figures whole; the words read without it
        // fill them in where the lines have nothing. Where both have a word, the line's reading stands: it
        // reads a terminal's narrow columns (a single digit between spaces) that the other drops.
        std::vector<OCRWordBox> sparse;
        for (const platform::RecognizedWord& word : recognizer.recognizeSparseWords(image, request.languages)) {
            if (word.confidence >= request.minimumConfidence) appendWord(word.text, word.bounds, image.width, image.height, sparse);
        }
        const std::size_t fromLines = words.size();
        for (OCRWordBox& word : sparse) {
            const bool covered = std::any_of(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(fromLines),
                                             [&](const OCRWordBox& w) { return w.rect.intersects(word.rect); });
            if (!covered) words.push_back(std::move(word));
        }
        result.tables = TableExtraction::findTables(words, image.width, image.height);
    }
    result.lowConfidenceBoxes = sortTopDownLeftRight(std::move(result.lowConfidenceBoxes));

    std::vector<OCRLineBox> boxes;
    if (region && !request.cachedBoxes.empty()) {
        for (const OCRLineBox& cached : request.cachedBoxes) {
            if (!rectOf(cached).intersects(*region)) boxes.push_back(cached);
        }
    }
    boxes.insert(boxes.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));

    result.boxes = sortTopDownLeftRight(std::move(boxes));
    result.fullText = joinedText(result.boxes);
    return result;
}

OCRResult OCREngine::recognizeChanges(const Image& image, const FrameChanges& changes, const OCRRequest& request,
                                      platform::TextRecognizer& recognizer) {
    if (changes.readWhole || image.isEmpty()) {
        OCRRequest whole = request;
        whole.dirtyROI.reset();
        whole.cachedBoxes.clear();
        return recognize(image, whole, recognizer);
    }
    OCRResult result;
    std::vector<OCRLineBox> boxes = changes.carriedBoxes;
    result.lowConfidenceBoxes = changes.carriedLowConfidenceBoxes;
    for (const platform::PixelRect& region : changes.readRegions) {
        readLines(image, region, request, recognizer, boxes, result.lowConfidenceBoxes);
    }
    result.lowConfidenceBoxes = sortTopDownLeftRight(std::move(result.lowConfidenceBoxes));
    result.boxes = sortTopDownLeftRight(std::move(boxes));
    result.fullText = joinedText(result.boxes);
    return result;
}

std::string OCREngine::recognizeText(const Image& image, const std::vector<std::string>& languages,
                                     float minimumConfidence) {
    OCRRequest request;
    request.languages = languages;
    request.minimumConfidence = minimumConfidence;
    return recognize(image, request).fullText;
}

std::vector<std::size_t> OCREngine::readingOrder(const std::vector<OCRLineBox>& boxes) {
    std::vector<std::size_t> idx(boxes.size());
    std::iota(idx.begin(), idx.end(), 0);
    mergeSort(idx, boxes);
    if (!agreesWithEveryPair(idx, boxes)) idx = rowOrder(boxes);
    return idx;
}

std::vector<OCRLineBox> OCREngine::sortTopDownLeftRight(std::vector<OCRLineBox> boxes) {
    const std::vector<std::size_t> idx = readingOrder(boxes);
    std::vector<OCRLineBox> out;
    out.reserve(boxes.size());
    for (std::size_t i : idx) out.push_back(std::move(boxes[i]));
    return out;
}

std::optional<std::string> OCREngine::markdownForTables(const std::vector<TableCells>& tables) {
    std::vector<std::string> rendered;
    for (const TableCells& table : tables) {
        std::vector<std::string> lines;
        for (std::size_t r = 0; r < table.size(); ++r) {
            const std::vector<std::string>& row = table[r];
            if (row.empty()) continue;
            std::string line = "| ";
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (c != 0) line += " | ";
                line += text::trimWhitespace(replaceAll(replaceAll(row[c], "\n", " "), "|", "\\|"));
            }
            line += " |";
            lines.push_back(std::move(line));
            if (r == 0) {
                std::string separator = "|";
                for (std::size_t c = 0; c < row.size(); ++c) separator += " --- |";
                lines.push_back(std::move(separator));
            }
        }
        if (lines.empty()) continue;
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i != 0) joined += '\n';
            joined += lines[i];
        }
        rendered.push_back(std::move(joined));
    }
    if (rendered.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        if (i != 0) out += "\n\n";
        out += rendered[i];
    }
    return out;
}

}  // namespace tavorin::capture
