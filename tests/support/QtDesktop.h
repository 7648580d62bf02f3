#pragma once

// One private X11 desktop (X11Session: openbox on Xvfb) and one Qt application on it for a whole test
// binary: Qt allows one application per process and reads DISPLAY when it starts. Windows use the
// software Qt Quick renderer, as on a machine without GPU drivers.
//
// A binary asks for it once, at namespace scope:
//     [[maybe_unused]] const bool kDesktop = tavorin::testing::useQtDesktop({.applicationName = "…"});
// The desktop starts before the first test and goes after the last (the application before its X
// server). Threads: the test's main thread only.

#include <functional>

#include "support/QtWait.h"
#include "support/X11Session.h"

namespace tavorin::testing {

struct QtDesktopOptions {
    const char* applicationName = "tavorin-x11-test";
    // A QApplication (widgets, menus) rather than a QGuiApplication.
    bool widgets = false;
    // Runs once the application exists (registering QML types, starting a raw-input monitor…), and before
    // it goes (ending what afterStart started).
    std::function<void()> afterStart{};
    std::function<void()> beforeStop{};
};

// Registers the desktop as a GoogleTest environment; returns true so that it can initialise a constant.
bool useQtDesktop(QtDesktopOptions options);

// The binary's desktop; only while the tests run.
X11Session& desktop();

}  // namespace tavorin::testing
