#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "privacy/PrivacyFilter.h"
#include "util/Text.h"

namespace tavorin::privacy {
namespace {

using text::Utf16Range;

std::vector<Utf16Range> ranges(std::string_view s) {
    return PrivacyFilter::findSecretNSRanges(s);
}
std::string redact(std::string_view s) {
    return PrivacyFilter::redactSecrets(s);
}

// Realistic key material of each family, shaped like the vendors' published formats.
const std::string kPem =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n"
    "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK\n"
    "-----END RSA PRIVATE KEY-----";

TEST(SecretPatterns, EveryPatternCompiles) {
    const auto& sources = PrivacyFilter::secretPatternSources();
    ASSERT_EQ(sources.size(), 12u);
    for (const std::string& source : sources) {
        EXPECT_NO_THROW(text::Regex{std::string_view(source)}) << source;
    }
    EXPECT_EQ(PrivacyFilter::secretRedactionPatterns().size(), sources.size());
}

TEST(SecretPatterns, EmptyTextHasNoSecretsAndStaysEmpty) {
    EXPECT_TRUE(ranges("").empty());
    EXPECT_TRUE(PrivacyFilter::findSecretNSRanges(std::u16string_view()).empty());
    EXPECT_EQ(redact(""), "");
}

struct TokenCase {
    const char* family;
    std::string token;     // a real-format token of exactly the minimum length (or a typical one)
    std::string tooShort;  // the same prefix one character short of the minimum
};

// Each family at its minimum length matches; one character less does not.
const std::vector<TokenCase> kTokens = {
    {"stripe secret", "sk_live_4eC39HqLyj", "sk_live_4eC39HqLy"},
    {"stripe restricted", "rk_test_51H8xYzAbC", "rk_test_51H8xYzAb"},
    {"stripe publishable", "pk_live_TYooMQauvd", "pk_live_TYooMQauv"},
    {"openai", "sk-proj-Ab3_dEf", "sk-proj-Ab3_dE"},
    {"github personal", "ghp_R2d2C3poBB8x", "ghp_R2d2C3poBB8"},
    {"github oauth", "gho_16C7e42F292c", "gho_16C7e42F292"},
    {"github server", "ghs_abcdefGHIJ12", "ghs_abcdefGHIJ1"},
    {"github user-to-server", "ghu_Q8wLr2Zt5Kx1", "ghu_Q8wLr2Zt5Kx"},
    {"github refresh", "ghr_1B4a2e778383", "ghr_1B4a2e77838"},
    {"github actions", "gha_7Jk2mPq9XrT4", "gha_7Jk2mPq9XrT"},
    {"github fine-grained", "github_pat_11ABCDEFG0ab", "github_pat_11ABCDEFG0a"},
    {"aws long-term", "AKIAIOSFODNN7EXA", "AKIAIOSFODNN7EX"},
    {"aws temporary", "ASIAY34FZKBOKMUT", "ASIAY34FZKBOKMU"},
    {"slack bot", "xoxb-1234567890", "xoxb-123456789"},
    {"slack user", "xoxp-12345-6789", "xoxp-12345-678"},
    {"polar personal", "polar_pat_Tk9xQw2Lm4", "polar_pat_Tk9xQw2Lm"},
    {"polar organisation", "polar_oat_Tk9xQw2Lm4", "polar_oat_Tk9xQw2Lm"},
    {"resend", "re_123456789abcdefG", "re_123456789abcdef"},
    {"google", "AIzaSyD-9tSrke72PouQMnMX", "AIzaSyD-9tSrke72PouQMnM"},
    {"jwt without signature", "eyJhbGciOiJIU.eyJzdWIiOiIxM", "eyJhbGciOiJIU.eyJzdWIiOiIx"},
    {"jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U", ""},
};

TEST(SecretPatterns, EachFamilyMatchesAtItsMinimumLengthAndNotBelow) {
    for (const TokenCase& c : kTokens) {
        SCOPED_TRACE(c.family);
        const std::string line = "export VAR=" + c.token + " # rotate";
        const auto found = ranges(line);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], (Utf16Range{11, static_cast<int>(c.token.size())}));
        EXPECT_EQ(redact(line), "export VAR=[REDACTED] # rotate");

        if (c.tooShort.empty()) continue;
        const std::string shortLine = "export VAR=" + c.tooShort + " # rotate";
        EXPECT_TRUE(ranges(shortLine).empty()) << c.tooShort;
        EXPECT_EQ(redact(shortLine), shortLine);
    }
}

