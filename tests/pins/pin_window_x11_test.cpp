// Desktop pins as a person uses them, on a private X11 desktop (openbox on Xvfb) driven with xdotool:
// a pinned frame shows its stored picture above other windows on every workspace without taking the
// keyboard; the controls come with the pointer; a double click zooms; Alt+wheel changes the opacity; a
// ghost pin lets clicks through to the window below until Ctrl+Alt brings it back; Ctrl+C copies and
// Escape closes. Screenshots of each state go to the test's output folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QQuickItem>
#include <QTest>

#include <xcb/xcb.h>

#include "pins/DesktopPinCoordinator.h"
#include "pins/PinnedProofPanel.h"
#include "pins/X11PinHints.h"
#include "platform/x11/RawInputMonitor.h"
#include "shell/FrameImageCache.h"
#include "support/ModalDialog.h"
#include "support/QtDesktop.h"
#include "ui/Glass.h"
#include "ui/SaveDialog.h"
#include "ui/Typography.h"
#include "util/TempDir.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::pins {
namespace {

using testing::desktop;
using testing::eventually;

// One desktop and one Qt application (with widgets, for the pin's menu) for the whole binary, and the
// one raw-input monitor the pins listen to.
std::unique_ptr<platform::x11::RawInputMonitor> rawInput;
[[maybe_unused]] const bool kDesktop = testing::useQtDesktop(
    {.applicationName = "tavorin-pins-x11-test",
     .widgets = true,
     .afterStart = [] { rawInput = std::make_unique<platform::x11::RawInputMonitor>(desktop().display()); },
     .beforeStop = [] { rawInput.reset(); }});

// Our window sees each step only when Qt runs its loop: let it run after every step.
void xdo(const std::vector<std::string>& args) {
    desktop().xdotool(args);
    QTest::qWait(60);
}

void moveTo(QPoint p) { xdo({"mousemove", std::to_string(p.x()), std::to_string(p.y())}); }

// A click as a hand makes it: the button stays down for a moment. (A press on a pin's picture starts a
// window-manager move; a release that comes before the window manager has started it leaves it waiting
// for one, with the keyboard grabbed.)
void personClick(QPoint p) {
    moveTo(p);
    xdo({"mousedown", "1"});
    QTest::qWait(120);
    xdo({"mouseup", "1"});
}

std::uint32_t rgbAt(const Image& screen, QPoint p) {
    const std::uint8_t* px = screen.pixel(p.x(), p.y());
    return (std::uint32_t(px[2]) << 16) | (std::uint32_t(px[1]) << 8) | px[0];
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 24) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
    return true;
}

bool viewable(std::uint32_t window) {
    return testing::runCommand({"xwininfo", "-id", std::to_string(window)}).out.find("IsViewable") != std::string::npos;
}

// A 640 × 360 frame: a teal left half and an orange right half, with a line of text on a white strip.
Image paperPicture() {
    QImage picture(640, 360, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0x1f, 0x8a, 0x8a));
    QPainter painter(&picture);
    painter.fillRect(320, 0, 320, 360, QColor(0xe8, 0x7a, 0x22));
    painter.fillRect(0, 20, 640, 60, Qt::white);
    painter.setPen(Qt::black);
    painter.setFont(ui::uiFont(30, QFont::Normal, &picture));
    painter.drawText(QRect(20, 20, 600, 60), Qt::AlignVCenter, QStringLiteral("Invoice 42 for March"));
    painter.end();
    Image image = Image::make(640, 360);
    for (int y = 0; y < 360; ++y) std::memcpy(image.row(y), picture.constScanLine(y), 640 * 4);
    return image;
}

class PinOnTheDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        database = testing::openVault(sandbox.databasePath(), keys);
        Image picture = paperPicture();
        vault::FrameInsert insert = testing::textFrame(1'700'000'000, "Ledger", "March", "Invoice 42 for March");
        insert.image = &picture;
        record = database->insertFrame(insert);
        coordinator = std::make_unique<DesktopPinCoordinator>(
            database, DesktopPinCoordinator::Collaborators{std::make_shared<QtPinPlatform>(), &cache,
                                                           rawInput.get(), {}});
    }
    void TearDown() override {
        coordinator->shutdown();
        coordinator.reset();
        QTest::qWait(50);
    }

    // Pins the frame and waits until its window is on screen and fully faded in.
    PinnedProofPanel* pinAndWait() {
        coordinator->pin(record, std::nullopt);
        EXPECT_TRUE(eventually([&] { return coordinator->pinnedCount() == 1; }));
        auto* panel = dynamic_cast<PinnedProofPanel*>(coordinator->windowFor(record.id).get());
        EXPECT_TRUE(panel);
        if (!panel) return nullptr;
        EXPECT_TRUE(eventually([&] { return viewable(static_cast<std::uint32_t>(panel->winId())); }));
        EXPECT_TRUE(eventually([&] { return std::abs(panel->opacity() - 0.96) < 1e-6; }));
        QTest::qWait(100);
        return panel;
    }

    QQuickItem* item(PinnedProofPanel* panel, const char* name) {
        return panel->rootObject()->findChild<QQuickItem*>(QLatin1String(name));
    }
    QPoint centreOf(QQuickItem* item) {
        return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    testing::VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<vault::VaultDatabase> database;
    vault::FrameRecord record;
    shell::FrameImageCache cache;
    std::unique_ptr<DesktopPinCoordinator> coordinator;
};

TEST_F(PinOnTheDesktop, ShowsTheStoredFrameAboveOtherWindowsOnEveryWorkspaceWithoutTakingTheKeyboard) {
    testing::TestWindowOptions options;
    options.x = 600;
    options.y = 20;
    options.width = 640;
    options.height = 500;
    options.rgb = 0x2040a0;
    auto below = desktop().openWindow(options);
    desktop().activate(below->id());

    PinnedProofPanel* panel = pinAndWait();
    ASSERT_TRUE(panel);
    const auto id = static_cast<std::uint32_t>(panel->winId());
    EXPECT_EQ(desktop().activeWindow(), below->id()) << "appearing does not take the keyboard";

    // 460 × 259 in the top right corner of a 1280 × 800 screen: 36 from the right, 48 from the top.
    const QRect frame = panel->geometry();
    EXPECT_EQ(frame, QRect(1280 - 460 - 36, 48, 460, 259));
    moveTo(QPoint(10, 790));  // the pointer away: no controls
    const Image screen = desktop().grabScreen();
    EXPECT_TRUE(near(rgbAt(screen, frame.topLeft() + QPoint(100, 200)), 0x1f8a8a)) << std::hex
        << rgbAt(screen, frame.topLeft() + QPoint(100, 200));
    EXPECT_TRUE(near(rgbAt(screen, frame.topLeft() + QPoint(360, 200)), 0xe87a22));
    EXPECT_TRUE(near(rgbAt(screen, frame.topLeft() + QPoint(400, 25)), 0xffffff));
    desktop().screenshot("pin-normal");

    // Clicking the window below raises it, but the pin stays in front.
    xdo({"mousemove", "700", "300", "click", "1"});
    EXPECT_TRUE(near(rgbAt(desktop().grabScreen(), frame.topLeft() + QPoint(100, 200)), 0x1f8a8a));

    const std::string state = testing::runCommand({"xprop", "-id", std::to_string(id), "_NET_WM_STATE"}).out;
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    const std::string workspace = testing::runCommand({"xprop", "-id", std::to_string(id), "_NET_WM_DESKTOP"}).out;
    EXPECT_NE(workspace.find("4294967295"), std::string::npos) << workspace;

    // The window manager is told the frame's shape (16 : 9, within half a percent) and the least size.
    const auto hints = x11::sizeHints(x11::qtConnection(), id);
    ASSERT_TRUE(hints && hints->size() >= 15);
    EXPECT_TRUE((*hints)[0] & (1u << 4)) << "minimum size";
    EXPECT_TRUE((*hints)[0] & (1u << 7)) << "aspect";
    EXPECT_EQ((*hints)[5], 240u);
    EXPECT_EQ((*hints)[6], 135u);
    const double minAspect = double((*hints)[11]) / (*hints)[12], maxAspect = double((*hints)[13]) / (*hints)[14];
    EXPECT_LT(minAspect, 16.0 / 9);
    EXPECT_GT(maxAspect, 16.0 / 9);
    EXPECT_LT(maxAspect - minAspect, 0.02);
}

