// The frame task on real screens: real fonts, real Tesseract, the real masker and a real vault. What a
// user would check afterwards: the words are stored, the secrets are not, and the stored picture shows
// bars where they were, also on frames that were read only in part.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>

#include <memory>
#include <string>

#include "FakeRecognizer.h"
#include "RenderedFrames.h"
#include "capture/AdaptiveScreenCaptureEngine.h"
#include "capture/FramePipeline.h"
#include "capture/FrameSecretMasker.h"
#include "capture/OCREngine.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::testing {
namespace {

using namespace tavorin::capture;
using testframes::RenderedFrame;

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

bool isBar(const std::uint8_t* p, int tolerance) {
    return std::abs(p[0] - FrameSecretMasker::kBarBlue) <= tolerance &&
           std::abs(p[1] - FrameSecretMasker::kBarGreen) <= tolerance &&
           std::abs(p[2] - FrameSecretMasker::kBarRed) <= tolerance;
}

// A terminal multiplexer's status line across the bottom of a frame.
void printStatusLine(Image& image, const std::string& text) {
    testframes::ensureGuiApplication();
    QImage canvas(image.pixels.data(), image.width, image.height, static_cast<qsizetype>(image.stride),
                  QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    painter.fillRect(0, 1000, image.width, 28, QColor(0x8a, 0xe2, 0x34));
    painter.setPen(QColor(0x10, 0x10, 0x10));
    painter.setFont(QFont("DejaVu Sans Mono", 16));
    painter.drawText(12, 1020, QString::fromStdString(text));
}

// The share of a secret's ink pixels that show the bar colour on `image`.
double coveredShare(const RenderedFrame& frame, const Image& image, int secret, int tolerance) {
    int ink = 0, covered = 0;
    for (int y = 0; y < frame.image.height; ++y) {
        for (int x = 0; x < frame.image.width; ++x) {
            if (frame.secretAt(x, y) != secret) continue;
            ++ink;
            if (isBar(image.pixel(x, y), tolerance)) ++covered;
        }
    }
    return ink ? static_cast<double>(covered) / ink : 1.0;
}

// The terminal's API keys of five vendors and the lines of its private-key block. (The block's dashed
// marker lines themselves, 5 and 10, are left out: Tesseract does not read them as text at all, and a
// line that is not read cannot be barred; they hold no key material.)
const int kApiKeys[] = {0, 1, 2, 3, 4, 6, 7, 8, 9};

class FramePipeline : public ::testing::Test {
  protected:
    VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<vault::VaultDatabase> vault = openVault(sandbox.databasePath(), keys);
    std::shared_ptr<testframes::RecordingRecognizer> recognizer =
        std::make_shared<testframes::RecordingRecognizer>(OCREngine::sharedRecognizer());
    FrameTaskServices services{
        .database = vault,
        .deduplicator = std::make_shared<LumaTileDeduplicator>(),
        .recognizer = recognizer,
        .wallClock = [] { return 1'700'000'000.0; },
    };

    // The next frame of the terminal's window, after `previous` (none for the first).
    FrameTaskInput inputFor(const Image& image, const ProcessedFrameOutcome* previous = nullptr) {
        return FrameTaskInput{
            .image = std::make_shared<const Image>(image),
            .contextKey = "org.gnome.Terminal|anna@workstation: ~/deploy|",
            .sameContext = previous != nullptr,
            .secondsSincePreviousSave = 30,
            .secondsSinceUserInput = 1,
            .previousText = previous ? previous->record.ocrText : "",
            .previousDHash = previous ? previous->record.lumaDHash : 0,
            .cachedBoxes = previous ? previous->updatedBoxes : CachedLineBoxes{},
            .maskOnImage = true,
            .appID = "org.gnome.Terminal",
            .appName = "Terminal",
            .windowTitle = "anna@workstation: ~/deploy",
            .browserURL = std::nullopt,
        };
    }

    void expectNoSecretStored(const RenderedFrame& frame, const vault::FrameRecord& record) {
        for (int s : kApiKeys) {
            const std::string& secret = frame.secrets[static_cast<std::size_t>(s)];
            const std::string tail = secret.substr(secret.size() - 8);
            EXPECT_FALSE(contains(record.ocrText, tail)) << secret << "\n" << record.ocrText;
            for (const auto& box : record.ocrBoxes) EXPECT_FALSE(contains(box.text, tail)) << box.text;
        }
    }
};

TEST_F(FramePipeline, SecretsStayHiddenOnAFrameReadOnlyInPart) {
    const RenderedFrame terminal = testframes::renderTerminal();
    const ProcessedFrameOutcome first = processFrame(inputFor(terminal.image), services);
    ASSERT_EQ(first.kind, FrameOutcomeKind::captured);
    EXPECT_TRUE(contains(first.record.ocrText, "DATABASE_HOST")) << first.record.ocrText;
    expectNoSecretStored(terminal, first.record);
    for (int s : kApiKeys) {
        EXPECT_EQ(coveredShare(terminal, *first.image, s, 0), 1.0) << terminal.secrets[static_cast<std::size_t>(s)];
    }

    // A status line appears at the bottom, far from every secret: only that part is read again.
    Image printed = terminal.image;
    printStatusLine(printed, "[deploy] 0:bash* 1:uploading artefacts to the cluster");
    const ProcessedFrameOutcome stored = processFrame(inputFor(printed, &first), services);
    ASSERT_EQ(stored.kind, FrameOutcomeKind::captured);
    ASSERT_FALSE(recognizer->regions.empty());
    ASSERT_TRUE(recognizer->regions.back().has_value()) << "expected an incremental read";
    EXPECT_LT(recognizer->regions.back()->height, terminal.image.height / 3);

    // The lines that were not read again keep their text without secrets, and their secrets are barred on
    // the new picture too (a carried-over line is masked again, not trusted as already clean).
    EXPECT_TRUE(contains(stored.record.ocrText, "DATABASE_HOST")) << stored.record.ocrText;
    EXPECT_TRUE(contains(stored.record.ocrText, "uploading artefacts")) << stored.record.ocrText;
    expectNoSecretStored(terminal, stored.record);
    EXPECT_GE(stored.record.maskedSecretCount, 5);
    for (int s : kApiKeys) {
        EXPECT_EQ(coveredShare(terminal, *stored.image, s, 0), 1.0) << terminal.secrets[static_cast<std::size_t>(s)];
    }
    // And so does the picture in the vault, decoded again (a lossy key frame: near the bar colour). The
    // frame came right after input (a typed frame): its picture is attached after its text, as the engine
    // does.
    ASSERT_TRUE(stored.pictureHeld);
    const std::optional<vault::FrameRecord> pictured = vault->attachFramePicture(stored.record.id, *stored.image, {});
    ASSERT_TRUE(pictured);
    const std::optional<Image> decoded = vault->decodeImage(*pictured);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, terminal.image.width);
    for (int s : kApiKeys) {
        EXPECT_GE(coveredShare(terminal, *decoded, s, 24), 0.97) << terminal.secrets[static_cast<std::size_t>(s)];
    }
}

TEST_F(FramePipeline, AFailedRecognitionStillBarsTheSecretsOfTheContext) {
    const RenderedFrame terminal = testframes::renderTerminal();
    const ProcessedFrameOutcome first = processFrame(inputFor(terminal.image), services);
    ASSERT_EQ(first.kind, FrameOutcomeKind::captured);

    Image printed = terminal.image;
    printStatusLine(printed, "[deploy] 0:bash* 1:uploading artefacts to the cluster");
    auto failing = std::make_shared<testframes::FakeRecognizer>();
    failing->fail = true;
    FrameTaskServices broken = services;
    broken.recognizer = failing;
    const ProcessedFrameOutcome outcome = processFrame(inputFor(printed, &first), broken);
    ASSERT_EQ(outcome.kind, FrameOutcomeKind::captured);
    EXPECT_EQ(outcome.record.ocrText, "");
    EXPECT_FALSE(outcome.recognitionFailure.empty()) << "the engine is told why the text is missing";
    EXPECT_FALSE(outcome.updatedBoxes.describesFrame);
    for (int s : kApiKeys) {
        EXPECT_EQ(coveredShare(terminal, *outcome.image, s, 0), 1.0) << terminal.secrets[static_cast<std::size_t>(s)];
    }
}

// A terminal showing keys scrolls by two lines: the lines with keys are carried over, not read again, and
// their keys are still barred on the new picture, where the lines are now.
TEST_F(FramePipeline, KeysOnLinesThatScrolledStayBarredWhereTheLinesMoved) {
    using testframes::TextRun;
    std::vector<std::vector<TextRun>> lines;
    for (int i = 1; i <= 12; ++i) lines.push_back({{"anna@box:~/shop$ make test-" + std::to_string(i) + " ok", false}});
    lines.push_back({{"anna@box:~/shop$ export STRIPE_KEY=", false}, {"sk_live_51Hx9kQ2eZvKYlo2C8dF3gH7jK", true}});
    lines.push_back({{"anna@box:~/shop$ export GITHUB_TOKEN=", false}, {"ghp_R2d2C3poBB8xYzW9kLm4Np7Qr1St5Uv0Wx", true}});
    for (int i = 13; i <= 30; ++i) lines.push_back({{"anna@box:~/shop$ make lint-" + std::to_string(i) + " clean", false}});
    const RenderedFrame before = testframes::renderTerminalLines(lines, 16, 1280, 800);
    lines.erase(lines.begin(), lines.begin() + 2);
    lines.push_back({{"anna@box:~/shop$ echo deployed to the harbour cluster", false}});
    lines.push_back({{"anna@box:~/shop$ ", false}});
    const RenderedFrame after = testframes::renderTerminalLines(lines, 16, 1280, 800);
    ASSERT_EQ(after.secrets.size(), 2u);

    const ProcessedFrameOutcome first = processFrame(inputFor(before.image), services);
    ASSERT_EQ(first.kind, FrameOutcomeKind::captured);
    for (int s = 0; s < 2; ++s) ASSERT_EQ(coveredShare(before, *first.image, s, 0), 1.0);
    const std::size_t readsBefore = recognizer->regions.size();

    const ProcessedFrameOutcome stored = processFrame(inputFor(after.image, &first), services);
    ASSERT_EQ(stored.kind, FrameOutcomeKind::captured);
    int readHeight = 0;
    for (std::size_t i = readsBefore; i < recognizer->regions.size(); ++i) {
        ASSERT_TRUE(recognizer->regions[i].has_value()) << "read whole";
        readHeight += recognizer->regions[i]->height;
    }
    EXPECT_LT(readHeight, after.image.height / 6) << "more than the lines the scroll revealed";
    EXPECT_TRUE(contains(stored.record.ocrText, "harbour cluster")) << stored.record.ocrText;
    EXPECT_EQ(stored.record.maskedSecretCount, 2);
    for (int s = 0; s < 2; ++s) {
        const std::string& secret = after.secrets[static_cast<std::size_t>(s)];
        EXPECT_FALSE(contains(stored.record.ocrText, secret.substr(secret.size() - 8))) << stored.record.ocrText;
        EXPECT_EQ(coveredShare(after, *stored.image, s, 0), 1.0) << secret;
    }
}

// The luma signature samples one pixel in about two hundred; ten lines into this terminal, a command and
// its output pass between its samples. Once the user has typed, the picture's own pixels decide.
TEST_F(FramePipeline, ACommandTheLumaSamplesMissIsStoredWhenTheUserTypedIt) {
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) lines.push_back(i % 2 ? "the harbour committee met" : "$ echo the harbour committee met");
    lines.push_back("$ ");
    const RenderedFrame before = testframes::renderPlainTerminal(lines, 1920, 1080);
    const RenderedFrame unchanged = testframes::renderPlainTerminal(lines, 1920, 1080);
    lines.back() = "$ echo crane maintenance moved to Thursday # meadow";
    lines.push_back("crane maintenance moved to Thursday");
    lines.push_back("$ ");
    const RenderedFrame typed = testframes::renderPlainTerminal(lines, 1920, 1080);

    struct Case {
        const char* name;
        const Image* picture;
        double secondsSinceStoredPicture;  // the input came 1 s ago
        FrameOutcomeKind expected;
    };
    const Case cases[] = {
        {"typed after the stored picture", &typed.image, 30, FrameOutcomeKind::captured},
        {"no input since the stored picture", &typed.image, 0.5, FrameOutcomeKind::deduplicated},
        {"typed, but nothing new drawn", &unchanged.image, 30, FrameOutcomeKind::deduplicated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.deduplicator->reset();
        const ProcessedFrameOutcome first = processFrame(inputFor(before.image), services);
        ASSERT_EQ(first.kind, FrameOutcomeKind::captured);
        ASSERT_FALSE(services.deduplicator->compare(LumaTileDeduplicator::extractSignature(*c.picture), first.updatedBoxes.key)
                         .isRetained())
            << "the signature sees the change: the case no longer shows what it is about";
        const std::size_t readsBefore = recognizer->regions.size();

        FrameTaskInput next = inputFor(*c.picture, &first);
        next.secondsSinceStoredPicture = c.secondsSinceStoredPicture;
        const ProcessedFrameOutcome outcome = processFrame(next, services);
        EXPECT_EQ(outcome.kind, c.expected);
        if (c.expected != FrameOutcomeKind::captured) {
            EXPECT_EQ(recognizer->regions.size(), readsBefore) << "a copy was read";
            continue;
        }
        EXPECT_TRUE(contains(outcome.record.ocrText, "meadow")) << outcome.record.ocrText;
        EXPECT_TRUE(contains(outcome.record.ocrText, "harbour committee")) << outcome.record.ocrText;
        ASSERT_EQ(recognizer->regions.size(), readsBefore + 1);
        ASSERT_TRUE(recognizer->regions.back().has_value()) << "read whole";
        EXPECT_LT(recognizer->regions.back()->height, 100) << "more than the lines typed";
    }
}

}  // namespace
}  // namespace tavorin::testing
