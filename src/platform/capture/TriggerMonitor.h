#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/capture/TriggerSource.h"

namespace tavorin::platform {

// The three signals of what the user does, as the capture engine receives them; each runs on the engine's
// thread.
struct TriggerCallbacks {
    std::function<void()> onAppChanged;       // another application, or its focused window or title changed
    std::function<void()> onUserInteraction;  // input settled after clicks, scrolls or key releases
    std::function<void()> onMouseMovedWake;   // the pointer moved (at most once every 5 s)
};

// What the engine holds of the desktop's triggers: made by Desktop::makeTriggerMonitor with the engine's
// callbacks, started and stopped on the engine's thread; no callback runs after stop() returned.
class TriggerMonitor {
  public:
    virtual ~TriggerMonitor() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The trigger monitor of every desktop that can report raw events through a TriggerSource. It turns what
// the user does into the capture engine's three signals:
//   onAppChanged       - another window became active, or the active window's focus or title changed;
//   onUserInteraction  - 0.6 s after the last of a run of clicks, scrolls and key releases;
//   onMouseMovedWake   - the pointer moved, at most once every 5 s (the first movement at once).
// Key and button presses alone signal nothing: a held key counts when it is released.
//
// Threads: main thread only (create, start, stop, destroy); the callbacks run on the main thread, never
// inside start() or stop(), and none runs after stop() returned. Stop the monitor before destroying it.
class SettlingTriggerMonitor final : public TriggerMonitor {
  public:
    // The delay after which a settled run of input is reported; the default runs a single-shot QTimer on
    // the main thread, tests pass their own to fire it by hand.
    class SettleTimer {
      public:
        virtual ~SettleTimer() = default;
        // Replaces any pending call.
        virtual void restart(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
        virtual void cancel() = 0;
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds kSettleDelay{600};
    static constexpr std::chrono::seconds kMouseWakeInterval{5};

    SettlingTriggerMonitor(std::unique_ptr<TriggerSource> source, TriggerCallbacks callbacks,
                           std::unique_ptr<SettleTimer> settleTimer = nullptr, Clock clock = nullptr);
    ~SettlingTriggerMonitor() override;
    SettlingTriggerMonitor(const SettlingTriggerMonitor&) = delete;
    SettlingTriggerMonitor& operator=(const SettlingTriggerMonitor&) = delete;

    // Starts listening; a second start first stops.
    void start() override;
    // Stops listening and drops a pending settle; safe when not started.
    void stop() override;
    bool isStarted() const { return started_; }

  private:
    void inputReleased();
    void pointerMoved();

    std::unique_ptr<TriggerSource> source_;
    std::function<void()> onAppChanged_;
    std::function<void()> onUserInteraction_;
    std::function<void()> onMouseMovedWake_;
    std::unique_ptr<SettleTimer> settleTimer_;
    Clock clock_;
    bool started_ = false;
    bool hasMouseWake_ = false;
    std::chrono::steady_clock::time_point lastMouseWakeAt_{};
    std::shared_ptr<int> generation_;  // callbacks of an older start see a different object and do nothing
};

}  // namespace tavorin::platform