TEST_F(PinOnTheDesktop, ControlsComeWithThePointerAndADoubleClickZoomsAndRestores) {
    PinnedProofPanel* panel = pinAndWait();
    ASSERT_TRUE(panel);
    QQuickItem* controls = item(panel, "controls");
    ASSERT_TRUE(controls);
    moveTo(QPoint(10, 790));
    ASSERT_TRUE(eventually([&] { return controls->opacity() == 0; }));

    const QPoint paper = panel->geometry().topLeft() + QPoint(230, 160);
    moveTo(paper);
    ASSERT_TRUE(eventually([&] { return controls->opacity() == 1.0; })) << "controls fade in with the pointer";
    QTest::qWait(100);
    desktop().screenshot("pin-hover");
    auto* zoomButton = item(panel, "zoomButton");
    ASSERT_TRUE(zoomButton);
    EXPECT_EQ(zoomButton->property("systemImage").toString(), "view-fullscreen");

    xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(eventually([&] { return panel->geometry().size() == QSize(681, 383); }))
        << panel->geometry().width() << "×" << panel->geometry().height();
    EXPECT_TRUE(panel->entry().isZoomed());
    EXPECT_EQ(zoomButton->property("systemImage").toString(), "view-restore");
    EXPECT_EQ(zoomButton->property("accessibilityLabel").toString(), "Restore Size");
    QTest::qWait(150);
    desktop().screenshot("pin-zoomed");

    // The zoom button brings it back.
    moveTo(centreOf(zoomButton));
    ASSERT_TRUE(eventually([&] { return controls->opacity() == 1.0; }));
    xdo({"click", "1"});
    ASSERT_TRUE(eventually([&] { return panel->geometry().size() == QSize(460, 259); }));
    EXPECT_FALSE(panel->entry().isZoomed());
}

TEST_F(PinOnTheDesktop, AltWheelChangesTheOpacityAndTheLabelFollows) {
    PinnedProofPanel* panel = pinAndWait();
    ASSERT_TRUE(panel);
    moveTo(panel->geometry().topLeft() + QPoint(230, 160));
    xdo({"keydown", "alt", "click", "4", "keyup", "alt"});
    ASSERT_TRUE(eventually([&] { return std::abs(panel->entry().opacity() - 0.99) < 1e-9; })) << panel->entry().opacity();
    EXPECT_NEAR(panel->opacity(), 0.99, 0.01);
    xdo({"keydown", "alt", "click", "--repeat", "3", "--delay", "30", "5", "keyup", "alt"});
    ASSERT_TRUE(eventually([&] { return std::abs(panel->entry().opacity() - 0.90) < 1e-9; })) << panel->entry().opacity();
    auto* label = item(panel, "percentLabel");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), "90%");
    // Without Alt the wheel changes nothing.
    xdo({"click", "5"});
    QTest::qWait(100);
    EXPECT_NEAR(panel->entry().opacity(), 0.90, 1e-9);
}

