#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "RenderedFrames.h"
#include "platform/ocr/SerialOpenMP.h"
#include "platform/ocr/TextRecognizer.h"
#include "platform/ocr/UnreadLines.h"

namespace tavorin::platform {
namespace {

const std::vector<std::string> kLanguages = {"en-US", "de-DE"};

std::string joined(const std::vector<RecognizedLine>& lines) {
    std::string out;
    for (const auto& l : lines) out += l.text;
    return out;
}

const testframes::RenderedFrame& browser() {
    static const testframes::RenderedFrame frame = testframes::renderBrowser();
    return frame;
}

TEST(TesseractLanguages, TagsMapToModels) {
    EXPECT_EQ(tesseractLanguages({"en-US", "de-DE"}), "eng+deu");
    EXPECT_EQ(tesseractLanguages({"de_AT", "EN", "en-GB"}), "deu+eng");
    EXPECT_EQ(tesseractLanguages({"tlh", "x-private"}), "eng");
    EXPECT_EQ(tesseractLanguages({}), "eng");
}

TEST(TesseractRecognizer, ReadsTheLinesOfARenderedPage) {
    auto recognizer = makeTesseractRecognizer();
    const auto lines = recognizer->recognizeLines(browser().image, std::nullopt, kLanguages);
    const std::string text = joined(lines);
    for (const char* words : {"Login fails after password reset", "anna.schmidt@example.org",
                              "Support ticket", "Priority: high"}) {
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    }
    for (const auto& l : lines) {
        EXPECT_GE(l.confidence, 0.0f);
        EXPECT_LE(l.confidence, 1.0f);
        EXPECT_GE(l.bounds.x, 0);
        EXPECT_LE(l.bounds.x + l.bounds.width, browser().image.width);
    }
}

TEST(TesseractRecognizer, RegionLinesComeBackInWholeImagePixels) {
    const auto& frame = browser();
    // The last drawn line ("Status: open ..."), with some room around it.
    const testframes::DrawnLine& status = frame.lines.back();
    ASSERT_NE(status.text().find("Status"), std::string::npos);
    const PixelRect region{status.x - 40, status.y - 30, status.width + 80, status.height + 60};

    auto recognizer = makeTesseractRecognizer();
    const auto lines = recognizer->recognizeLines(frame.image, region, kLanguages);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(joined(lines).find("Assigned to"), std::string::npos);
    EXPECT_EQ(joined(lines).find("password"), std::string::npos);  // nothing from outside the region
    for (const auto& l : lines) {
        EXPECT_GE(l.bounds.x, region.x);
        EXPECT_GE(l.bounds.y, region.y);
        EXPECT_LE(l.bounds.x + l.bounds.width, region.x + region.width);
        EXPECT_LE(l.bounds.y + l.bounds.height, region.y + region.height);
    }
    // Where the line was drawn, not where it sits inside the region.
    EXPECT_NEAR(lines.front().bounds.y, status.y, status.height);
    EXPECT_NEAR(lines.front().bounds.x, status.x, 10);
}

// A region of a few short lines under each other at a window's edge, as a terminal's prompts are: the
// page layout analysis finds no text there (or one vertical line down the prompt signs), yet every line
// must be read.
TEST(TesseractRecognizer, AColumnOfShortPromptLinesInARegionIsRead) {
    std::vector<std::string> shown;
    for (int i = 1; i <= 24; ++i) shown.push_back(std::to_string(i) + " the committee reviewed the tide tables");
    const std::vector<std::string> typed = {"$ # saffron", "$ # pumpkin", "$ # cobalt", "$ # meadow"};
    shown.insert(shown.end(), typed.begin(), typed.end());
    shown.push_back("$ ");
    const testframes::RenderedFrame frame = testframes::renderPlainTerminal(shown);
    const testframes::DrawnLine& first = frame.lines[24];
    struct Case {
        const char* what;
        PixelRect region;
    };
    const Case cases[] = {
        {"from the window's edge, cursor line included", {0, first.y - 5, 131, 5 * 20 + 8}},
        {"with room around", {0, first.y - 10, 160, 5 * 20 + 20}},
        {"typed lines only", {0, first.y - 4, 131, 4 * 20 + 4}},
    };
    auto recognizer = makeTesseractRecognizer();
    for (const Case& c : cases) {
        const std::string text = joined(recognizer->recognizeLines(frame.image, c.region, kLanguages));
        for (const std::string& line : typed) EXPECT_NE(text.find(line.substr(4)), std::string::npos) << c.what << ": " << text;
    }
}

TEST(TesseractRecognizer, RegionsOutsideOrTooSmallReadNothing) {
    auto recognizer = makeTesseractRecognizer();
    const auto& image = browser().image;
    EXPECT_TRUE(recognizer->recognizeLines(image, PixelRect{5000, 5000, 100, 100}, kLanguages).empty());
    EXPECT_TRUE(recognizer->recognizeLines(image, PixelRect{10, 10, 2, 200}, kLanguages).empty());
    EXPECT_TRUE(recognizer->recognizeLines(Image{}, std::nullopt, kLanguages).empty());
}

TEST(TesseractRecognizer, ThreadsReadTheSameTextWithTheirOwnEngines) {
    auto recognizer = makeTesseractRecognizer();
    const auto& frame = browser();
    const PixelRect region{0, 120, frame.image.width, 200};
    const std::string expected = joined(recognizer->recognizeLines(frame.image, region, kLanguages));
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> results(3);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            // Two calls on each thread: the second reuses the thread's engine.
            recognizer->recognizeLines(frame.image, region, kLanguages);
            results[i] = joined(recognizer->recognizeLines(frame.image, region, kLanguages));
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

// A cut-out whose lower edge slices the top of a prompt's block cursor, a row under the line read: the
// sliver is not counted into that line's box, which ends where the line's own ink ends.
TEST(TesseractRecognizer, ASliverOfTheNextLineAtARegionsEdgeIsNotPartOfTheLineAbove) {
    const testframes::RenderedFrame frame =
        testframes::renderPlainTerminal({"", "the ferry timetable changes on the first of March", "$ "});
    Image image = frame.image;
    auto dark = [&](int x, int y) { return image.pixel(x, y)[1] < 64; };
    // The prompt's cursor, and the last row of the line's own ink above it.
    const testframes::DrawnLine& prompt = frame.lines.back();
    int cursorX = -1, cursorTop = -1;
    for (int y = prompt.y - 6; y < prompt.y + prompt.height && cursorTop < 0; ++y)
        for (int x = 0; x < 100 && cursorTop < 0; ++x)
            if (dark(x, y) && dark(x + 4, y) && dark(x + 8, y)) cursorX = x, cursorTop = y;
    ASSERT_GT(cursorTop, 0);
    int inkBottom = 0;
    for (int y = 0; y < cursorTop; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.pixel(x, y)[1] < 160) inkBottom = y + 1;
    // A cell as tall as the font: the cursor starts one row under the line.
    for (int y = inkBottom + 1; y < cursorTop; ++y)
        for (int x = cursorX; x < cursorX + 9; ++x) std::fill_n(image.pixel(x, y), 3, std::uint8_t{0});

    auto recognizer = makeTesseractRecognizer();
    const auto lines = recognizer->recognizeLines(image, PixelRect{0, 12, 700, inkBottom + 4 - 12}, kLanguages);
    const auto read = std::find_if(lines.begin(), lines.end(), [](const RecognizedLine& l) {
        return l.text.find("timetable") != std::string::npos;
    });
    ASSERT_NE(read, lines.end()) << joined(lines);
    EXPECT_LE(read->bounds.y + read->bounds.height, inkBottom);
    EXPECT_GE(read->bounds.y + read->bounds.height, inkBottom - 1);
}

// A changed line's cut-out reaches past the terminal's edge into the dark desktop beside it, and holds the
// new prompt's block cursor under the line: the line reads as written, without letters made of the edge,
// and its box starts at its text.
TEST(TesseractRecognizer, ACutOutOverTheDesktopBesideATerminalReadsTheLineAlone) {
    const std::string listing = "-rw-r--r-- 1 root root 69284 Dec 17 02:08 page.txt";
    const testframes::RenderedFrame terminal = testframes::renderPlainTerminal({"", listing, "$ "}, 800, 100);
    constexpr int desktop = 40;
    Image image = Image::make(terminal.image.width + desktop, terminal.image.height);
    image.fillRect(0, 0, desktop, image.height, 20, 20, 20);
    for (int y = 0; y < image.height; ++y)
        std::copy_n(terminal.image.pixel(0, y), 4 * terminal.image.width, image.pixel(desktop, y));
    const testframes::DrawnLine& line = terminal.lines[1];
    auto recognizer = makeTesseractRecognizer();
    for (const int height : {20, 42}) {
        SCOPED_TRACE(height);
        const PixelRect region{2, line.y - 2, desktop + line.x + line.width + 40, height};
        const auto lines = recognizer->recognizeLines(image, region, kLanguages);
        const auto read = std::find_if(lines.begin(), lines.end(), [](const RecognizedLine& l) {
            return l.text.find("root") != std::string::npos;
        });
        ASSERT_NE(read, lines.end()) << joined(lines);
        EXPECT_EQ(read->text.substr(0, read->text.find_last_not_of(" \n") + 1), listing);
        EXPECT_GE(read->bounds.x, desktop);
    }
}

// libtesseract is bound to this process's region entry points, not libgomp's: the reading thread runs
// every region itself, and the text comes out as before.
TEST(TesseractRecognizer, ParallelRegionsRunAsPlainCallsOnTheReadingThread) {
    ASSERT_TRUE(serialOpenMPInForce());
    auto recognizer = makeTesseractRecognizer();
    const auto& frame = browser();
    const std::uint64_t before = serialOpenMPRegionsOnThisThread();
    const std::string text =
        joined(recognizer->recognizeLines(frame.image, PixelRect{0, 120, frame.image.width, 200}, kLanguages));
    EXPECT_GT(serialOpenMPRegionsOnThisThread(), before);
    EXPECT_NE(text.find("Login fails after password reset"), std::string::npos) << text;
}

// A screen shows the same line again (a prompt, a listing run twice): the same pixels cut out elsewhere
// come back with the same text where they are now, without the engine reading them; a pixel changed and
// they are read again.
TEST(TesseractRecognizer, ACutOutSeenBeforeIsNotReadAgain) {
    const auto frame = testframes::renderPlainTerminal(
        {"$ ls -la /srv/harbour", "total 16", "$ ls -la /srv/harbour", "tides.txt"}, 640, 200);
    const testframes::DrawnLine& first = frame.lines[0];
    const testframes::DrawnLine& again = frame.lines[2];
    ASSERT_EQ(again.y - first.y, 40);
    const PixelRect at{0, first.y - 1, 400, first.height + 2};
    const PixelRect below{0, again.y - 1, 400, again.height + 2};
    auto recognizer = makeTesseractRecognizer();

    std::uint64_t regions = serialOpenMPRegionsOnThisThread();
    const auto read = recognizer->recognizeLines(frame.image, at, kLanguages);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].text.substr(0, read[0].text.find_last_not_of(" \n") + 1), "$ ls -la /srv/harbour");
    EXPECT_GT(serialOpenMPRegionsOnThisThread(), regions);

