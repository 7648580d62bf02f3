#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavorin::app {

// The tray menu's texts and states as a pure function of what the application knows at one moment. The
// delegate gathers the inputs, this decides, the delegate applies the result to the menu's actions.

// The menu's inputs. Optional collaborators are absent when the delegate does not have them (a failed
// vault, or a part of the application this build does not have yet).
struct StatusMenuInputs {
    bool demoVaultMode = false;
    bool hasVault = false;
    std::optional<std::string> vaultErrorMessage;  // why the vault could not be opened

    bool hasCaptureEngine = false;
    bool hasScreenRecordingPermission = false;
    bool isPausedByUser = false;
    std::optional<std::string> captureErrorMessage;  // the engine is in its error state

    // Both present or the Open Timeline title stays as it was.
    std::optional<std::string> hotKeyPresetName;  // "controlSpace", "commandShiftSpace", "optionSpace", "off"
    std::optional<bool> doubleTapEnabled;
    bool hotKeyRefused = false;  // the preset's chord is held by another program

    std::optional<bool> shelfEnabled;  // absent without a shelf
    bool hasPinCoordinator = false;
    int pinnedCount = 0;
    bool hasGhostPrints = false;
};

// One menu item's look; `title` absent means "leave the title as it is".
struct MenuItemState {
    std::optional<std::string> title;
    std::optional<bool> enabled;  // absent: leave as it is
    bool visible = true;
    std::optional<bool> checked;

    bool operator==(const MenuItemState&) const = default;
};

// A chord the desktop would not give us: a submenu below Open Timeline that says so and offers the other
// presets.
struct HotKeyProblemMenu {
    bool visible = false;
    std::string title;  // "Ctrl+Space is used by another program"
    // (stored preset name, item title), in the presets' order, the refused one left out.
    std::vector<std::pair<std::string, std::string>> offers;

    bool operator==(const HotKeyProblemMenu&) const = default;
};

struct StatusMenuState {
    bool pausedIcon = false;  // the mark with a slash
    MenuItemState header;
    MenuItemState openTimeline;
    HotKeyProblemMenu hotKeyProblem;
    MenuItemState showShelf;
    MenuItemState toggleShelf;
    MenuItemState togglePause;
    MenuItemState restoreGhostPins;
    MenuItemState closePins;
    MenuItemState storage;  // title set here only in the error state; otherwise by the snapshot
    MenuItemState privacy;
    MenuItemState settings;
    bool errorState = false;

    bool operator==(const StatusMenuState&) const = default;
};

StatusMenuState computeStatusMenuState(const StatusMenuInputs& inputs);

// "Alt Alt" while the double tap is on, else the preset's label; nothing for an unknown preset name.
std::optional<std::string> shortcutMenuLabel(const std::string& presetName, bool doubleTapEnabled);

// "Storage: 1234 frames (5.2 MB)": the count without grouping, the size in decimal units of the locale.
std::string storageMenuTitle(std::int64_t frameCount, std::int64_t totalStorageBytes);

// The initial titles of the items, before the first refresh.
namespace StatusMenuTitles {
inline constexpr const char* header = "Tavorin";
inline constexpr const char* openTimeline = "Open Timeline";
inline constexpr const char* showShelf = "Show Top Shelf";
inline constexpr const char* toggleShelf = "Enable Top Shelf";
inline constexpr const char* pause = "Pause";
inline constexpr const char* restoreGhostPins = "Restore Ghost Pins";
inline constexpr const char* closePins = "Close Pinned Frames";
inline constexpr const char* storage = "Storage: 0 frames";
inline constexpr const char* privacy = "Privacy…";
inline constexpr const char* settings = "Settings…";
inline constexpr const char* shortcutSettings = "Shortcut Settings…";
inline constexpr const char* quit = "Quit Tavorin";
}  // namespace StatusMenuTitles

}  // namespace tavorin::app