TEST_F(PinOnTheDesktop, AGhostPinLetsClicksThroughUntilCtrlAltRestoresIt) {
    testing::TestWindowOptions options;
    options.x = 700;
    options.y = 20;
    options.width = 560;
    options.height = 400;
    options.rgb = 0x40a040;
    auto below = desktop().openWindow(options);
    PinnedProofPanel* panel = pinAndWait();
    ASSERT_TRUE(panel);
    const auto pinID = static_cast<std::uint32_t>(panel->winId());

    // Hover, then the click-through button.
    moveTo(panel->geometry().topLeft() + QPoint(230, 160));
    auto* ghostButton = item(panel, "ghostButton");
    ASSERT_TRUE(ghostButton);
    ASSERT_TRUE(eventually([&] { return item(panel, "controls")->opacity() == 1.0; }));
    moveTo(centreOf(ghostButton));
    xdo({"click", "1"});
    ASSERT_TRUE(eventually([&] { return panel->entry().isGhostMode(); }));
    EXPECT_TRUE(coordinator->hasGhostPrints());
    EXPECT_NEAR(panel->entry().opacity(), 0.5, 1e-9);
    EXPECT_EQ(item(panel, "controls")->opacity(), 0) << "no controls on a ghost";
    desktop().screenshot("pin-ghost");

    // A click on the ghost reaches the window below it: the window manager gives that window the focus.
    desktop().activate(pinID);
    xdo({"mousemove", "900", "150", "click", "1"});
    ASSERT_TRUE(eventually([&] { return desktop().activeWindow() == below->id(); }))
        << "active " << desktop().activeWindow();

    // Ctrl+Alt, with the other window focused.
    xdo({"keydown", "ctrl", "keydown", "alt", "keyup", "alt", "keyup", "ctrl"});
    ASSERT_TRUE(eventually([&] { return !panel->entry().isGhostMode(); }));
    EXPECT_NEAR(panel->entry().opacity(), 0.96, 1e-9);
    EXPECT_FALSE(coordinator->hasGhostPrints());
    // The pin takes clicks again.
    xdo({"mousemove", "900", "150", "click", "1"});
    ASSERT_TRUE(eventually([&] { return desktop().activeWindow() == pinID; })) << "active " << desktop().activeWindow();
    desktop().screenshot("pin-restored");
}

TEST_F(PinOnTheDesktop, CtrlCCopiesTheFramesTextAndEscapeClosesThePin) {
    PinnedProofPanel* panel = pinAndWait();
    ASSERT_TRUE(panel);
    const auto pinID = static_cast<std::uint32_t>(panel->winId());
    QApplication::clipboard()->clear();
    // A click on the picture gives the pin the keyboard.
    personClick(panel->geometry().topLeft() + QPoint(230, 200));
    ASSERT_TRUE(eventually([&] { return desktop().activeWindow() == pinID; }));
    xdo({"key", "ctrl+c"});
    ASSERT_TRUE(eventually([&] { return QApplication::clipboard()->text() == "Invoice 42 for March"; }))
        << QApplication::clipboard()->text().toStdString();
    auto* copyLabel = item(panel, "copyLabel");
    ASSERT_TRUE(copyLabel);
    EXPECT_EQ(copyLabel->property("text").toString(), "Copied");
    QTest::qWait(150);
    desktop().screenshot("pin-copied");
    ASSERT_TRUE(eventually([&] { return copyLabel->property("text").toString() == "Copy"; }));

    xdo({"key", "ctrl+shift+c"});
    ASSERT_TRUE(eventually([&] { return QApplication::clipboard()->image().size() == QSize(640, 360); }));

    xdo({"key", "Escape"});
    ASSERT_TRUE(eventually([&] { return !viewable(pinID); }));
    EXPECT_EQ(coordinator->pinnedCount(), 0);
    desktop().screenshot("pin-closed");
}

TEST_F(PinOnTheDesktop, TheMenuSetsAPresetOpacity) {
    PinnedProofPanel* panel = pinAndWait();
    ASSERT_TRUE(panel);
    const QPoint paper = panel->geometry().topLeft() + QPoint(230, 200);
    xdo({"mousemove", std::to_string(paper.x()), std::to_string(paper.y()), "click", "3"});
    QWidget* menu = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "pinContextMenu" && widget->isVisible()) menu = widget;
        return menu != nullptr;
    }));
    QTest::qWait(150);
    desktop().screenshot("pin-menu");
    // Down to "Opacity" (the fourth item), into it, down to "25%".
    xdo({"key", "Down", "Down", "Down", "Down", "Right"});
    xdo({"key", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(eventually([&] { return std::abs(panel->entry().opacity() - 0.25) < 1e-9; })) << panel->entry().opacity();
    EXPECT_EQ(item(panel, "percentLabel")->property("text").toString(), "25%");
    EXPECT_NEAR(item(panel, "opacitySlider")->property("value").toDouble(), 0.25, 1e-9);
}

TEST_F(PinOnTheDesktop, EveryMenuItemThatActsOnTheFrameShowsItsSymbol) {
    PinnedProofPanel* panel = pinAndWait();
    ASSERT_TRUE(panel);
    const QPoint paper = panel->geometry().topLeft() + QPoint(230, 200);
    xdo({"mousemove", std::to_string(paper.x()), std::to_string(paper.y()), "click", "3"});
    // The pin deletes its menu once the menu closes, so the test keeps only a guarded pointer to it.
    QPointer<QMenu> menu;
    ASSERT_TRUE(eventually([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "pinContextMenu" && widget->isVisible()) menu = qobject_cast<QMenu*>(widget);
        return !menu.isNull();
    }));
    QTest::qWait(150);
    desktop().screenshot("pin-menu-symbols");
    QStringList titles;
    ASSERT_FALSE(menu.isNull()) << "the menu closed before it was looked at";
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->menu()) continue;  // the Opacity submenu has no symbol
        titles << action->text();
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString() << " has no symbol";
    }
    EXPECT_EQ(titles, QStringList({"Copy Text", "Copy Image", "Save PNG…", "Expand Size",
                                   "Click-Through (Ctrl+Alt restores)", "Close Pin"}));
    xdo({"key", "Escape"});
    ASSERT_TRUE(eventually([&] { return menu.isNull() || !menu->isVisible(); }));
}

