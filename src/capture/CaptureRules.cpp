// The engine's pure rules: text similarity, redundancy, display choice, window exclusion, stream size.
#include <algorithm>
#include <cmath>
#include <set>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "capture/LumaTileDeduplicator.h"
#include "util/Text.h"

namespace tavorin::capture {

using platform::ShareableDisplay;
using platform::ShareableWindow;
using platform::StreamConfiguration;

namespace {

std::set<std::string> tokenSet(std::string_view text) {
    std::set<std::string> tokens;
    const std::u32string scalars = text::toUTF32(text::toLower(text));
    std::u32string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        std::string word = text::toUTF8(piece);
        if (text::graphemeCount(word) >= 2) tokens.insert(std::move(word));
        piece.clear();
    };
    for (char32_t c : scalars) {
        if (text::isAlphanumeric(c)) {
            piece.push_back(c);
        } else {
            flush();
        }
    }
    flush();
    return tokens;
}

struct ComparedTexts {
    int distance;
    std::string previous, candidate;
    std::size_t previousLength, candidateLength;
};

ComparedTexts compareTexts(std::string_view previousText, std::uint64_t previousDHash,
                           std::string_view candidateText, std::uint64_t candidateDHash) {
    ComparedTexts c;
    c.distance = LumaTileDeduplicator::hammingDistance(previousDHash, candidateDHash);
    c.previous = text::trimWhitespace(previousText);
    c.candidate = text::trimWhitespace(candidateText);
    c.previousLength = text::graphemeCount(c.previous);
    c.candidateLength = text::graphemeCount(c.candidate);
    return c;
}

// Words of `candidate` that `previous` lacks: tokens as the similarity counts them that hold at least one
// letter. Numbers alone (a clock, a video's time code, a counter) change without anything new to find.
bool addsWords(std::string_view previous, std::string_view candidate) {
    const std::set<std::string> before = tokenSet(previous);
    for (const std::string& token : tokenSet(candidate)) {
        if (before.count(token)) continue;
        for (char32_t c : text::toUTF32(token)) {
            if (c < U'0' || c > U'9') return true;
        }
    }
    return false;
}

constexpr std::size_t kLongText = 24;   // at least
constexpr std::size_t kShortText = 15;  // at most

}  // namespace

double AdaptiveScreenCaptureEngine::tokenJaccardSimilarity(std::string_view a, std::string_view b) {
    const std::set<std::string> left = tokenSet(a), right = tokenSet(b);
    if (left.empty() && right.empty()) return 1.0;
    if (left.empty() || right.empty()) return 0.0;
    std::size_t common = 0;
    for (const std::string& token : left) common += right.count(token);
    const std::size_t all = left.size() + right.size() - common;
    return static_cast<double>(common) / static_cast<double>(all);
}

bool AdaptiveScreenCaptureEngine::isRedundantPassiveVideoFrame(std::string_view previousText,
                                                              std::uint64_t previousDHash,
                                                              std::string_view candidateText,
                                                              std::uint64_t candidateDHash, bool sameContext) {
    if (!sameContext) return false;
    const ComparedTexts c = compareTexts(previousText, previousDHash, candidateText, candidateDHash);
    if (c.distance > 6) return false;
    if (c.previousLength <= kShortText && c.candidateLength <= kShortText && c.distance <= 4) return true;
    if (c.previousLength >= kLongText && c.candidateLength >= kLongText) {
        return tokenJaccardSimilarity(c.previous, c.candidate) >= 0.85;
    }
    return false;
}

