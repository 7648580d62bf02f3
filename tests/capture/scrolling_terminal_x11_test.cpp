// A real terminal (xterm under a private X server) that a person types into: each frame of its screen is
// read only where it differs from the frame before, carrying the other lines over (moved when the
// terminal scrolled). Every carried line must sit where reading the same frame whole finds its words,
// the words just typed must be read, and only the lines that changed are read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <set>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeRecognizer.h"
#include "SearchWords.h"
#include "capture/FrameChanges.h"
#include "capture/OCREngine.h"
#include "support/GroupChild.h"
#include "support/X11Session.h"
#include "util/TempDir.h"

extern char** environ;

namespace tavorin::testing {
namespace {

using namespace tavorin::capture;

// The words a whole reading found on the row of pixels `top`..`bottom` (lines whose middle lies in it).
std::set<std::string> wordsOnRow(const OCRResult& whole, double top, double bottom) {
    std::set<std::string> words;
    for (const vault::OCRLineBox& line : whole.boxes) {
        const double middle = line.y + line.height / 2;
        if (middle >= top && middle <= bottom) words.merge(wordsOf(line.text));
    }
    return words;
}

// Whether a carried line sits on the row where a whole reading of the same frame finds its words: that row
// shares more of them than any other (a line carried a row off would share fewer).
::testing::AssertionResult sitsOnItsRow(const OCRResult& whole, const vault::OCRLineBox& box) {
    const std::set<std::string> words = wordsOf(box.text);
    const std::size_t here = shared(words, wordsOnRow(whole, box.y, box.y + box.height));
    for (const vault::OCRLineBox& other : whole.boxes) {
        if (shared(words, wordsOnRow(whole, other.y, other.y + other.height)) > here || (here == 0 && !words.empty())) {
            return ::testing::AssertionFailure() << "\"" << box.text << "\" is carried onto a row that reads \""
                                                 << [&] {
                                                        std::string row;
                                                        for (const auto& w : wordsOnRow(whole, box.y, box.y + box.height)) row += w + " ";
                                                        return row;
                                                    }() << "\"";
        }
    }
    return ::testing::AssertionSuccess();
}

// The screen once it has stopped changing (two grabs 300 ms apart show the same pixels).
Image settledScreen(X11Session& session) {
    Image last = session.grabScreen();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Image next = session.grabScreen();
        if (next.samePixels(last)) return next;
        last = std::move(next);
    }
    return last;
}

TEST(ScrollingTerminal, EachFrameIsReadOnlyWhereItChanged) {
    X11Session session{X11SessionOptions{.width = 1280, .height = 800}};
    TempDir dir;
    const auto log = dir.path() / "log.txt";
    {
        std::ofstream out(log);
        const char* notes[] = {"the committee reviewed the tide tables", "berth plans for the northern quay were sent",
                               "crane maintenance moved to the morning shift", "a pilot boat waits at the outer mark",
                               "ferry timetable changes from the first of March", "customs asked for the cargo lists"};
        for (int i = 1; i <= 60; ++i) out << i << " " << notes[i % 6] << (i % 4 == 0 ? " and again later" : "") << "\n";
    }
    // More lines than rows: the terminal is full, and every new line scrolls it.
    GroupChild terminal({"xterm", "-T", "Harbour log", "-fa", "DejaVu Sans Mono", "-fs", "12", "-bg", "white", "-fg",
                       "black", "+sb", "-geometry", "100x38+0+0", "-e", "sh", "-c",
                       "cat '" + log.string() + "'; PS1='$ ' exec sh"});
    const std::string found = session.xdotool({"search", "--sync", "--name", "^Harbour log$"});
    session.activate(static_cast<std::uint32_t>(std::stoul(found)));

    Image shown = settledScreen(session);
    OCRResult read = OCREngine::recognize(shown);
    for (int i = 0; i < 20 && read.fullText.find("pilot boat") == std::string::npos; ++i) {
        shown = settledScreen(session);
        read = OCREngine::recognize(shown);
    }
    ASSERT_NE(read.fullText.find("pilot boat"), std::string::npos) << read.fullText;

    struct Step {
        const char* what;
        std::vector<std::string> keys;  // xdotool arguments
        const char* word;               // read on the frame after it
    };
    const Step steps[] = {
        {"typing a line", {"type", "--delay", "20", "# walnut for the harbour"}, "walnut"},
        {"Return scrolls by a line", {"key", "Return"}, "walnut"},
        // (The word beside the block cursor reads with the cursor as letters stuck to it, whole or in part.)
        {"typing more", {"type", "--delay", "20", "echo saffron and pumpkin"}, "saffron"},
        {"its output scrolls by two lines", {"key", "Return"}, "saffron"},
        {"a command", {"type", "--delay", "20", "printf 'cobalt\\nmeadow\\nquartz\\n'"}, "printf"},
        {"its output scrolls by four lines", {"key", "Return"}, "quartz"},
        {"typing two words", {"type", "--delay", "20", "echo harbour master"}, "harbour"},
        {"letters deleted", {"key", "--delay", "20", "BackSpace", "BackSpace", "BackSpace"}, "harbour"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        session.xdotool(step.keys);
        const Image next = settledScreen(session);
        const GreyPlane before = GreyPlane::of(shown);
        const FrameChanges changes =
            FrameComparison::compare(&before, read.boxes, read.lowConfidenceBoxes, GreyPlane::of(next));
        testframes::RecordingRecognizer recording(OCREngine::sharedRecognizer());
        const OCRResult inPart = OCREngine::recognizeChanges(next, changes, {}, recording);
        const OCRResult whole = OCREngine::recognize(next);

        EXPECT_FALSE(changes.readWhole);
        EXPECT_TRUE(wordsOf(inPart.fullText).count(step.word))
            << inPart.fullText << "\n" << session.screenshot(std::string("step-") + step.what).string();
        EXPECT_GE(changes.carriedBoxes.size(), read.boxes.size() - 8);
        for (const vault::OCRLineBox& box : changes.carriedBoxes) EXPECT_TRUE(sitsOnItsRow(whole, box));
        int height = 0;
        for (const auto& region : recording.regions) {
            if (region) height += region->height;
        }
        EXPECT_LT(height, next.height / 4) << "read more than the lines that changed";
        shown = next;
        read = inPart;
    }
}

}  // namespace
}  // namespace tavorin::testing
