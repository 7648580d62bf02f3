#pragma once

// How the application, its tray menu and the panels reach each other. The delegate builds one object per
// interface at launch and keeps it for the life of the process; each panel implements its own interface,
// so the delegate never depends on a panel's type and a panel never depends on another panel.
//
// Threads: every member is called on the main (GUI) thread only.
// Ownership: the delegate holds each object through a std::shared_ptr; callbacks that lead back to a panel
// or to the delegate hold it through a std::weak_ptr (or QPointer) and do nothing once it is gone.
// Errors: none of these members throws; a failure is shown where the user looks (inside the panel).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QPointF>

class QObject;

#include "vault/Records.h"

namespace tavorin::shell {

// The tabs of the settings window, in their order.
enum class SettingsTab { general, shortcuts, privacy, mcp };

// The timeline search panel.
class TimelinePresenter {
  public:
    virtual ~TimelinePresenter() = default;
    // Shows the panel (never activating another application's window away from the user's work unless
    // the panel needs the keyboard) and re-runs its query; with a frame id, the panel opens on that frame.
    virtual void show(std::optional<std::int64_t> focusingFrameID) = 0;
    // Hides the panel when it is shown, else shows it without a frame (the hot key and the double tap).
    virtual void toggle() = 0;
    virtual void hide() = 0;
};

// The frames pinned to the desktop.
class PinPresenter {
  public:
    virtual ~PinPresenter() = default;
    // Pins a frame; `near` is a point in global screen coordinates (Qt's, y downwards) where the user
    // dropped it, or nothing to let the coordinator place the pin itself.
    virtual void pin(const vault::FrameRecord& record, std::optional<QPointF> near) = 0;
    virtual int pinnedCount() const = 0;
    // At least one pin is in its click-through ghost mode.
    virtual bool hasGhostPrints() const = 0;
    virtual void restoreAllGhostPrints() = 0;
    virtual void closeAll() = 0;
    // At quit: closes every pin and removes the coordinator's input monitors.
    virtual void shutdown() = 0;
};

// The shelf of recent frames at the top of the screen.
class ShelfPresenter {
  public:
    virtual ~ShelfPresenter() = default;
    virtual bool isEnabled() const = 0;
    // Stores the switch and installs or removes the shelf's window and monitors.
    virtual void setEnabled(bool enabled) = 0;
    // Calls `onChange` after every change of the switch, whoever made it (the tray menu, the settings
    // window), for as long as `context` lives: a view showing the switch stays true to it.
    virtual void observeEnabled(QObject* context, std::function<void()> onChange) = 0;
    // Opens the shelf when it is closed, closes it when it is open (the tray's "Show Top Shelf").
    virtual void toggleExplicitly() = 0;
    virtual void shutdown() = 0;
};

// The settings window.
class SettingsPresenter {
  public:
    virtual ~SettingsPresenter() = default;
    // Selects the tab, shows the window in front and gives it the keyboard.
    virtual void show(SettingsTab tab) = 0;
};

// The global hot key: the tray menu names its preset, the delegate releases the grab at quit.
class HotKeyRegistration {
  public:
    virtual ~HotKeyRegistration() = default;
    // The stored name of the current preset: "controlSpace", "commandShiftSpace", "optionSpace" or "off".
    virtual std::string currentPresetName() const = 0;
    // The current preset names a chord that is not ours: the desktop refused the grab (the window
    // manager or an input method holds it), so pressing it does nothing here.
    virtual bool isRefused() const = 0;
    // Switches to the preset of that stored name (an unknown name changes nothing) and grabs its chord.
    virtual void choosePreset(const std::string& name) = 0;
    virtual void unregister() = 0;
};

// The double tap of the Alt key.
class DoubleTapMonitor {
  public:
    virtual ~DoubleTapMonitor() = default;
    virtual bool isEnabled() const = 0;
    // At quit: removes the detector's input monitors.
    virtual void stop() = 0;
};

}  // namespace tavorin::shell
