#include <gtest/gtest.h>

#include "vault/ChunkTestFrames.h"
#include "vault/HEVCChunkStore.h"

namespace tavorin::vault {
namespace {

TEST(FrameCodecTest, TextHeavyFrameRoundTripsAsHEVC) {
    const Image frame = testing::renderScreenLikeFrame(1920, 1080, 7);
    const Bytes payload = HEVCChunkStore::encodeFramePayload(frame);
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(payload[0], 1);
    const Image decoded = HEVCChunkStore::decodeFramePayload(payload);
    ASSERT_EQ(decoded.width, 1920);
    ASSERT_EQ(decoded.height, 1080);
    EXPECT_LT(testing::meanAbsoluteError(frame, decoded), 2.0);
}

}  // namespace
}  // namespace tavorin::vault
