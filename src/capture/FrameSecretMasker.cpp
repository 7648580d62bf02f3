#include "capture/FrameSecretMasker.h"

#include <algorithm>
#include <cmath>

#include "privacy/LineSecrets.h"
#include "privacy/PrivacyFilter.h"

namespace tavorin::capture {

namespace {

using privacy::PrivacyFilter;
using text::Utf16Range;
using vault::OCRLineBox;

// Overlapping or touching ranges become one; input in any order.
std::vector<Utf16Range> mergeRanges(std::vector<Utf16Range> ranges) {
    std::erase_if(ranges, [](const Utf16Range& r) { return r.length <= 0; });
    std::sort(ranges.begin(), ranges.end(), [](const Utf16Range& a, const Utf16Range& b) {
        return a.location != b.location ? a.location < b.location : a.length > b.length;
    });
    std::vector<Utf16Range> out;
    for (const Utf16Range& r : ranges) {
        if (!out.empty() && out.back().end() >= r.location) {
            out.back().length = std::max(out.back().end(), r.end()) - out.back().location;
        } else {
            out.push_back(r);
        }
    }
    return out;
}

bool isAsciiAlnum(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isTokenChar(char16_t c) {
    return isAsciiAlnum(c) || c == u'_' || c == u'-';
}
bool isFragmentChar(char16_t c) {
    return isTokenChar(c) || c == u'.' || c == u'+' || c == u'/' || c == u'=';
}

bool isClosingPunctuation(char16_t c) {
    return c == u'"' || c == u'\'' || c == u'`' || c == u',' || c == u';' || c == u')' || c == u']' || c == u'}';
}

// A piece that recognition cut off a token: token characters only, and something a word of prose would
// not have (a digit, or capitals inside a short or mixed-case piece).
bool looksLikeTokenFragment(std::u16string_view f) {
    if (f.empty() || !std::all_of(f.begin(), f.end(), isFragmentChar)) return false;
    int digits = 0, upper = 0;
    for (char16_t c : f) {
        if (c >= u'0' && c <= u'9') ++digits;
        if (c >= u'A' && c <= u'Z') ++upper;
    }
    if (digits > 0) return true;
    return upper > 0 && (f.size() <= 4 || upper >= 2);
}

// The line without the single spaces that recognition puts next to a hyphen or underscore inside a
// token ("sk- proj -Xq7" reads "sk-proj-Xq7"), with the original index of every kept character.
std::u16string withoutJoinerSpaces(std::u16string_view line, std::vector<std::int32_t>& originalIndex) {
    std::u16string view;
    originalIndex.clear();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == u' ' && i > 0 && i + 1 < line.size() && line[i - 1] != u' ' && line[i + 1] != u' ') {
            const char16_t before = line[i - 1], after = line[i + 1];
            const bool joiner = before == u'-' || before == u'_' || after == u'-' || after == u'_';
            if (joiner && isTokenChar(before) && isTokenChar(after)) continue;
        }
        view.push_back(line[i]);
        originalIndex.push_back(static_cast<std::int32_t>(i));
    }
    return view;
}

// The line with `ranges` (its own and its key block's) and every secret of the plain redaction replaced.
std::string redactWith(std::u16string_view text, const std::vector<Utf16Range>& ranges) {
    return text::toUTF8(PrivacyFilter::redactSecrets(text, ranges));
}

bool isBase64Char(char16_t c) { return isAsciiAlnum(c) || c == u'+' || c == u'/' || c == u'='; }

// A line of encoded key material read without its block's marker lines (recognition reads their long
// runs of dashes badly, so a key's body would otherwise be kept as text): one long Base64 run, cut by at
// most a few stray spaces, with capitals, small letters and digits. Prose has more spaces and other
// punctuation; hexadecimal digests have no capitals.
std::optional<Utf16Range> keyMaterialRange(std::u16string_view line) {
    constexpr std::size_t kMinimumChars = 40;
    const std::size_t first = line.find_first_not_of(u' ');
    if (first == std::u16string_view::npos) return std::nullopt;
    const std::size_t last = line.find_last_not_of(u' ');
    std::size_t chars = 0, spaces = 0, upperCount = 0, beyondHex = 0;
    bool digit = false, upper = false, lower = false;
    for (std::size_t i = first; i <= last; ++i) {
        const char16_t c = line[i];
        if (c == u' ') {
            ++spaces;
            continue;
        }
        if (!isBase64Char(c)) return std::nullopt;
        ++chars;
        digit = digit || (c >= u'0' && c <= u'9');
        upper = upper || (c >= u'A' && c <= u'Z');
        lower = lower || (c >= u'a' && c <= u'z');
        if (c >= u'A' && c <= u'Z') ++upperCount;
        if ((c >= u'g' && c <= u'z') || (c >= u'G' && c <= u'Z')) ++beyondHex;
    }
    if (chars < kMinimumChars || spaces * 8 > chars || !digit || !upper || !lower) return std::nullopt;
    // A hexadecimal digest (a git hash, a checksum) that recognition read with a capital or two is not key
    // material: Base64 uses the whole alphabet in both cases, capitals in about two of five characters.
    if (upperCount * 8 < chars || beyondHex < 8) return std::nullopt;
    return Utf16Range{static_cast<std::int32_t>(first), static_cast<std::int32_t>(last + 1 - first)};
}

}  // namespace