TEST(SecretPatterns, JwtSignatureBelowSixCharactersIsLeftOutOfTheRange) {
    const std::string headerAndPayload = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0";
    const auto found = ranges(headerAndPayload + ".dozjg");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (Utf16Range{0, static_cast<int>(headerAndPayload.size())}));
    EXPECT_EQ(ranges(headerAndPayload + ".dozjgN")[0].length, static_cast<int>(headerAndPayload.size() + 7));
}

TEST(SecretPatterns, TokensGluedToWordCharactersAreNotSecrets) {
    for (const TokenCase& c : kTokens) {
        SCOPED_TRACE(c.family);
        // A letter before the prefix, or a non-ASCII letter right after the token, leaves no word boundary.
        EXPECT_TRUE(ranges("x" + c.token).empty());
        EXPECT_TRUE(ranges("9" + c.token).empty());
        // (A JWT whose signature is glued to a letter still leaves header and payload, which are whole.)
        if (std::string(c.family) != "jwt") {
            EXPECT_TRUE(ranges(c.token + "é").empty());
        }
        // Punctuation is a boundary.
        EXPECT_FALSE(ranges("(" + c.token + ")").empty());
    }
}

TEST(SecretPatterns, PrefixesAreCaseSensitive) {
    for (const char* text :
         {"akiaiosfodnn7exampl", "SK_LIVE_4eC39HqLyjWDarjtT1", "GHP_R2d2C3poBB8xYz", "XOXB-1234567890-abc",
          "aiza"
          "SyD-9tSrke72PouQMnMXabc",
          "-----begin rsa private key-----"}) {
        EXPECT_TRUE(ranges(text).empty()) << text;
    }
}

TEST(SecretPatterns, PrivateKeyBlockIsOneRangeAndOnePlaceholder) {
    const std::string text = "id_rsa:\n" + kPem + "\nthanks";
    const auto found = ranges(text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (Utf16Range{8, static_cast<int>(kPem.size())}));
    EXPECT_EQ(redact(text), "id_rsa:\n[REDACTED]\nthanks");
}

TEST(SecretPatterns, PrivateKeyLabelsAndMismatchedEndMarkers) {
    for (const char* begin : {"-----BEGIN PRIVATE KEY-----", "-----BEGIN OPENSSH PRIVATE KEY-----",
                              "-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----BEGIN EC PRIVATE KEY-----"}) {
        const std::string text = std::string(begin) + "\nAAAA\n-----END PRIVATE KEY-----";
        EXPECT_EQ(redact(text), "[REDACTED]") << begin;
    }
    // A certificate is public: its markers are not private-key markers.
    EXPECT_TRUE(ranges("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----").empty());
}

TEST(SecretPatterns, BeginMarkerWithoutEndCoversTheRestOfTheText) {
    // The end marker is off the screen: the body lines after the visible marker are the key.
    const std::string marker = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const std::string text = "$ cat key\n" + marker + "\nb3BlbnNzaC1rZXktdjEAAAAA";
    const auto found = ranges(text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (Utf16Range{10, static_cast<int>(text.size()) - 10}));
    EXPECT_EQ(redact(text), "$ cat key\n[REDACTED]");
}

