#pragma once

// Owns the one settings window: a fixed-size window with a tool bar of the four tabs and the settings
// view as its content. Built once at launch and hidden until the first show(); closing only hides it, so
// the same window and the view's state come back on the next show().
//
// Threads: GUI thread only. Ownership: the controller owns the window; the view keeps the collaborators.
// Errors: none.

#include <QObject>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

#include "settings/SettingsTabs.h"
#include "settings/SettingsWindowView.h"
#include "shell/Presenters.h"

class QAction;

class QToolBar;

namespace tavorin::settings {

class SettingsWindowController final : public QObject, public shell::SettingsPresenter {
    Q_OBJECT

  public:
    static constexpr const char* kWindowObjectName = "settingsWindow";

    // `onOpenTimeline` shows the timeline panel; the view's timeline button hides this window first.
    SettingsWindowController(SettingsCollaborators collaborators, std::function<void()> onOpenTimeline,
                             SettingsServices services = SettingsServices::desktop());
    ~SettingsWindowController() override;

    // Shows the window on `tab`, in front, with the keyboard; each call counts as one opening.
    void show(SettingsTab tab) override;
    // What a click on a tool bar item does: switch to the tab it names (no opening is counted, the window
    // is not brought forward). An identifier that names no tab is ignored.
    void handleToolbarTabClick(const QString& identifier);

    SettingsNavigationModel& navigation() { return *navigation_; }
    QMainWindow* window() const { return window_; }
    QToolBar* toolbar() const { return toolbar_; }
    SettingsWindowView* view() const { return view_; }

  private:
    void selectToolbarItem(SettingsTab tab);

    SettingsNavigationModel* navigation_ = nullptr;  // owned (child of this)
    QPointer<QMainWindow> window_;
    QToolBar* toolbar_ = nullptr;
    SettingsWindowView* view_ = nullptr;
    std::map<SettingsTab, QAction*> actions_;
};

}  // namespace tavorin::settings
