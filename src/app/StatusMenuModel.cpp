#include "app/StatusMenuModel.h"

#include <QLocale>
#include <QString>

#include "shell/ShortcutPreset.h"
#include "ui/Vocabulary.h"

namespace tavorin::app {

std::optional<std::string> shortcutMenuLabel(const std::string& presetName, bool doubleTapEnabled) {
    if (doubleTapEnabled) return "Alt Alt";
    // The chord as it is pressed here (Super, Alt), not under the names of the other keyboard.
    if (auto preset = shell::shortcutPresetFromRawValue(presetName)) return std::string(shell::x11Title(*preset));
    return std::nullopt;
}

std::string storageMenuTitle(std::int64_t frameCount, std::int64_t totalStorageBytes) {
    // Decimal units (1 kB = 1,000 bytes), as file sizes are shown on the desktop.
    const QString size = QLocale().formattedDataSize(totalStorageBytes, 1, QLocale::DataSizeSIFormat);
    return "Storage: " + ui::Words::frameCount(frameCount).toStdString() + " (" + size.toStdString() + ")";
}

StatusMenuState computeStatusMenuState(const StatusMenuInputs& in) {
    StatusMenuState s;
    // The items hidden until there are pins; everything else keeps its enablement in the main state.
    s.restoreGhostPins.visible = false;
    s.closePins.visible = false;

    if (!in.hasVault || !in.hasCaptureEngine) {
        s.errorState = true;
        s.pausedIcon = true;
        s.header.title = in.vaultErrorMessage.value_or("Storage Unavailable");
        s.togglePause = {.title = "Pause", .enabled = false, .visible = true, .checked = std::nullopt};
        s.storage = {.title = "Storage: Unavailable", .enabled = false, .visible = true, .checked = std::nullopt};
        s.openTimeline.enabled = false;
        s.showShelf.enabled = false;
        s.privacy.enabled = false;
        s.settings.enabled = false;
        return s;
    }

    // A capture engine that fails is not recording, whatever its flags say: its message takes the header
    // (and the icon shows the slash) until it captures again.
    const bool failing = in.captureErrorMessage && !in.isPausedByUser && in.hasScreenRecordingPermission;
    s.pausedIcon = in.isPausedByUser || !in.hasScreenRecordingPermission || failing;
    if (in.demoVaultMode) {
        s.header.title = in.isPausedByUser ? "Tavorin (Demo Vault, Paused)" : "Tavorin (Demo Vault, Recording)";
        s.togglePause.title = in.isPausedByUser ? "Resume Demo Capture" : "Pause";
        // The demo's capture stays off for good (its vault holds made-up frames only): resuming it would
        // do nothing, so the item says so by being unavailable.
        s.togglePause.enabled = !in.isPausedByUser;
    } else if (!in.hasScreenRecordingPermission) {
        s.header.title = "Screen Recording Needed";
        s.togglePause.title = "Allow Screen Recording…";
    } else if (failing) {
        s.header.title = *in.captureErrorMessage;
        s.togglePause.title = "Pause";
    } else {
        s.header.title = in.isPausedByUser ? "Paused" : "Recording";
        s.togglePause.title = in.isPausedByUser ? "Resume" : "Pause";
    }

    if (in.hotKeyPresetName && in.doubleTapEnabled) {
        const auto preset = shell::shortcutPresetFromRawValue(*in.hotKeyPresetName);
        if (in.hotKeyRefused && preset && !*in.doubleTapEnabled) {
            // A chord that does nothing is never offered as the way in.
            s.openTimeline.title = "Open Timeline";
        } else if (auto label = shortcutMenuLabel(*in.hotKeyPresetName, *in.doubleTapEnabled)) {
            s.openTimeline.title = std::string("Open Timeline (") + *label + ")";
        }
        if (in.hotKeyRefused && preset && *preset != shell::ShortcutPreset::off) {
            s.hotKeyProblem.visible = true;
            s.hotKeyProblem.title = std::string(shell::x11Title(*preset)) + " is used by another program";
            for (shell::ShortcutPreset other : shell::kAllShortcutPresets) {
                if (other == *preset) continue;
                s.hotKeyProblem.offers.emplace_back(
                    std::string(shell::rawValue(other)),
                    other == shell::ShortcutPreset::off ? std::string("No Shortcut")
                                                        : "Use " + std::string(shell::x11Title(other)));
            }
        }
    }

    const bool shelfOn = in.shelfEnabled.value_or(false);
    s.showShelf.enabled = shelfOn;
    s.toggleShelf.checked = shelfOn;

    const int pins = in.hasPinCoordinator ? in.pinnedCount : 0;
    s.closePins.visible = pins > 0;
    s.closePins.title = std::string("Close Pinned Frames (") + std::to_string(pins) + ")";
    s.restoreGhostPins.visible = in.hasPinCoordinator && in.hasGhostPrints;
    return s;
}

}  // namespace tavorin::app
