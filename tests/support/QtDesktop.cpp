#include "support/QtDesktop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QGuiApplication>

#include <memory>

namespace tavorin::testing {

namespace {

class QtDesktopEnvironment : public ::testing::Environment {
  public:
    explicit QtDesktopEnvironment(QtDesktopOptions options) : options_(std::move(options)) {}

    void SetUp() override {
        session = std::make_unique<X11Session>();
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_QUICK_BACKEND", "software", 1);
        static int argc = 1;
        static char* argv[] = {const_cast<char*>(options_.applicationName), nullptr};
        if (options_.widgets)
            app_ = std::make_unique<QApplication>(argc, argv);
        else
            app_ = std::make_unique<QGuiApplication>(argc, argv);
        if (options_.afterStart) options_.afterStart();
    }

    void TearDown() override {
        if (options_.beforeStop) options_.beforeStop();
        app_.reset();
        session.reset();
    }

    static inline std::unique_ptr<X11Session> session;

  private:
    QtDesktopOptions options_;
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace

bool useQtDesktop(QtDesktopOptions options) {
    ::testing::AddGlobalTestEnvironment(new QtDesktopEnvironment(std::move(options)));
    return true;
}

X11Session& desktop() {
    return *QtDesktopEnvironment::session;
}

}  // namespace tavorin::testing
