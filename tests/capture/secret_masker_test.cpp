#include <gtest/gtest.h>

#include <memory>

#include "capture/FrameSecretMasker.h"
#include "privacy/PrivacyFilter.h"

namespace tavorin::capture {
namespace {

using vault::OCRLineBox;
using M = FrameSecretMasker;

std::shared_ptr<const Image> whiteFrame(int w = 1000, int h = 500) {
    Image img = Image::make(w, h);
    img.fillRect(0, 0, w, h, 255, 255, 255);
    return std::make_shared<const Image>(std::move(img));
}

OCRResult resultOf(std::vector<OCRLineBox> boxes) {
    OCRResult r;
    for (std::size_t i = 0; i < boxes.size(); ++i) r.fullText += (i ? "\n" : "") + boxes[i].text;
    r.boxes = std::move(boxes);
    return r;
}

bool isBar(const Image& img, int x, int y) {
    const std::uint8_t* p = img.pixel(x, y);
    return p[0] == M::kBarBlue && p[1] == M::kBarGreen && p[2] == M::kBarRed && p[3] == 255;
}

void expectRect(const NormalizedRect& r, double left, double top, double right, double bottom) {
    EXPECT_NEAR(r.x, left, 1e-9);
    EXPECT_NEAR(r.y, top, 1e-9);
    EXPECT_NEAR(r.maxX(), right, 1e-9);
    EXPECT_NEAR(r.maxY(), bottom, 1e-9);
}

TEST(SecretMasking, FrameWithoutSecretsIsReturnedAsItIs) {
    const auto image = whiteFrame();
    const OCRResult ocr =
        resultOf({{"def main():", 0.1, 0.1, 0.3, 0.02}, {"print('hello')", 0.1, 0.13, 0.3, 0.02}});
    const SecretMaskingOutcome out = M::maskSecrets(image, ocr, true);
    EXPECT_EQ(out.maskedImage.get(), image.get());
    EXPECT_EQ(out.sanitizedText, ocr.fullText);
    EXPECT_EQ(out.sanitizedBoxes, ocr.boxes);
    EXPECT_EQ(out.maskedSecretCount, 0);
    EXPECT_TRUE(out.maskedNormalizedRects.empty());
}

TEST(SecretMasking, RectangleFollowsTheCharacterPositionsInTheBox) {
    // 40 characters, the AWS key id at characters 20..39.
    const std::string text = "aws_access_key_id = AKIAIOSFODNN7EXAMPLE";
    ASSERT_EQ(text.size(), 40u);
    const auto out = M::maskSecrets(whiteFrame(), resultOf({{text, 0.1, 0.3, 0.5, 0.02}}), true);
    ASSERT_EQ(out.maskedNormalizedRects.size(), 1u);
    expectRect(out.maskedNormalizedRects[0], 0.346, 0.296, 0.604, 0.324);
    EXPECT_EQ(out.maskedSecretCount, 1);
    EXPECT_EQ(out.sanitizedBoxes[0].text, "aws_access_key_id = [REDACTED]");
    EXPECT_EQ(out.sanitizedBoxes[0].x, 0.1);
    EXPECT_EQ(out.sanitizedText, "aws_access_key_id = [REDACTED]");
}

TEST(SecretMasking, RectanglesAreClampedAndKeepAMinimumSize) {
    const std::string key = "AKIAIOSFODNN7EXAMPLE";
    // At the very left of a box at x 0.001, and reaching the right end of a box ending at 0.999.
    auto out = M::maskSecrets(
        whiteFrame(), resultOf({{key, 0.001, 0.5, 0.2, 0.02}, {"id " + key, 0.799, 0.6, 0.2, 0.02}}), false);
    ASSERT_EQ(out.maskedNormalizedRects.size(), 2u);
    EXPECT_DOUBLE_EQ(out.maskedNormalizedRects[0].x, 0);
    EXPECT_NEAR(out.maskedNormalizedRects[1].maxX(), 1.0, 1e-12);
    // A box at the top edge: 0 .. 0.024.
    out = M::maskSecrets(whiteFrame(), resultOf({{key, 0.2, 0.0, 0.2, 0.02}}), false);
    expectRect(out.maskedNormalizedRects[0], 0.196, 0.0, 0.404, 0.024);
    // A tiny box still gives a rectangle of at least 0.01 a side.
    out = M::maskSecrets(whiteFrame(), resultOf({{key, 0.5, 0.5, 0.001, 0.001}}), false);
    EXPECT_DOUBLE_EQ(out.maskedNormalizedRects[0].width, 0.01);
    EXPECT_DOUBLE_EQ(out.maskedNormalizedRects[0].height, 0.01);
}

TEST(SecretMasking, AdjacentSecretsMergeAndCountOnce) {
    const auto out = M::maskSecrets(
        whiteFrame(), resultOf({{"-----BEGIN PRIVATE KEY-----AKIAIOSFODNN7EXAMPLE", 0.1, 0.1, 0.6, 0.02}}),
        true);
    EXPECT_EQ(out.maskedSecretCount, 1);
    EXPECT_EQ(out.maskedNormalizedRects.size(), 1u);
    // Two secrets a character apart are two.
    const auto two = M::maskSecrets(
        whiteFrame(), resultOf({{"AKIAIOSFODNN7EXAMPLE,xoxb-1234567890-abcdef", 0.1, 0.1, 0.6, 0.02}}), true);
    EXPECT_EQ(two.maskedSecretCount, 2);
    EXPECT_EQ(two.sanitizedBoxes[0].text, "[REDACTED],[REDACTED]");
}

TEST(SecretMasking, PaintingSwitchedOffStillCountsAndLocates) {
    const auto image = whiteFrame();
    const OCRResult ocr = resultOf({{"token ghp_R2d2C3poBB8xYzW9", 0.1, 0.1, 0.4, 0.02}});
    const auto off = M::maskSecrets(image, ocr, false);
    const auto on = M::maskSecrets(image, ocr, true);
    EXPECT_EQ(off.maskedImage.get(), image.get());
    EXPECT_NE(on.maskedImage.get(), image.get());
    EXPECT_EQ(off.maskedSecretCount, 1);
    EXPECT_EQ(off.maskedNormalizedRects, on.maskedNormalizedRects);
    EXPECT_EQ(off.sanitizedText, "token [REDACTED]");
    // The input is never painted on.
    EXPECT_FALSE(isBar(*image, 300, 55));
    EXPECT_TRUE(isBar(*on.maskedImage, 300, 55));
}

TEST(SecretMasking, ImageWithoutPixelsStaysUnpaintedButTextsAreRedacted) {
    const auto empty = std::make_shared<const Image>();
    const auto out = M::maskSecrets(empty, resultOf({{"AKIAIOSFODNN7EXAMPLE", 0.1, 0.1, 0.3, 0.02}}), true);
    EXPECT_EQ(out.maskedImage.get(), empty.get());
    EXPECT_EQ(out.maskedSecretCount, 1);
    EXPECT_EQ(out.sanitizedBoxes[0].text, "[REDACTED]");
    EXPECT_FALSE(M::paintRedactionBars(Image{}, {{0, 0, 1, 1}}).has_value());
}

TEST(SecretMasking, SecretsOnLinesReadUnsurelyArePaintedButNotKeptAsText) {
    OCRResult ocr = resultOf({{"export A=1", 0.1, 0.10, 0.3, 0.02}, {"export C=3", 0.1, 0.16, 0.3, 0.02}});
    ocr.lowConfidenceBoxes = {{"OPENAI_API_KEY=sk-proj-Xq7Lm2Vt9RbWc4Ns8KdYh3Jf", 0.1, 0.13, 0.4, 0.02}};
    const auto out = M::maskSecrets(whiteFrame(), ocr, true);
    EXPECT_EQ(out.maskedSecretCount, 1);
    ASSERT_EQ(out.maskedNormalizedRects.size(), 1u);
    EXPECT_NEAR(out.maskedNormalizedRects[0].y, 0.126, 1e-9);
    EXPECT_TRUE(isBar(*out.maskedImage, 400, 70));
    // The sanitised boxes are the kept lines only, in their order.
    ASSERT_EQ(out.sanitizedBoxes.size(), 2u);
    EXPECT_EQ(out.sanitizedBoxes[0].text, "export A=1");
    EXPECT_EQ(out.sanitizedBoxes[1].text, "export C=3");
    EXPECT_EQ(out.sanitizedText, "export A=1\nexport C=3");
}

TEST(RedactionBars, SolidInsideRoundedCornersUntouchedOutside) {
    const auto image = whiteFrame(400, 200);
    // 200 x 10 pixels: corner radius 2.8. 200 x 40 pixels: radius 4.
    const auto painted = M::paintRedactionBars(*image, {{0.1, 0.1, 0.5, 0.05}, {0.1, 0.5, 0.5, 0.2}});
    ASSERT_TRUE(painted.has_value());
    const Image& img = *painted;
    EXPECT_TRUE(isBar(img, 100, 24));   // inside the thin bar
    EXPECT_TRUE(isBar(img, 43, 22));    // near its left edge, away from the corners
    EXPECT_TRUE(isBar(img, 200, 120));  // inside the thick bar
    EXPECT_FALSE(isBar(img, 39, 24));   // just outside
    EXPECT_EQ(img.pixel(39, 24)[0], 255);
    EXPECT_EQ(img.pixel(100, 141)[1], 255);  // below the thick bar
    // Corner pixels: the thick bar's corner (radius 4) is left white; one pixel further in is nearly full.
    EXPECT_EQ(img.pixel(40, 100)[0], 255);
    EXPECT_LT(img.pixel(41, 101)[0], 80);
    EXPECT_GT(img.pixel(40, 20)[0], 200);  // the thin bar's corner (radius 2.8) is almost untouched too
    // Everything else is unchanged.
    EXPECT_TRUE(img.cropped(0, 0, 400, 15).samePixels(image->cropped(0, 0, 400, 15)));
}

TEST(PrivateKeyBlocks, EveryLineFromBeginToEndMarkerIsMasked) {
    const auto image = whiteFrame();
    const OCRResult ocr = resultOf({
        {"$ cat id_ed25519", 0.02, 0.10, 0.20, 0.02},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", 0.02, 0.13, 0.30, 0.02},
        {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW", 0.02, 0.16, 0.6, 0.02},
        {"QyNTUxOQAAACDh7Yq0n5XkLqW3Rz9TbVc2Mf8Hs1Pj6Ud4Ka0Ne7GxwAAAJgJd3pCCXd6", 0.02, 0.19, 0.6, 0.02},
        {"-----END OPENSSH PRIVATE KEY-----", 0.02, 0.22, 0.28, 0.02},
        {"$ ls", 0.02, 0.25, 0.05, 0.02},
    });
    const auto out = M::maskSecrets(image, ocr, true);
    EXPECT_EQ(out.maskedSecretCount, 4);
    ASSERT_EQ(out.maskedNormalizedRects.size(), 4u);
    for (std::size_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(out.sanitizedBoxes[i].text, "[REDACTED]") << i;
        const auto& r = out.maskedNormalizedRects[i - 1];
        // Each bar spans its whole line.
        EXPECT_LE(r.x, ocr.boxes[i].x);
        EXPECT_GE(r.maxX(), ocr.boxes[i].x + ocr.boxes[i].width);
    }
    EXPECT_EQ(out.sanitizedBoxes[0].text, "$ cat id_ed25519");
    EXPECT_EQ(out.sanitizedBoxes[5].text, "$ ls");
    EXPECT_EQ(out.sanitizedText, "$ cat id_ed25519\n[REDACTED]\n$ ls");
    EXPECT_TRUE(isBar(*out.maskedImage, 200, 85));   // a body line
    EXPECT_FALSE(isBar(*out.maskedImage, 20, 128));  // "$ ls"
}

TEST(PrivateKeyBlocks, BlockWithoutEndMarkerRunsToTheEndOfTheColumn) {
    const OCRResult ocr = resultOf({
        {"-----BEGIN RSA PRIVATE KEY-----", 0.02, 0.70, 0.30, 0.02},
        {"notes", 0.60, 0.70, 0.10, 0.02},  // another window to the right
        {"MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun", 0.02, 0.73, 0.55, 0.02},
        {"call at 10", 0.60, 0.73, 0.10, 0.02},
        {"VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK", 0.02, 0.76, 0.55, 0.02},
    });
    const auto out = M::maskSecrets(whiteFrame(), ocr, true);
    EXPECT_EQ(out.maskedSecretCount, 3);
    EXPECT_EQ(out.sanitizedBoxes[0].text, "[REDACTED]");
    EXPECT_EQ(out.sanitizedBoxes[1].text, "notes");
    EXPECT_EQ(out.sanitizedBoxes[2].text, "[REDACTED]");
    EXPECT_EQ(out.sanitizedBoxes[3].text, "call at 10");
    EXPECT_EQ(out.sanitizedBoxes[4].text, "[REDACTED]");
    // The stored text loses everything from the begin marker on.
    EXPECT_EQ(out.sanitizedText, "[REDACTED]");
    EXPECT_EQ(M::sanitizeRecognizedText("id_rsa:\n-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\nkqhkiG9w0B"),
              "id_rsa:\n[REDACTED]");
}

TEST(PrivateKeyBlocks, AnEndMarkerWhoseBeginScrolledOffMasksTheLinesAboveItInItsColumn) {
    const OCRResult ocr = resultOf({
        {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW", 0.02, 0.01, 0.6, 0.02},
        {"notes", 0.70, 0.01, 0.10, 0.02},  // another window to the right
        {"QyNTUxOQAAACDh7Yq0n5XkLqW3Rz9TbVc2Mf8Hs1Pj6Ud4Ka0Ne7GxwAAAJgJd3pCCXd6", 0.02, 0.04, 0.6, 0.02},
        {"-----END OPENSSH PRIVATE KEY-----", 0.02, 0.07, 0.28, 0.02},
        {"$ ls", 0.02, 0.10, 0.05, 0.02},
    });
    const auto out = M::maskSecrets(whiteFrame(), ocr, true);
    EXPECT_EQ(out.maskedSecretCount, 3);
    std::vector<std::string> texts;
    for (const auto& box : out.sanitizedBoxes) texts.push_back(box.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"[REDACTED]", "notes", "[REDACTED]", "[REDACTED]", "$ ls"}));
    // The stored text loses everything up to the end marker.
    EXPECT_EQ(out.sanitizedText, "[REDACTED]\n$ ls");
    EXPECT_TRUE(isBar(*out.maskedImage, 300, 10));   // the first body line
    EXPECT_FALSE(isBar(*out.maskedImage, 750, 10));  // "notes"
    EXPECT_FALSE(isBar(*out.maskedImage, 30, 55));   // "$ ls"
}

TEST(PrivateKeyBlocks, MarkerTextInsideOneLineDoesNotOpenABlock) {
    // A complete block on one line (as in a JSON field) ends where it ends.
    const OCRResult ocr = resultOf({
        {"\"key\": \"-----BEGIN PRIVATE KEY-----MIIB-----END PRIVATE KEY-----\",", 0.02, 0.1, 0.7, 0.02},
        {"\"user\": \"anna\"", 0.02, 0.13, 0.2, 0.02},
    });
    const auto out = M::maskSecrets(whiteFrame(), ocr, true);
    EXPECT_EQ(out.maskedSecretCount, 1);
    EXPECT_EQ(out.sanitizedBoxes[0].text, "\"key\": \"[REDACTED]\",");
    EXPECT_EQ(out.sanitizedBoxes[1].text, "\"user\": \"anna\"");
}

TEST(RecognitionSplits, TokensSplitByRecognitionAreMaskedWhole) {
    struct Case {
        const char* line;
        const char* sanitized;
    };
    const std::vector<Case> cases = {
        {"GITHUB_TOKEN=ghp_Rk4Tz9WmQ2xLb7NcVp5Hs8Dj 3Fg6YaE1", "GITHUB_TOKEN=[REDACTED]"},
        {"OPENAI_API_KEY=sk- proj -Xq7Lm2Vt9RbWc4Ns8KdYh3Jf", "OPENAI_API_KEY=[REDACTED]"},
        {"OPENAI_API_KEY=sk- proj -Xq7Lm2Vt9RbWc4Ns8KdYh3J F", "OPENAI_API_KEY=[REDACTED]"},
        {"SLACK_BOT_TOKEN=xoxb - 2847193650 -Kf8Wq3Lz7Rt2", "SLACK_BOT_TOKEN=[REDACTED]"},
        {"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0ODIxIiwibmFtZSI6IkFubmEi fQ.Xb7Kq2LmN9pRt4Vw8Y zAlc",
         "Bearer [REDACTED]"},
        // A tail that ends in the quote around the token, or that is only a few small letters at the end.
        {"\"id\": \"ghp_Rk4Tz9WmQ2xLb7NcVp5Hs8Dj 3Fg6\", \"ok\": 1", "\"id\": \"[REDACTED]\", \"ok\": 1"},
        {"\"jwt\": \"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0ODIxIn0.Xb7Kq2LmN9pRt4 wz\"", "\"jwt\": \"[REDACTED]\""},
        {"AKIAIOSFODNN7EXAMPLE 7", "[REDACTED]"},
        // Words after a token are not swallowed; prose with spaced hyphens is left alone.
        {"token ghp_Rk4Tz9WmQ2xLb7NcVp5Hs8Dj and Deploy now", "token [REDACTED] and Deploy now"},
        {"a well - known re_ cipe - sk- a", "a well - known re_ cipe - sk- a"},
    };
    for (const Case& c : cases) {
        const auto out = M::maskSecrets(whiteFrame(), resultOf({{c.line, 0.0, 0.1, 0.9, 0.02}}), true);
        EXPECT_EQ(out.sanitizedBoxes[0].text, c.sanitized) << c.line;
        EXPECT_EQ(out.sanitizedText, c.sanitized) << c.line;
    }
}

// What the text loses is painted over on the picture, also where the secret reaches over two lines:
// a name recognition cut off above its token, a token the terminal wrapped, a key marker broken in two.
TEST(RecognitionSplits, SecretsAcrossLinesArePaintedOnEveryLineTheyTouch) {
    const OCRResult ocr = resultOf({
        {"$ export GITHUB_TOKE!", 0.02, 0.10, 0.30, 0.02},
        {"hp_R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx", 0.02, 0.13, 0.50, 0.02},
        {"$ echo sk-ant-api03-Xq7Lm2Vt9RbWc4Ns8", 0.02, 0.16, 0.50, 0.02},
        {"KdYh3Jf6Gp1Zr5Ta0", 0.02, 0.19, 0.25, 0.02},
        {"-----BEGIN PRIVATE KE", 0.02, 0.22, 0.30, 0.02},
        {"Y-----", 0.02, 0.25, 0.10, 0.02},
        {"MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSj", 0.02, 0.28, 0.60, 0.02},
    });
    const auto out = M::maskSecrets(whiteFrame(), ocr, true);
    std::vector<std::string> texts;
    for (const auto& box : out.sanitizedBoxes) texts.push_back(box.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"$ export GITHUB_TOKE!", "[REDACTED]", "$ echo [REDACTED]", "[REDACTED]",
                                               "[REDACTED]", "[REDACTED]", "[REDACTED]"}));
    EXPECT_EQ(out.sanitizedText, "$ export GITHUB_TOKE!\n[REDACTED]\n$ echo [REDACTED]\n[REDACTED]");
    // Bars on the token's line and its wrapped tail (1000 x 500 frame), none over the name's line.
    EXPECT_TRUE(isBar(*out.maskedImage, 200, 70));
    EXPECT_TRUE(isBar(*out.maskedImage, 100, 100));
    EXPECT_TRUE(isBar(*out.maskedImage, 200, 145));
    EXPECT_FALSE(isBar(*out.maskedImage, 100, 55));
}

