#pragma once

// One private X11 desktop (openbox on Xvfb) and one Qt application on it for a whole test binary: Qt
// allows one application per process and reads DISPLAY when it starts. The windows run on the software
// Qt Quick renderer, as on a machine without GPU drivers.

#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

#include "support/X11Session.h"

namespace tavorin::testing {

X11Session& desktop();

// Loads `qml`, whose root is a Window that is not visible yet, makes it translucent and shows it at its
// x and y; waits until the window manager has mapped it.
struct ShownWindow {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    explicit ShownWindow(const QString& qml);
    template <typename T = QObject>
    T* find(const char* name) {
        return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
    }
};

// The screen's pixel at (x, y) as 0xRRGGBB.
std::uint32_t screenRGB(const Image& screen, int x, int y);

// Processes Qt events until `condition` holds or 10 s pass (the bound only limits a failure).
bool eventually(const std::function<bool()>& condition);

}  // namespace tavorin::testing
