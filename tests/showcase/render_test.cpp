// The whole render: synthetic windows through a real throw-away vault, real Tesseract and real masking,
// the five pictures, and what is left behind — in process (reading the vault back while it is open) and
// through the real executable.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QImage>
#include <QImageReader>

#include <chrono>
#include <fstream>
#include <set>

#include "app/ChildProcess.h"
#include "capture/FakeRecognizer.h"
#include "capture/OCREngine.h"
#include "showcase/WebScreenshotRenderer.h"
#include "ui/UiTestSupport.h"
#include "util/TempDir.h"
#include "vault/VaultDatabase.h"

namespace tavorin::showcase {
namespace {

namespace fs = std::filesystem;
using Renderer = WebScreenshotRenderer;

const std::string kKey(kSampleKey);

const QSize kPixelSizes[] = {{2440, 1360}, {2080, 1420}, {2080, 1360}, {2080, 1360}, {2080, 1360}};

std::vector<std::string> leftovers(const fs::path& temporary) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(temporary))
        if (entry.path().filename().string().rfind(Renderer::kVaultFolderPrefix, 0) == 0) found.push_back(entry.path().string());
    return found;
}

// The brightest pixel of a rectangle given in fractions of the image: text on the terminal is light,
// the redaction bar and the window are dark.
int brightestIn(const QImage& image, const QRectF& unit) {
    const QRect r(static_cast<int>(unit.left() * image.width()), static_cast<int>(unit.top() * image.height()),
                  static_cast<int>(unit.width() * image.width()), static_cast<int>(unit.height() * image.height()));
    int brightest = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) brightest = std::max(brightest, qGray(image.pixel(x, y)));
    return brightest;
}

// ---- One real render, read back while the vault is open -------------------------------------------------

class WholeRender : public ::testing::Test {
  protected:
    struct Result {
        std::vector<fs::path> files;
        std::vector<vault::FrameRecord> stored;  // as the vault returns them when read back
        std::vector<vault::FrameRecord> inserted;
        std::optional<Image> terminalPicture;
        std::vector<std::string> leftovers;
    };

    static void SetUpTestSuite() {
        temporary_ = new testing::TempDir;
        output_ = new testing::TempDir;
        result_ = new Result;
        Renderer::Options options;
        options.temporaryDirectory = temporary_->path();
        options.afterInsert = [](vault::VaultDatabase& db, const std::vector<vault::FrameRecord>& records) {
            result_->inserted = records;
            for (const auto& r : records) result_->stored.push_back(*db.frame(r.id));
            result_->terminalPicture = db.decodeImage(records.front());
        };
        result_->files = Renderer::renderAll(output_->path() / "shots", options);
        result_->leftovers = leftovers(temporary_->path());
    }
    static void TearDownTestSuite() {
        delete result_;
        delete output_;
        delete temporary_;
    }

    static testing::TempDir* temporary_;
    static testing::TempDir* output_;
    static Result* result_;
};

testing::TempDir* WholeRender::temporary_ = nullptr;
testing::TempDir* WholeRender::output_ = nullptr;
WholeRender::Result* WholeRender::result_ = nullptr;

TEST_F(WholeRender, WritesTheFivePicturesInOrderAtTwiceTheirPointSize) {
    ASSERT_EQ(result_->files.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(result_->files[i], output_->path() / "shots" / Renderer::kFileNames[i]);
        QImageReader reader(QString::fromStdString(result_->files[i].string()));
        EXPECT_EQ(reader.format(), "png");
        EXPECT_EQ(reader.size(), kPixelSizes[i]) << Renderer::kFileNames[i];
    }
    // The folder did not exist: it was made for the owner alone.
    struct stat info {};
    ASSERT_EQ(::stat((output_->path() / "shots").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Only the pictures: no temporary files of the atomic writes are left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(output_->path() / "shots"), fs::directory_iterator()), 5);
}

TEST_F(WholeRender, StoresTheTerminalRedactedAndItsKeyUnderABar) {
    ASSERT_EQ(result_->stored.size(), 4u);
    const vault::FrameRecord& t = result_->stored[0];
    EXPECT_EQ(t.appName, "Terminal");
    EXPECT_NE(t.ocrText.find("OPENAI_API_KEY=[REDACTED]"), std::string::npos) << t.ocrText;
    EXPECT_EQ(t.ocrText.find(kKey.substr(0, 8)), std::string::npos);
    EXPECT_EQ(t.ocrText.find("sk-proj"), std::string::npos);
    for (const auto& box : t.ocrBoxes) EXPECT_EQ(box.text.find(kKey.substr(0, 8)), std::string::npos) << box.text;
    EXPECT_NE(t.ocrText.find("webhook timeout after 1400ms"), std::string::npos) << "recognition read the terminal";
    EXPECT_GE(t.maskedSecretCount, 1);
    // The stored picture, decoded from its chunk: every pixel of the key's place is dark.
    ASSERT_TRUE(result_->terminalPicture);
    const QImage picture = qimageFromImage(*result_->terminalPicture);
    testing::saveScreenshot(picture, "stored-terminal.png");
    EXPECT_LT(brightestIn(picture, Renderer::terminalKeyRect()), 70);
    // …while the line above it still shows its text.
    const QRectF key = Renderer::terminalKeyRect();
    EXPECT_GT(brightestIn(picture, key.translated(0, -43.0 / 800)), 150);
}

