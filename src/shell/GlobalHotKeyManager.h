#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/ShortcutPreset.h"

namespace tavorin {
class SettingsStore;
}

namespace tavorin::shell {

// Identifies a registered hot key to its handler: a four-character signature and a number.
struct HotKeyID {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;
    friend bool operator==(const HotKeyID&, const HotKeyID&) = default;
};

// "TVRN", id 1: the one hot key of the application.
inline constexpr HotKeyID kTavorinHotKeyID{('T' << 24) | ('V' << 16) | ('R' << 8) | 'N', 1};

// Answers of a hot-key handler.
inline constexpr int kHotKeyHandled = 0;
inline constexpr int kHotKeyNotHandled = -9874;

// Where hot keys are registered: the desktop's key grab in the application, a recording fake in tests.
// Main thread only.
class HotKeyRegistrar {
public:
    // Called for each press of a registered hot key with its identifier (nothing when the press
    // carried none); returns kHotKeyHandled or kHotKeyNotHandled.
    using Handler = std::function<int(std::optional<HotKeyID>)>;
    using Registration = std::uint64_t;

    virtual ~HotKeyRegistrar() = default;
    // Starts listening for hot-key presses; false when it cannot (no display).
    virtual bool installHandler(Handler handler) = 0;
    virtual void removeHandler() = 0;
    // Registers the chord; nothing when the desktop refuses it (another program holds it, no display).
    virtual std::optional<Registration> registerHotKey(const platform::x11::KeyChord& chord, HotKeyID id) = 0;
    virtual void unregisterHotKey(Registration registration) = 0;
};

// The registrar over X11 key grabs on the root window ($DISPLAY, or the display given).
std::unique_ptr<HotKeyRegistrar> makeX11HotKeyRegistrar(const std::string& displayName = {});

// Owns the system-wide hot key that toggles the timeline: keeps the user's preset under
// "com.tavorin.mac.hotkeyPreset", registers its chord and calls onTrigger on the main thread, after the
// press has been handled, each time it is pressed.
//
// Threads: main thread only. Ownership: the manager shares the settings store and owns the registrar.
// Errors: a chord the desktop refuses (another program holds it) leaves no hot key; isRefused() then says
// so to whoever shows the chord, and choosing the same preset again retries it.
class GlobalHotKeyManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavorin::shell::ShortcutPreset currentPreset READ currentPreset NOTIFY currentPresetChanged)
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY registrationChanged)
public:
    static constexpr const char* kPresetKey = "com.tavorin.mac.hotkeyPreset";

    // Reads the stored preset (controlSpace when absent or unrecognised), installs the handler (also
    // for off) and registers the preset's chord.
    GlobalHotKeyManager(std::shared_ptr<SettingsStore> defaults, std::function<void()> onTrigger,
                        std::unique_ptr<HotKeyRegistrar> registrar, QObject* parent = nullptr);
    // Leaves the registrar as it is; the application calls unregister() at quit.
    ~GlobalHotKeyManager() override;

    ShortcutPreset currentPreset() const { return currentPreset_; }
    // Whether a hot key is registered now (false for off, and after a refused registration).
    bool isRegistered() const { return hotKeyRef_.has_value(); }
    // A preset other than off whose chord we do not hold: pressing it does nothing here, so it must not
    // be shown as the way to open the timeline.
    bool isRefused() const { return currentPreset_ != ShortcutPreset::off && !hotKeyRef_; }
    bool hasHandler() const { return handlerInstalled_; }

    // Chooses a preset: stores it and registers its chord in place of the old one. Nothing happens when
    // it is the preset in force and either off or registered; the same preset with a missing
    // registration is stored and tried again.
    void setPreset(ShortcutPreset preset);
    // Removes the hot key and the handler (at quit). A later setPreset() installs the handler again.
    void unregister();

    // The handler's decision for one press: kHotKeyNotHandled without an identifier or for another id
    // than 1; otherwise the trigger is queued for the main thread and kHotKeyHandled is returned at once.
    int handleHotKeyEvent(std::optional<HotKeyID> id);

signals:
    void currentPresetChanged(tavorin::shell::ShortcutPreset preset);
    void registrationChanged(bool isRegistered);

private:
    void unregisterHotKeyOnly();
    void installHandlerIfNeeded();
    void applyRegistration(ShortcutPreset preset);
    void setHotKeyRef(std::optional<HotKeyRegistrar::Registration> ref);

    std::shared_ptr<SettingsStore> defaults_;
    std::function<void()> onTrigger_;
    std::unique_ptr<HotKeyRegistrar> registrar_;
    std::optional<HotKeyRegistrar::Registration> hotKeyRef_;
    bool handlerInstalled_ = false;
    ShortcutPreset currentPreset_ = ShortcutPreset::controlSpace;
};

}  // namespace tavorin::shell