bool AdaptiveScreenCaptureEngine::isRedundantFrame(std::string_view previousText, std::uint64_t previousDHash,
                                                  std::string_view candidateText, std::uint64_t candidateDHash,
                                                  bool sameContext, double secondsSincePreviousSave,
                                                  double secondsSinceUserInput) {
    if (!sameContext) return false;
    const ComparedTexts c = compareTexts(previousText, previousDHash, candidateText, candidateDHash);
    const bool bothLong = c.previousLength >= kLongText && c.candidateLength >= kLongText;
    // The similarity is computed only where a rule needs it.
    auto similarity = [&] { return tokenJaccardSimilarity(c.previous, c.candidate); };

    if (c.previous == c.candidate && c.distance <= 5) return true;
    // The similarity rules below exist so that near-copies are not stored; a frame that shows a word the
    // last stored frame of this window did not (a line typed into a long terminal changes the similarity
    // of dozens of words by one) is the only place that word would be found, so it is never a near-copy.
    if (addsWords(c.previous, c.candidate)) return false;
    if (c.previous != c.candidate && c.distance <= 2 && similarity() >= 0.96) return true;
    if (secondsSincePreviousSave < 12 && c.distance <= 6 && bothLong && similarity() >= 0.9) return true;
    if (secondsSinceUserInput > 12 &&
        isRedundantPassiveVideoFrame(previousText, previousDHash, candidateText, candidateDHash, sameContext)) {
        return true;
    }
    if (secondsSinceUserInput >= 60 && c.distance <= 8 && bothLong && similarity() >= 0.88) return true;
    return false;
}

const ShareableDisplay& AdaptiveScreenCaptureEngine::resolveTargetDisplay(
    const std::vector<ShareableDisplay>& displays, const std::vector<ShareableWindow>& windows,
    std::optional<std::int32_t> frontmostPID) {
    const ShareableDisplay& first = displays.front();
    if (!frontmostPID) return first;
    const auto window = std::find_if(windows.begin(), windows.end(), [&](const ShareableWindow& w) {
        return w.processID == frontmostPID && w.layer == 0 && w.frame.width > 50 && w.frame.height > 50;
    });
    if (window == windows.end()) return first;

    const ShareableDisplay* best = nullptr;
    double bestArea = 0;
    for (const ShareableDisplay& display : displays) {
        const double left = std::max(display.frame.x, window->frame.x);
        const double top = std::max(display.frame.y, window->frame.y);
        const double right = std::min(display.frame.x + display.frame.width, window->frame.x + window->frame.width);
        const double bottom =
            std::min(display.frame.y + display.frame.height, window->frame.y + window->frame.height);
        if (right <= left || bottom <= top) continue;
        const double area = (right - left) * (bottom - top);
        if (area > bestArea) {
            bestArea = area;
            best = &display;
        }
    }
    return best ? *best : first;
}

bool AdaptiveScreenCaptureEngine::shouldExcludeWindow(const std::optional<std::string>& appID,
                                                     const std::optional<std::string>& windowTitle,
                                                     const privacy::PrivacyFilter& privacyFilter) {
    if (appID && *appID == kOwnAppID) return true;
    if (appID && privacyFilter.isAppExcluded(*appID)) return true;
    if (windowTitle && privacy::PrivacyFilter::isPrivateBrowserWindow(*windowTitle)) return true;
    return false;
}

namespace {

// Halves to even, as the stream's size was always rounded.
int roundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

StreamConfiguration AdaptiveScreenCaptureEngine::makeStreamConfiguration(int displayWidth, int displayHeight,
                                                                         CaptureCadence cadence) {
    const double w = std::max(displayWidth, 640);
    const double h = std::max(displayHeight, 400);
    const double s = std::min(kMaximumLongEdge / std::max(w, h), 1.0);
    StreamConfiguration configuration;
    configuration.width = std::max(roundHalfEven(w * s) & ~1, 320);
    configuration.height = std::max(roundHalfEven(h * s) & ~1, 200);
    configuration.minimumFrameInterval = minimumFrameInterval(cadence).duration();
    configuration.queueDepth = 3;
    configuration.showsCursor = false;
    return configuration;
}

std::string AdaptiveScreenCaptureEngine::contextKey(std::string_view appID, std::string_view sanitizedTitle,
                                                   const std::optional<std::string>& sanitizedURL) {
    std::string key;
    key.reserve(appID.size() + sanitizedTitle.size() + (sanitizedURL ? sanitizedURL->size() : 0) + 2);
    key.append(appID).append("|").append(sanitizedTitle).append("|").append(sanitizedURL.value_or(""));
    return key;
}

}  // namespace tavorin::capture
