// The settings window on a private X11 desktop (Xvfb + openbox), used as a person uses it: the pointer and
// keyboard through xdotool switch tabs, flip a switch, drag the storage slider, pick a shortcut, add an
// excluded application through the real picker and an ignored website, connect an agent. A screenshot of
// each tab goes to test-output/SettingsOnX11.*/.

#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <fstream>

#include <xkbcommon/xkbcommon-keysyms.h>

#include "SettingsFixture.h"
#include "settings/ApplicationPicker.h"
#include "platform/x11/X11HotKeyGrab.h"
#include "settings/FormWidgets.h"
#include "support/ModalDialog.h"
#include "support/QtDesktop.h"

namespace tavorin::testing {
namespace {

using settings::SettingsTab;

// One desktop and one Qt application (with widgets) for the whole binary.
[[maybe_unused]] const bool kDesktop =
    useQtDesktop({.applicationName = "tavorin-settings-x11-test", .widgets = true});

class SettingsOnX11 : public SettingsFixture {
  protected:
    // Where a widget's centre is on the screen.
    std::pair<int, int> centreOf(QWidget* w) {
        const QPoint p = w->mapToGlobal(w->rect().center());
        return {p.x(), p.y()};
    }
    void clickOn(QWidget* w) {
        ASSERT_NE(w, nullptr);
        const auto [x, y] = centreOf(w);
        desktop().xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }
    void clickTab(const char* identifier) {
        QAction* action = controller->window()->findChild<QAction*>(identifier);
        ASSERT_NE(action, nullptr);
        clickOn(controller->toolbar()->widgetForAction(action));
        ASSERT_TRUE(eventually([&] { return action->isChecked(); })) << identifier;
        QTest::qWait(100);
    }
    void screenshot(const std::string& name) {
        QApplication::processEvents();
        QTest::qWait(150);
        desktop().screenshot(name);
    }
};

TEST_F(SettingsOnX11, EachTabWorksWithThePointerAndTheKeyboard) {
    const auto applications = sandbox.root() / "data" / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "org.keepassxc.KeePassXC.desktop")
        << "[Desktop Entry]\nType=Application\nName=KeePassXC\nExec=keepassxc\nIcon=dialog-password\n";
    std::ofstream(applications / "org.example.Hidden.desktop")
        << "[Desktop Entry]\nType=Application\nName=Hidden Helper\nNoDisplay=true\nExec=helper\n";
    adjustServices = [](settings::SettingsServices& services) {
        services.pickApplication = [](QWidget* parent) { return settings::pickInstalledApplication(parent); };
    };
    makeWindow();
    controller->show(SettingsTab::general);
    QMainWindow* window = controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(eventually([&] { return desktop().activeWindow() != 0; }));
    settle();
    EXPECT_EQ(view().size(), QSize(540, 480));

    // General: the notch switch and the storage slider.
    clickOn(find<QWidget>("topShelfSwitch"));
    ASSERT_TRUE(eventually([&] { return shelf->removals == 1; }));
    auto* slider = find<QSlider>("storageCapSlider");
    {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = Qt::Horizontal;
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        const QRect handle =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        const QPoint start = slider->mapToGlobal(handle.center());
        const int step = (slider->width() - handle.width()) / slider->maximum();
        desktop().xdotool({"mousemove", std::to_string(start.x()), std::to_string(start.y()), "mousedown", "1"});
        // Down to 10 GB and up to 35 GB while holding the button: nothing is assigned yet.
        for (int dx : {-3 * step, 5 * step}) {
            desktop().xdotool({"mousemove_relative", "--", std::to_string(dx), "0"});
            QTest::qWait(80);
            EXPECT_EQ(engine->storageCapGigabytes(), 25);
        }
        EXPECT_TRUE(eventually([&] { return find<QLabel>("storageCapValue")->text() == "35 GB"; }));
        screenshot("general-dragging");
        desktop().xdotool({"mouseup", "1"});
        EXPECT_TRUE(eventually([&] { return engine->storageCapGigabytes() == 35; }));
        EXPECT_EQ(store->getInteger("com.tavorin.mac.storageCapGB"), 35);
    }
    screenshot("general");

