#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

// The observers of one SessionSignals implementation, kept by token. Its observations may outlive it:
// destroying one after the list is gone does nothing. Same thread as SessionSignals::observe.
class SessionObservers {
  public:
    int add(SessionEvent event, std::function<void()> observer) {
        const int token = nextToken_++;
        observers_[token] = {event, std::move(observer)};
        return token;
    }
    void remove(int token) { observers_.erase(token); }
    // A registration that removes the observer when destroyed.
    std::unique_ptr<SessionObservation> observe(SessionEvent event, std::function<void()> observer) {
        struct Ending final : SessionObservation {
            Ending(SessionObservers* list, std::weak_ptr<int> alive, int token)
                : list(list), alive(std::move(alive)), token(token) {}
            ~Ending() override {
                if (!alive.expired()) list->remove(token);
            }
            SessionObservers* list;
            std::weak_ptr<int> alive;
            int token;
        };
        return std::make_unique<Ending>(this, alive_, add(event, std::move(observer)));
    }
    void notify(SessionEvent event) const {
        // A copy: an observer may add or remove observers.
        std::vector<std::function<void()>> calls;
        for (const auto& [token, entry] : observers_)
            if (entry.first == event) calls.push_back(entry.second);
        for (auto& call : calls) call();
    }

  private:
    int nextToken_ = 1;
    std::map<int, std::pair<SessionEvent, std::function<void()>>> observers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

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
