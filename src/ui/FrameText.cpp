#include "ui/FrameText.h"

#include <QTimer>

#include "vault/VaultDatabase.h"

namespace tavorin::ui {

VaultFrameTextSource::VaultFrameTextSource(std::shared_ptr<vault::VaultDatabase> database)
    : database_(std::move(database)) {}

std::vector<vault::OCRLineBox> VaultFrameTextSource::lineBoxes(std::int64_t frameID) {
    if (!database_) return {};
    return database_->ocrBoxes(frameID);
}

namespace {

std::shared_ptr<FrameTextSource>& sharedSource() {
    static std::shared_ptr<FrameTextSource> source;
    return source;
}

class TimerCall : public DelayedCall {
  public:
    TimerCall(std::chrono::milliseconds delay, std::function<void()> call) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, std::move(call));
        timer_.start(delay);
    }

  private:
    QTimer timer_;
};

}  // namespace

void setSharedFrameTextSource(std::shared_ptr<FrameTextSource> source) { sharedSource() = std::move(source); }
std::shared_ptr<FrameTextSource> sharedFrameTextSource() { return sharedSource(); }

DelayScheduler timerDelayScheduler() {
    return [](std::chrono::milliseconds delay, std::function<void()> call) -> std::unique_ptr<DelayedCall> {
        return std::make_unique<TimerCall>(delay, std::move(call));
    };
}

}  // namespace tavorin::ui
