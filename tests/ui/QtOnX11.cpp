#include "ui/QtOnX11.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QTest>

#include <cstdlib>

#include "ui/Glass.h"
#include "ui/QmlModule.h"

namespace tavorin::testing {

namespace {

class QtOnX11Environment : public ::testing::Environment {
  public:
    void SetUp() override {
        session_ = std::make_unique<X11Session>();
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_QUICK_BACKEND", "software", 1);
        static int argc = 1;
        static char name[] = "tavorin-ui-x11-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
        ui::registerQmlModule();
    }
    void TearDown() override {
        app_.reset();
        session_.reset();
    }
    static inline std::unique_ptr<X11Session> session_;

  private:
    std::unique_ptr<QGuiApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtOnX11Environment);

}  // namespace

X11Session& desktop() { return *QtOnX11Environment::session_; }

ShownWindow::ShownWindow(const QString& qml) {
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

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QTest::qWait(20);
    }
    return true;
}

}  // namespace tavorin::testing
