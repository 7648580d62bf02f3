#pragma once

#include <functional>
#include <memory>
#include <optional>

// The state of the user's session that capture adapts to: time since the last input, whether something
// keeps the display awake, the screen lock, system sleep and display power. src/platform/x11 implements
// it with XScreenSaver, DPMS and systemd-logind over the system bus; tests use logind's dbus-mock
// template on a private bus.
//
// What Linux can only approximate: "something keeps the display awake" is a logind inhibitor of "idle"
// or a screen-saver inhibition (org.freedesktop.ScreenSaver) on the session bus; applications that
// instead suspend the X screen saver directly are seen as an X screen saver that is disabled.
namespace tavorin::platform {

enum class SessionEvent {
    screensDidSleep,  // the displays powered down (DPMS off, standby or suspend)
    screensDidWake,   // they came back on
    screenLocked,     // logind: the session locked (LockedHint true, or the Lock signal)
    screenUnlocked,
    systemWillSleep,  // logind PrepareForSleep(true)
    systemDidWake,    // logind PrepareForSleep(false)
};

// A registration of SessionSignals::observe; destroying it ends the observation. It may outlive the
// signals it came from (then destroying it does nothing).
class SessionObservation {
  public:
    virtual ~SessionObservation() = default;
};

// An observation that runs `end` when destroyed, for implementations that keep observers by token.
// `end` must itself check that the signals still exist.
inline std::unique_ptr<SessionObservation> makeSessionObservation(std::function<void()> end) {
    struct Ending final : SessionObservation {
        explicit Ending(std::function<void()> f) : end(std::move(f)) {}
        ~Ending() override {
            if (end) end();
        }
        std::function<void()> end;
    };
    return std::make_unique<Ending>(std::move(end));
}

// Threads: the three reads are safe from any thread (the stream's thread asks for each frame) and never
// block longer than their deadline; the lock state is cached (kept current by the session's signals), so
// reading it costs no call. observe() is called, and its callbacks run, on the engine's thread (the main
// thread, with a Qt event loop). An answer that cannot be had (no X server, no bus, no logind) is
// std::nullopt, never an exception: the caller decides what "unknown" means for it.
class SessionSignals {
  public:
    virtual ~SessionSignals() = default;
    virtual std::optional<double> secondsSinceUserInput() = 0;
    virtual std::optional<bool> isDisplayKeptAwake() = 0;
    virtual std::optional<bool> isScreenLocked() = 0;
    // `callback` runs once per such event until the returned registration is destroyed.
    virtual std::unique_ptr<SessionObservation> observe(SessionEvent event, std::function<void()> callback) = 0;
};

}  // namespace tavorin::platform
