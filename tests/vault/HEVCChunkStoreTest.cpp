#include "vault/HEVCChunkStore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "vault/ChunkTestFrames.h"

namespace tavorin::vault {
namespace {

namespace fs = std::filesystem;

class ChunkStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavorin-chunks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        dir_ = root_ / "Chunks";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_, dir_;
    SymmetricKey key_ = SymmetricKey::random();
};

TEST_F(ChunkStoreTest, AppendedFrameReadsBackByOffsetAndLength) {
    HEVCChunkStore store(dir_, key_);
    const Image frame = testing::renderScreenLikeFrame(640, 360, 3);
    const ChunkWriteReceipt first = store.appendFrame(frame, 1000);
    EXPECT_EQ(first.chunkFileName, "chunk_3.zaridozuro");
    EXPECT_EQ(first.byteOffset, 32);
    EXPECT_TRUE(first.isNewChunk);
    EXPECT_EQ(first.chunkSalt.size(), 16u);
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 360);
    EXPECT_EQ(first.chunkTotalBytes, first.byteOffset + first.byteLength);
    EXPECT_EQ(fs::file_size(dir_ / first.chunkFileName), static_cast<std::uintmax_t>(first.chunkTotalBytes));

    const auto image =
        store.decodeFrame(first.chunkFileName, first.chunkSalt, first.byteOffset, first.byteLength);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 640);
    EXPECT_EQ(image->height, 360);
    // The picture itself, not a stand-in (the codec's fidelity is checked at full size elsewhere).
    EXPECT_LT(testing::meanAbsoluteError(frame, *image), 4.0);
}

}  // namespace
}  // namespace tavorin::vault