std::vector<Utf16Range> FrameSecretMasker::secretRangesInLine(std::u16string_view line) {
    if (line.empty()) return {};
    std::vector<Utf16Range> ranges = PrivacyFilter::findSecretNSRanges(line);

    std::vector<std::int32_t> index;
    const std::u16string joined = withoutJoinerSpaces(line, index);
    if (joined.size() != line.size()) {
        for (const Utf16Range& r : PrivacyFilter::findSecretNSRanges(std::u16string_view(joined))) {
            const std::int32_t start = index[static_cast<std::size_t>(r.location)];
            const std::int32_t end = index[static_cast<std::size_t>(r.end() - 1)] + 1;
            ranges.push_back({start, end - start});
        }
    }
    if (auto key = keyMaterialRange(line)) ranges.push_back(*key);
    ranges = mergeRanges(std::move(ranges));

    // Carry each secret over fragments that recognition split off its end. A fragment may close with the
    // quote or bracket around the token ("…Xb7 zAlc\","); only its token part is taken, and the walk
    // stops there. A very short fragment is taken where a token's tail is the only thing it can be: up to
    // three characters before the closing quote, or one or two at the end of the line that are not letters
    // alone ("=", "7a"; "ok" or a lone "y" may be prose).
    const auto n = static_cast<std::int32_t>(line.size());
    for (Utf16Range& r : ranges) {
        while (r.end() + 1 < n && line[static_cast<std::size_t>(r.end())] == u' ' &&
               isFragmentChar(line[static_cast<std::size_t>(r.end() - 1)])) {
            std::int32_t fragmentEnd = r.end() + 1;
            while (fragmentEnd < n && line[static_cast<std::size_t>(fragmentEnd)] != u' ') ++fragmentEnd;
            std::int32_t tokenEnd = fragmentEnd;
            while (tokenEnd > r.end() + 1 && isClosingPunctuation(line[static_cast<std::size_t>(tokenEnd - 1)]))
                --tokenEnd;
            const std::u16string_view fragment = line.substr(
                static_cast<std::size_t>(r.end() + 1), static_cast<std::size_t>(tokenEnd - r.end() - 1));
            const bool quoted = tokenEnd < fragmentEnd;
            const bool lineEnd = fragmentEnd >= n;
            const bool allLetters = std::all_of(fragment.begin(), fragment.end(), [](char16_t c) {
                return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
            });
            const bool shortTail = !fragment.empty() && std::all_of(fragment.begin(), fragment.end(), isFragmentChar) &&
                                   ((quoted && fragment.size() <= 3) ||
                                    (lineEnd && fragment.size() <= 2 && !allLetters));
            if (!looksLikeTokenFragment(fragment) && !shortTail) break;
            r.length = tokenEnd - r.location;
            if (tokenEnd < fragmentEnd) break;
        }
    }
    return mergeRanges(std::move(ranges));
}

std::string FrameSecretMasker::sanitizeRecognizedText(const std::string& text) {
    if (text.empty()) return text;
    const std::u16string t = text::toUTF16(text);
    // Key blocks cut off by the text's ends are the plain redaction's own; split tokens are found per line.
    std::vector<Utf16Range> ranges;
    std::size_t lineStart = 0;
    while (lineStart <= t.size()) {
        std::size_t lineEnd = t.find(u'\n', lineStart);
        if (lineEnd == std::u16string::npos) lineEnd = t.size();
        const std::u16string_view line = std::u16string_view(t).substr(lineStart, lineEnd - lineStart);
        for (const Utf16Range& r : secretRangesInLine(line)) {
            ranges.push_back({r.location + static_cast<std::int32_t>(lineStart), r.length});
        }
        lineStart = lineEnd + 1;
    }
    return redactWith(t, ranges);
}