    regions = serialOpenMPRegionsOnThisThread();
    const auto seen = recognizer->recognizeLines(frame.image, below, kLanguages);
    EXPECT_EQ(serialOpenMPRegionsOnThisThread(), regions) << "read again";
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, read[0].text);
    EXPECT_EQ(seen[0].confidence, read[0].confidence);
    EXPECT_EQ(seen[0].bounds.y, read[0].bounds.y + 40);
    EXPECT_EQ(seen[0].bounds.x, read[0].bounds.x);
    ASSERT_EQ(seen[0].words.size(), read[0].words.size());
    for (std::size_t i = 0; i < seen[0].words.size(); ++i) EXPECT_EQ(seen[0].words[i].bounds.y, read[0].words[i].bounds.y + 40);

    Image changed = frame.image;
    changed.fillRect(390, again.y + 4, 2, 2, 0, 0, 0);
    regions = serialOpenMPRegionsOnThisThread();
    recognizer->recognizeLines(changed, below, kLanguages);
    EXPECT_GT(serialOpenMPRegionsOnThisThread(), regions) << "a changed cut-out was taken as seen";
}

// Light text on dark, dark on light, and both side by side (a dark terminal beside a light page).
TEST(TesseractRecognizer, ReadsLightOnDarkDarkOnLightAndBothSideBySide) {
    const std::vector<std::string> left = {"$ make deploy target=harbour", "uploading crane schedule",
                                           "done in 4.2 seconds"};
    const std::vector<std::string> right = {"Minutes of the quay committee", "berth allocation for Thursday",
                                            "tide tables attached"};
    const auto light = testframes::renderPlainTerminal(right, 640, 200);
    std::vector<std::vector<testframes::TextRun>> runs;
    for (const auto& l : left) runs.push_back({{l}});
    const auto dark = testframes::renderTerminalLines(runs, 16, 640, 200);
    Image both = Image::make(1280, 200);
    for (int y = 0; y < 200; ++y) {
        std::copy_n(dark.image.pixel(0, y), 640 * 4, both.pixel(0, y));
        std::copy_n(light.image.pixel(0, y), 640 * 4, both.pixel(640, y));
    }
    struct Case {
        const char* what;
        const Image& image;
        std::optional<PixelRect> region;
        std::vector<std::string> expected;
    };
    // Cut-outs too, which are turned dark on light by their commonest grey before they are read: the
    // light text of one over both grounds comes out dark on light.
    const std::vector<Case> cases = {{"dark", dark.image, std::nullopt, left},
                                     {"light", light.image, std::nullopt, right},
                                     {"side by side", both, std::nullopt, {}},
                                     {"a cut-out of the dark one", dark.image, PixelRect{0, 0, 640, 120}, left},
                                     {"a cut-out over both", both, PixelRect{0, 0, 1280, 120}, {}}};
    auto recognizer = makeTesseractRecognizer();
    for (const Case& c : cases) {
        const std::string text = joined(recognizer->recognizeLines(c.image, c.region, kLanguages));
        std::vector<std::string> expected = c.expected;
        if (expected.empty()) {
            expected = left;
            expected.insert(expected.end(), right.begin(), right.end());
        }
        for (const auto& words : expected) EXPECT_NE(text.find(words), std::string::npos) << c.what << ": " << words << "\n" << text;
    }
}

