#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "platform/x11/RawInput.h"
#include "shell/DoubleTapStateMachine.h"

namespace tavorin {
class SettingsStore;
}

namespace tavorin::shell {

// Seconds on the monotonic clock (CLOCK_BOOTTIME): what the detector stamps events with.
double uptimeSeconds();

// Opens the timeline when the user taps Alt twice quickly, on its own, anywhere on the desktop. It
// watches the raw keys and buttons of the process's raw-input source (whichever window has focus, ours
// included, each event once), derives the modifier state from them and feeds DoubleTapStateMachine.
//
// What counts, on X11:
// - Alt is either Alt key (Meta included). Shift, Control and Super (Hyper too) at any moment cancel.
// - AltGr (ISO_Level3_Shift and the other level-shift keys) is not Alt: tapping it never counts, and
//   holding it cancels like Shift, since it is there to type characters.
// - "The last key or click" is the last non-modifier key press or any pointer button press, wheel steps
//   included (Alt+wheel and Alt+middle-drag are modifier uses on this desktop). The Alt press itself
//   does not count, or every tap would look busy.
//
// Threads: main thread only; onDoubleTap is called synchronously while the releasing event is handled.
// Ownership: the detector shares the settings store; the raw-input source must outlive it or be the
// process's shared monitor (a null source delivers nothing). The clock is injected so tests decide the time of each event.
class ModifierDoubleTapDetector final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
public:
    static constexpr const char* kEnabledKey = "com.tavorin.mac.doubleTapOptionEnabled";
    using Clock = std::function<double()>;

    // Reads isEnabled (true when never stored; not written back) and subscribes to the source at once,
    // enabled or not.
    ModifierDoubleTapDetector(std::shared_ptr<SettingsStore> defaults, platform::x11::RawInputSource* source,
                              std::function<void()> onDoubleTap, Clock clock = uptimeSeconds,
                              QObject* parent = nullptr);
    ~ModifierDoubleTapDetector() override;

    bool isEnabled() const { return isEnabled_; }
    // Every assignment stores the value and clears the state machine; the signal only on a change.
    // Switching off keeps the subscription; taps are just ignored.
    void setEnabled(bool enabled);

    // Unsubscribes and clears the state machine (at quit).
    void stop();
    bool isListening() const { return subscription_.isActive(); }

signals:
    void isEnabledChanged(bool isEnabled);

private:
    void handle(const platform::x11::RawInputEvent& event);

    std::shared_ptr<SettingsStore> defaults_;
    std::function<void()> onDoubleTap_;
    Clock clock_;
    bool isEnabled_ = true;
    DoubleTapStateMachine stateMachine_;
    double lastKeyOrClickAt_;
    platform::x11::RawInputSource::Subscription subscription_;
};

}  // namespace tavorin::shell
