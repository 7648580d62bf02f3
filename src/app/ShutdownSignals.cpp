#include "app/ShutdownSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <stdexcept>

namespace tavorin::app {

namespace {

int pipeFDs[2] = {-1, -1};
struct sigaction previous[3];
constexpr int handled[3] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(pipeFDs[1], &number, 1);
    errno = saved;
}

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void(int)> callback) : onSignal_(std::move(callback)) {
    if (pipeFDs[0] >= 0) throw std::logic_error("ShutdownSignals: one per process");
    if (::pipe2(pipeFDs, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    notifier_ = std::make_unique<QSocketNotifier>(pipeFDs[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (::read(pipeFDs[0], &number, 1) == 1) {
            if (onSignal_) onSignal_(number);
        }
    });
    for (int i = 0; i < 3; ++i) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(handled[i], &action, &previous[i]);
    }
}

ShutdownSignals::~ShutdownSignals() {
    for (int i = 0; i < 3; ++i) ::sigaction(handled[i], &previous[i], nullptr);
    notifier_.reset();
    ::close(pipeFDs[0]);
    ::close(pipeFDs[1]);
    pipeFDs[0] = pipeFDs[1] = -1;
}

}  // namespace tavorin::app
