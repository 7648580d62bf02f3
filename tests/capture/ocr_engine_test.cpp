#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "FakeRecognizer.h"
#include "capture/OCREngine.h"

namespace tavorin::capture {
namespace {

using platform::PixelRect;
using platform::RecognizedLine;
using testframes::FakeRecognizer;
using vault::OCRLineBox;

const Image& frame() {
    static const Image img = Image::make(1000, 500);
    return img;
}

RecognizedLine line(std::string text, float confidence, PixelRect bounds) {
    return {std::move(text), confidence, bounds};
}

OCRLineBox box(std::string text, double x, double y, double w = 0.2, double h = 0.02) {
    return {std::move(text), x, y, w, h};
}

TEST(OCREngineRegion, WhenTheDirtyRegionIsUsed) {
    struct Case {
        std::optional<NormalizedRect> dirty;
        bool used;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false},
        {NormalizedRect{0.02, 0.02, 0.95, 0.95}, false},
        {NormalizedRect{0, 0.2, 0.95, 0.5}, true},  // one side below 0.92 suffices
        {NormalizedRect{0.1, 0.1, 0.5, 0.95}, true},
        {NormalizedRect{0.1, 0.1, 0.02, 0.5}, false},  // too narrow: the whole frame is read
        {NormalizedRect{0.1, 0.1, 0.5, 0.02}, false},
        {NormalizedRect{0.1, 0.1, 0.021, 0.021}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(OCREngine::effectiveRegion(c.dirty).has_value(), c.used);
}

TEST(OCREngineRegion, RegionIsPassedInWholeFramePixelsAndCachedLinesOutsideSurvive) {
    FakeRecognizer fake;
    // The recogniser reports lines in whole-frame pixels, also inside a region.
    fake.lines = {line("changed line", 0.9f, {100, 300, 400, 20})};
    OCRRequest request;
    request.dirtyROI = NormalizedRect{0.05, 0.55, 0.6, 0.1};  // y 275..325 of 500 px
    request.cachedBoxes = {box("title", 0.1, 0.05), box("old line", 0.1, 0.6, 0.4, 0.04),
                           box("touching edge", 0.1, 0.51, 0.2, 0.04), box("footer", 0.1, 0.9)};
    const OCRResult r = OCREngine::recognize(frame(), request, fake);

    ASSERT_EQ(fake.regions.size(), 1u);
    EXPECT_EQ(fake.regions[0], (PixelRect{50, 275, 600, 50}));
    // "old line" overlaps the region and is replaced; the box that ends exactly where the region starts
    // only touches it and stays.
    std::vector<std::string> texts;
    for (const auto& b : r.boxes) texts.push_back(b.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"title", "touching edge", "changed line", "footer"}));
    EXPECT_EQ(r.fullText, "title\ntouching edge\nchanged line\nfooter");
    const OCRLineBox& fresh = r.boxes[2];
    EXPECT_DOUBLE_EQ(fresh.x, 0.1);
    EXPECT_DOUBLE_EQ(fresh.y, 0.6);
    EXPECT_DOUBLE_EQ(fresh.width, 0.4);
    EXPECT_DOUBLE_EQ(fresh.height, 0.04);
    EXPECT_FALSE(r.tablesMarkdown.has_value());
}

TEST(OCREngineRegion, RegionGrowsToReadCachedLinesCrossingItsEdgeWhole) {
    FakeRecognizer fake;
    OCRRequest request;
    // The change was seen in the middle of a long line; the line (and one below it that the grown region
    // then reaches) must be read whole, or their text outside the region would be lost.
    request.dirtyROI = NormalizedRect{0.4, 0.40, 0.2, 0.06};
    request.cachedBoxes = {box("long line", 0.05, 0.42, 0.9, 0.02),
                           box("tall neighbour", 0.8, 0.445, 0.1, 0.03),
                           box("far away", 0.05, 0.8, 0.5, 0.02)};
    fake.lines = {line("long line, edited", 0.9f, {50, 210, 900, 10})};
    const OCRResult r = OCREngine::recognize(frame(), request, fake);
    ASSERT_TRUE(fake.regions[0].has_value());
    const PixelRect& read = *fake.regions[0];
    EXPECT_LE(read.x, 45);                         // 0.05 - 0.005 of 1000 px
    EXPECT_GE(read.x + read.width, 955);           // 0.95 + 0.005
    EXPECT_GE(read.y + read.height, 0.475 * 500);  // the neighbour's bottom
    std::vector<std::string> texts;
    for (const auto& b : r.boxes) texts.push_back(b.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"long line, edited", "far away"}));
}