// A compositing manager as the desktop knows one: the owner of the screen's "_NET_WM_CM_S0" selection,
// held over a connection of its own until the object goes.
class CompositorSelection {
  public:
    explicit CompositorSelection(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const char name[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        if (!atom) return;
        xcb_set_selection_owner(connection_, window, atom->atom, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom->atom), nullptr);
        owned_ = owner && owner->owner == window;
        std::free(owner);
        std::free(atom);
    }
    ~CompositorSelection() { xcb_disconnect(connection_); }
    bool owned() const { return owned_; }

  private:
    xcb_connection_t* connection_;
    bool owned_ = false;
};

TEST_F(PinOnTheDesktop, WithoutACompositorTheControlsSayThatOpacityHasNoEffect) {
    PinnedProofPanel* panel = pinAndWait();
    ASSERT_TRUE(panel);
    const QPoint over = panel->geometry().topLeft() + QPoint(230, 160);
    const QPoint away(10, 790);
    auto* note = item(panel, "noCompositorNote");
    ASSERT_TRUE(note);
    const auto hoverAndLook = [&](const std::string& screenshot) {
        moveTo(over);
        EXPECT_TRUE(eventually([&] { return item(panel, "controls")->opacity() == 1.0; }));
        QTest::qWait(100);
        desktop().screenshot(screenshot);
    };

    // This desktop has no compositing manager: the slider would change nothing on screen.
    hoverAndLook("pin-controls-without-compositor");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(item(panel, "noCompositorText")->property("text").toString(), "No compositor: opacity has no effect");
    EXPECT_LT(item(panel, "opacitySlider")->opacity(), 1.0);
    moveTo(away);

    // A compositor starts: the next time the pointer comes, the note is gone.
    {
        CompositorSelection compositor(desktop().display());
        ASSERT_TRUE(compositor.owned());
        hoverAndLook("pin-controls-with-compositor");
        EXPECT_TRUE(eventually([&] { return !note->isVisible(); }));
        EXPECT_EQ(item(panel, "opacitySlider")->opacity(), 1.0);
        moveTo(away);
    }
    // And it stops again.
    hoverAndLook("pin-controls-compositor-gone");
    EXPECT_TRUE(eventually([&] { return note->isVisible(); }));
}

// The windows the window manager manages, bottom to top.
// Where the X server has a window now (Qt's idea of a dialog's place can lag behind the window
// manager's placement for as long as the dialog is open).
// An empty rectangle while the window is not there.
QRect serverGeometry(std::uint32_t window) {
    const auto g = testing::windowGeometry(window);
    return g ? QRect(g->x, g->y, g->width, g->height) : QRect();
}

