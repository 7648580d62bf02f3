#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/Json.h"
#include "util/Text.h"

namespace tavorin::text {
namespace {

TEST(TextConversion, RoundTripsAndRepairsBrokenInput) {
    const std::string mixed = "Grüße 👋 日本";
    const std::u16string utf16 = toUTF16(mixed);
    EXPECT_EQ(utf16.size(), 11u);  // the emoji is a surrogate pair
    EXPECT_EQ(toUTF8(utf16), mixed);

    EXPECT_EQ(toUTF16("a\xff"
                      "b"),
              u"a\uFFFDb");
    EXPECT_EQ(toUTF8(std::u16string(u"a") + char16_t(0xD83D) + u"b"),
              "a\xEF\xBF\xBD"
              "b");  // lone surrogate
    EXPECT_FALSE(isValidUTF8("\xc3"));
    EXPECT_TRUE(isValidUTF8(mixed));
    EXPECT_EQ(sanitizeUTF8("ok\xc3"), "ok\xEF\xBF\xBD");
}

TEST(TextNormalization, ComposesToNFC) {
    EXPECT_EQ(normalizeNFC("e\u0301"), "\u00e9");
    EXPECT_EQ(normalizeNFC("\u1100\u1161"), "\uac00");  // Hangul jamo compose to one syllable
    EXPECT_EQ(normalizeNFC(std::u16string(u"A\u030a")), u"\u00c5");
    EXPECT_EQ(normalizeNFC("already \u00e9"), "already \u00e9");
    EXPECT_EQ(normalizeNFC("bad\xff"), "bad\xEF\xBF\xBD");  // repaired, never passed on broken
}

TEST(TextGraphemes, CountsUserPerceivedCharacters) {
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeCount("e\u0301x"), 2u);
    EXPECT_EQ(graphemeCount("👍🏽🇩🇪"), 2u);  // skin tone modifier and a flag are one character each
}

TEST(TextScalars, Utf32RoundTripAndCategories) {
    EXPECT_EQ(toUTF32("a👋é"), U"a👋é");
    EXPECT_EQ(toUTF32("x\xff"), U"x\uFFFD");
    EXPECT_EQ(toUTF8(U"a👋é"), "a👋é");
    EXPECT_EQ(toUTF8(std::u32string{U'a', char32_t(0xD800), char32_t(0x110000)}), "a\uFFFD\uFFFD");
    for (char32_t c : {U'a', U'Z', U'7', U'é', U'\u0301', U'\u05D0', U'\u0663', U'日'})
        EXPECT_TRUE(isAlphanumeric(c)) << static_cast<std::uint32_t>(c);
    for (char32_t c : {U' ', U'-', U'"', U'*', U'\0', U'👋', U'\u200F', char32_t(0x110000)})
        EXPECT_FALSE(isAlphanumeric(c)) << static_cast<std::uint32_t>(c);
}

TEST(TextRegex, ReportsRangesInUtf16UnitsAcrossSurrogatePairs) {
    const Regex pattern(std::string_view(R"(key=\w+)"));
    const std::u16string text = toUTF16("😀 key=abc 😀😀 key=de");
    const auto ranges = pattern.findAll(text);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], (Utf16Range{3, 7}));   // 2 units for 😀, then a space
    EXPECT_EQ(ranges[1], (Utf16Range{16, 6}));  // 3 + 7 + 1 + 4 + 1
    EXPECT_EQ(text.substr(16, 6), u"key=de");
    EXPECT_EQ(pattern.replaceAll(text, u"[x]"), toUTF16("😀 [x] 😀😀 [x]"));
}

TEST(TextRegex, MatchesWholeCodePointsAndHonoursFlags) {
    EXPECT_EQ(Regex(std::string_view("^.$")).findAll(toUTF16("😀")), (std::vector<Utf16Range>{{0, 2}}));
    EXPECT_TRUE(Regex(std::string_view("grüße"), Regex::caseInsensitive).search("GRÜSSE"));  // full folding
    EXPECT_FALSE(Regex(std::string_view("grüße")).search("GRÜSSE"));
    EXPECT_TRUE(Regex(std::string_view("^b$"), Regex::multiline).search("a\nb\nc"));
    EXPECT_FALSE(Regex(std::string_view("^b$")).search("a\nb\nc"));
    EXPECT_TRUE(Regex(std::string_view("a.c"), Regex::dotAll).search("a\nc"));
    EXPECT_TRUE(Regex(std::string_view(R"(\d{4})")).matchesEntirely(u"2024"));
    EXPECT_FALSE(Regex(std::string_view(R"(\d{4})")).matchesEntirely(u"20245"));
}

TEST(TextRegex, EmptyMatchesAdvanceAndReplacementIsLiteral) {
    const Regex stars(std::string_view("x*"));
    const auto ranges = stars.findAll(u"axxb");
    // Terminates, and finds the run once plus the empty positions around it.
    ASSERT_FALSE(ranges.empty());
    EXPECT_LE(ranges.size(), 5u);
    EXPECT_NE(std::find(ranges.begin(), ranges.end(), Utf16Range{1, 2}), ranges.end());
    EXPECT_EQ(Regex(std::string_view("(b)")).replaceAll(u"abc", u"$1\\"), u"a$1\\c");
}

TEST(TextRegex, InvalidPatternThrowsAndCompiledPatternIsSharedAcrossThreads) {
    EXPECT_THROW(Regex(std::string_view("(unclosed")), RegexError);
    const Regex digits(std::string_view(R"(\d+)"));
    // Searches reuse matchers: each thread's own text, short and long, must be the one searched every
    // time, with no state left from a search before.
    std::vector<std::thread> threads;
    std::vector<std::size_t> wrong(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const std::u16string pad(static_cast<std::size_t>(t % 2 ? 2000 : t), u' ');
            const std::u16string text = pad + u"1 22 333 x 4444";
            const auto at = static_cast<std::int32_t>(pad.size());
            const std::vector<Utf16Range> expected = {{at, 1}, {at + 2, 2}, {at + 5, 3}, {at + 11, 4}};
            for (int i = 0; i < 200; ++i) {
                if (digits.findAll(text) != expected) ++wrong[t];
                if (!digits.matchesEntirely(u"2024") || digits.matchesEntirely(text) || digits.search(pad)) ++wrong[t];
            }
        });
    for (auto& th : threads) th.join();
    for (auto w : wrong) EXPECT_EQ(w, 0u);
}

TEST(JsonText, CompactSortedAndUnescapedUtf8) {
    Json j = {{"b", "Grüße 👋"}, {"a", 1}, {"c", {{"z", true}, {"y", nullptr}}}};
    EXPECT_EQ(dumpJson(j), R"({"a":1,"b":"Grüße 👋","c":{"y":null,"z":true}})");
    EXPECT_EQ(dumpJson(Json("bad\xff")), "\"bad\xEF\xBF\xBD\"");  // replaced, never thrown
    EXPECT_TRUE(parseJson("{oops").is_discarded());
}

}  // namespace
}  // namespace tavorin::text
