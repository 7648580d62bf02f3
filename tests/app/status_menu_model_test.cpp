// The tray menu's texts and states as a function of what the application knows.

#include <gtest/gtest.h>

#include "app/StatusMenuModel.h"

namespace tavorin::app {
namespace {

StatusMenuInputs running() {
    StatusMenuInputs in;
    in.hasVault = true;
    in.hasCaptureEngine = true;
    in.hasScreenRecordingPermission = true;
    return in;
}

TEST(StatusMenuModel, HeaderPauseItemAndIconFollowPermissionPauseAndDemoMode) {
    const std::string failure = "Screen capture needs an X11 session.";
    struct Case {
        const char* what;
        bool demo, permission, paused;
        std::optional<std::string> error;
        const char* header;
        const char* pause;
        bool slash;
        // Only the demo's pause item changes: its capture stays off, so resuming is unavailable.
        std::optional<bool> pauseEnabled = std::nullopt;
    };
    const Case cases[] = {
        {"recording", false, true, false, std::nullopt, "Recording", "Pause", false},
        {"paused by the user", false, true, true, std::nullopt, "Paused", "Resume", true},
        {"permission missing", false, false, false, std::nullopt, "Screen Recording Needed",
         "Allow Screen Recording…", true},
        {"permission missing beats pause", false, false, true, std::nullopt, "Screen Recording Needed",
         "Allow Screen Recording…", true},
        {"failing is not recording", false, true, false, failure, failure.c_str(), "Pause", true},
        {"paused while failing", false, true, true, failure, "Paused", "Resume", true},
        {"demo paused", true, true, true, std::nullopt, "Tavorin (Demo Vault, Paused)", "Resume Demo Capture", true,
         false},
        {"demo recording", true, true, false, std::nullopt, "Tavorin (Demo Vault, Recording)", "Pause", false, true},
        {"demo never mentions the permission", true, false, false, std::nullopt, "Tavorin (Demo Vault, Recording)",
         "Pause", true, true},
    };
    for (const Case& c : cases) {
        StatusMenuInputs in = running();
        in.demoVaultMode = c.demo;
        in.hasScreenRecordingPermission = c.permission;
        in.isPausedByUser = c.paused;
        in.captureErrorMessage = c.error;
        const StatusMenuState s = computeStatusMenuState(in);
        EXPECT_EQ(s.header.title, c.header) << c.what;
        EXPECT_EQ(s.togglePause.title, c.pause) << c.what;
        EXPECT_EQ(s.pausedIcon, c.slash) << c.what;
        EXPECT_FALSE(s.errorState) << c.what;
        // The main state never changes what is enabled among these.
        for (const MenuItemState* item : {&s.header, &s.storage, &s.openTimeline, &s.privacy, &s.settings})
            EXPECT_EQ(item->enabled, std::nullopt) << c.what;
        EXPECT_EQ(s.togglePause.enabled, c.pauseEnabled) << c.what;
        EXPECT_EQ(s.storage.title, std::nullopt) << "the snapshot sets the storage line";
    }
}

TEST(StatusMenuModel, OpenTimelineNamesTheShortcutWhenBothHotKeyAndDoubleTapExist) {
    struct Case {
        std::optional<std::string> preset;
        std::optional<bool> doubleTap;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {"off", true, "Open Timeline (Alt Alt)"},
        {"commandShiftSpace", true, "Open Timeline (Alt Alt)"},
        {"controlSpace", false, "Open Timeline (Ctrl+Space)"},
        {"commandShiftSpace", false, "Open Timeline (Super+Shift+Space)"},
        {"optionSpace", false, "Open Timeline (Alt+Space)"},
        {"off", false, "Open Timeline (Off)"},
        {"controlSpace", std::nullopt, std::nullopt},  // no double-tap detector: unchanged
        {std::nullopt, true, std::nullopt},             // no hot-key manager: unchanged
        {"somethingElse", false, std::nullopt},
    };
    for (const Case& c : cases) {
        StatusMenuInputs in = running();
        in.hotKeyPresetName = c.preset;
        in.doubleTapEnabled = c.doubleTap;
        EXPECT_EQ(computeStatusMenuState(in).openTimeline.title, c.title) << c.preset.value_or("-");
    }
}

TEST(StatusMenuModel, AChordAnotherProgramHoldsIsNeverAdvertisedAndTheOtherPresetsAreOffered) {
    using Offers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* preset;
        bool doubleTap;
        const char* openTimeline;
        const char* problem;  // nullptr: no problem item
        Offers offers;
    };
    const Case cases[] = {
        {"controlSpace", false, "Open Timeline", "Ctrl+Space is used by another program",
         {{"commandShiftSpace", "Use Super+Shift+Space"}, {"optionSpace", "Use Alt+Space"}, {"off", "No Shortcut"}}},
        {"optionSpace", false, "Open Timeline", "Alt+Space is used by another program",
         {{"controlSpace", "Use Ctrl+Space"}, {"commandShiftSpace", "Use Super+Shift+Space"}, {"off", "No Shortcut"}}},
        // The double tap is what the item names; the dead chord is still said below it.
        {"controlSpace", true, "Open Timeline (Alt Alt)", "Ctrl+Space is used by another program",
         {{"commandShiftSpace", "Use Super+Shift+Space"}, {"optionSpace", "Use Alt+Space"}, {"off", "No Shortcut"}}},
    };
    for (const Case& c : cases) {
        StatusMenuInputs in = running();
        in.hotKeyPresetName = c.preset;
        in.doubleTapEnabled = c.doubleTap;
        in.hotKeyRefused = true;
        const StatusMenuState s = computeStatusMenuState(in);
        EXPECT_EQ(s.openTimeline.title, c.openTimeline) << c.preset;
        EXPECT_TRUE(s.hotKeyProblem.visible) << c.preset;
        EXPECT_EQ(s.hotKeyProblem.title, c.problem) << c.preset;
        EXPECT_EQ(s.hotKeyProblem.offers, c.offers) << c.preset;
    }
    // A chord we hold has no problem item.
    StatusMenuInputs held = running();
    held.hotKeyPresetName = "controlSpace";
    held.doubleTapEnabled = false;
    EXPECT_FALSE(computeStatusMenuState(held).hotKeyProblem.visible);
    EXPECT_EQ(computeStatusMenuState(held).openTimeline.title, "Open Timeline (Ctrl+Space)");
}

TEST(StatusMenuModel, ShelfAndPinItems) {
    struct Case {
        const char* what;
        std::optional<bool> shelf;
        bool coordinator;
        int pins;
        bool ghosts;
        bool showEnabled, toggleChecked, closeVisible, restoreVisible;
        const char* closeTitle;
    };
    const Case cases[] = {
        {"no shelf, no pins", std::nullopt, false, 0, false, false, false, false, false, "Close Pinned Frames (0)"},
        {"shelf off", false, true, 0, false, false, false, false, false, "Close Pinned Frames (0)"},
        {"shelf on", true, true, 0, false, true, true, false, false, "Close Pinned Frames (0)"},
        {"three pins", true, true, 3, false, true, true, true, false, "Close Pinned Frames (3)"},
        {"a ghost among them", true, true, 3, true, true, true, true, true, "Close Pinned Frames (3)"},
    };
    for (const Case& c : cases) {
        StatusMenuInputs in = running();
        in.shelfEnabled = c.shelf;
        in.hasPinCoordinator = c.coordinator;
        in.pinnedCount = c.pins;
        in.hasGhostPrints = c.ghosts;
        const StatusMenuState s = computeStatusMenuState(in);
        EXPECT_EQ(s.showShelf.enabled, c.showEnabled) << c.what;
        EXPECT_EQ(s.toggleShelf.checked, c.toggleChecked) << c.what;
        EXPECT_EQ(s.closePins.visible, c.closeVisible) << c.what;
        EXPECT_EQ(s.closePins.title, c.closeTitle) << c.what;
        EXPECT_EQ(s.restoreGhostPins.visible, c.restoreVisible) << c.what;
    }
}

TEST(StatusMenuModel, WithoutVaultOrEngineTheMenuShowsWhyAndDisablesWhatNeedsThem) {
    struct Case {
        bool vault, engine;
        std::optional<std::string> message;
        const char* header;
    };
    const Case cases[] = {
        {false, false, "The master key is unavailable.", "The master key is unavailable."},
        {false, false, std::nullopt, "Storage Unavailable"},
        {true, false, std::nullopt, "Storage Unavailable"},
    };
    for (const Case& c : cases) {
        StatusMenuInputs in;
        in.hasVault = c.vault;
        in.hasCaptureEngine = c.engine;
        in.vaultErrorMessage = c.message;
        in.pinnedCount = 4;  // ignored: the pin items stay hidden
        const StatusMenuState s = computeStatusMenuState(in);
        EXPECT_TRUE(s.errorState);
        EXPECT_TRUE(s.pausedIcon);
        EXPECT_EQ(s.header.title, c.header);
        EXPECT_EQ(s.togglePause, (MenuItemState{.title = "Pause", .enabled = false, .visible = true, .checked = std::nullopt}));
        EXPECT_EQ(s.storage, (MenuItemState{.title = "Storage: Unavailable", .enabled = false, .visible = true, .checked = std::nullopt}));
        EXPECT_EQ(s.openTimeline.enabled, false);
        EXPECT_EQ(s.showShelf.enabled, false);
        EXPECT_EQ(s.privacy.enabled, false);
        EXPECT_EQ(s.settings.enabled, false);
        EXPECT_EQ(s.toggleShelf.enabled, std::nullopt) << "Enable Top Shelf stays as it is";
        EXPECT_FALSE(s.closePins.visible);
        EXPECT_FALSE(s.restoreGhostPins.visible);
    }
}

TEST(StatusMenuModel, StorageLineCountsWithoutGroupingAndSizesInDecimalUnits) {
    EXPECT_EQ(storageMenuTitle(1234, 5'200'000), "Storage: 1234 frames (5.2 MB)");
    EXPECT_EQ(storageMenuTitle(0, 0), "Storage: 0 frames (0 bytes)");
    EXPECT_EQ(storageMenuTitle(1, 999), "Storage: 1 frame (999 bytes)");
}

}  // namespace
}  // namespace tavorin::app