// The first language reads the page; lines it reads unsurely are read in the others, so German text on an
// otherwise English screen keeps its umlauts and sharp s, and an English line stays as it was.
TEST(TesseractRecognizer, LinesOfTheSecondLanguageAreReadInIt) {
    const auto frame = testframes::renderPlainTerminal(
        {"Die Änderungen für die Größe der Schiffe", "Bitte prüfen Sie die Übersicht der Gebühren",
         "the ferry timetable changes on the first of March"},
        1000, 120);
    auto recognizer = makeTesseractRecognizer();
    const std::string text = joined(recognizer->recognizeLines(frame.image, std::nullopt, kLanguages));
    for (const char* words : {"Änderungen für die Größe", "prüfen Sie die Übersicht", "Gebühren",
                              "the ferry timetable changes on the first of March"}) {
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    }
}

// The grey levels the recogniser reads.
std::vector<std::uint8_t> greyOf(const Image& image) {
    std::vector<std::uint8_t> grey;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            grey.push_back(static_cast<std::uint8_t>((19 * p[0] + 183 * p[1] + 54 * p[2] + 128) >> 8));
        }
    return grey;
}

PixelRect rectOf(const testframes::DrawnLine& l) { return {l.x, l.y, l.width, l.height}; }

// A band of ink that no read line covers is found once, over its own line; what was read, a prompt sign
// alone, and a window edge running down the screen give none.
TEST(UnreadLines, BandsLieOverTheLinesNoReadingCovers) {
    std::vector<std::vector<testframes::TextRun>> text;
    for (int i = 0; i < 10; ++i)
        text.push_back({{"export TOKEN_" + std::to_string(i) + "=ghp_R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx", false}});
    text.push_back({{"$", false}});
    testframes::RenderedFrame frame = testframes::renderTerminalLines(text, 15, 900, 260);
    ASSERT_EQ(frame.lines.size(), 11u);
    const PixelRect whole{0, 0, frame.image.width, frame.image.height};

    auto linesBut = [&](std::vector<int> unread) {
        std::vector<PixelRect> read;
        for (int i = 0; i < 10; ++i)
            if (std::find(unread.begin(), unread.end(), i) == unread.end()) read.push_back(rectOf(frame.lines[i]));
        return read;
    };
    const PixelRect noise{frame.lines[3].x, frame.lines[3].y, frame.lines[6].width,
                          frame.lines[6].y + frame.lines[6].height - frame.lines[3].y};
    struct Case {
        const char* what;
        std::vector<PixelRect> read;
        std::vector<int> expected;  // lines a band lies over
        bool windowEdge = false;
    };
    std::vector<Case> cases = {
        {"every line read", linesBut({}), {}},
        {"two lines left out", linesBut({2, 7}), {2, 7}},
        {"four lines read as one of noise", [&] {
             auto r = linesBut({3, 4, 5, 6});
             r.push_back(noise);
             return r;
         }(), {3, 4, 5, 6}},
        {"nothing read", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"a window edge beside lines left out", linesBut({1, 8}), {1, 8}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image = frame.image;
        if (c.windowEdge) image.fillRect(880, 0, 2, image.height, 0xE6, 0xE6, 0xE6);
        const auto grey = greyOf(image);
        const std::vector<PixelRect> bands = UnreadLines::bands(grey.data(), whole, c.read);
        std::vector<int> over;
        for (const PixelRect& b : bands) {
            const int centre = b.y + b.height / 2;
            for (int i = 0; i < 11; ++i)
                if (centre >= frame.lines[i].y && centre < frame.lines[i].y + frame.lines[i].height) over.push_back(i);
            // The whole line's text lies inside its band.
            EXPECT_LE(b.x, frame.lines[0].x);
            EXPECT_GE(b.x + b.width, frame.lines[0].x + frame.lines[0].width);
        }
        EXPECT_EQ(over, c.expected);
    }
}

TEST(TesseractRecognizer, MissingModelsAreReportedAsAnUnavailableEngine) {
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "tavorin-no-tessdata";
    std::filesystem::create_directories(empty);
    const char* previous = std::getenv("TESSDATA_PREFIX");
    const std::string saved = previous ? previous : "";
    setenv("TESSDATA_PREFIX", empty.c_str(), 1);
    auto recognizer = makeTesseractRecognizer();
    std::optional<TextRecognitionError::Kind> kind;
    // A fresh thread, so that no engine made earlier on this thread is reused.
    std::thread([&] {
        try {
            recognizer->recognizeLines(browser().image, std::nullopt, kLanguages);
        } catch (const TextRecognitionError& e) {
            kind = e.kind();
        }
    }).join();
    if (previous) {
        setenv("TESSDATA_PREFIX", saved.c_str(), 1);
    } else {
        unsetenv("TESSDATA_PREFIX");
    }
    std::filesystem::remove_all(empty);
    EXPECT_EQ(kind, TextRecognitionError::Kind::engineUnavailable);
}

}  // namespace
}  // namespace tavorin::platform