TEST_F(WholeRender, RecordsComeNewestFirstWithTheirRowIdsAndNothingIsLeftBehind) {
    const auto& r = result_->inserted;
    ASSERT_EQ(r.size(), 4u);
    const char* apps[] = {"Terminal", "Firefox", "Figma", "Antigravity"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r[i].appName, apps[i]);
    EXPECT_LT(r[0].id, r[1].id);
    EXPECT_GT(r[0].capturedAt, r[1].capturedAt);
    EXPECT_GT(r[2].capturedAt, r[3].capturedAt);
    EXPECT_EQ(result_->stored[1].browserURL, "http://localhost:8787/logs");
    EXPECT_TRUE(result_->leftovers.empty());
}

// ---- Recognition that fails, misses or finds nothing ----------------------------------------------------

TEST(MaskedTerminal, TheKeyEndsUnderABarWhateverRecognitionDid) {
    struct Case {
        const char* what;
        bool fail;
        std::vector<platform::RecognizedLine> lines;
        const char* expectedText;  // nullptr: not checked
    };
    const Case cases[] = {
        {"recognition throws: the two known lines", true, {}, "webhook timeout after 1400ms retrying upstream\nOPENAI_API_KEY=[REDACTED]"},
        {"recognition finds nothing", false, {}, ""},
        {"recognition misses the key line", false, {{"$ npm run dev", 0.9f, {96, 125, 160, 24}}}, "$ npm run dev"},
        {"recognition misreads the key line", false, {{"OPENAl_APl_KEY=sk-pr0j-Tb5hW1qZ", 0.9f, {96, 297, 690, 24}}},
         "OPENAI_API_KEY=[REDACTED]"},
    };
    for (const Case& c : cases) {
        testframes::FakeRecognizer recognizer;
        recognizer.fail = c.fail;
        recognizer.lines = c.lines;
        const capture::SecretMaskingOutcome outcome = Renderer::makeMaskedTerminalFrame(&recognizer);
        if (c.expectedText) EXPECT_EQ(outcome.sanitizedText, c.expectedText) << c.what;
        EXPECT_EQ(outcome.sanitizedText.find(kKey.substr(0, 6)), std::string::npos) << c.what;
        EXPECT_GE(outcome.maskedSecretCount, 1) << c.what << ": the picture hides a key, so it says so";
        const QImage picture = qimageFromImage(*outcome.maskedImage);
        EXPECT_LT(brightestIn(picture, Renderer::terminalKeyRect()), 60) << c.what;
    }
}

// ---- Failures -------------------------------------------------------------------------------------------

TEST(RenderFailures, EveryStepLeavesNoVaultBehindAndKeepsWhatWasWritten) {
    struct Case {
        const char* failAt;
        int picturesLeft;
    };
    const Case cases[] = {{"vault", 0}, {"insert", 0}, {"recall-timeline@2x.png", 1}};
    for (const Case& c : cases) {
        testing::TempDir temporary, output;
        auto recognizer = std::make_shared<testframes::FakeRecognizer>();
        recognizer->fail = true;  // the fallback lines: no recognition needed to reach the later steps
        Renderer::Options options;
        options.temporaryDirectory = temporary.path();
        options.recognizer = recognizer;
        options.beforeStep = [&](const std::string& step) {
            if (step == c.failAt) {
                EXPECT_EQ(leftovers(temporary.path()).size(), 1u) << "the vault folder exists while rendering";
                throw std::runtime_error("injected failure at " + step);
            }
        };
        try {
            Renderer::renderAll(output.path(), options);
            ADD_FAILURE() << c.failAt << ": the render should fail";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("injected failure at ") + c.failAt);
        }
        EXPECT_TRUE(leftovers(temporary.path()).empty()) << c.failAt;
        int pictures = 0;
        for (const auto& entry : fs::directory_iterator(output.path())) {
            ++pictures;
            EXPECT_EQ(entry.path().filename(), "hero-top-shelf@2x.png") << c.failAt;
        }
        EXPECT_EQ(pictures, c.picturesLeft) << c.failAt;
    }
}

