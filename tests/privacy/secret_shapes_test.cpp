#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SecretShapes.h"
#include "privacy/LineSecrets.h"
#include "privacy/PrivacyFilter.h"
#include "util/Text.h"

namespace tavorin::privacy {
namespace {

using secretshapes::leaks;
using text::Utf16Range;

std::string redact(std::string_view s) {
    return PrivacyFilter::redactSecrets(s);
}

// Every shape, typed exactly and garbled the way recognition or a wrapped terminal returns it, is hidden
// in the stored text: not one eight-character piece of it can still be read.
TEST(RecognitionTolerantSecrets, EverySecretShapeIsHiddenAsTypedAndAsRecognised) {
    for (const secretshapes::SecretShape& shape : secretshapes::secretShapes()) {
        SCOPED_TRACE(shape.kind);
        ASSERT_NE(shape.line.find(shape.secret), std::string::npos) << "table row names a secret its line lacks";
        ASSERT_NE(shape.garbledLine.find(shape.secretOfGarbled()), std::string::npos);
        const std::string typed = redact(shape.line);
        EXPECT_FALSE(leaks(typed, shape.secret)) << typed;
        EXPECT_FALSE(PrivacyFilter::findSecretNSRanges(std::string_view(shape.line)).empty());
        const std::string garbled = redact(shape.garbledLine);
        EXPECT_FALSE(leaks(garbled, shape.secretOfGarbled())) << garbled;
        EXPECT_FALSE(PrivacyFilter::findSecretNSRanges(std::string_view(shape.garbledLine)).empty());
    }
}

TEST(RecognitionTolerantSecrets, LookAlikesAreLeftAlone) {
    for (const secretshapes::LookAlike& lookAlike : secretshapes::lookAlikes()) {
        SCOPED_TRACE(lookAlike.kind);
        EXPECT_EQ(redact(lookAlike.line), lookAlike.line);
        EXPECT_TRUE(PrivacyFilter::findSecretNSRanges(std::string_view(lookAlike.line)).empty());
    }
}

// Base64 that carries no "user:password", and quotes read curly around what is no secret.
TEST(RecognitionTolerantSecrets, EncodedTextAndCurlyQuotesWithoutACredentialStay) {
    for (const char* text : {
             "echo SGVsbG8gV29ybGQgZnJvbSBUYXZvcmlu | base64 -d",  // words with spaces
             "data:aW1hZ2UvcG5nO2NoYXJzZXQ9YmluYXJ5",               // no colon inside
             "password = \u201C\u201D",
             "password: \u2018${DB_PASSWORD}\u2019",
             "title: \u2018Meeting notes for Tuesday\u2019",
         }) {
        EXPECT_EQ(redact(text), text);
    }
}

// Only the value goes: the name, the quotes and what follows stay readable, so a search for the variable
// still finds the frame.
TEST(RecognitionTolerantSecrets, TheNameStaysAndOnlyTheValueIsReplaced) {
    struct Case {
        const char* text;
        const char* redacted;
    };
    const Case cases[] = {
        {"password: hunter2-Wobblefrump", "password: [REDACTED]"},
        {"  \"client_secret\": \"7Xq2LmN9pRt4Vw8YzAlcB3\", \"user\": \"anna\"",
         "  \"client_secret\": \"[REDACTED]\", \"user\": \"anna\""},
        {"PGPASSWORD=Xk9#mQ2!vL7z psql -h db", "PGPASSWORD=[REDACTED] psql -h db"},
        {"AccountName=acme;AccountKey=Eby8vdM02xNOcqFlqUw+JPLlm==;EndpointSuffix=core.windows.net",
         "AccountName=acme;AccountKey=[REDACTED];EndpointSuffix=core.windows.net"},
        {"psql postgres://app:s3cr3t@db:5432/prod", "psql postgres://app:[REDACTED]@db:5432/prod"},
        {"curl -H 'Authorization: Bearer 8f3KdP2qLx9mZ7vB' -d x", "curl -H 'Authorization: Bearer [REDACTED]' -d x"},
        {"mysql -uroot -pS3cretP@ss shop", "mysql -uroot -p[REDACTED] shop"},
        {"GITHUB_TOKE!\nhp_R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx\n$ ls", "GITHUB_TOKE!\n[REDACTED]\n$ ls"},
        // A key the terminal wrapped: the line below continues it, the prompt after it does not.
        {"export KEY=ghp_R2d2C3poBB8xYzW9kLm4\nNp7Qr1St5Uv0Wx\n$ ls", "export KEY=[REDACTED]\n$ ls"},
        {"-----BEGIN OPENSSH PRIVATE KE\nY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ",
         "[REDACTED]"},
        {"Card 4539 1488 0343 6467 exp 09/27", "Card [REDACTED] exp 09/27"},
        // A quote read curly, and the value split at a space inside it.
        {"SECRET_KEY = \u2018django-insecure-7h$k2@p9! x3m#q8v&z1w'", "SECRET_KEY = \u2018[REDACTED]'"},
        {"password = \u201CXk9#mQ2!vL7z\u201D, user = \u201Canna\u201D", "password = \u201C[REDACTED]\u201D, user = \u201Canna\u201D"},
        {"\"access token\": \"\u201CEAACEdEose@cBA7Lm2Vt9RbWc4Ns8KdY\"", "\"access token\": \"\u201C[REDACTED]\""},
        // "user:password" in Base64 says what it is without a name, also split and with a letter misread.
        {"echo dXNlcjpwYXNzd29yZDEyMw== | base64 -d", "echo [REDACTED] | base64 -d"},
        {"ttps: //index.docker. io/v1/ dXN1cj pwYXNzd29yZDEyMw:", "ttps: //index.docker. io/v1/ [REDACTED]:"},
        // An address's password further down a screen, and a "//" and an "@" on different lines (no address).
        {"$ ls\nnotes // todo\n  psql postgres://app:s3cr3t@db:5432/prod\n$ exit",
         "$ ls\nnotes // todo\n  psql postgres://app:[REDACTED]@db:5432/prod\n$ exit"},
        {"Files\nhttps: //admin: Tr0ub4dor@intranet.example.com\nhttp://a.example/x:y\nmail anna:b@example.org",
         "Files\nhttps: //admin: [REDACTED]@intranet.example.com\nhttp://a.example/x:y\nmail anna:b@example.org"},
    };
    for (const Case& c : cases) EXPECT_EQ(redact(c.text), c.redacted) << c.text;
}

// The same rules hold wherever texts leave the capture path: window titles and addresses (the privacy
// decision), and the lines of a frame read together.
TEST(RecognitionTolerantSecrets, TitlesAddressesAndLinesAreRedactedTheSameWay) {
    const PrivacyFilter filter;
    const auto decision = filter.evaluate("org.gnome.Terminal", "anna@box: PGPASSWORD=Xk9mQ2vL7z psql",
                                          std::string("https://admin:Tr0ub4dor3x@intranet.example.com/?token=ab12cd34ef56gh78"));
    ASSERT_TRUE(decision.isAllowed());
    EXPECT_EQ(decision.sanitizedTitle, "anna@box: PGPASSWORD=[REDACTED] psql");
    EXPECT_EQ(decision.sanitizedURL, "https://admin:[REDACTED]@intranet.example.com/?token=[REDACTED]");

    // The name on one line, the token on the next; a token wrapped over two lines; a line that merely
    // follows a secret is kept.
    const std::vector<PrivacyFilter::PlacedLine> lines = {
        {u"$ export GITHUB_TOKE!", 0.0, 0.10, 0.3, 0.02},
        {u"hp_R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx", 0.0, 0.13, 0.5, 0.02},
        {u"$ echo sk-proj-4f9Qm2Lx7Zr8Tv1Ke3", 0.0, 0.16, 0.5, 0.02},
        {u"Wb6Yn0Pd5", 0.0, 0.19, 0.1, 0.02},
        {u"$ ls", 0.0, 0.22, 0.1, 0.02},
    };
    const auto perLine = secretRangesInLines(lines);
    ASSERT_EQ(perLine.size(), lines.size());
    EXPECT_TRUE(perLine[0].empty());
    EXPECT_EQ(perLine[1], (std::vector<Utf16Range>{{0, static_cast<int>(lines[1].text.size())}}));
    EXPECT_EQ(perLine[2], (std::vector<Utf16Range>{{7, static_cast<int>(lines[2].text.size()) - 7}}));
    EXPECT_EQ(perLine[3], (std::vector<Utf16Range>{{0, 9}}));
    EXPECT_TRUE(perLine[4].empty());
}

}  // namespace
}  // namespace tavorin::privacy
