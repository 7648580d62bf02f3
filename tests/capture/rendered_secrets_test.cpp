// Secrets on a rendered terminal, read by real Tesseract at a terminal's usual sizes: what recognition
// returns of them (misread prefixes, split lines) must neither be stored as text nor stay readable on the
// masked picture, read whole or only in a changed region; what merely looks like a secret stays.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../privacy/SecretShapes.h"
#include "RenderedFrames.h"
#include "capture/FrameSecretMasker.h"
#include "capture/OCREngine.h"

namespace tavorin::capture {
namespace {

using secretshapes::leaksWhenReadBack;
using testframes::TextRun;

struct ScreenLine {
    std::string before;  // shown as it is
    std::string secret;  // must not come back
};

const std::vector<ScreenLine>& terminalLines() {
    static const std::vector<ScreenLine> lines = {
        {"anna@box:~/shop$ export STRIPE_KEY=", "sk_live_51Hx9kQ2eZvKYlo2C8dF3gH7jK"},
        {"anna@box:~/shop$ export GITHUB_TOKEN=", "ghp_R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx"},
        {"password: ", "hunter2-Wobblefrump"},
        {"anna@box:~/shop$ PGPASSWORD=", "Xk9mQ2vL7zR4"},
        {"Authorization: Bearer ", "8f3KdP2qLx9mZ7vB4nT1cR6yW0sJ"},
        {"aws_secret_access_key = ", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
        {"GOOGLE_MAPS_KEY=", "AIzaSyD-9tSrke72PouQMnMX7aF0bK3cL5dE8gH"},
        {"anna@box:~/shop$ git log -1 --oneline", ""},
        {"4f9c2b1 Meeting notes for Tuesday", ""},
        {"    def re_index(self):", ""},
    };
    return lines;
}

testframes::RenderedFrame render(int pixelSize) {
    std::vector<std::vector<TextRun>> runs;
    for (const ScreenLine& l : terminalLines()) {
        std::vector<TextRun> line = {{l.before, false}};
        if (!l.secret.empty()) line.push_back({l.secret, true});
        runs.push_back(std::move(line));
    }
    return testframes::renderTerminalLines(runs, pixelSize, 1280, 400);
}

void expectNothingComesBack(const SecretMaskingOutcome& masked, const std::string& what) {
    const std::string readAgain = OCREngine::recognize(*masked.maskedImage).fullText;
    for (const ScreenLine& l : terminalLines()) {
        if (l.secret.empty()) continue;
        EXPECT_FALSE(leaksWhenReadBack(masked.sanitizedText, l.secret)) << what << " text: " << masked.sanitizedText;
        for (const auto& box : masked.sanitizedBoxes)
            EXPECT_FALSE(leaksWhenReadBack(box.text, l.secret)) << what << " line: " << box.text;
        EXPECT_FALSE(leaksWhenReadBack(readAgain, l.secret)) << what << " picture read again: " << readAgain;
    }
    // What is not secret is still there to be found.
    EXPECT_NE(masked.sanitizedText.find("re_index"), std::string::npos) << what << ": " << masked.sanitizedText;
    EXPECT_NE(masked.sanitizedText.find("Meeting notes"), std::string::npos) << what;
    EXPECT_NE(masked.sanitizedText.find("password"), std::string::npos) << what;
}

// 11 pt and 14 pt at 96 dpi.
class SecretsOnATerminal : public ::testing::TestWithParam<int> {};

TEST_P(SecretsOnATerminal, NeitherTheStoredTextNorTheMaskedPictureGivesThemBack) {
    const testframes::RenderedFrame frame = render(GetParam());
    const auto image = std::make_shared<const Image>(frame.image);

    const OCRResult whole = OCREngine::recognize(frame.image);
    const SecretMaskingOutcome masked = FrameSecretMasker::maskSecrets(image, whole, true);
    expectNothingComesBack(masked, "whole frame");

    // The next frame changed around the middle lines only: they are read again in their region, the rest
    // comes from the first reading.
    OCRRequest request;
    const auto& middle = frame.lines[2];
    const auto& below = frame.lines[5];
    request.dirtyROI = NormalizedRect{0.0, double(middle.y - 2) / frame.image.height, 0.9,
                                      double(below.y + below.height - middle.y + 4) / frame.image.height};
    request.cachedBoxes = whole.boxes;
    const OCRResult region = OCREngine::recognize(frame.image, request);
    ASSERT_TRUE(region.readRegion.has_value());
    expectNothingComesBack(FrameSecretMasker::maskSecrets(image, region, true), "region");
}

// Full screens of keys and connection strings, each followed by a prompt, as the table of secret shapes
// lists them. On such screens the layout analysis read runs of lines as one line of noise or skipped them,
// so their secrets were neither stored nor painted over; recognition also split a Base64 credential at a
// space and broke a quoted key at a curly quote.
TEST_P(SecretsOnATerminal, ScreensDenseWithKeysGiveNoneBack) {
    const auto& shapes = secretshapes::secretShapes();
    struct Shown {
        std::vector<std::string> lines;
        std::string secret;
        std::string kind;
    };
    std::vector<Shown> all;
    for (const auto& shape : shapes) {
        Shown s{{}, shape.secret, shape.kind};
        std::size_t start = 0;
        for (std::size_t end; (end = shape.line.find('\n', start)) != std::string::npos; start = end + 1)
            s.lines.push_back(shape.line.substr(start, end - start));
        s.lines.push_back(shape.line.substr(start));
        s.lines.push_back("$ true");
        all.push_back(std::move(s));
    }
    // Screens of 30 lines, the second to the fourth (the Docker credential, the page of chat, repository
    // and cloud tokens, the Django key); a secret counts on the screen that shows its prompt.
    std::vector<std::pair<std::string, const Shown*>> flat;
    for (const Shown& s : all)
        for (const std::string& l : s.lines) flat.push_back({l, &s});
    ASSERT_GT(flat.size(), 90u);
    for (std::size_t screen = 1; screen <= 3; ++screen) {
        std::vector<std::vector<TextRun>> lines;
        std::vector<const Shown*> shown;
        std::string besides;
        for (std::size_t k = screen * 30; k < flat.size() && k < (screen + 1) * 30; ++k) {
            const auto& [l, s] = flat[k];
            lines.push_back({{l, false}});
            if (l == "$ true") shown.push_back(s);
            std::string rest = l;
            if (const auto at = rest.find(s->secret); at != std::string::npos) rest.replace(at, s->secret.size(), "\n");
            besides += rest + "\n";
        }
        const auto frame = testframes::renderTerminalLines(lines, GetParam(), 1600, 1000);
        const auto image = std::make_shared<const Image>(frame.image);
        const SecretMaskingOutcome masked =
            FrameSecretMasker::maskSecrets(image, OCREngine::recognize(frame.image), true);
        const std::string readAgain = OCREngine::recognize(*masked.maskedImage).fullText;
        for (const Shown* s : shown) {
            SCOPED_TRACE(s->kind);
            // A piece of a secret that the rest of the screen shows too ("Pa55w0rd" against the word
            // "password") gives nothing away.
            EXPECT_FALSE(leaksWhenReadBack(masked.sanitizedText, s->secret, besides)) << masked.sanitizedText;
            EXPECT_FALSE(leaksWhenReadBack(readAgain, s->secret, besides)) << readAgain;
        }
        EXPECT_NE(masked.sanitizedText.find("$ true"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(TerminalSizes, SecretsOnATerminal, ::testing::Values(15, 19));

}  // namespace
}  // namespace tavorin::capture
