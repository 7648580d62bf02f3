#pragma once

// The look's windows on the binary's one private X11 desktop (support/QtDesktop.h), with the QML module
// registered.

#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

#include "support/QtDesktop.h"

namespace tavorin::testing {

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

}  // namespace tavorin::testing