TEST(OCREngineRegion, GrowingTheRegionEndsWhateverTheRounding) {
    // Regions and lines whose sums round below the edges they were built from (0.05 + (0.225 - 0.05)
    // < 0.225): the region must still be taken as covering the line once it has grown to it.
    struct Case {
        NormalizedRect dirty;
        OCRLineBox cached;
    };
    const std::vector<Case> cases = {
        {{0.05, 0.4, 0.1, 0.1}, box("a", 0.1, 0.42, 0.12, 0.02)},
        {{0.09, 0.4, 0.1, 0.1}, box("b", 0.14, 0.42, 0.2, 0.02)},
    };
    for (const Case& c : cases) {
        auto done = std::make_shared<std::promise<std::optional<PixelRect>>>();
        auto answer = done->get_future();
        std::thread([c, done] {
            FakeRecognizer fake;
            OCRRequest request;
            request.dirtyROI = c.dirty;
            request.cachedBoxes = {c.cached};
            OCREngine::recognize(frame(), request, fake);
            done->set_value(fake.regions.at(0));
        }).detach();
        // A region that never stops growing keeps its thread busy for good; the test gives up on it.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.cached.text;
        const std::optional<PixelRect> read = answer.get();
        ASSERT_TRUE(read.has_value());
        // The whole line with its room around it: x from 0.095 (a) / 0.135 (b) to 0.225 / 0.345 of 1000 px.
        EXPECT_LE(read->x, static_cast<int>((c.cached.x - 0.005) * 1000));
        EXPECT_GE(read->x + read->width, static_cast<int>((c.cached.x + c.cached.width + 0.005) * 1000));
    }
}

TEST(OCREngineRegion, WholeFrameIgnoresCacheAndRegionWithoutCacheKeepsOnlyNewLines) {
    FakeRecognizer fake;
    fake.lines = {line("fresh", 0.9f, {0, 0, 100, 10})};
    OCRRequest request;
    request.cachedBoxes = {box("cached", 0.5, 0.5)};
    EXPECT_EQ(OCREngine::recognize(frame(), request, fake).fullText, "fresh");
    EXPECT_EQ(fake.regions.back(), std::nullopt);

    request.dirtyROI = NormalizedRect{0.02, 0.02, 0.95, 0.95};
    EXPECT_EQ(OCREngine::recognize(frame(), request, fake).fullText, "fresh");

    request.dirtyROI = NormalizedRect{0, 0, 0.5, 0.1};
    request.cachedBoxes.clear();
    EXPECT_EQ(OCREngine::recognize(frame(), request, fake).fullText, "fresh");
}

TEST(OCREngineLines, ConfidenceTrimmingAndClamping) {
    FakeRecognizer fake;
    fake.lines = {
        line("dropped", 0.279f, {0, 0, 10, 10}), line("  kept at minimum \n", 0.28f, {0, 10, 10, 10}),
        line("   \n", 0.99f, {0, 20, 10, 10}),   line("overflowing", 0.9f, {900, 450, 300, 200}),
        line("flat", 0.9f, {10, 100, 50, 0}),    line("outside", 0.9f, {-20, -5, 40, 10}),
    };
    const OCRResult r = OCREngine::recognize(frame(), {}, fake);
    // The unsure line is no text, but is kept aside for masking.
    ASSERT_EQ(r.lowConfidenceBoxes.size(), 1u);
    EXPECT_EQ(r.lowConfidenceBoxes[0].text, "dropped");
    ASSERT_EQ(r.boxes.size(), 4u);
    EXPECT_EQ(r.boxes[0], (OCRLineBox{"outside", 0, 0, 0.04, 0.02}));
    EXPECT_EQ(r.boxes[1].text, "kept at minimum");
    EXPECT_EQ(r.boxes[2].text, "flat");
    EXPECT_DOUBLE_EQ(r.boxes[2].height, 0.001);
    EXPECT_EQ(r.boxes[3], (OCRLineBox{"overflowing", 0.9, 0.9, 0.3, 0.4}));
}

