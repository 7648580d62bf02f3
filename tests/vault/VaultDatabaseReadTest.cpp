// Reading frames back: listings with their filters and order, single frames, line boxes, pictures, and
// sealed values that no longer open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vault/VaultDbTestSupport.h"

namespace tavorin::vault {
namespace {

using tavorin::testing::fixedKeyBytes;
using tavorin::testing::openVault;
using tavorin::testing::RawDatabase;
using tavorin::testing::testPicture;
using tavorin::testing::textFrame;
using tavorin::testing::VaultSandbox;

class VaultRead : public ::testing::Test {
  protected:
    VaultSandbox sandbox;
    InMemoryVaultKeyProvider keys{fixedKeyBytes(1)};
    std::shared_ptr<VaultDatabase> db = openVault(sandbox.databasePath(), keys);

    FrameRecord store(double t, const std::string& appName, const std::string& appID,
                      const std::string& text) {
        auto frame = textFrame(t, appName, "window of " + appName, text);
        frame.appID = appID;
        return db->insertFrame(frame);
    }
    static std::vector<std::int64_t> ids(const std::vector<FrameRecord>& frames) {
        std::vector<std::int64_t> out;
        for (const auto& f : frames) out.push_back(f.id);
        return out;
    }
};

TEST_F(VaultRead, TheLimitIsClampedToOneThroughFiveHundred) {
    for (int i = 0; i < 502; ++i)
        store(1000 + i, "Editor", "org.example.editor", "text " + std::to_string(i));
    EXPECT_EQ(db->recentFrames(std::nullopt, std::nullopt, 0).size(), 1u);
    EXPECT_EQ(db->recentFrames(std::nullopt, std::nullopt, -7).size(), 1u);
    EXPECT_EQ(db->recentFrames(std::nullopt, std::nullopt, 10'000).size(), 500u);
    EXPECT_EQ(db->recentFrames(std::nullopt, std::nullopt, 3).at(0).capturedAt, 1501.0);
}

TEST_F(VaultRead, NewestFirstWithTiesBrokenByTheHigherIdAndTheSinceBoundInclusive) {
    const auto a = store(2000, "Editor", "e", "a");
    const auto b = store(2000, "Editor", "e", "b");
    const auto c = store(1000, "Editor", "e", "c");
    const auto d = store(3000, "Editor", "e", "d");
    EXPECT_EQ(ids(db->recentFrames()), (std::vector<std::int64_t>{d.id, b.id, a.id, c.id}));
    EXPECT_EQ(ids(db->recentFrames(2000.0)), (std::vector<std::int64_t>{d.id, b.id, a.id}));
    EXPECT_TRUE(db->recentFrames(3000.5).empty());
}

TEST_F(VaultRead, TheApplicationFilterMatchesNameOrAppIdWhollyIgnoringAsciiCase) {
    const auto safari = store(1000, "Safari", "com.apple.Safari", "s");
    const auto preview = store(1001, "Safari Technology Preview", "com.apple.SafariTechnologyPreview", "p");
    const auto byApp = store(1002, "Web", "SAFARI", "w");
    const auto other = store(1003, "Mail", "org.example.mail", "m");
    EXPECT_EQ(ids(db->recentFrames(std::nullopt, "safari")),
              (std::vector<std::int64_t>{byApp.id, safari.id}));
    EXPECT_EQ(ids(db->recentFrames(std::nullopt, "  \t com.apple.safari\n")),
              (std::vector<std::int64_t>{safari.id}));
    EXPECT_EQ(db->recentFrames(std::nullopt, "   \n").size(), 4u);
    EXPECT_EQ(db->recentFrames(std::nullopt, "").size(), 4u);
    EXPECT_TRUE(db->recentFrames(std::nullopt, "Safar").empty());
    // Combined with a time bound.
    EXPECT_EQ(ids(db->recentFrames(1001.5, "SAFARI")), (std::vector<std::int64_t>{byApp.id}));
    (void)preview;
    (void)other;
}

TEST_F(VaultRead, SingleFramesComeWithTheirLineBoxesListingsOnlyWhenAsked) {
    auto frame = textFrame(1000, "Editor", "w", "two lines");
    frame.ocrBoxes = {{"two", 0.1, 0.1, 0.2, 0.05}, {"lines", 0.1, 0.2, 0.3, 0.05}};
    const FrameRecord stored = db->insertFrame(frame);
    const FrameRecord bare = db->insertFrame(textFrame(1001, "Editor", "w", "no boxes"));

    EXPECT_EQ(db->frame(stored.id), stored);
    EXPECT_EQ(db->ocrBoxes(stored.id), stored.ocrBoxes);
    EXPECT_TRUE(db->ocrBoxes(bare.id).empty());
    EXPECT_TRUE(db->ocrBoxes(999).empty());
    EXPECT_FALSE(db->frame(999).has_value());

    const auto withBoxes = db->recentFrames(std::nullopt, std::nullopt, 10, true);
    const auto without = db->recentFrames(std::nullopt, std::nullopt, 10, false);
    ASSERT_EQ(withBoxes.size(), 2u);
    EXPECT_EQ(withBoxes[1], stored);
    EXPECT_TRUE(without[1].ocrBoxes.empty());
    EXPECT_EQ(without[1].ocrText, "two lines");
    // Two reads asking the same are equal.
    EXPECT_EQ(db->recentFrames(std::nullopt, std::nullopt, 10, false), without);
}

TEST_F(VaultRead, AFrameWithAPictureDecodesAndOneWithoutHasNone) {
    auto frame = textFrame(1000, "Editor", "w", "picture");
    const Image picture = testPicture(320, 200, 3);
    frame.image = &picture;
    const FrameRecord withPicture = db->insertFrame(frame);
    const FrameRecord without = db->insertFrame(textFrame(1001, "Editor", "w", "none"));

    const auto listed = db->recentFrames();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].chunkFileName, withPicture.chunkFileName);
    const auto image = db->decodeImage(listed[1]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 320);
    EXPECT_EQ(image->height, 200);

    const auto readWithout = db->frame(without.id);
    ASSERT_TRUE(readWithout);
    EXPECT_FALSE(readWithout->chunkFileName || readWithout->chunkSalt || readWithout->byteOffset ||
                 readWithout->byteLength);
    EXPECT_EQ(readWithout->width, 0);
    EXPECT_FALSE(db->decodeImage(*readWithout).has_value());
}

// One damaged row never hides the rest of a listing; the frame comes back without its texts.
TEST_F(VaultRead, SealedValuesThatNoLongerOpenGiveEmptyTextsAndNoBoxes) {
    auto frame = textFrame(1000, "Editor", "healthy title", "healthy text");
    frame.browserURL = "https://example.com/";
    frame.ocrBoxes = {{"healthy", 0, 0, 1, 1}};
    const FrameRecord healthy = db->insertFrame(frame);
    frame.capturedAt = 1001;
    frame.windowTitle = "damaged title";
    const FrameRecord damaged = db->insertFrame(frame);
    db->close();

    // Sealed under another key: exactly what a replaced master key would leave behind.
    const SymmetricKey otherColumnKey = VaultCrypto::deriveColumnKey(SymmetricKey(fixedKeyBytes(9)));
    const Bytes foreign =
        VaultCrypto::seal(bytesOf("{\"windowTitle\":\"x\",\"ocrText\":\"y\"}"), otherColumnKey);
    {
        RawDatabase raw(sandbox.databasePath(), true);
        raw.execute("UPDATE documents SET encrypted_payload = x'" + toHex(foreign) +
                    "' WHERE id = " + std::to_string(damaged.documentID) + ";");
        raw.execute("UPDATE frames SET encrypted_ocr_boxes = x'00112233' WHERE id = " +
                    std::to_string(damaged.id) + ";");
    }
    db = openVault(sandbox.databasePath(), keys);
    const auto frames = db->recentFrames(std::nullopt, std::nullopt, 10, true);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, damaged.id);
    EXPECT_EQ(frames[0].windowTitle, "");
    EXPECT_EQ(frames[0].ocrText, "");
    EXPECT_FALSE(frames[0].browserURL);
    EXPECT_TRUE(frames[0].ocrBoxes.empty());
    EXPECT_EQ(frames[0].appName, "Editor");
    EXPECT_TRUE(db->ocrBoxes(damaged.id).empty());
    EXPECT_EQ(frames[1], healthy);
    EXPECT_EQ(db->searchIndexCounts().fullTextRows, 1);
}

// More distinct documents than the decrypted-text cache holds: it is emptied and refilled, and every
// listing stays right.
TEST_F(VaultRead, ReadingMoreDocumentsThanTheCacheHoldsKeepsEveryTextRight) {
    constexpr int kFrames = 4200;
    for (int i = 0; i < kFrames; ++i)
        db->insertFrame(textFrame(1000 + i, "Editor", "w", "document " + std::to_string(i)));
    db->close();
    db = openVault(sandbox.databasePath(), keys, VaultDatabase::OpenMode::readOnly,
                   VaultDatabase::IndexBuild::onFirstUse);
    int checked = 0;
    for (double since = 1000; since < 1000 + kFrames; since += 500) {
        for (const FrameRecord& f : db->recentFrames(since, std::nullopt, 500)) {
            EXPECT_EQ(f.ocrText, "document " + std::to_string(static_cast<int>(f.capturedAt) - 1000));
            ++checked;
        }
    }
    EXPECT_GT(checked, 4096);
    const auto newest = db->frame(kFrames);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->ocrText, "document " + std::to_string(kFrames - 1));
}

}  // namespace
}  // namespace tavorin::vault
