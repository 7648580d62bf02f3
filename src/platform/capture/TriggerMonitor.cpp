#include "platform/capture/TriggerMonitor.h"

#include <QTimer>

namespace tavorin::platform {

namespace {

class QtSettleTimer final : public SettlingTriggerMonitor::SettleTimer {
  public:
    QtSettleTimer() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto fire = std::move(fire_);
            fire_ = nullptr;
            if (fire) fire();
        });
    }
    void restart(std::chrono::milliseconds delay, std::function<void()> fire) override {
        fire_ = std::move(fire);
        timer_.start(delay);
    }
    void cancel() override {
        timer_.stop();
        fire_ = nullptr;
    }

  private:
    QTimer timer_;
    std::function<void()> fire_;
};

}  // namespace

SettlingTriggerMonitor::SettlingTriggerMonitor(std::unique_ptr<TriggerSource> source, TriggerCallbacks callbacks,
                                               std::unique_ptr<SettleTimer> settleTimer, Clock clock)
    : source_(std::move(source)),
      onAppChanged_(std::move(callbacks.onAppChanged)),
      onUserInteraction_(std::move(callbacks.onUserInteraction)),
      onMouseMovedWake_(std::move(callbacks.onMouseMovedWake)),
      settleTimer_(settleTimer ? std::move(settleTimer) : std::make_unique<QtSettleTimer>()),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

SettlingTriggerMonitor::~SettlingTriggerMonitor() { stop(); }

void SettlingTriggerMonitor::start() {
    stop();
    started_ = true;
    generation_ = std::make_shared<int>(0);
    std::weak_ptr<int> alive = generation_;
    if (!source_) return;
    // Each sink call checks that this start is still the current one: a source that delivers an event
    // queued before stop() must not reach the engine afterwards.
    source_->start({
        .onActivation = [this, alive] { if (alive.lock() && onAppChanged_) onAppChanged_(); },
        .onFocusOrTitleChanged = [this, alive] { if (alive.lock() && onAppChanged_) onAppChanged_(); },
        .onInputReleased = [this, alive](InputRelease) { if (alive.lock()) inputReleased(); },
        .onPointerMoved = [this, alive] { if (alive.lock()) pointerMoved(); },
    });
}

void SettlingTriggerMonitor::stop() {
    settleTimer_->cancel();
    if (source_ && started_) source_->stop();
    generation_.reset();
    started_ = false;
}

void SettlingTriggerMonitor::inputReleased() {
    std::weak_ptr<int> alive = generation_;
    settleTimer_->restart(kSettleDelay, [this, alive] {
        if (alive.lock() && onUserInteraction_) onUserInteraction_();
    });
}

void SettlingTriggerMonitor::pointerMoved() {
    const auto now = clock_();
    if (hasMouseWake_ && now - lastMouseWakeAt_ < kMouseWakeInterval) return;
    hasMouseWake_ = true;
    lastMouseWakeAt_ = now;
    if (onMouseMovedWake_) onMouseMovedWake_();
}

}  // namespace tavorin::platform