TEST(OCREngineLines, RecognitionFailureIsThrown) {
    FakeRecognizer fake;
    fake.fail = true;
    EXPECT_THROW(OCREngine::recognize(frame(), {}, fake), platform::TextRecognitionError);
    // An empty frame has nothing to read and never reaches the engine.
    EXPECT_EQ(OCREngine::recognize(Image{}, {}, fake), OCRResult{});
}

std::vector<std::string> order(std::vector<OCRLineBox> boxes) {
    std::vector<std::string> out;
    for (const auto& b : OCREngine::sortTopDownLeftRight(std::move(boxes))) out.push_back(b.text);
    return out;
}

TEST(OCREngineOrder, RowsWithinToleranceReadLeftToRight) {
    EXPECT_EQ(order({box("b", 0.5, 0.110), box("a", 0.1, 0.100)}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(order({box("right", 0.5, 0.100), box("left-lower", 0.1, 0.120)}),
              (std::vector<std::string>{"right", "left-lower"}));
    // Equal positions keep their input order.
    EXPECT_EQ(order({box("first", 0.1, 0.1), box("second", 0.1, 0.1)}),
              (std::vector<std::string>{"first", "second"}));
    // A consistent but non-obvious case: c is lower than b yet within the tolerance of it and to its left.
    EXPECT_EQ(order({box("b", 0.5, 0.015), box("c", 0.3, 0.025), box("a", 0.1, 0.0)}),
              (std::vector<std::string>{"a", "c", "b"}));
}

TEST(OCREngineOrder, ChainedRowsThatContradictThePairwiseRuleStillSortSafely) {
    // a < c by y, c < b by x, b < a by x: no order satisfies the pairwise rule; rows are anchored at
    // their topmost line instead.
    const std::vector<OCRLineBox> chain = {box("a", 0.5, 0.000), box("b", 0.3, 0.010), box("c", 0.1, 0.020)};
    EXPECT_EQ(order(chain), (std::vector<std::string>{"b", "a", "c"}));

    // Many jittered lines (as recognition reports a real screen): the result is a permutation and
    // never depends on the input order.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-0.012, 0.012), col(0, 0.9);
    std::vector<OCRLineBox> many;
    for (int i = 0; i < 400; ++i)
        many.push_back(box(std::to_string(i), col(rng), (i / 4) * 0.011 + jitter(rng)));
    const auto sorted = order(many);
    std::shuffle(many.begin(), many.end(), rng);
    EXPECT_EQ(order(many), sorted);
    auto names = sorted;
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 400; ++i) expected.push_back(std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST(OCREngineTables, MarkdownWriter) {
    EXPECT_EQ(OCREngine::markdownForTables({}), std::nullopt);
    EXPECT_EQ(OCREngine::markdownForTables({TableCells{}, TableCells{{}, {}}}), std::nullopt);

    const TableCells first = {
        {"Name", "Qty", "Note"}, {" Widget ", "3", "a|b"}, {}, {"Gear", "10", "two\nlines"}};
    const TableCells second = {{"Only"}};
    EXPECT_EQ(OCREngine::markdownForTables({first, second}),
              "| Name | Qty | Note |\n"
              "| --- | --- | --- |\n"
              "| Widget | 3 | a\\|b |\n"
              "| Gear | 10 | two lines |\n"
              "\n"
              "| Only |\n"
              "| --- |");
    // A table whose first row is empty gets no separator.
    EXPECT_EQ(OCREngine::markdownForTables({TableCells{{}, {"x", "y"}}}), "| x | y |");
}

}  // namespace
}  // namespace tavorin::capture
