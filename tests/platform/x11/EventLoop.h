#pragma once

#include <QCoreApplication>

#include <functional>

#include "support/QtWait.h"

// The Qt event loop for tests of main-thread X11 code that links Qt Core only (tests above the platform
// layer use shell/QtTestSupport.h): one application object per test binary, and a wait that keeps the
// loop running.
namespace tavorin::testing {

inline QCoreApplication& coreApplication() {
    if (auto* app = QCoreApplication::instance()) return *app;
    static int argc = 1;
    static char name[] = "tavorin-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the event loop until `condition` holds; the deadline only bounds a failure.
inline bool pumpUntil(const std::function<bool()>& condition) {
    coreApplication();
    return processEventsUntil(condition);
}

}  // namespace tavorin::testing
