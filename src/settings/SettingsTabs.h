#pragma once

// The four tabs of the settings window and the small model that tells the window which one to show and
// when it was opened again.
//
// Threads: main thread only. Nothing here is stored: the tab is not remembered between launches.

#include <QObject>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/Presenters.h"

namespace tavorin::settings {

using shell::SettingsTab;

// Tool bar order, which is also the order tabs are looked up in.
inline constexpr std::array<SettingsTab, 4> kAllSettingsTabs = {SettingsTab::general, SettingsTab::shortcuts,
                                                               SettingsTab::privacy, SettingsTab::mcp};

// The tab's title and tool bar label: "General", "Shortcuts", "Privacy", "AI & MCP" (the ampersand is
// text, never a mnemonic marker).
std::string_view rawValue(SettingsTab tab);
// Exactly one of the four titles, letter case included; nothing for any other text.
std::optional<SettingsTab> settingsTabFromRawValue(std::string_view raw);
// The window's title while the tab is shown: "General — Tavorin Settings". The task bar and the window
// switcher show it without the tool bar, so it names the application as well as the tab.
std::string windowTitle(SettingsTab tab);
// The symbol drawn on the tab's tool bar button (a name of the shared symbol set).
std::string_view symbolName(SettingsTab tab);
// "com.tavorin.settings." followed by the title as it is, spaces and ampersand included.
std::string toolbarIdentifier(SettingsTab tab);
// The tab whose tool bar identifier is exactly `identifier`; nothing otherwise.
std::optional<SettingsTab> settingsTabFromIdentifier(std::string_view identifier);

inline constexpr std::string_view kToolbarIdentifier = "com.tavorin.settings.toolbar";

// Which tab the window shows and how often it has been opened. Shared by the controller and the view;
// assigning the current value announces nothing.
class SettingsNavigationModel final : public QObject {
    Q_OBJECT

  public:
    explicit SettingsNavigationModel(QObject* parent = nullptr) : QObject(parent) {}

    SettingsTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(SettingsTab tab);
    std::int64_t openCount() const { return openCount_; }
    void setOpenCount(std::int64_t count);

  signals:
    void selectedTabChanged(tavorin::shell::SettingsTab tab);
    void openCountChanged(qint64 count);

  private:
    SettingsTab selectedTab_ = SettingsTab::general;
    std::int64_t openCount_ = 0;
};

}  // namespace tavorin::settings
