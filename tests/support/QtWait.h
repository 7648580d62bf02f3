#pragma once

// Waiting in a Qt test without depending on how fast a loaded machine is: the limit only bounds a
// failure, a passing test never waits for it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace tavorin::testing {

// How many times longer a wait's bound is in this run: TAVORIN_TEST_WAIT_SCALE (a whole number, 1 when
// unset), which the ThreadSanitizer build sets because code runs several times slower under it.
inline int waitScale() {
    static const int scale = [] {
        const char* value = std::getenv("TAVORIN_TEST_WAIT_SCALE");
        const int parsed = value ? std::atoi(value) : 1;
        return parsed >= 1 ? parsed : 1;
    }();
    return scale;
}

// Processes Qt events (also the deferred deletions a nested loop would run) until `done` holds or `limit`
// (times waitScale()) passes; returns whether `done` held. `done` is asked again every 10 ms or so, not in
// a busy loop: some conditions start a program (xwininfo, xprop) to look. Needs the test's application
// object to exist.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    limit *= waitScale();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(10);
    }
    return true;
}

// Processes Qt events for `duration`, as a running application would meanwhile (its timers fire, calls
// other threads post arrive), without spinning a core: a busy loop here starves the very threads a test
// waits for on a two-core machine.
inline void processEventsFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(10);
    }
}

// processEventsUntil with the usual bound.
inline bool eventually(const std::function<bool()>& condition) {
    return processEventsUntil(condition);
}

}  // namespace tavorin::testing
