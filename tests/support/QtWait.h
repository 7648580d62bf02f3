#pragma once

// Waiting in a Qt test without depending on how fast a loaded machine is: the limit only bounds a
// failure, a passing test never waits for it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <chrono>
#include <functional>

namespace tavorin::testing {

// Processes Qt events (also the deferred deletions a nested loop would run) until `done` holds or `limit`
// passes; returns whether `done` held. `done` is asked again every 10 ms or so, not in a busy loop: some
// conditions start a program (xwininfo, xprop) to look.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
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

// processEventsUntil with the usual 10 s bound.
inline bool eventually(const std::function<bool()>& condition) {
    return processEventsUntil(condition);
}

}  // namespace tavorin::testing
