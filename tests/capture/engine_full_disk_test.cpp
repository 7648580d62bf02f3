// The engine with its vault on a disk that fills up, for real: a small tmpfs that tests/vault/with-small-tmpfs
// mounts in a private mount namespace. A full disk is the engine's error state in words, not a frame
// quietly lost, and recording resumes by itself once there is room again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

// The fixture's vault is made before any test body runs: it has to land on the small disk from the start.
static const bool onTheSmallDisk = [] {
    if (const char* dir = std::getenv("TAVORIN_SMALL_TMPFS")) ::setenv("TMPDIR", dir, 1);
    return true;
}();

#include "EngineFixture.h"
#include "support/SmallTmpfs.h"

namespace tavorin::testing {
namespace {

namespace fs = std::filesystem;
using Outcome = FrameOutcomeKind;
using E = AdaptiveScreenCaptureEngine;

using EngineOnAFullDisk = EngineFixture;

TEST_F(EngineOnAFullDisk, SaysTheDiskIsFullKeepsWhatItHasAndResumesWhenThereIsRoom) {
    REQUIRE_SMALL_TMPFS();
    ASSERT_TRUE(onTheSmallDisk);
    ASSERT_EQ(sandbox.root().string().rfind(std::getenv("TAVORIN_SMALL_TMPFS"), 0), 0u);
    startedEngine();
    fakeRecognizer->lines = {platform::RecognizedLine{"quarterly zeppelin forecast", 0.9f, {10, 10, 300, 16}}};
    ASSERT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::captured);
    const auto kept = storedFrames();
    ASSERT_EQ(kept.size(), 1u);

    const fs::path ballast = fillTheDisk(sandbox.root());
    // New pictures cannot be stored: the state says why, in words, for as long as it lasts.
    const char* texts[] = {"", "walrus meeting notes", "narwhal budget draft", "puffin travel plans"};
    const auto says = [&](int variant) {
        fakeRecognizer->lines = {platform::RecognizedLine{texts[variant], 0.9f, {10, 10, 300, 16}}};
    };
    for (int variant = 1; variant <= 2; ++variant) {
        scheduler->advance(5);
        says(variant);
        ASSERT_EQ(deliverAndProcess(otherScreen(variant)), Outcome::failed) << variant;
        EXPECT_EQ(engine->state(), ScreenCaptureState::error(E::kStorageFullMessage)) << variant;
    }
    // The tray re-checks the permission each time its menu opens: a running stream proves the grant, not
    // that there is room.
    bool checked = false;
    engine->checkPermissionAndAutoStart([&] { checked = true; });
    scheduler->runPending();
    ASSERT_TRUE(checked);
    EXPECT_EQ(engine->state(), ScreenCaptureState::error(E::kStorageFullMessage)) << "opening the menu said recording";
    // A picture that needs no storing (the screen as it was stored) proves nothing about the disk.
    scheduler->advance(5);
    says(0);
    EXPECT_EQ(deliverAndProcess(screenWithBlock(3)), Outcome::deduplicated);
    EXPECT_EQ(engine->state(), ScreenCaptureState::error(E::kStorageFullMessage)) << "a duplicate said recording";
    scheduler->advance(E::kStorageRecheckSeconds + 1);
    scheduler->runPending();
    EXPECT_EQ(engine->state(), ScreenCaptureState::error(E::kStorageFullMessage)) << "still no room";
    // What was kept stays readable meanwhile.
    const auto stillThere = vault->recentFrames();
    ASSERT_EQ(stillThere.size(), 1u);
    EXPECT_EQ(stillThere[0].ocrText, kept[0].ocrText);
    EXPECT_TRUE(vault->decodeImage(*vault->frame(stillThere[0].id)));

    // Room again, the screen unchanged: the engine notices by itself, and the next picture is stored.
    fs::remove(ballast);
    scheduler->advance(E::kStorageRecheckSeconds + 1);
    scheduler->runPending();
    EXPECT_TRUE(engine->state().isActive()) << engine->state().text();
    scheduler->advance(5);
    says(3);
    EXPECT_EQ(deliverAndProcess(otherScreen(3)), Outcome::captured);
    EXPECT_EQ(storedFrames().size(), 2u);
}

}  // namespace
}  // namespace tavorin::testing
