#include "settings/SettingsTabs.h"

namespace tavorin::settings {

std::string_view rawValue(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general: return "General";
        case SettingsTab::shortcuts: return "Shortcuts";
        case SettingsTab::privacy: return "Privacy";
        case SettingsTab::mcp: return "AI & MCP";
    }
    return "General";
}

std::optional<SettingsTab> settingsTabFromRawValue(std::string_view raw) {
    for (SettingsTab tab : kAllSettingsTabs) {
        if (rawValue(tab) == raw) return tab;
    }
    return std::nullopt;
}

std::string_view symbolName(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general: return "tavorin-sliders";
        case SettingsTab::shortcuts: return "tavorin-keyboard";
        case SettingsTab::privacy: return "tavorin-hand";
        case SettingsTab::mcp: return "tavorin-connections";
    }
    return "tavorin-sliders";
}

std::string windowTitle(SettingsTab tab) { return std::string(rawValue(tab)) + " — Tavorin Settings"; }

std::string toolbarIdentifier(SettingsTab tab) { return "com.tavorin.settings." + std::string(rawValue(tab)); }

std::optional<SettingsTab> settingsTabFromIdentifier(std::string_view identifier) {
    for (SettingsTab tab : kAllSettingsTabs) {
        if (toolbarIdentifier(tab) == identifier) return tab;
    }
    return std::nullopt;
}

void SettingsNavigationModel::setSelectedTab(SettingsTab tab) {
    if (tab == selectedTab_) return;
    selectedTab_ = tab;
    emit selectedTabChanged(tab);
}

void SettingsNavigationModel::setOpenCount(std::int64_t count) {
    if (count == openCount_) return;
    openCount_ = count;
    emit openCountChanged(count);
}

}  // namespace tavorin::settings
