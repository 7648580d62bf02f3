// The demo vault: seven frames through real recognition and the real vault, the terminal masked, the
// image cache filled, and the folder handled safely.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QImage>

#include <fstream>

#include "capture/FakeRecognizer.h"
#include "shell/FrameImageCache.h"
#include "showcase/DemoVault.h"
#include "showcase/ShowcaseViews.h"
#include "util/TempDir.h"
#include "vault/VaultDatabase.h"

namespace tavorin::showcase {
namespace {

namespace fs = std::filesystem;

const std::string kKey(kSampleKey);

TEST(DemoVault, SevenFramesOldestFirstTheTerminalMaskedAndTheCacheFilled) {
    testing::TempDir home;
    const fs::path dir = home / "demo";
    fs::create_directories(dir / "Chunks");
    std::ofstream(dir / "leftover.txt") << "from an earlier run";

    auto db = createSeededDemoVault(dir);
    const auto frames = db->recentFrames(std::nullopt, std::nullopt, 100, true);
    ASSERT_EQ(frames.size(), 7u) << "the leftover folder was emptied, not added to";
    EXPECT_FALSE(fs::exists(dir / "leftover.txt"));
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Newest first from the vault: ids and times descend together.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_LT(frames[i].id, frames[i - 1].id);
        EXPECT_LT(frames[i].capturedAt, frames[i - 1].capturedAt);
    }
    const char* apps[] = {"Firefox", "Terminal", "Firefox", "Document Viewer", "Firefox", "Cursor", "Figma"};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(frames[i].appName, apps[i]) << i;
    EXPECT_EQ(frames[0].browserURL, "https://en.wikipedia.org/wiki/B-tree");
    EXPECT_NEAR(frames[0].capturedAt - frames[6].capturedAt, 3555, 1);

    const vault::FrameRecord& terminal = frames[1];
    EXPECT_EQ(terminal.windowTitle, "zsh - local-dev");
    EXPECT_GE(terminal.maskedSecretCount, 1);
    EXPECT_NE(terminal.ocrText.find("OPENAI_API_KEY=[REDACTED]"), std::string::npos) << terminal.ocrText;
    EXPECT_EQ(terminal.ocrText.find(kKey.substr(0, 8)), std::string::npos);
    EXPECT_FALSE(terminal.ocrBoxes.empty());
    for (const auto& box : terminal.ocrBoxes) EXPECT_EQ(box.text.find(kKey.substr(0, 8)), std::string::npos);
    // Every other row was read by recognition: the request-log frame has its lines and boxes.
    EXPECT_NE(frames[2].ocrText.find("webhook timeout"), std::string::npos) << frames[2].ocrText;
    EXPECT_FALSE(frames[2].ocrBoxes.empty());

    for (const auto& f : frames) {
        const auto cached = shell::FrameImageCache::shared().cachedImage(shell::FrameImageCache::key(f.id, std::nullopt));
        ASSERT_TRUE(cached) << f.id;
        EXPECT_EQ(cached->size(), QSize(1280, 800));
    }
}

TEST(DemoVault, WithoutRecognisedTextARowKeepsItsFallbackAndNoBoxes) {
    testing::TempDir home;
    DemoVaultOptions options;
    options.recognizer = std::make_shared<testframes::FakeRecognizer>();  // answers no lines
    auto failing = std::make_shared<testframes::FakeRecognizer>();
    failing->fail = true;
    options.terminalRecognizer = failing;
    auto db = createSeededDemoVault(home / "demo", options);
    const auto frames = db->recentFrames(std::nullopt, std::nullopt, 100, true);
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(frames[6].ocrText, "Top Shelf Geometry 16:10 Contact Sheet Obsidian #0B0D10 Signal #7FA6FF");
    EXPECT_TRUE(frames[6].ocrBoxes.empty());
    EXPECT_EQ(frames[0].ocrText.rfind("B-tree From Wikipedia", 0), 0u);
    // The terminal keeps its own text (the known lines, key redacted), not a fallback, and its count.
    EXPECT_EQ(frames[1].ocrText, "webhook timeout after 1400ms retrying upstream\nOPENAI_API_KEY=[REDACTED]");
    EXPECT_GE(frames[1].maskedSecretCount, 1);
}

TEST(DemoVault, EachInstanceHasItsOwnPrivateFolderAndLinksAreRefused) {
    testing::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const fs::path a = makePrivateDemoVaultDirectory(), b = makePrivateDemoVaultDirectory();
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), runtime.path());
    struct stat info {};
    ASSERT_EQ(::stat(a.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    DemoVaultOptions quick;
    quick.recognizer = std::make_shared<testframes::FakeRecognizer>();
    auto first = createSeededDemoVault(a, quick);
    auto second = createSeededDemoVault(b, quick);
    const auto firstIDs = first->recentFrames();
    EXPECT_EQ(firstIDs.size(), 7u);
    EXPECT_EQ(second->recentFrames().size(), 7u);
    EXPECT_TRUE(fs::exists(a / "vault.sqlite"));
    EXPECT_TRUE(fs::exists(b / "vault.sqlite"));

    // A link where the folder should be is refused, and what it points to is left alone.
    testing::TempDir other;
    std::ofstream(other / "precious") << "keep";
    fs::create_directory_symlink(other.path(), runtime / "link");
    EXPECT_THROW(createSeededDemoVault(runtime / "link", quick), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(other / "precious"));
    // So is a file.
    std::ofstream(runtime / "file") << "x";
    EXPECT_THROW(createSeededDemoVault(runtime / "file", quick), fs::filesystem_error);
}

}  // namespace
}  // namespace tavorin::showcase