// Secrets the patterns miss when they read the text as it stands: key blocks cut by the screen, tokens
// glued to a name or percent-encoded in an address. Each row is the stored form of a text.
TEST(SecretPatterns, SecretShapesThatOnlyTheWholeTextOrItsDecodedFormShow) {
    const std::string body1 = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW";
    const std::string body2 = "QyNTUxOQAAACDh7Yq0n5XkLqW3Rz9TbVc2Mf8Hs1Pj6Ud4Ka0Ne7GxwAAAJgJd3pCCXd6";
    const std::string end = "-----END OPENSSH PRIVATE KEY-----";
    struct Case {
        const char* shape;
        std::string text;
        std::string stored;
    };
    const std::vector<Case> cases = {
        // Key blocks whose other marker is not in the text.
        {"end marker, begin scrolled off", body1 + "\n" + body2 + "\n" + end + "\n$ ls", "[REDACTED]\n$ ls"},
        {"end marker after a complete block", kPem + "\n" + body2 + "\n" + end + "\nok", "[REDACTED]\nok"},
        {"block, then a begin cut off", "notes\n" + kPem + "\nmore\n-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE",
         "notes\n[REDACTED]\nmore\n[REDACTED]"},
        {"end marker alone on its line", end, "[REDACTED]"},
        // Glued to a name by an underscore.
        {"name_github", "GITHUB_TOKEN_ghp_R2d2C3poBB8xYzW9 set", "GITHUB_TOKEN_[REDACTED] set"},
        {"name_stripe", "backup_sk_live_4eC39HqLyjWDarjtT1.txt", "backup_[REDACTED].txt"},
        {"name_aws", "KEY_AKIAIOSFODNN7EXAMPLE", "KEY_[REDACTED]"},
        {"name_jwt", "session_eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3", "session_[REDACTED]"},
        // Percent-encoded in addresses and query strings: redacted over the characters that encode them.
        {"after an encoded =", "https://a.test/login?next=%2Fcb%3Ftoken%3Dghp_R2d2C3poBB8xYzW9%26x%3D1",
         "https://a.test/login?next=%2Fcb%3Ftoken%3D[REDACTED]%26x%3D1"},
        {"after an encoded space", "q=%20AKIAIOSFODNN7EXAMPLE", "q=%20[REDACTED]"},
        {"underscores encoded", "https://a.test/?k=sk%5Flive%5F4eC39HqLyjWDarjtT1&lang=de",
         "https://a.test/?k=[REDACTED]&lang=de"},
        {"lower-case escapes", "?t=xoxb%2d1234567890%2dabcdef", "?t=[REDACTED]"},
        {"encoded twice", "r=https%253A%252F%252Fb.test%252F%253Fkey%253DAKIAIOSFODNN7EXAMPLE%2526a%253D1",
         "r=https%253A%252F%252Fb.test%252F%253Fkey%253D[REDACTED]%2526a%253D1"},
        {"jwt with encoded dots", "#id_token=eyJhbGciOiJIUzI1NiJ9%2EeyJzdWIiOiIxMjM0In0%2EdozjgNryP4J3",
         "#id_token=[REDACTED]"},
        {"encoded key block in a title", "paste %2D%2D%2D%2D%2DBEGIN%20RSA%20PRIVATE%20KEY%2D%2D%2D%2D%2D%0AMIIE",
         "paste [REDACTED]"},
        {"non-ASCII escapes stay", "caf%C3%A9%20ghp_R2d2C3poBB8xYzW9", "caf%C3%A9%20[REDACTED]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(redact(c.text), c.stored);
        // The ranges cover the same characters (they are what the frame masking paints over).
        EXPECT_FALSE(ranges(c.text).empty());
    }
}

// Names are looked for line by line, in the form recognition may give them (digits for letters): the
// value goes wherever on the screen its line is.
TEST(SecretPatterns, ValuesAfterGarbledNamesOnAnyLineOfAScreen) {
    const struct {
        const char* text;
        const char* stored;
    } cases[] = {
        {"$ ls\nDB_PA55WORD=Zq8rT4wE6x\n$ exit", "$ ls\nDB_PA55WORD=[REDACTED]\n$ exit"},
        {"notes\nAPI_T0KEN: 9f8Qm2Lx7Zr8Tv1Ke3Wb6Yn0\nmore", "notes\nAPI_T0KEN: [REDACTED]\nmore"},
        {"a\nclient_5ecret = \"hunter2hunter2\"\nb", "a\nclient_5ecret = \"[REDACTED]\"\nb"},
        {"$ env\nAWS_SECRET_ACCESS_KEY=\nwJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n$ ls",
         "$ env\nAWS_SECRET_ACCESS_KEY=\n[REDACTED]\n$ ls"},
        {"$ ls\nDB_PATH=Zq8rT4wE6x\n$ exit", "$ ls\nDB_PATH=Zq8rT4wE6x\n$ exit"},
        // Lines that end in "\r\n": the name ends its line all the same.
        {"$ export GITHUB_TOKE!\r\nhp_R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx\r\n$ ls",
         "$ export GITHUB_TOKE!\r\n[REDACTED]\r\n$ ls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redact(c.text), c.stored);
    }
}

// Rules that ignore case take some letters beyond ASCII for ASCII ones ("\u212A", the Kelvin sign, for
// "k"; "\u00DF" for "ss"), as a screen may show them.
TEST(SecretPatterns, LettersThatIgnoringCaseReadsAsAsciiStillNameASecret) {
    const struct {
        const char* text;
        const char* stored;
    } cases[] = {
        {"curl --to\u212Aen Xk9mQ2vL7zPq", "curl --to\u212Aen [REDACTED]"},
        {"curl --pa\u00DF Xk9mQ2vL7zPq", "curl --pa\u00DF [REDACTED]"},
        {"curl --pa\u017F\u017Fword Xk9mQ2vL7zPq", "curl --pa\u017F\u017Fword [REDACTED]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redact(c.text), c.stored);
    }
}

TEST(SecretPatterns, GlueThatStillMeansAWordLeavesTheTextAlone) {
    for (const char* text : {
             "task_live_updates_2024 and desk_test_runner1",  // "sk_live_" inside a word
             "mask-configuration-panel",                    // "sk-" inside a word
             "laughs_and_giggles_forever",                    // "ghs_" inside a word
             "bipolar_at_home_sometimes",                     // "polar_at_" inside a word
             "configure_database_connection",                 // "re_" inside a word
             "%41ghp_R2d2C3poBB8xYzW9",                        // decodes to a letter right before the prefix
             "100%25 done, 50%2 left, %zz, trailing %",       // escapes that are not, or decode to nothing
             "-----END CERTIFICATE-----\nMIIB",               // a public marker
         }) {
        EXPECT_TRUE(ranges(text).empty()) << text;
        EXPECT_EQ(redact(text), text);
    }
}

TEST(SecretPatterns, TouchingRangesMergeSeparatedOnesDoNot) {
    const std::string aws = "AKIAIOSFODNN7EXAMPLE";
    const std::string slack = "xoxb-1234567890-abcdef";
    // Separated by one character: two ranges.
    auto found = ranges(aws + "," + slack);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (Utf16Range{0, 20}));
    EXPECT_EQ(found[1], (Utf16Range{21, static_cast<int>(slack.size())}));

    // A begin marker directly followed by an AWS id: the ranges touch (end == next location) and merge.
    const std::string marker = "-----BEGIN PRIVATE KEY-----";
    found = ranges(marker + aws);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (Utf16Range{0, static_cast<int>(marker.size() + aws.size())}));
}

TEST(SecretPatterns, RangesCountUtf16CodeUnits) {
    const std::string key = "ghp_R2d2C3poBB8xYzW9";
    auto plain = ranges("a " + key);
    auto withEmoji = ranges("\xF0\x9F\x94\x91 " + key);  // U+1F511, a surrogate pair
    auto withAccent = ranges("\xC3\xA9 " + key);         // U+00E9, one unit
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(withEmoji.size(), 1u);
    ASSERT_EQ(withAccent.size(), 1u);
    EXPECT_EQ(plain[0].location, 2);
    EXPECT_EQ(withEmoji[0].location, 3);
    EXPECT_EQ(withAccent[0].location, 2);
    EXPECT_EQ(withEmoji[0].length, static_cast<int>(key.size()));
}

TEST(SecretPatterns, SeveralSecretsInOneTextAreSortedAndAllRedacted) {
    const std::string text =
        "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\n"
        "OPENAI_API_KEY=sk-proj-4f9Qm2Lx7Zr8Tv1Ke3\n"
        "mail me: anna@example.org token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3\n";
    const auto found = ranges(text);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_LT(found[0].location, found[1].location);
    EXPECT_LT(found[1].location, found[2].location);
    EXPECT_EQ(redact(text),
              "AWS_ACCESS_KEY_ID=[REDACTED]\n"
              "OPENAI_API_KEY=[REDACTED]\n"
              "mail me: anna@example.org token [REDACTED]\n");
}

TEST(SecretPatterns, RedactionRunsThePatternsInTurn) {
    // The whole block goes first, so the begin-marker pattern finds nothing left to replace.
    const std::string text = kPem + "\n" + kPem;
    EXPECT_EQ(redact(text), "[REDACTED]\n[REDACTED]");
    // Text outside any secret, including non-ASCII, survives unchanged.
    EXPECT_EQ(redact("Grüße ghp_R2d2C3poBB8xYzW9 — 東京"), "Grüße [REDACTED] — 東京");
    EXPECT_EQ(PrivacyFilter::redactSecrets(std::u16string_view(u"x AKIAIOSFODNN7EXAMPLE")), u"x [REDACTED]");
}

TEST(SecretPatterns, TextWithoutSecretsComesBackByteForByte) {
    const std::string invalid = std::string("caf\xC3") + " plain text";
    EXPECT_EQ(redact(invalid), invalid);
    EXPECT_EQ(redact("sk_live_short"), "sk_live_short");
}

TEST(SecretPatterns, SafeToUseFromManyThreadsAtOnce) {
    // The first use builds the pattern list; every thread must see the same complete list and results.
    const std::string text = "token ghp_R2d2C3poBB8xYzW9 and AKIAIOSFODNN7EXAMPLE";
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 50; ++k) results[i] = redact(text);
        });
    }
    for (auto& t : threads) t.join();
    for (const std::string& r : results) EXPECT_EQ(r, "token [REDACTED] and [REDACTED]");
}

}  // namespace
}  // namespace tavorin::privacy
