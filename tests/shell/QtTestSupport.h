#pragma once

// A Qt application object for tests that need an event loop, created once per test executable on the
// main thread, on the offscreen platform unless the test names another; the waits that run its loop are
// the shared ones.

#include <stdlib.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "support/QtWait.h"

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

}  // namespace tavorin::testing