SecretMaskingOutcome FrameSecretMasker::maskSecrets(std::shared_ptr<const Image> image,
                                                    const OCRResult& ocrResult, bool maskOnImage) {
    SecretMaskingOutcome outcome;
    outcome.sanitizedBoxes.reserve(ocrResult.boxes.size());

    // Lines read unsurely take part in the walk (a key block or a token may sit on one) but give no
    // sanitised box. Without them, the lines are walked in the order given.
    std::vector<OCRLineBox> all = ocrResult.boxes;
    all.insert(all.end(), ocrResult.lowConfidenceBoxes.begin(), ocrResult.lowConfidenceBoxes.end());
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (!ocrResult.lowConfidenceBoxes.empty()) order = OCREngine::readingOrder(all);
    std::vector<std::optional<OCRLineBox>> sanitizedAt(ocrResult.boxes.size());

    std::vector<PrivacyFilter::PlacedLine> lines;
    lines.reserve(order.size());
    for (std::size_t index : order) {
        const OCRLineBox& box = all[index];
        lines.push_back({text::toUTF16(box.text), box.x, box.y, box.width, box.height});
    }
    // What the lines show together: key blocks, tokens wrapped onto the next line, values below names.
    const std::vector<std::vector<Utf16Range>> blockRanges = privacy::secretRangesInLines(lines);

    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t index = order[k];
        const OCRLineBox& box = all[index];
        const std::u16string& line = lines[k].text;
        std::vector<Utf16Range> ranges = secretRangesInLine(line);
        ranges.insert(ranges.end(), blockRanges[k].begin(), blockRanges[k].end());
        ranges = mergeRanges(std::move(ranges));
        const auto n = static_cast<std::int32_t>(line.size());

        if (!ranges.empty()) {
            outcome.maskedSecretCount += static_cast<int>(ranges.size());
            const double length = std::max(n, 1);
            const double top = std::max(box.y - kMargin, 0.0);
            const double bottom = std::min(box.y + box.height + kMargin, 1.0);
            for (const Utf16Range& r : ranges) {
                const double left = std::max(box.x + box.width * r.location / length - kMargin, 0.0);
                const double right = std::min(box.x + box.width * r.end() / length + kMargin, 1.0);
                outcome.maskedNormalizedRects.push_back(
                    {left, top, std::max(right - left, kMinimumSide), std::max(bottom - top, kMinimumSide)});
            }
        }

        if (index < ocrResult.boxes.size()) {
            OCRLineBox sanitized = box;
            sanitized.text = redactWith(line, ranges);
            sanitizedAt[index] = std::move(sanitized);
        }
    }
    for (auto& b : sanitizedAt) outcome.sanitizedBoxes.push_back(std::move(*b));

    outcome.sanitizedText = sanitizeRecognizedText(ocrResult.fullText);

    outcome.maskedImage = image;
    if (maskOnImage && image && !outcome.maskedNormalizedRects.empty()) {
        if (auto painted = paintRedactionBars(*image, outcome.maskedNormalizedRects)) {
            outcome.maskedImage = std::make_shared<const Image>(std::move(*painted));
        }
    }
    return outcome;
}

std::optional<Image> FrameSecretMasker::paintRedactionBars(const Image& image,
                                                           const std::vector<NormalizedRect>& rects) {
    if (image.isEmpty()) return std::nullopt;
    Image out = image;
    const double W = image.width, H = image.height;
    for (const NormalizedRect& n : rects) {
        const double x0 = n.x * W, y0 = n.y * H, w = n.width * W, h = n.height * H;
        if (!(w > 0) || !(h > 0)) continue;
        const double x1 = x0 + w, y1 = y0 + h;
        const double radius = std::min(kCornerRadiusFraction * std::min(w, h), kMaximumCornerRadius);
        const int px0 = std::max(static_cast<int>(std::floor(x0)), 0);
        const int py0 = std::max(static_cast<int>(std::floor(y0)), 0);
        const int px1 = std::min(static_cast<int>(std::ceil(x1)), image.width);
        const int py1 = std::min(static_cast<int>(std::ceil(y1)), image.height);
        for (int py = py0; py < py1; ++py) {
            const double coverY = std::min<double>(py + 1, y1) - std::max<double>(py, y0);
            std::uint8_t* row = out.row(py);
            for (int px = px0; px < px1; ++px) {
                const double coverX = std::min<double>(px + 1, x1) - std::max<double>(px, x0);
                double coverage = std::clamp(coverX, 0.0, 1.0) * std::clamp(coverY, 0.0, 1.0);
                // Rounded corners: distance of the pixel centre from the corner circle's centre.
                const double cx = px + 0.5, cy = py + 0.5;
                const double ccx = cx < x0 + radius ? x0 + radius : (cx > x1 - radius ? x1 - radius : cx);
                const double ccy = cy < y0 + radius ? y0 + radius : (cy > y1 - radius ? y1 - radius : cy);
                if (radius > 0 && (ccx != cx && ccy != cy)) {
                    const double d = std::hypot(cx - ccx, cy - ccy);
                    coverage = std::min(coverage, std::clamp(radius - d + 0.5, 0.0, 1.0));
                }
                if (coverage <= 0) continue;
                std::uint8_t* p = row + static_cast<std::size_t>(px) * 4;
                if (coverage >= 1) {  // inside the bar, most of its pixels: the bar's colour alone
                    p[0] = kBarBlue;
                    p[1] = kBarGreen;
                    p[2] = kBarRed;
                    p[3] = 255;
                    continue;
                }
                const double keep = 1.0 - coverage;
                p[0] = static_cast<std::uint8_t>(std::lround(kBarBlue * coverage + p[0] * keep));
                p[1] = static_cast<std::uint8_t>(std::lround(kBarGreen * coverage + p[1] * keep));
                p[2] = static_cast<std::uint8_t>(std::lround(kBarRed * coverage + p[2] * keep));
                p[3] = static_cast<std::uint8_t>(std::lround(255 * coverage + p[3] * keep));
            }
        }
    }
    return out;
}

}  // namespace tavorin::capture
