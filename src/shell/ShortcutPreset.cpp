#include "shell/ShortcutPreset.h"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace tavorin::shell {

namespace {

struct PresetRow {
    ShortcutPreset preset;
    std::string_view raw;
    std::string_view title;
    std::string_view symbolLabel;
    std::optional<CarbonBinding> carbon;
    std::optional<platform::x11::KeyChord> x11;
    std::string_view x11Title;
};

namespace mods = platform::x11::key_modifiers;

// Key code 49 is the space bar; 0x1000 control, 0x100 command, 0x200 shift, 0x800 option.
constexpr CarbonBinding kSpace{49, 0};

const PresetRow kRows[] = {
    {ShortcutPreset::controlSpace, "controlSpace", "Ctrl+Space", "⌃Space", CarbonBinding{kSpace.keyCode, 0x1000},
     platform::x11::KeyChord{XKB_KEY_space, mods::control}, "Ctrl+Space"},
    {ShortcutPreset::commandShiftSpace, "commandShiftSpace", "Cmd+Shift+Space", "⌘⇧Space",
     CarbonBinding{kSpace.keyCode, 0x300}, platform::x11::KeyChord{XKB_KEY_space, mods::super | mods::shift},
     "Super+Shift+Space"},
    {ShortcutPreset::optionSpace, "optionSpace", "Opt+Space", "⌥Space", CarbonBinding{kSpace.keyCode, 0x800},
     platform::x11::KeyChord{XKB_KEY_space, mods::alt}, "Alt+Space"},
    {ShortcutPreset::off, "off", "Off", "Off", std::nullopt, std::nullopt, "Off"},
};

const PresetRow& row(ShortcutPreset preset) {
    for (const auto& r : kRows)
        if (r.preset == preset) return r;
    return kRows[0];
}

}  // namespace

std::string_view rawValue(ShortcutPreset preset) { return row(preset).raw; }

std::optional<ShortcutPreset> shortcutPresetFromRawValue(std::string_view raw) {
    for (const auto& r : kRows)
        if (r.raw == raw) return r.preset;
    return std::nullopt;
}

std::string_view title(ShortcutPreset preset) { return row(preset).title; }
std::string_view symbolLabel(ShortcutPreset preset) { return row(preset).symbolLabel; }
std::optional<CarbonBinding> carbonBinding(ShortcutPreset preset) { return row(preset).carbon; }
std::optional<platform::x11::KeyChord> x11Binding(ShortcutPreset preset) { return row(preset).x11; }
std::string_view x11Title(ShortcutPreset preset) { return row(preset).x11Title; }

}  // namespace tavorin::shell
