#pragma once

// A Qt application object for tests that need an event loop, created once per test executable on the
// main thread, on the offscreen platform unless the test names another.

#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <chrono>
#include <functional>

namespace tavorin::testing {

inline QCoreApplication& qtApplication() {
    if (auto* app = QCoreApplication::instance()) return *app;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "tavorin-test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` holds or `limit` passes (a guard against a hang, not a timing check);
// returns whether `done` held.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    qtApplication();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace tavorin::testing
