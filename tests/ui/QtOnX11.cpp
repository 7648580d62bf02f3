#include "ui/QtOnX11.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QTest>

#include "ui/Glass.h"
#include "ui/QmlModule.h"

namespace tavorin::testing {

[[maybe_unused]] const bool kDesktop = useQtDesktop(
    {.applicationName = "tavorin-ui-x11-test", .widgets = true, .afterStart = [] {}});

ShownWindow::ShownWindow(const QString& qml) {
    ui::prepareQmlEngine(engine);
    QQmlComponent component(&engine);
    component.setData(qml.toUtf8(), QUrl::fromLocalFile(QString::fromStdString((testOutputDirectory() / "window.qml").string())));
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
        ADD_FAILURE() << component.errorString().toStdString();
        return;
    }
    ui::makeWindowTranslucent(window.get());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const auto id = static_cast<std::uint32_t>(window->winId());
    EXPECT_TRUE(eventually([&] {
        return runCommand({"xwininfo", "-id", std::to_string(id)}).out.find("IsViewable") != std::string::npos;
    }));
}

std::uint32_t screenRGB(const Image& screen, int x, int y) {
    const std::uint8_t* p = screen.pixel(x, y);
    return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

}  // namespace tavorin::testing
