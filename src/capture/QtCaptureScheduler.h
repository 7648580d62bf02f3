#pragma once

#include <QObject>

#include <memory>

#include "capture/CapturePlatform.h"

namespace tavorin::capture {

// The engine's thread as a Qt event loop, and its delays on the continuous clock: each delay is a
// CLOCK_BOOTTIME timer descriptor watched by the event loop, so "15 seconds" stays 15 seconds across a
// suspend of the machine (Qt's own timers stop counting while it sleeps).
//
// Create it on the thread whose event loop runs the engine; post() may be called from any thread. The
// scheduler may be released on any thread (the last holder can be the frame thread).
class QtCaptureScheduler final : public CaptureScheduler {
  public:
    QtCaptureScheduler();
    ~QtCaptureScheduler() override;

    double wallSeconds() const override;
    double continuousSeconds() const override;
    void post(std::function<void()> job) override;
    std::unique_ptr<ScheduledJob> after(double seconds, std::function<void()> job) override;

  private:
    // Lives on the engine's thread; queued jobs run through it.
    QObject* context_;
};

}  // namespace tavorin::capture
