#include "capture/QtCaptureScheduler.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cmath>
#include <ctime>

#include "util/Executor.h"
#include "util/Time.h"

namespace tavorin::capture {

namespace {

class BootTimerJob final : public ScheduledJob {
  public:
    BootTimerJob(double seconds, std::function<void()> job) : job_(std::move(job)) {
        fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0) {
            // No timer descriptor left: run the job from the event loop at once rather than never.
            QMetaObject::invokeMethod(&fallback_, [this] { fire(); }, Qt::QueuedConnection);
            return;
        }
        const double delay = std::max(seconds, 0.0);
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(std::floor(delay));
        spec.it_value.tv_nsec = static_cast<long>((delay - std::floor(delay)) * 1e9);
        // A zero it_value disarms the timer; the shortest real delay stands in for "now".
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
        ::timerfd_settime(fd_, 0, &spec, nullptr);
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
            notifier_->setEnabled(false);
            fire();
        });
    }

    ~BootTimerJob() override {
        if (notifier_) {
            // The job may release its handle from inside the notifier's signal: the notifier goes later.
            notifier_->setEnabled(false);
            notifier_.release()->deleteLater();
        }
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    void fire() {
        // Taken out first: the job may destroy this handle.
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        if (job) job();
    }

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QObject fallback_;
    std::function<void()> job_;
};

}  // namespace

QtCaptureScheduler::QtCaptureScheduler() : context_(new QObject) {}

QtCaptureScheduler::~QtCaptureScheduler() {
    // Jobs still queued for the context are dropped with it.
    if (context_->thread() == QThread::currentThread()) {
        delete context_;
    } else {
        context_->deleteLater();
    }
}

double QtCaptureScheduler::wallSeconds() const { return nowSeconds(); }

double QtCaptureScheduler::continuousSeconds() const {
    return std::chrono::duration<double>(BootClock::now().time_since_epoch()).count();
}

void QtCaptureScheduler::post(std::function<void()> job) {
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

std::unique_ptr<ScheduledJob> QtCaptureScheduler::after(double seconds, std::function<void()> job) {
    return std::make_unique<BootTimerJob>(seconds, std::move(job));
}

}  // namespace tavorin::capture