std::vector<std::uint32_t> clientStacking() {
    const std::string out = testing::runCommand({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out;
    std::vector<std::uint32_t> ids;
    for (std::size_t at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 2))
        ids.push_back(static_cast<std::uint32_t>(std::stoul(out.substr(at), nullptr, 16)));
    return ids;
}

TEST_F(PinOnTheDesktop, ADialogOfOursComesAboveThePinWhichCanStillBeMovedAside) {
    testing::TempDir home;
    std::filesystem::create_directories(home / "Pictures");
    testing::ScopedEnv homeEnv("HOME", home.path().c_str());
    PinnedProofPanel* panel = pinAndWait();
    ASSERT_TRUE(panel);
    const auto pinID = static_cast<std::uint32_t>(panel->winId());
    const QRect before = panel->geometry();

    // The timeline's Save PNG, which belongs to no window (the panel puts itself away as the dialog
    // takes the keyboard), while the pin floats above everything.
    std::vector<std::uint32_t> stacking;
    std::uint32_t dialogID = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> overlapColours;
    QRect moved;
    auto save = [] { ui::askWhereToSavePNG(QStringLiteral("Ledger_Frame_1.png")); };
    ASSERT_TRUE(testing::takeTurnInModalDialog<QFileDialog>(save, [&](QFileDialog* dialog) {
        dialogID = static_cast<std::uint32_t>(dialog->winId());
        // On a loaded machine the window manager maps and places the dialog some time after it is shown.
        eventually([&] { return viewable(dialogID) && !serverGeometry(dialogID).intersected(serverGeometry(pinID)).isEmpty(); });
        QTest::qWait(200);  // and it is drawn
        stacking = clientStacking();
        const QRect overlap = serverGeometry(dialogID).intersected(serverGeometry(pinID));
        if (!overlap.isEmpty()) {
            const QImage pinAlone = panel->grabWindow();
            const QPoint local = overlap.center() - serverGeometry(pinID).topLeft();
            overlapColours = {rgbAt(desktop().grabScreen(), overlap.center()), pinAlone.pixel(local) & 0xffffffu};
        }
        desktop().screenshot("dialog-above-pin");

        // The pin is dragged aside by its picture while the dialog is open.
        QPoint grip = panel->geometry().topLeft() + QPoint(panel->width() - 40, panel->height() - 30);
        moveTo(grip);
        xdo({"mousedown", "1"});
        QTest::qWait(150);
        for (int step = 0; step < 5; ++step) xdo({"mousemove_relative", "--", "0", "60"});
        xdo({"mouseup", "1"});
        eventually([&] { return panel->geometry().top() > before.top() + 100; });
        moved = panel->geometry();
        desktop().screenshot("pin-moved-while-dialog-open");
        desktop().activate(dialogID);
        desktop().xdotool({"key", "Escape"});
    }));
    const auto position = [&](std::uint32_t id) { return std::find(stacking.begin(), stacking.end(), id) - stacking.begin(); };
    ASSERT_NE(position(dialogID), static_cast<long>(stacking.size())) << "the dialog is not a managed window";
    ASSERT_NE(position(pinID), static_cast<long>(stacking.size()));
    EXPECT_GT(position(dialogID), position(pinID)) << "the dialog is stacked under the pin";
    ASSERT_TRUE(overlapColours) << "dialog and pin did not overlap";
    EXPECT_FALSE(near(overlapColours->first, overlapColours->second))
        << "the pin covers the dialog: " << std::hex << overlapColours->first;
    EXPECT_GT(moved.top(), before.top() + 100) << "the pin could not be moved while the dialog was open";
    EXPECT_EQ(coordinator->pinnedCount(), 1) << "Escape went to the dialog, not the pin";
}

TEST_F(PinOnTheDesktop, SavePNGOpensInPicturesThenWhereTheLastSaveWentAndTheKeyboardComesBackToThePin) {
    // A home of the person's own with a Pictures folder, and another folder they may save to.
    testing::TempDir home;
    std::filesystem::create_directories(home / "Pictures");
    std::filesystem::create_directories(home / "Elsewhere");
    testing::ScopedEnv homeEnv("HOME", home.path().c_str());
    testing::ScopedEnv configEnv("XDG_CONFIG_HOME", (home / ".config").c_str());
    const QString pictures = QString::fromStdString((home / "Pictures").string());
    const QString elsewhere = QString::fromStdString((home / "Elsewhere").string());

    // Someone works in another program, then clicks the pin: the pin has the keyboard.
    auto other = desktop().openWindow({.title = "Editor", .x = 40, .y = 420, .width = 400, .height = 300});
    desktop().activate(other->id());
    PinnedProofPanel* panel = pinAndWait();
    ASSERT_TRUE(panel);
    const auto pinID = static_cast<std::uint32_t>(panel->winId());
    personClick(panel->geometry().topLeft() + QPoint(230, 200));
    ASSERT_TRUE(eventually([&] { return desktop().activeWindow() == pinID; }));
    int saved = 0;
    QObject::connect(coordinator.get(), &DesktopPinCoordinator::savePNGFinished, [&](bool ok) { saved += ok ? 1 : 0; });

    // Ctrl+S, then the person cancels: the dialog showed the Pictures folder, and the keyboard is the
    // pin's again (not the other program's).
    QString shownFolder;
    QRect dialogFrame;
    std::uint32_t dialogOwner = 0;
    // Where dialog and pin overlap: what the screen shows, and what the pin alone would show there.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> overlapColours;
    auto saveKey = [&] { xdo({"key", "ctrl+s"}); };
    ASSERT_TRUE(testing::takeTurnInModalDialog<QFileDialog>(saveKey, [&](QFileDialog* dialog) {
        shownFolder = dialog->directory().absolutePath();
        QTest::qWait(150);
        dialogFrame = dialog->frameGeometry();
        const QRect overlap = dialogFrame.intersected(panel->geometry());
        if (!overlap.isEmpty()) {
            const QImage pinAlone = panel->grabWindow();
            const QPoint local = overlap.center() - serverGeometry(pinID).topLeft();
            overlapColours = {rgbAt(desktop().grabScreen(), overlap.center()), pinAlone.pixel(local) & 0xffffffu};
        }
        const std::string transient =
            testing::runCommand({"xprop", "-id", std::to_string(dialog->winId()), "WM_TRANSIENT_FOR"}).out;
        if (const auto hash = transient.find('#'); hash != std::string::npos)
            dialogOwner = static_cast<std::uint32_t>(std::stoul(transient.substr(hash + 1), nullptr, 16));
        desktop().screenshot("pin-save-dialog");
        desktop().xdotool({"key", "Escape"});
    }));
    EXPECT_EQ(shownFolder, pictures);
    // The dialog belongs to the pin and is drawn over it, not half under it.
    EXPECT_EQ(dialogOwner, pinID);
    if (overlapColours) {
        EXPECT_FALSE(near(overlapColours->first, overlapColours->second))
            << "the pin covers the dialog: " << std::hex << overlapColours->first;
    }
    EXPECT_TRUE(eventually([&] { return desktop().activeWindow() == pinID; }))
        << "after a cancelled save the keyboard went to " << desktop().activeWindow();
    EXPECT_EQ(saved, 0);

    // Again, and this time the person saves into another folder, typed as a path.
    const std::string target = (home / "Elsewhere" / "from-pin.png").string();
    ASSERT_TRUE(testing::takeTurnInModalDialog<QFileDialog>(saveKey, [&](QFileDialog* dialog) {
        shownFolder = dialog->directory().absolutePath();
        desktop().xdotool({"key", "ctrl+a"});
        desktop().xdotool({"type", "--delay", "10", target});
        desktop().xdotool({"key", "Return"});
    }));
    EXPECT_EQ(shownFolder, pictures);
    ASSERT_TRUE(eventually([&] { return saved == 1; }));
    EXPECT_EQ(QImage(QString::fromStdString(target)).size(), QSize(640, 360));
    EXPECT_TRUE(eventually([&] { return desktop().activeWindow() == pinID; }));

    // The next save starts where the last one went.
    ASSERT_TRUE(testing::takeTurnInModalDialog<QFileDialog>(saveKey, [&](QFileDialog* dialog) {
        shownFolder = dialog->directory().absolutePath();
        desktop().xdotool({"key", "Escape"});
    }));
    EXPECT_EQ(shownFolder, elsewhere);
    EXPECT_TRUE(eventually([&] { return desktop().activeWindow() == pinID; }));
    desktop().screenshot("pin-after-save");
}

}  // namespace
}  // namespace tavorin::pins
