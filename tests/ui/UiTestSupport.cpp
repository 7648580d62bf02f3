#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "ui/Glass.h"
#include "ui/QmlModule.h"

namespace tavorin::testing {

namespace {

// One application object for every test of the binary: Qt allows only one per process.
class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("QT_QUICK_BACKEND", "software", 0);
        static int argc = 1;
        static char name[] = "tavorin-ui-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

  private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

std::filesystem::path testOutputDir() {
    std::filesystem::path dir;
    if (const char* env = std::getenv("TAVORIN_TEST_OUTPUT"); env && *env) {
        dir = env;
    } else {
        // One folder per test case, as the X11 desktop tests have it.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "global";
        dir = std::filesystem::path(TAVORIN_TEST_OUTPUT_ROOT) / name;
    }
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path saveScreenshot(const QImage& image, const std::string& fileName) {
    const auto path = testOutputDir() / fileName;
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
    return path;
}

QImage renderQml(const QString& qml) {
    QQmlEngine engine;
    ui::prepareQmlEngine(engine);
    QQmlComponent component(&engine);
    component.setData(qml.toUtf8(), QUrl::fromLocalFile(QString::fromStdString((testOutputDir() / "inline.qml").string())));
    std::unique_ptr<QObject> root(component.create());
    if (!root) {
        ADD_FAILURE() << "QML status " << component.status() << ": " << component.errorString().toStdString();
        return {};
    }
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (!item) {
        ADD_FAILURE() << "the QML root is not an Item";
        return {};
    }
    QQuickWindow window;
    ui::makeWindowTranslucent(&window);
    window.resize(static_cast<int>(item->width()), static_cast<int>(item->height()));
    item->setParentItem(window.contentItem());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) ADD_FAILURE() << "the window was never exposed";
    // Let bindings, layouts and animations that start at once settle before the grab.
    QTest::qWait(50);
    QImage image = window.grabWindow();
    item->setParentItem(nullptr);
    return image.convertToFormat(QImage::Format_ARGB32);
}

QColor pixelAt(const QImage& image, int x, int y) {
    return QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

bool nearColor(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace tavorin::testing
