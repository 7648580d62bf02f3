// Reading only what is new: which lines of the last reading a frame still shows (in place, or moved by a
// scroll) and what must be read again. The frames are terminals drawn with a real font; the lines "read"
// on them are the drawn lines themselves, so what is tested is the comparison, not the recogniser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "RenderedFrames.h"
#include "FakeRecognizer.h"
#include "SearchWords.h"
#include "capture/FrameChanges.h"
#include "capture/OCREngine.h"

namespace tavorin::testing {
namespace {

using capture::FrameChanges;
using capture::FrameComparison;
using capture::GreyPlane;
using capture::OCREngine;
using capture::OCRResult;
using platform::PixelRect;
using testframes::RenderedFrame;
using vault::OCRLineBox;

constexpr int kLineHeight = 20;  // renderPlainTerminal's line pitch

// Lines as a log has them: different words and lengths, none the same.
std::vector<std::string> logLines(int from, int count) {
    static const char* notes[] = {"the committee reviewed the tide tables", "berth plans for the northern quay",
                                  "crane maintenance moved to the morning shift", "a pilot boat waits at the mark",
                                  "ferry timetable changes from the first of March", "customs asked for cargo lists"};
    std::vector<std::string> lines;
    for (int i = from; i < from + count; ++i) {
        lines.push_back(std::to_string(i) + " " + notes[i % 6] + (i % 4 == 0 ? " and again later" : ""));
    }
    return lines;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The drawn lines as a reading would give them (text and ink rectangle, in frame fractions).
std::vector<OCRLineBox> boxesOf(const RenderedFrame& frame) {
    std::vector<OCRLineBox> boxes;
    for (const testframes::DrawnLine& line : frame.lines) {
        if (line.width <= 0) continue;
        boxes.push_back({line.text(), double(line.x) / frame.image.width, double(line.y) / frame.image.height,
                         double(line.width) / frame.image.width, double(line.height) / frame.image.height});
    }
    return boxes;
}

FrameChanges compare(const RenderedFrame& before, const std::vector<OCRLineBox>& read, const RenderedFrame& after) {
    const GreyPlane previous = GreyPlane::of(before.image);
    return FrameComparison::compare(&previous, read, {}, GreyPlane::of(after.image));
}

const testframes::DrawnLine& drawnLine(const RenderedFrame& frame, const std::string& text) {
    const auto it = std::find_if(frame.lines.begin(), frame.lines.end(),
                                 [&](const testframes::DrawnLine& l) { return l.text() == text; });
    if (it == frame.lines.end()) throw std::runtime_error("no drawn line " + text);
    return *it;
}

bool regionHolds(const PixelRect& r, const testframes::DrawnLine& line) {
    return r.x <= line.x && r.y <= line.y && r.x + r.width >= line.x + line.width &&
           r.y + r.height >= line.y + line.height;
}

int readHeight(const FrameChanges& changes) {
    int height = 0;
    for (const PixelRect& r : changes.readRegions) height += r.height;
    return height;
}

const OCRLineBox* carried(const FrameChanges& changes, const std::string& text) {
    for (const OCRLineBox& box : changes.carriedBoxes) {
        if (box.text == text) return &box;
    }
    return nullptr;
}

TEST(FrameComparison, AScrolledTerminalReadsOnlyTheLinesItReveals) {
    // 38 lines fill the terminal; one more line scrolls the first out of sight.
    const std::vector<std::string> shown = logLines(1, 38);
    const RenderedFrame before = testframes::renderPlainTerminal(shown);
    const RenderedFrame after = testframes::renderPlainTerminal(logLines(2, 38));
    std::vector<OCRLineBox> read = boxesOf(before);
    // A line the reading found no text in (a rule, a picture) moves with the others and is not read
    // again either: the earlier reading says there is nothing to find there.
    read.erase(read.begin() + 20);

    const FrameChanges changes = compare(before, read, after);
    ASSERT_FALSE(changes.readWhole);
    EXPECT_EQ(changes.scrollShift, -kLineHeight);
    // The last line (the cursor sat beside it) and the revealed one: two lines' height at most.
    EXPECT_LE(readHeight(changes), 2 * kLineHeight + 8);
    ASSERT_FALSE(changes.readRegions.empty());
    EXPECT_TRUE(regionHolds(changes.readRegions.back(), drawnLine(after, logLines(39, 1)[0])));

    // Every other line keeps its text, one line higher; the first has scrolled away.
    EXPECT_FALSE(carried(changes, shown.front()));
    int moved = 0;
    for (const OCRLineBox& box : read) {
        const OCRLineBox* now = carried(changes, box.text);
        if (!now) continue;
        ++moved;
        EXPECT_NEAR(now->y * after.image.height, box.y * before.image.height - kLineHeight, 1e-6) << box.text;
        EXPECT_EQ(now->x, box.x);
        EXPECT_NEAR(now->y * after.image.height, drawnLine(after, box.text).y, 1e-6) << box.text;
    }
    EXPECT_GE(moved, 35);
    for (const PixelRect& region : changes.readRegions) {
        for (const OCRLineBox& box : changes.carriedBoxes) {
            EXPECT_FALSE(region.y < (box.y + box.height) * after.image.height && box.y * after.image.height < region.y + region.height &&
                         region.x < (box.x + box.width) * after.image.width && box.x * after.image.width < region.x + region.width)
                << "a carried line is also read: " << box.text;
        }
    }
}

TEST(FrameComparison, AChangedLineIsReadWholeAndTheOthersStay) {
    const std::vector<std::string> log = logLines(1, 20);
    std::vector<std::string> edited = log;
    edited[9].back() = 'x';
    struct Case {
        const char* what;
        std::vector<std::string> before, after;
        std::string changed;  // the line of `after` that must be read whole; empty: nothing to read
    };
    const Case cases[] = {
        {"typing goes on", log + std::vector<std::string>{"$ echo wal"}, log + std::vector<std::string>{"$ echo walnut"},
         "$ echo walnut"},
        {"a word is typed after a space", log + std::vector<std::string>{"$ echo"},
         log + std::vector<std::string>{"$ echo saffron"}, "$ echo saffron"},
        {"letters are deleted", log + std::vector<std::string>{"$ echo walnut"}, log + std::vector<std::string>{"$ echo wal"},
         "$ echo wal"},
        {"one letter inside a line changes", log, edited, edited[9]},
        {"nothing changes", log, log, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RenderedFrame before = testframes::renderPlainTerminal(c.before);
        const RenderedFrame after = testframes::renderPlainTerminal(c.after);
        const FrameChanges changes = compare(before, boxesOf(before), after);
        ASSERT_FALSE(changes.readWhole);
        EXPECT_EQ(changes.scrollShift, 0);
        if (c.changed.empty()) {
            EXPECT_TRUE(changes.readRegions.empty());
        } else {
            const testframes::DrawnLine& line = drawnLine(after, c.changed);
            ASSERT_EQ(changes.readRegions.size(), 1u);
            EXPECT_TRUE(regionHolds(changes.readRegions[0], line))
                << changes.readRegions[0].x << "," << changes.readRegions[0].y << " " << changes.readRegions[0].width
                << "x" << changes.readRegions[0].height << " against " << line.x << "," << line.y << " " << line.width
                << "x" << line.height;
            EXPECT_LE(changes.readRegions[0].height, 2 * kLineHeight);
        }
        // Every line both frames show alike stays where it is, with its text.
        for (const std::string& text : c.after) {
            if (text == c.changed) continue;
            const OCRLineBox* kept = carried(changes, text);
            ASSERT_TRUE(kept) << text;
            EXPECT_NEAR(kept->y * after.image.height, drawnLine(after, text).y, 1e-6);
        }
        EXPECT_EQ(changes.carriedBoxes.size(), c.after.size() - (c.changed.empty() ? 0 : 1));
    }
}

// A terminal's cell is as tall as its font, so a prompt's block cursor can stand a single row under the
// ink of the line above it. The cursor moving on as the user types does not make that line look changed.
TEST(FrameComparison, ALineARowAboveAMovingCursorStays) {
    const std::vector<std::string> log = logLines(1, 20);
    RenderedFrame before = testframes::renderPlainTerminal(log + std::vector<std::string>{"$ echo wal"});
    RenderedFrame after = testframes::renderPlainTerminal(log + std::vector<std::string>{"$ echo walnut"});
    const testframes::DrawnLine& above = drawnLine(before, log.back());
    auto cursorAt = [&](RenderedFrame& frame, int x) {
        for (int y = above.y + above.height + 1; y < above.y + above.height + 6; ++y)
            for (int dx = 0; dx < 9; ++dx) std::fill_n(frame.image.pixel(x + dx, y), 3, std::uint8_t{0});
    };
    cursorAt(before, above.x + 100);
    cursorAt(after, above.x + 140);

    const FrameChanges changes = compare(before, boxesOf(before), after);
    ASSERT_FALSE(changes.readWhole);
    EXPECT_TRUE(carried(changes, log.back()));
    ASSERT_EQ(changes.readRegions.size(), 1u);
    EXPECT_TRUE(regionHolds(changes.readRegions[0], drawnLine(after, "$ echo walnut")));
}

// Two terminals side by side: the right one scrolls, the left one stays.
TEST(FrameComparison, APaneThatScrollsBesideOneThatStays) {
    std::vector<std::string> notes;
    for (int i = 1; i <= 30; ++i) notes.push_back("note " + std::to_string(i) + ": budget and staffing");
    const RenderedFrame left = testframes::renderPlainTerminal(notes, 640, 800);
    const RenderedFrame rightBefore = testframes::renderPlainTerminal(logLines(1, 38), 640, 800);
    const RenderedFrame rightAfter = testframes::renderPlainTerminal(logLines(4, 38), 640, 800);
    auto beside = [](const RenderedFrame& a, const RenderedFrame& b) {
        RenderedFrame both;
        both.image = Image::make(1280, 800);
        for (int y = 0; y < 800; ++y) {
            std::copy_n(a.image.row(y), 640 * 4, both.image.row(y));
            std::copy_n(b.image.row(y), 640 * 4, both.image.row(y) + 640 * 4);
        }
        both.lines = a.lines;
        for (testframes::DrawnLine line : b.lines) {
            line.x += 640;
            both.lines.push_back(line);
        }
        return both;
    };
    const RenderedFrame before = beside(left, rightBefore);
    const RenderedFrame after = beside(left, rightAfter);
    const FrameChanges changes = compare(before, boxesOf(before), after);
    ASSERT_FALSE(changes.readWhole);
    EXPECT_EQ(changes.scrollShift, -3 * kLineHeight);
    for (const std::string& text : notes) {
        const OCRLineBox* kept = carried(changes, text);
        ASSERT_TRUE(kept) << text;
        EXPECT_NEAR(kept->y * 800, drawnLine(left, text).y, 1e-6);
    }
    for (const std::string& text : logLines(4, 34)) {
        const OCRLineBox* kept = carried(changes, text);
        ASSERT_TRUE(kept) << text;
        EXPECT_NEAR(kept->y * 800, drawnLine(rightAfter, text).y, 1e-6);
    }
    EXPECT_LE(readHeight(changes), 5 * kLineHeight);
    for (const PixelRect& region : changes.readRegions) EXPECT_GE(region.x, 600) << "only the right pane is read";
}

TEST(FrameComparison, ANewPictureOrAnotherSizeIsReadWhole) {
    const RenderedFrame page = testframes::renderPlainTerminal(logLines(1, 38));
    const RenderedFrame other = testframes::renderPlainTerminal(logLines(200, 38));
    const RenderedFrame smaller = testframes::renderPlainTerminal(logLines(1, 38), 1024, 768);
    const GreyPlane plane = GreyPlane::of(page.image);
    EXPECT_TRUE(FrameComparison::compare(nullptr, {}, {}, plane).readWhole) << "nothing read before";
    EXPECT_TRUE(FrameComparison::compare(&plane, boxesOf(page), {}, GreyPlane::of(smaller.image)).readWhole);
    EXPECT_TRUE(FrameComparison::compare(&plane, boxesOf(page), {}, GreyPlane::of(other.image)).readWhole)
        << "every line is new";
}

TEST(FrameComparison, LinesReadUnsurelyAreCarriedApart) {
    const RenderedFrame before = testframes::renderPlainTerminal(logLines(1, 38));
    const RenderedFrame after = testframes::renderPlainTerminal(logLines(2, 38));
    std::vector<OCRLineBox> sure = boxesOf(before);
    const std::vector<OCRLineBox> unsure = {sure[10]};
    sure.erase(sure.begin() + 10);
    const GreyPlane previous = GreyPlane::of(before.image);
    const FrameChanges changes = FrameComparison::compare(&previous, sure, unsure, GreyPlane::of(after.image));
    ASSERT_EQ(changes.carriedLowConfidenceBoxes.size(), 1u);
    EXPECT_EQ(changes.carriedLowConfidenceBoxes[0].text, unsure[0].text);
    EXPECT_NEAR(changes.carriedLowConfidenceBoxes[0].y * 800, unsure[0].y * 800 - kLineHeight, 1e-6);
    EXPECT_FALSE(carried(changes, unsure[0].text));
}

// Whether a carried line sits on the drawn line its words come from: of all lines drawn on `frame`, the
// one under it shares the most words with it (a line carried one row off would share fewer).
::testing::AssertionResult sitsOnItsLine(const RenderedFrame& frame, const OCRLineBox& box) {
    const double top = box.y * frame.image.height, bottom = (box.y + box.height) * frame.image.height;
    const testframes::DrawnLine* under = nullptr;
    double most = 0;
    for (const testframes::DrawnLine& line : frame.lines) {
        const double overlap = std::min(bottom, double(line.y + line.height)) - std::max(top, double(line.y));
        if (overlap > most) {
            most = overlap;
            under = &line;
        }
    }
    if (!under) return ::testing::AssertionFailure() << "\"" << box.text << "\" sits on no drawn line";
    const std::set<std::string> words = wordsOf(box.text);
    const std::size_t here = shared(words, wordsOf(under->text()));
    for (const testframes::DrawnLine& line : frame.lines) {
        if (shared(words, wordsOf(line.text())) > here || here == 0) {
            return ::testing::AssertionFailure() << "\"" << box.text << "\" sits on \"" << under->text() << "\"";
        }
    }
    return ::testing::AssertionSuccess();
}

// A person at a full terminal: a line typed, Return, the output scrolls the screen. Each frame is read
// (with real Tesseract) only where it differs from the one before: the lines carried over must sit on
// the lines they were read from, the new lines must be read, and no more than the few lines that changed.
TEST(ScrollReading, ATerminalIsReadOnlyWhereItChanged) {
    constexpr std::size_t kRows = 38;
    auto terminal = [&](const std::vector<std::string>& all) {
        const std::size_t skip = all.size() > kRows ? all.size() - kRows : 0;
        return testframes::renderPlainTerminal(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end()));
    };
    std::vector<std::string> session = logLines(1, 36);
    struct Step {
        const char* what;
        std::vector<std::string> lines;  // replace the last line with the first, then add the others
        const char* word;                // must be read on this frame
    };
    const Step steps[] = {
        {"typing", {"$ echo walnut"}, "walnut"},
        {"Return scrolls", {"$ echo walnut", "walnut", "$ "}, "walnut"},
        {"typing a command", {"$ ls -la harbour"}, "harbour"},
        {"its output scrolls by four lines",
         {"$ ls -la harbour", "total 16", "drwxr-xr-x 2 anna anna 4096 Mar  1 10:00 harbour",
          "-rw-r--r-- 1 anna anna  812 Mar  1 09:58 tides.txt", "$ "},
         "tides"},
        {"typing two words", {"$ echo saffron pumpkin"}, "pumpkin"},
        {"deleting letters", {"$ echo saffron pump"}, "pump"},
    };
    session.push_back("$ ");
    RenderedFrame shown = terminal(session);
    OCRResult read = OCREngine::recognize(shown.image);
    ASSERT_TRUE(read.fullText.find("pilot boat") != std::string::npos) << read.fullText;

    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        session.back() = step.lines.front();
        session.insert(session.end(), step.lines.begin() + 1, step.lines.end());
        const RenderedFrame next = terminal(session);
        const GreyPlane before = GreyPlane::of(shown.image);
        const FrameChanges changes =
            FrameComparison::compare(&before, read.boxes, read.lowConfidenceBoxes, GreyPlane::of(next.image));
        ASSERT_FALSE(changes.readWhole);
        testframes::RecordingRecognizer recording(OCREngine::sharedRecognizer());
        const OCRResult inPart = OCREngine::recognizeChanges(next.image, changes, {}, recording);

        EXPECT_TRUE(wordsOf(inPart.fullText).count(step.word)) << inPart.fullText;
        EXPECT_GE(changes.carriedBoxes.size(), read.boxes.size() - 8);
        for (const OCRLineBox& box : changes.carriedBoxes) EXPECT_TRUE(sitsOnItsLine(next, box));
        int height = 0;
        for (const auto& region : recording.regions) {
            ASSERT_TRUE(region.has_value()) << "read whole";
            height += region->height;
        }
        EXPECT_LE(height, 6 * kLineHeight) << "read more than the lines that changed";
        // No line is there twice (content that repeats must not be carried onto a place taken).
        for (std::size_t i = 0; i < inPart.boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < inPart.boxes.size(); ++j) {
                const OCRLineBox& a = inPart.boxes[i];
                const OCRLineBox& b = inPart.boxes[j];
                EXPECT_FALSE(a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
                    << "\"" << a.text << "\" and \"" << b.text << "\" overlap";
            }
        }
        shown = next;
        read = inPart;
    }
}

}  // namespace
}  // namespace tavorin::testing
