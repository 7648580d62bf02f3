#pragma once

#include <QObject>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/X11HotKeyGrab.h"

namespace tavorin::shell {
Q_NAMESPACE

// The choices of global hot key, all on the space bar, or none. The user picks one in the settings;
// there is no free recording of key combinations.
enum class ShortcutPreset { controlSpace, commandShiftSpace, optionSpace, off };
Q_ENUM_NS(ShortcutPreset)

// The preset in the numbers of the keyboard layer the presets were first defined for (virtual key code
// and modifier bits). Kept as the presets' reference; on X11 the grab uses x11Binding().
struct CarbonBinding {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    friend bool operator==(const CarbonBinding&, const CarbonBinding&) = default;
};

inline constexpr std::array<ShortcutPreset, 4> kAllShortcutPresets = {
    ShortcutPreset::controlSpace, ShortcutPreset::commandShiftSpace, ShortcutPreset::optionSpace,
    ShortcutPreset::off};

// The stored form ("controlSpace", …), also the preset's identifier.
std::string_view rawValue(ShortcutPreset preset);
// Exactly the four raw values, letter case included; nothing for any other text.
std::optional<ShortcutPreset> shortcutPresetFromRawValue(std::string_view raw);

// "Ctrl+Space", "Cmd+Shift+Space", "Opt+Space", "Off".
std::string_view title(ShortcutPreset preset);
// "⌃Space", "⌘⇧Space", "⌥Space", "Off".
std::string_view symbolLabel(ShortcutPreset preset);
std::optional<CarbonBinding> carbonBinding(ShortcutPreset preset);

// The chord grabbed on X11: Command is Super and Option is Alt for a system-wide key.
std::optional<platform::x11::KeyChord> x11Binding(ShortcutPreset preset);
// The chord as a Linux desktop names it: "Ctrl+Space", "Super+Shift+Space", "Alt+Space", "Off".
std::string_view x11Title(ShortcutPreset preset);

}  // namespace tavorin::shell