    // Shortcuts: pick "Off" from the list with the keyboard.
    clickTab("com.tavorin.settings.Shortcuts");
    EXPECT_EQ(window->windowTitle(), "Shortcuts — Tavorin Settings");
    clickOn(find<QComboBox>("shortcutPicker"));
    QTest::qWait(200);
    desktop().xdotool({"key", "End", "Return"});
    ASSERT_TRUE(eventually([&] { return hotKeys->currentPreset() == shell::ShortcutPreset::off; }));
    EXPECT_EQ(store->getString("com.tavorin.mac.hotkeyPreset"), "off");
    screenshot("shortcuts");

    // Privacy: add an application through the real picker, and a website.
    clickTab("com.tavorin.settings.Privacy");
    // The picker is modal: what the person does in it happens while it runs.
    ASSERT_TRUE(takeTurnInModalDialog<settings::ApplicationPickerDialog>(
        [&] { clickOn(find<QPushButton>("addAppButton")); },
        [&](settings::ApplicationPickerDialog*) {
            QTest::qWait(150);
            desktop().screenshot("privacy-picker");
            desktop().xdotool({"type", "--delay", "30", "keepass"});
            desktop().xdotool({"key", "Return"});
        }));
    ASSERT_TRUE(eventually([&] { return find<QWidget>("excludedApp:org.keepassxc.KeePassXC") != nullptr; }));
    EXPECT_EQ(privacy::PrivacyFilter(*store).userExcludedAppPatterns,
              std::vector<std::string>{"org.keepassxc.KeePassXC"});
    clickOn(find<QWidget>("domainField"));
    desktop().xdotool({"type", "--delay", "20", "https://Bank.example/login"});
    desktop().xdotool({"key", "Return"});
    ASSERT_TRUE(eventually([&] { return find<QWidget>("ignoredSite:bank.example") != nullptr; }));
    screenshot("privacy");

    // AI & MCP: connect one agent.
    clickTab("com.tavorin.settings.AI & MCP");
    EXPECT_EQ(window->windowTitle(), "AI & MCP — Tavorin Settings");
    clickOn(find<QPushButton>("connect:Claude Code"));
    ASSERT_TRUE(eventually([&] { return find<QLabel>("mcpStatusNotice")->text() == "Connected to Claude Code."; }));
    EXPECT_TRUE(recall::MCPClientInstaller::isConnected(recall::MCPClientApp::claudeCode, home()));
    screenshot("mcp");

    // Closing hides; the tray's next opening brings it back on the tab asked for.
    desktop().xdotool({"key", "--window", std::to_string(window->winId()), "alt+F4"});
    ASSERT_TRUE(eventually([&] { return !window->isVisible(); }));
    controller->show(SettingsTab::privacy);
    ASSERT_TRUE(eventually([&] { return window->isVisible(); }));
    EXPECT_EQ(window->windowTitle(), "Privacy — Tavorin Settings");

    // The desktop's close-window key closes it as the title bar's button does, also while a field of
    // the form has the keyboard.
    ASSERT_TRUE(eventually([&] { return desktop().activeWindow() == static_cast<std::uint32_t>(window->winId()); }));
    clickOn(find<QWidget>("domainField"));
    ASSERT_TRUE(eventually([&] { return find<QWidget>("domainField")->hasFocus(); }));
    desktop().xdotool({"key", "ctrl+w"});
    ASSERT_TRUE(eventually([&] { return !window->isVisible(); }));
    controller->show(SettingsTab::general);
    ASSERT_TRUE(eventually([&] { return window->isVisible(); }));
}

TEST_F(SettingsOnX11, AShortcutAnotherProgramHoldsIsSaidBesideThePickerWhichOffersTheOthers) {
    // An input method holds Ctrl+Space before Tavorin starts (a grab on the root window of its own).
    platform::x11::X11HotKeyGrab inputMethod(desktop().display());
    ASSERT_TRUE(inputMethod.grab({XKB_KEY_space, platform::x11::key_modifiers::control}));
    makeRegistrar = [] { return shell::makeX11HotKeyRegistrar(desktop().display()); };
    store->setString(shell::GlobalHotKeyManager::kPresetKey, "controlSpace");
    makeWindow();
    ASSERT_TRUE(hotKeys->isRefused());
    controller->show(SettingsTab::shortcuts);
    QMainWindow* window = controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle();
    auto* picker = find<QComboBox>("shortcutPicker");
    auto* note = find<QLabel>("hotKeyRefusedNote");
    EXPECT_EQ(picker->currentText(), "Ctrl+Space (taken)");
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith("Ctrl+Space is used by another program")) << note->text().toStdString();
    screenshot("shortcuts-chord-taken");

