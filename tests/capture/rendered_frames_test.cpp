#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeRecognizer.h"
#include "RenderedFrames.h"
#include "capture/FrameSecretMasker.h"
#include "capture/LumaTileDeduplicator.h"
#include "capture/OCREngine.h"

// Real frames, real fonts, real Tesseract: what the pipeline reads and hides on screens like a user's.
namespace tavorin::capture {
namespace {

using testframes::RenderedFrame;

struct Read {
    OCRResult ocr;
    SecretMaskingOutcome masked;
};

Read readAndMask(const RenderedFrame& frame) {
    Read r;
    r.ocr = OCREngine::recognize(frame.image);
    r.masked = FrameSecretMasker::maskSecrets(std::make_shared<const Image>(frame.image), r.ocr, true);
    return r;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

bool insideSomeRect(const std::vector<NormalizedRect>& rects, int x, int y, const Image& img) {
    for (const NormalizedRect& r : rects) {
        if (x >= r.x * img.width && x + 1 <= r.maxX() * img.width && y >= r.y * img.height &&
            y + 1 <= r.maxY() * img.height) {
            return true;
        }
    }
    return false;
}

// Pixels of each listed secret's ink that the bars leave visible (checked on the masked image itself).
int uncoveredInk(const RenderedFrame& frame, const SecretMaskingOutcome& out, const std::vector<int>& secrets,
                 std::string* which) {
    int uncovered = 0;
    const Image& masked = *out.maskedImage;
    for (int y = 0; y < frame.image.height; ++y) {
        for (int x = 0; x < frame.image.width; ++x) {
            const int id = frame.secretAt(x, y);
            if (id < 0 || std::find(secrets.begin(), secrets.end(), id) == secrets.end()) continue;
            const std::uint8_t* p = masked.pixel(x, y);
            const bool bar = p[0] == FrameSecretMasker::kBarBlue && p[1] == FrameSecretMasker::kBarGreen &&
                             p[2] == FrameSecretMasker::kBarRed;
            if (!bar || !insideSomeRect(out.maskedNormalizedRects, x, y, masked)) {
                if (uncovered++ == 0 && which) *which = frame.secrets[static_cast<std::size_t>(id)];
            }
        }
    }
    return uncovered;
}

std::vector<int> allSecrets(const RenderedFrame& f) {
    std::vector<int> ids;
    for (std::size_t i = 0; i < f.secrets.size(); ++i) ids.push_back(static_cast<int>(i));
    return ids;
}

TEST(RenderedFrames, EditorIsReadAndLeftUnmasked) {
    const RenderedFrame frame = testframes::renderEditor();
    const Read r = readAndMask(frame);
    for (const char* words :
         {"class InventoryReport:", "def totals_by_warehouse(self):", "from pathlib import Path",
          "self.threshold = threshold", "stock.json", "EXPLORER"}) {
        EXPECT_TRUE(contains(r.ocr.fullText, words)) << words << "\n" << r.ocr.fullText;
    }
    EXPECT_EQ(r.masked.maskedSecretCount, 0);
    EXPECT_TRUE(r.masked.maskedImage->samePixels(frame.image));
    // Boxes are in reading order and inside the frame.
    for (std::size_t i = 0; i < r.ocr.boxes.size(); ++i) {
        const auto& b = r.ocr.boxes[i];
        EXPECT_GE(b.x, 0);
        EXPECT_LE(b.x + b.width, 1.0 + 1e-9);
        if (i > 0) {
            EXPECT_GE(b.y, r.ocr.boxes[i - 1].y - OCREngine::kSameRowTolerance);
        }
    }
}

TEST(RenderedFrames, TerminalKeysAreHiddenInTextsAndOnTheImage) {
    const RenderedFrame frame = testframes::renderTerminal();
    const Read r = readAndMask(frame);
    EXPECT_TRUE(contains(r.ocr.fullText, "Deploying release")) << r.ocr.fullText;
    EXPECT_TRUE(contains(r.ocr.fullText, "DATABASE_HOST")) << r.ocr.fullText;

    // The API keys of five vendors on the environment lines (secrets 0..4).
    std::string first;
    EXPECT_EQ(uncoveredInk(frame, r.masked, {0, 1, 2, 3, 4}, &first), 0) << "visible: " << first;
    EXPECT_GE(r.masked.maskedSecretCount, 5);
    for (int id = 0; id < 5; ++id) {
        const std::string& secret = frame.secrets[static_cast<std::size_t>(id)];
        // No recognisable stretch of any key survives in the stored texts.
        const std::string tail = secret.substr(secret.size() - 8);
        EXPECT_FALSE(contains(r.masked.sanitizedText, tail)) << secret << "\n" << r.masked.sanitizedText;
        for (const auto& b : r.masked.sanitizedBoxes) EXPECT_FALSE(contains(b.text, tail)) << b.text;
    }
    EXPECT_TRUE(contains(r.masked.sanitizedText, "AWS_ACCESS_KEY_ID=[REDACTED]")) << r.masked.sanitizedText;
}

TEST(RenderedFrames, PrivateKeyBlockIsMaskedLineByLineOnTheImage) {
    // Line boxes as drawn (what a recogniser that reads every line exactly would report), so the check
    // is about the block rule and the bar geometry on real glyphs, not about the engine's reading of
    // dashes.
    for (bool withEnd : {true, false}) {
        const RenderedFrame frame = testframes::renderTerminal(withEnd);
        OCRResult ocr;
        for (const auto& l : frame.lines) {
            const double W = frame.image.width, H = frame.image.height;
            ocr.boxes.push_back({l.text(), l.x / W, l.y / H, l.width / W, l.height / H});
            ocr.fullText += (ocr.fullText.empty() ? "" : "\n") + l.text();
        }
        const auto out =
            FrameSecretMasker::maskSecrets(std::make_shared<const Image>(frame.image), ocr, true);
        std::string first;
        EXPECT_EQ(uncoveredInk(frame, out, allSecrets(frame), &first), 0) << "visible: " << first;
        EXPECT_FALSE(contains(out.sanitizedText, "b3BlbnNzaC1rZXktdjEAAAAA")) << out.sanitizedText;
        EXPECT_FALSE(contains(out.sanitizedText, "AAAAEC2Tq8Lm4Vn0Wp7Xr3Ys")) << out.sanitizedText;
        if (withEnd) {
            // Lines after the block are kept.
            EXPECT_TRUE(contains(out.sanitizedText, "Deploying release 2024.06.3")) << out.sanitizedText;
            EXPECT_TRUE(out.sanitizedBoxes.back().text.find("REDACTED") == std::string::npos);
        }
    }
}

TEST(RenderedFrames, BrowserTokenIsHiddenAndTheAddressIsRead) {
    const RenderedFrame frame = testframes::renderBrowser();
    const Read r = readAndMask(frame);
    EXPECT_TRUE(contains(r.ocr.fullText, "anna.schmidt@example.org")) << r.ocr.fullText;
    EXPECT_TRUE(contains(r.ocr.fullText, "Login fails after password reset")) << r.ocr.fullText;
    std::string first;
    EXPECT_EQ(uncoveredInk(frame, r.masked, allSecrets(frame), &first), 0) << "visible: " << first;
    EXPECT_EQ(r.masked.maskedSecretCount, 1);
    // An e-mail address is not a secret.
    EXPECT_TRUE(contains(r.masked.sanitizedText, "anna.schmidt@example.org"));
    EXPECT_TRUE(contains(r.masked.sanitizedText, "Bearer [REDACTED]")) << r.masked.sanitizedText;
}

TEST(RenderedFrames, OneChangedLineIsReadAgainAloneAndTheOtherLinesAreKept) {
    const RenderedFrame before = testframes::renderEditor();
    // The 16th line of the file, "    def totals_by_warehouse(self):", rewritten. (The deduplicator reads
    // one pixel every 15 x 13.5: a 16-pixel line whose letters fall between two sample rows can change
    // without it noticing, so the test uses a line that a sample row crosses.)
    const RenderedFrame after =
        testframes::renderEditorWithLine(15, "    def totals_per_region(self, include_empty: bool = False):");

    LumaTileDeduplicator dedup;
    const auto first = dedup.evaluate(before.image, "editor|inventory_report.py|");
    ASSERT_TRUE(first.isSceneSwitch);
    const OCRResult whole = OCREngine::recognize(before.image);
    ASSERT_TRUE(contains(whole.fullText, "def totals_by_warehouse(self):")) << whole.fullText;

    const auto decision = dedup.evaluate(after.image, "editor|inventory_report.py|");
    ASSERT_EQ(decision.kind, DeduplicationDecision::Kind::retain);
    ASSERT_FALSE(decision.isSceneSwitch);
    EXPECT_LT(decision.dirtyROI.height, 0.3);

    testframes::RecordingRecognizer recording(OCREngine::sharedRecognizer());
    OCRRequest request;
    request.dirtyROI = decision.dirtyROI;
    request.cachedBoxes = whole.boxes;
    const OCRResult incremental = OCREngine::recognize(after.image, request, recording);

    // Only the dirty region was read.
    ASSERT_EQ(recording.regions.size(), 1u);
    ASSERT_TRUE(recording.regions[0].has_value());
    EXPECT_LT(recording.regions[0]->height, after.image.height / 3);

    EXPECT_TRUE(contains(incremental.fullText, "def totals_per_region(self, include_empty: bool = False):"))
        << incremental.fullText;
    EXPECT_FALSE(contains(incremental.fullText, "def totals_by_warehouse")) << incremental.fullText;
    // The new line's box sits where the line was drawn in the frame, not relative to the region.
    const auto& drawn = after.lines[static_cast<std::size_t>(
        std::find_if(after.lines.begin(), after.lines.end(),
                     [](const auto& l) { return l.text().find("totals_per_region") != std::string::npos; }) -
        after.lines.begin())];
    bool found = false;
    for (const auto& b : incremental.boxes) {
        if (!contains(b.text, "totals_per_region")) continue;
        found = true;
        EXPECT_NEAR(b.y * after.image.height, drawn.y, drawn.height);
        EXPECT_NEAR(b.x * after.image.width, drawn.x + 4 * 9.6, 15);  // after four spaces of indentation
    }
    EXPECT_TRUE(found);
    // Every line of the previous frame outside the region is carried over unchanged.
    int kept = 0;
    for (const auto& old : whole.boxes) {
        if (NormalizedRect{old.x, old.y, old.width, old.height}.intersects(
                *OCREngine::effectiveRegion(request.dirtyROI))) {
            continue;
        }
        EXPECT_NE(std::find(incremental.boxes.begin(), incremental.boxes.end(), old), incremental.boxes.end())
            << old.text;
        ++kept;
    }
    EXPECT_GT(kept, 15);
}

}  // namespace
}  // namespace tavorin::capture