TEST(RenderFailures, WritingErrorsCarryTheirDomainCodeAndPlace) {
    testing::TempDir dir;
    const View view = ColorFill(Qt::black);
    struct Case {
        QSizeF size;
        fs::path file;
        int code;
        std::string description;
    };
    const Case cases[] = {
        {{100, 100}, dir / "missing" / "a.png", 2, "Failed to open PNG destination at " + (dir / "missing" / "a.png").string()},
        {{10000, 10000}, dir / "huge.png", 1, "huge.png"},
    };
    for (const Case& c : cases) {
        try {
            Renderer::renderViewToPNG(view, c.size, c.file);
            ADD_FAILURE() << c.file;
        } catch (const RenderError& e) {
            EXPECT_EQ(e.domain(), "WebScreenshotRenderer");
            EXPECT_EQ(e.code(), c.code);
            EXPECT_NE(std::string(e.what()).find(c.description), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(c.file));
    }
    // An existing picture is replaced whole, and the size in points doubles into pixels.
    std::ofstream(dir / "over.png") << "not a picture";
    Renderer::renderViewToPNG(view, {1220, 680}, dir / "over.png");
    EXPECT_EQ(QImageReader(QString::fromStdString((dir / "over.png").string())).size(), QSize(2440, 1360));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    EXPECT_EQ(Renderer::renderStaticCG(view, {1280, 720}, 1.5).size(), QSize(1920, 1080));
    EXPECT_EQ(Renderer::renderStaticCG(view, {1e9, 1e9}, 1).size(), QSize(1, 1)) << "an impossible size still gives a picture";
}

TEST(RenderFailures, AnExistingOutputFolderKeepsItsPermissionsAndAFileIsRefused) {
    testing::TempDir temporary, output;
    ::chmod(output.path().c_str(), 0755);
    Renderer::Options options;
    options.temporaryDirectory = temporary.path();
    options.beforeStep = [](const std::string& step) {
        if (step == "vault") throw std::runtime_error("stop");
    };
    EXPECT_THROW(Renderer::renderAll(output.path(), options), std::runtime_error);
    struct stat info {};
    ::stat(output.path().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    std::ofstream(output / "file") << "x";
    try {
        Renderer::renderAll(output / "file", options);
        ADD_FAILURE();
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::not_a_directory));
        EXPECT_NE(std::string(e.what()).find((output / "file").string()), std::string::npos);
    }
    EXPECT_TRUE(leftovers(temporary.path()).empty());
}

// ---- Through the executable -----------------------------------------------------------------------------

TEST(RenderMode, TheExecutablePrintsEachPictureAndTheKeyStaysHiddenInThePicture) {
    const char* binary = std::getenv("TAVORIN_BINARY");
    ASSERT_TRUE(binary);
    testing::TempDir home;
    fs::create_directories(home / "tmp");
    const std::map<std::string, std::optional<std::string>> env = {
        {"TMPDIR", (home / "tmp").string()}, {"HOME", home.path().string()}, {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},   {"QT_QPA_PLATFORM", std::nullopt}};
    app::testing::ChildProcess child({binary, "--render-web-screenshots", (home / "out").string()}, env, home.path(), "render");
    ASSERT_EQ(child.waitForExit(std::chrono::minutes(2)), 0) << child.standardError();
    std::string expected;
    for (const char* name : Renderer::kFileNames) expected += "RENDERED " + (home / "out" / name).string() + "\n";
    EXPECT_EQ(child.standardOutput(), expected);
    EXPECT_EQ(child.standardError(), "");
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(QImageReader(QString::fromStdString((home / "out" / Renderer::kFileNames[i]).string())).size(), kPixelSizes[i]);
    EXPECT_TRUE(leftovers(home / "tmp").empty());

    // In the agent picture the masked frame sits where the layout puts it; the key's place is dark there,
    // and the text beside the bar reads back as the variable's name without a key.
    const QImage mcp(QString::fromStdString((home / "out" / "mcp-agent-masked@2x.png").string()));
    testing::saveScreenshot(mcp, "mcp-agent-masked.png");
    DisplayList list;
    vault::FrameRecord stand;
    stand.id = 1;
    renderView(MCPMaskedShowcaseCanvas(stand, QImage(1280, 800, QImage::Format_ARGB32_Premultiplied)), {1040, 680}, 1, &list);
    const QRectF frame = list.tagged("mcp.frame");
    const QRectF key = Renderer::terminalKeyRect();
    const QRectF inPicture((frame.left() + key.left() * frame.width()) / 1040, (frame.top() + key.top() * frame.height()) / 680,
                           key.width() * frame.width() / 1040, key.height() * frame.height() / 680);
    EXPECT_LT(brightestIn(mcp, inPicture), 70);
    const QRect lineInPixels(static_cast<int>(inPicture.left() * 2080) - 260, static_cast<int>(inPicture.top() * 1360) - 6,
                             static_cast<int>(inPicture.width() * 2080) + 280, static_cast<int>(inPicture.height() * 1360) + 12);
    const QImage crop = mcp.copy(lineInPixels).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::string read = capture::OCREngine::recognizeText(showcase::imageFromQImage(crop));
    EXPECT_NE(read.find("OPENAI"), std::string::npos) << read;
    EXPECT_EQ(read.find("Tb5h"), std::string::npos) << read;
}

}  // namespace
}  // namespace tavorin::showcase