TEST(PrivateKeyBlocks, KeyBodyLinesAreSecretWithoutTheirMarkers) {
    struct Case {
        const char* line;
        bool secret;
    };
    const Case cases[] = {
        // Body lines as Tesseract read them off a terminal whose marker lines it missed.
        {"b3BLbnNzaC1rZXktdj EAAAAABGS vbmUAAAAE bm9uZQAAAAAAAAABAAAAMWAAAAt zc 2gt ZW", true},
        {"QyNTUxOQAAACDh7YqOn5XkLqw3Rz9TbVc2Mf8Hs 1Pj 6Ud4KaONe7GxwAAAJgJd3pCCXd6", true},
        {"MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun", true},
        {"  VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK  ", true},
        // Ordinary screen text.
        {"Meeting at 10 with Anna and Bob about Q3 results in Berlin", false},
        {"commit 4f9c2b1e0d7a3c5b8e6f1a2d9c0b7e4f3a2d1c0b", false},  // no capitals
        // Digests that recognition read with a capital or two (B for 8, a capital F) are still digests.
        {"4f9c2b1e0d7a3c5B8e6f1a2d9c0b7e4f3a2d1c0bF", false},
        {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852B855", false},
        {"commit 4f9c2ble6d7a3c5b8e6f1a2d9cOb7e4F3a2d1cOb", false},  // as Tesseract read it
        {"https://example.com/path/To/Some/Resource123/AndMore/Segments", false},
        {"ThisIsAVeryLongCamelCaseIdentifierWithoutAnyDigitsInIt", false},
        {"MIIEowIBAAKCAQEAu1SU1Lf", false},  // too short to tell
        {"Section 12: the deploy team reviews the budget plan", false},
    };
    for (const Case& c : cases) {
        const auto out = M::maskSecrets(whiteFrame(), resultOf({{c.line, 0.02, 0.1, 0.8, 0.02}}), true);
        EXPECT_EQ(out.maskedSecretCount, c.secret ? 1 : 0) << c.line;
        EXPECT_EQ(out.sanitizedBoxes[0].text.find("[REDACTED]") != std::string::npos, c.secret) << c.line;
        EXPECT_EQ(M::sanitizeRecognizedText(c.line).find("[REDACTED]") != std::string::npos, c.secret) << c.line;
    }
}

TEST(RecognitionSplits, OrdinaryTextsAreSanitisedExactlyAsTheVaultDoes) {
    for (const char* text :
         {"", "plain words", "key AKIAIOSFODNN7EXAMPLE end", "a\nb ghp_R2d2C3poBB8xYzW9\nc",
          "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\ntail",
          "x -----BEGIN PRIVATE KEY-----AKIAIOSFODNN7EXAMPLE -----END PRIVATE KEY----- y"}) {
        EXPECT_EQ(M::sanitizeRecognizedText(text),
                  privacy::PrivacyFilter::redactSecrets(std::string_view(text)))
            << text;
    }
}

}  // namespace
}  // namespace tavorin::capture
