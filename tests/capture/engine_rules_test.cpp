// The capture engine's pure rules: text similarity, the redundancy boundaries, display choice, window
// exclusion and the stream's size.
#include <gtest/gtest.h>

#include <string>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "capture/FramePipeline.h"

namespace tavorin::capture {
namespace {

using E = AdaptiveScreenCaptureEngine;
using platform::ShareableDisplay;
using platform::ShareableWindow;

TEST(TokenJaccardSimilarity, WordsOfTwoOrMoreCharactersCountIgnoringCaseOrderAndPunctuation) {
    struct Case {
        std::string a, b;
        double expected;
    };
    const Case cases[] = {
        {"a b c", "x y", 1.0},                    // only one-letter words: both sets empty
        {"hello world", "World, HELLO!", 1.0},    // order, case, punctuation
        {"alpha beta", "alpha gamma", 1.0 / 3},   // one of three
        {"ok", "", 0.0},                          // exactly one empty
        {"Straße café", "STRASSE CAFÉ", 1.0 / 3}, // lower-casing, not folding: café matches, straße does not
        {"naïve test", "naïve-test", 1.0},        // the hyphen splits
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(E::tokenJaccardSimilarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
    }
}

// Texts of exactly 20, 15 and 30 user-perceived characters, differing in every word.
const std::string kText20a = "abcde fghij klmno pq";
const std::string kText20b = "zyxwv utsrq ponml kj";
const std::string kText15a = "abcde fghij klm";
const std::string kText15b = "zyxwv utsrq pon";
// A player's overlay: the same words, another time code.
const std::string kOverlay15a = "Pause 0:13 4:05";
const std::string kOverlay15b = "Pause 0:17 4:05";
const std::string kLong = "the quick brown fox jumps over the lazy dog again";

TEST(RedundantFrame, BoundariesOfEachRule) {
    // d is the luma-hash distance: previous hash 0, candidate with d bits set.
    auto hash = [](int d) { return d == 0 ? 0ull : (~0ull >> (64 - d)); };
    struct Case {
        const char* rule;
        std::string previous, candidate;
        int distance;
        bool sameContext;
        double sinceSave, sinceInput;
        bool redundant;
    };
    const std::string longSimilar = kLong + " more";  // J = 9/10: one word more beside nine
    const Case cases[] = {
        {"another context is never redundant", "same", "same", 0, false, 1, 1, false},
        {"same text, d 5", kText20a, kText20a, 5, true, 20, 1, true},
        {"same text, d 6", kText20a, kText20a, 6, true, 20, 1, false},
        {"same text after trimming", "  " + kText20a + "\n", kText20a, 0, true, 20, 1, true},
        {"other text, d 2, J 1", "Hello, world", "hello world", 2, true, 20, 1, true},
        {"other text, d 3, J 1", "Hello, world", "hello world", 3, true, 20, 1, false},
        {"long, J 0.9, 11.9 s since save", longSimilar, kLong, 6, true, 11.9, 1, true},
        {"long, J 0.9, 12 s since save", longSimilar, kLong, 6, true, 12, 1, false},
        {"long, J 0.9, d 7", longSimilar, kLong, 7, true, 11, 1, false},
        {"20 chars, 13 s without input, d 3", kText20a, kText20b, 3, true, 20, 13, false},
        {"15 chars, 13 s without input, d 3", kOverlay15a, kOverlay15b, 3, true, 20, 13, true},
        {"15 chars, 12 s without input", kOverlay15a, kOverlay15b, 3, true, 20, 12, false},
        {"15 chars, 13 s without input, d 5", kOverlay15a, kOverlay15b, 5, true, 20, 13, false},
        {"15 chars, 13 s without input, d 3, new words", kText15a, kText15b, 3, true, 20, 13, false},
        {"long, J 0.9, 60 s without input, d 8", longSimilar, kLong, 8, true, 20, 60, true},
        {"long, J 0.9, 59 s without input, d 8", longSimilar, kLong, 8, true, 20, 59, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(E::isRedundantFrame(c.previous, 0, c.candidate, hash(c.distance), c.sameContext, c.sinceSave,
                                      c.sinceInput),
                  c.redundant)
            << c.rule;
    }
}

// A frame that shows a word the last stored frame of the window lacks is the only place that word can
// be found: no similarity rule drops it, however close the pictures and the rest of the text are.
TEST(RedundantFrame, AFrameThatAddsAWordIsNeverRedundant) {
    std::string screen;  // a terminal full of text: 40 distinct words
    for (int i = 0; i < 40; ++i) screen += "line" + std::to_string(i) + (i % 8 == 7 ? "\n" : " ");
    struct Case {
        const char* what;
        std::string previous, candidate;
        int distance;
        double sinceSave, sinceInput;
        bool redundant;
    };
    const Case cases[] = {
        // Without the new word each of these frames is dropped by one of the similarity rules.
        {"one typed word, J 40/41, d 0", screen, screen + "\n$ echo walrus", 0, 20, 1, false},
        {"one typed word, within 12 s of the last save", screen, screen + "\nwalrus", 4, 3, 1, false},
        {"one word after 60 s without input", screen, screen + "\nwalrus", 8, 20, 60, false},
        {"one word while a video plays", screen, screen + "\nwalrus", 4, 20, 13, false},
        {"a word split differently is new", screen, screen + "\nline3line4", 0, 20, 1, false},
        {"a word in another case is not new", screen, screen + "\nLINE7", 4, 3, 1, true},
        {"a number alone is not a word", screen, screen + "\n15:47", 4, 3, 1, true},
        {"one-letter words are not counted", screen, screen + "\na b", 4, 3, 1, true},
        {"a word removed: a near-copy", screen + "\nwalrus", screen, 0, 20, 1, true},
        {"a word outside the alphabet", screen, screen + "\nСевер", 0, 20, 1, false},
    };
    for (const Case& c : cases) {
        const std::uint64_t hash = c.distance == 0 ? 0 : (~0ull >> (64 - c.distance));
        EXPECT_EQ(E::isRedundantFrame(c.previous, 0, c.candidate, hash, true, c.sinceSave, c.sinceInput), c.redundant)
            << c.what;
    }
}

TEST(RedundantFrame, PassiveVideoRule) {
    const std::string longSimilar = kLong + " more";  // J 0.9
    const std::string longOther = "completely different subtitles shown on the video now";
    struct Case {
        std::string previous, candidate;
        int distance;
        bool redundant;
    };
    const Case cases[] = {
        {kText15a, kText15b, 4, true},   // both short, d 4
        {kText15a, kText15b, 5, false},  // both short, d 5
        {kLong, longSimilar, 6, true},   // both long, J >= 0.85
        {kLong, longSimilar, 7, false},  // d above 6
        {kLong, longOther, 0, false},    // both long, J low
        {kText20a, kText20b, 0, false},  // 16..23 characters: never
    };
    for (const Case& c : cases) {
        const std::uint64_t hash = c.distance == 0 ? 0 : (~0ull >> (64 - c.distance));
        EXPECT_EQ(E::isRedundantPassiveVideoFrame(c.previous, 0, c.candidate, hash, true), c.redundant)
            << c.previous << " / " << c.candidate << " d " << c.distance;
        EXPECT_FALSE(E::isRedundantPassiveVideoFrame(c.previous, 0, c.candidate, hash, false));
    }
}

TEST(QuickNearDuplicate, AllFiveConditionsAreNeeded) {
    auto decision = [](bool sceneSwitch, int tiles, std::uint64_t hash) {
        FrameLumaSignature s;
        s.dHash = hash;
        return DeduplicationDecision::retain(s, {0, 0, 0.2, 0.2}, sceneSwitch, tiles);
    };
    EXPECT_TRUE(isQuickNearDuplicate(decision(false, 17, 0b11111), 0, true, 3.9));
    EXPECT_FALSE(isQuickNearDuplicate(decision(true, 17, 0), 0, true, 3.9));         // scene switch
    EXPECT_FALSE(isQuickNearDuplicate(decision(false, 18, 0), 0, true, 3.9));        // 18 tiles
    EXPECT_FALSE(isQuickNearDuplicate(decision(false, 17, 0b111111), 0, true, 3.9));  // distance 6
    EXPECT_FALSE(isQuickNearDuplicate(decision(false, 17, 0), 0, false, 3.9));       // other context
    EXPECT_FALSE(isQuickNearDuplicate(decision(false, 17, 0), 0, true, 4.0));        // 4 s since save
}

TEST(ResolveTargetDisplay, FollowsTheFrontmostApplicationsFirstOrdinaryWindow) {
    const std::vector<ShareableDisplay> displays = {
        {.displayID = 1, .frame = {0, 0, 1000, 800}},
        {.displayID = 2, .frame = {1000, 0, 1000, 800}},
    };
    auto window = [](std::int32_t pid, platform::DesktopRect frame, int layer = 0) {
        ShareableWindow w;
        w.windowID = 9;
        w.processID = pid;
        w.frame = frame;
        w.layer = layer;
        return w;
    };
    struct Case {
        const char* what;
        std::vector<ShareableWindow> windows;
        std::optional<std::int32_t> pid;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"no frontmost application", {window(5, {1100, 0, 400, 400})}, std::nullopt, 1},
        {"window on the second display", {window(5, {1100, 10, 400, 400})}, 5, 2},
        {"only a tiny window", {window(5, {1100, 10, 50, 400})}, 5, 1},
        {"a window of another process", {window(6, {1100, 10, 400, 400})}, 5, 1},
        {"a panel layer is not an ordinary window", {window(5, {1100, 10, 400, 400}, 3)}, 5, 1},
        {"straddling, more on the second", {window(5, {900, 0, 300, 300})}, 5, 2},
        {"straddling evenly: the first listed", {window(5, {900, 0, 200, 300})}, 5, 1},
        {"only the first qualifying window counts",
         {window(5, {100, 0, 300, 300}), window(5, {1100, 0, 800, 800})}, 5, 1},
        {"off every display", {window(5, {5000, 0, 300, 300})}, 5, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(E::resolveTargetDisplay(displays, c.windows, c.pid).displayID, c.expected) << c.what;
    }
}

TEST(ShouldExcludeWindow, OwnWindowsExcludedApplicationsAndPrivateBrowsing) {
    privacy::PrivacyFilter filter({"org.example.secret*"}, {}, true, true);
    struct Case {
        std::optional<std::string> bundle, title;
        bool excluded;
    };
    const Case cases[] = {
        {std::string(E::kOwnAppID), std::nullopt, true},
        {"org.keepassxc.KeePassXC", "Passwords", true},  // built in
        {"org.example.secretnotes", "x", true},          // the user's pattern
        {"org.mozilla.firefox", "Bank — Private Browsing", true},
        {"org.mozilla.firefox", "News", false},
        {std::nullopt, std::nullopt, false},
        {std::nullopt, "Private Window", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(E::shouldExcludeWindow(c.bundle, c.title, filter), c.excluded)
            << c.bundle.value_or("-") << " / " << c.title.value_or("-");
    }
}

TEST(StreamConfiguration, LongEdgeAtMost1920EvenAndFloored) {
    struct Case {
        int width, height;  // the display's pixels
        int expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {3024, 1964, 1920, 1246},   // scaled by 1920/3024
        {1080, 1920, 1080, 1920},   // a portrait display: its long edge is the height
        {640, 400, 640, 400},       // the floor, as it is
        {300, 200, 640, 400},       // smaller still: the floor
        {7680, 4320, 1920, 1080},   // scaled by 0.25
        {12000, 800, 1920, 200},    // the height floor
        {1921, 1081, 1920, 1080},   // odd sizes come out even
        {1920, 1080, 1920, 1080},   // as it is
        {1280, 800, 1280, 800},     // a smaller one is not enlarged
        {2560, 1440, 1920, 1080},
    };
    for (const Case& c : cases) {
        const platform::StreamConfiguration conf =
            E::makeStreamConfiguration(c.width, c.height, CaptureCadence::idleHeartbeat);
        EXPECT_EQ(conf.width, c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(conf.height, c.expectedHeight) << c.width << "x" << c.height;
        EXPECT_EQ(conf.queueDepth, 3);
        EXPECT_FALSE(conf.showsCursor);
    }
    const std::pair<CaptureCadence, MediaTime> intervals[] = {
        {CaptureCadence::unattendedOvernight, {10, 1}},
        {CaptureCadence::idleHeartbeat, {4, 1}},
        {CaptureCadence::passiveMedia, {3, 1}},
        {CaptureCadence::interactionBurst, {3, 2}},
    };
    for (const auto& [cadence, interval] : intervals) {
        EXPECT_EQ(E::makeStreamConfiguration(1920, 1080, cadence).minimumFrameInterval, interval.duration())
            << toString(cadence);
    }
}

}  // namespace
}  // namespace tavorin::capture
