// The General tab: the banner and the capture switch follow the engine, the storage cap is assigned only
// when the slider is let go, the login item is a real autostart entry, the shelf and the vault's folder.

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <fstream>

#include "SettingsFixture.h"
#include "settings/FormWidgets.h"

namespace tavorin::testing {
namespace {

using settings::SettingsTab;
using settings::SwitchButton;

class GeneralTab : public SettingsFixture {
  protected:
    void open() {
        controller->show(SettingsTab::general);
        settle();
    }
    bool bannerShown() { return find<QWidget>("permissionBanner")->isVisibleTo(controller->window()); }
    bool captureSwitchOn() { return find<SwitchButton>("captureSwitch")->isChecked(); }
    void click(const char* name) {
        auto* widget = find<QWidget>(name);
        ASSERT_NE(widget, nullptr) << name;
        QTest::mouseClick(widget, Qt::LeftButton);
    }
};

TEST_F(GeneralTab, TheBannerShowsWhileCaptureCannotRunAndSaysWhy) {
    // Permitted: no banner, the tab begins with "Capture".
    makeWindow();
    open();
    EXPECT_FALSE(bannerShown());
    EXPECT_TRUE(captureSwitchOn());

    // The desktop withdraws access while capturing: banner at once, switch off.
    ASSERT_NE(screen->onlyRunningStream(), nullptr);
    screen->permitted = false;
    screen->onlyRunningStream()->output.onStoppedWithError({platform::ScreenCaptureError::Kind::permissionDeclined, "declined"});
    settle();
    ASSERT_TRUE(engine->permissionLeaseExpired());
    EXPECT_TRUE(bannerShown());
    EXPECT_FALSE(captureSwitchOn());
    EXPECT_EQ(find<QLabel>("permissionBannerDetail")->text(),
              "Allow Tavorin to record the screen when the desktop asks, then click Relaunch if it does not start.");

    // Access comes back through "Open Settings": the banner goes, capture runs again.
    screen->grantOnRequest = true;
    click("openSettingsButton");
    settle();
    EXPECT_FALSE(bannerShown());
    EXPECT_TRUE(captureSwitchOn());
    EXPECT_TRUE(engine->state().isActive());
}

TEST_F(GeneralTab, ACaptureErrorIsShownInTheBannerWithItsMessage) {
    screen->fetchError = platform::ScreenCaptureError{platform::ScreenCaptureError::Kind::unsupported,
                                                      "This session cannot be captured."};
    makeWindow();
    open();
    ASSERT_EQ(engine->state().kind(), capture::ScreenCaptureState::Kind::error);
    EXPECT_TRUE(bannerShown());
    EXPECT_EQ(find<QLabel>("permissionBannerDetail")->text(), "This session cannot be captured.");
    // No relaunch is offered where none was given.
    EXPECT_FALSE(find<QPushButton>("relaunchButton")->isVisibleTo(controller->window()));
}

TEST_F(GeneralTab, RelaunchIsOfferedInTheBannerAndAsksForANewInstance) {
    screen->fetchError = platform::ScreenCaptureError{platform::ScreenCaptureError::Kind::unsupported,
                                                      "This session cannot be captured."};
    int relaunches = 0;
    adjustServices = [&](settings::SettingsServices& services) { services.relaunch = [&] { ++relaunches; }; };
    makeWindow();
    open();
    ASSERT_TRUE(bannerShown());
    ASSERT_TRUE(find<QPushButton>("relaunchButton")->isVisibleTo(controller->window()));
    click("relaunchButton");
    EXPECT_EQ(relaunches, 1);
}

TEST_F(GeneralTab, TheCaptureSwitchPausesAndResumes) {
    makeWindow();
    open();
    ASSERT_TRUE(engine->state().isActive());
    click("captureSwitch");
    settle();
    EXPECT_TRUE(engine->isPausedByUser());
    EXPECT_FALSE(captureSwitchOn());
    EXPECT_EQ(screen->runningStreams().size(), 0u);

    click("captureSwitch");
    settle();
    EXPECT_FALSE(engine->isPausedByUser());
    EXPECT_TRUE(captureSwitchOn());
    EXPECT_TRUE(engine->state().isActive());
}

TEST_F(GeneralTab, TurningCaptureOnWithoutPermissionAsksAndStaysOffUntilGranted) {
    const platform::ScreenCaptureError declined{platform::ScreenCaptureError::Kind::permissionDeclined, "declined"};
    screen->permitted = false;
    screen->fetchError = declined;
    screen->grantOnRequest = false;
    makeWindow();
    open();
    EXPECT_TRUE(bannerShown());
    EXPECT_FALSE(captureSwitchOn());

    click("captureSwitch");
    settle();
    EXPECT_EQ(screen->permissionRequests, 1);
    EXPECT_EQ(screen->settingsOpened, 1);
    EXPECT_FALSE(captureSwitchOn());

    screen->grantOnRequest = true;
    screen->fetchError.reset();
    click("captureSwitch");
    settle();
    EXPECT_TRUE(captureSwitchOn());
    EXPECT_FALSE(bannerShown());
}

TEST_F(GeneralTab, TheStorageCapIsAssignedWhenTheSliderIsLetGoNotWhileDragging) {
    makeWindow();
    open();
    auto* slider = find<QSlider>("storageCapSlider");
    auto* value = find<QLabel>("storageCapValue");
    EXPECT_EQ(value->text(), "25 GB");

    // Drag from 25 down to 10 and up to 35: only the label follows.
    slider->setSliderDown(true);
    for (int gigabytes : {30, 20, 15, 10, 20, 30, 35}) {
        slider->setSliderPosition((gigabytes - 10) / 5);
        EXPECT_EQ(value->text(), QString("%1 GB").arg(gigabytes));
        EXPECT_EQ(engine->storageCapGigabytes(), 25);
    }
    EXPECT_FALSE(store->contains("com.tavorin.mac.storageCapGB"));
    slider->setSliderDown(false);
    EXPECT_EQ(engine->storageCapGigabytes(), 35);
    EXPECT_EQ(store->getInteger("com.tavorin.mac.storageCapGB"), 35);
    EXPECT_EQ(value->text(), "35 GB");

    // Letting go where it was picked up still assigns (and runs eviction) once.
    store->remove("com.tavorin.mac.storageCapGB");
    slider->setSliderDown(true);
    slider->setSliderDown(false);
    EXPECT_EQ(store->getInteger("com.tavorin.mac.storageCapGB"), 35);

    // The keyboard moves it one step and assigns at once.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(engine->storageCapGigabytes(), 40);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(engine->storageCapGigabytes(), 50);
    EXPECT_EQ(value->text(), "50 GB");

    // A cap changed elsewhere shows at once.
    engine->setStorageCapGigabytes(15);
    EXPECT_EQ(value->text(), "15 GB");
    EXPECT_EQ(slider->value(), 1);
}

TEST_F(GeneralTab, TheLoginSwitchWritesAndRemovesTheAutostartEntry) {
    makeWindow();
    open();
    const auto entry = autostartDirectory() / "com.tavorin.Tavorin.desktop";
    auto* login = find<SwitchButton>("loginSwitch");
    EXPECT_FALSE(login->isChecked());

    click("loginSwitch");
    EXPECT_TRUE(login->isChecked());
    EXPECT_TRUE(view().launchAtLogin());
    EXPECT_TRUE(fileContains(entry, "Exec=/opt/Tavorin/bin/tavorin\n"));

    click("loginSwitch");
    EXPECT_FALSE(login->isChecked());
    EXPECT_FALSE(std::filesystem::exists(entry));

    // Where the entry cannot be written the switch springs back off.
    std::filesystem::remove_all(autostartDirectory());
    std::ofstream(autostartDirectory()) << "not a folder";
    click("loginSwitch");
    EXPECT_FALSE(login->isChecked());
    EXPECT_FALSE(view().launchAtLogin());
}

TEST_F(GeneralTab, TheShelfSwitchAndShowInFilesGoThroughTheirOwners) {
    makeWindow();
    open();
    auto* topShelf = find<SwitchButton>("topShelfSwitch");
    EXPECT_TRUE(topShelf->isChecked());
    click("topShelfSwitch");
    EXPECT_FALSE(topShelf->isChecked());
    EXPECT_EQ(shelf->removals, 1);
    EXPECT_EQ(store->getBool("com.tavorin.mac.notchShelfEnabled"), false);
    click("topShelfSwitch");
    EXPECT_EQ(shelf->installs, 1);
    EXPECT_TRUE(topShelf->isChecked());

    click("showInFilesButton");
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed.front(), database->databasePath());
}

// The tray's "Enable Top Shelf" while the window is open: the switch shows what the shelf now holds.
TEST_F(GeneralTab, TheShelfSwitchFollowsAChangeMadeElsewhere) {
    makeWindow();
    open();
    auto* topShelf = find<SwitchButton>("topShelfSwitch");
    ASSERT_TRUE(topShelf->isChecked());
    shelf->setEnabled(false);
    EXPECT_FALSE(topShelf->isChecked());
    shelf->setEnabled(true);
    EXPECT_TRUE(topShelf->isChecked());
}

}  // namespace
}  // namespace tavorin::testing