    // The picker offers the others: the next one down is taken at once, and the note goes.
    clickOn(picker);
    ASSERT_TRUE(eventually([&] { return QApplication::activePopupWidget() != nullptr; }));
    screenshot("shortcuts-chord-taken-list");
    desktop().xdotool({"key", "Down", "Return"});
    ASSERT_TRUE(eventually([&] { return hotKeys->currentPreset() == shell::ShortcutPreset::commandShiftSpace; }));
    EXPECT_TRUE(hotKeys->isRegistered());
    EXPECT_TRUE(eventually([&] { return !note->isVisible(); }));
    EXPECT_EQ(picker->currentText(), "Super+Shift+Space");
    EXPECT_EQ(picker->itemText(0), "Ctrl+Space");
    screenshot("shortcuts-other-chord-chosen");
    hotKeys->unregister();
}

TEST_F(SettingsOnX11, EscapeClosesTheWindowOnceNoOpenListOrDialogTakesIt) {
    adjustServices = [](settings::SettingsServices& services) {
        services.pickApplication = [](QWidget* parent) { return settings::pickInstalledApplication(parent); };
    };
    makeWindow();
    controller->show(SettingsTab::shortcuts);
    QMainWindow* window = controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Read anew each time: Qt may give the window a new native window when it is shown again after a close
    // (seen under load), and the active one is then that one.
    const auto windowID = [&] { return static_cast<std::uint32_t>(window->winId()); };
    ASSERT_TRUE(eventually([&] { return desktop().activeWindow() == windowID(); }));
    settle();

    // The shortcut list is open: Escape closes the list and leaves the window and the choice as they were.
    const auto presetBefore = hotKeys->currentPreset();
    clickOn(find<QComboBox>("shortcutPicker"));
    ASSERT_TRUE(eventually([&] { return QApplication::activePopupWidget() != nullptr; }));
    screenshot("escape-list-open");
    desktop().xdotool({"key", "Escape"});
    ASSERT_TRUE(eventually([&] { return QApplication::activePopupWidget() == nullptr; }));
    QTest::qWait(200);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(hotKeys->currentPreset(), presetBefore);
    screenshot("escape-list-closed");

    // Nothing else wants it: Escape closes the window.
    ASSERT_TRUE(eventually([&] { return desktop().activeWindow() == windowID(); }));
    desktop().xdotool({"key", "Escape"});
    ASSERT_TRUE(eventually([&] { return !window->isVisible(); }));

    // The application picker is open over it: Escape closes the picker only. (It is modal: what the person
    // does in it happens while it runs.)
    controller->show(SettingsTab::privacy);
    ASSERT_TRUE(eventually([&] { return window->isVisible(); }));
    const bool activeAgain = eventually([&] { return desktop().activeWindow() == windowID(); });
    std::string activeDescription;
    if (!activeAgain) {
        desktop().screenshot("escape-reopened-not-active");
        const std::uint32_t active = desktop().activeWindow();
        activeDescription = std::to_string(active) + " " +
                            runCommand({"xprop", "-id", std::to_string(active), "WM_NAME", "WM_CLASS",
                                        "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR", "_NET_WM_STATE"}).out;
    }
    ASSERT_TRUE(activeAgain) << "the reopened window " << windowID() << " is not active; active: " << activeDescription;
    ASSERT_TRUE(takeTurnInModalDialog<settings::ApplicationPickerDialog>(
        [&] { clickOn(find<QPushButton>("addAppButton")); },
        [&](settings::ApplicationPickerDialog*) {
            QTest::qWait(150);
            desktop().screenshot("escape-picker-open");
            desktop().xdotool({"key", "Escape"});
        }));
    QTest::qWait(200);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(privacy::PrivacyFilter(*store).userExcludedAppPatterns.empty());

    // With words typed in the website field, Escape still closes the window (the field has no use for
    // it), and nothing typed is added.
    clickOn(find<QWidget>("domainField"));
    ASSERT_TRUE(eventually([&] { return find<QWidget>("domainField")->hasFocus(); }));
    desktop().xdotool({"type", "--delay", "20", "bank.example"});
    screenshot("escape-typing");
    desktop().xdotool({"key", "Escape"});
    ASSERT_TRUE(eventually([&] { return !window->isVisible(); }));
    EXPECT_TRUE(privacy::PrivacyFilter(*store).userExcludedDomainPatterns.empty());
}

}  // namespace
}  // namespace tavorin::testing
