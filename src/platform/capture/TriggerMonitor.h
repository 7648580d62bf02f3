#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/capture/TriggerSource.h"

namespace tavorin::platform {

// Turns what the user does into the capture engine's three signals:
//   onAppChanged       - another window became active, or the active window's focus or title changed;
//   onUserInteraction  - 0.6 s after the last of a run of clicks, scrolls and key releases;
//   onMouseMovedWake   - the pointer moved, at most once every 5 s (the first movement at once).
// Key and button presses alone signal nothing: a held key counts when it is released.
//
// Threads: main thread only (create, start, stop, destroy); the callbacks run on the main thread, never
// inside start() or stop(), and none runs after stop() returned. Stop the monitor before destroying it.
class TriggerMonitor {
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

    TriggerMonitor(std::unique_ptr<TriggerSource> source, std::function<void()> onAppChanged,
                   std::function<void()> onUserInteraction, std::function<void()> onMouseMovedWake,
                   std::unique_ptr<SettleTimer> settleTimer = nullptr, Clock clock = nullptr);
    ~TriggerMonitor();
    TriggerMonitor(const TriggerMonitor&) = delete;
    TriggerMonitor& operator=(const TriggerMonitor&) = delete;

    // Starts listening; a second start first stops.
    void start();
    // Stops listening and drops a pending settle; safe when not started.
    void stop();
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
