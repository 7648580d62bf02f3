// A desktop pin's stage on a real X server with a window manager: text selection with the mouse, moving
// the window by its picture (the window manager does the move), Ctrl+drag over text, double clicks.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "ui/QtOnX11.h"
#include "ui/StageFixtures.h"
#include "ui/StageItems.h"

namespace tavorin::ui {
namespace {

using testing::desktop;
using testing::eventually;

QPoint windowOrigin(std::uint32_t window) {
    const testing::WindowGeometry g = testing::windowGeometry(window).value_or(testing::WindowGeometry{});
    return {g.x, g.y};
}

std::vector<std::string> at(QPoint p) { return {std::to_string(p.x()), std::to_string(p.y())}; }

// Each input step reaches the server at once, but our window sees it only when Qt runs its event loop: let
// it run after every step, as a person's hand is slower than the loop.
void xdo(std::vector<std::string> args) {
    desktop().xdotool(args);
    QTest::qWait(40);
}

TEST(StageOnX11, APinMovesByItsPictureSelectsByItsTextAndCallsBackOnDoubleClick) {
    const testing::PaperFrame frame = testing::paperFrame();
    testing::VaultWithFrame vault(frame.boxes);
    testing::ShownWindow pin(R"(
        import QtQuick
        import QtQuick.Window
        import Tavorin.Ui 1.0
        Window {
            x: 100; y: 80; width: 800; height: 400
            flags: Qt.FramelessWindowHint | Qt.Tool | Qt.WindowStaysOnTopHint
            color: "transparent"
            AspectFitProofStageView { objectName: "stage"; anchors.fill: parent; cornerRadius: 12
                                      allowsWindowDragOnNonText: true; queryTokens: ["due"] }
        }
    )");
    auto* stage = pin.find<AspectFitProofStageItem>("stage");
    ASSERT_TRUE(stage);
    stage->textView()->setTextSource(std::make_shared<VaultFrameTextSource>(vault.database));
    stage->setImage(frame.image);
    stage->setFrameID(vault.frameID);
    stage->setHighlightBoxes(frame.boxes);
    LiveTextContainer* text = stage->textView();
    ASSERT_TRUE(eventually([&] { return text->hasText(); }));
    QSignalSpy doubleClicks(stage, &AspectFitProofStageItem::doubleClicked);
    const auto id = static_cast<std::uint32_t>(pin.window->winId());
    const QPoint start = windowOrigin(id);

    // Select "42 for March" by dragging over it.
    const QPoint from = start + testing::caretPoint(frame, 0, 8, {0, 0});
    const QPoint to = start + testing::caretPoint(frame, 0, 20, {0, 0});
    xdo({"mousemove", at(from)[0], at(from)[1], "mousedown", "1", "mousemove", at(to)[0], at(to)[1]});
    xdo({"mouseup", "1"});
    ASSERT_TRUE(eventually([&] { return text->selectedText() == "42 for March"; })) << text->selectedText().toStdString();
    desktop().screenshot("pin-with-selection");
    EXPECT_EQ(windowOrigin(id), start);

    // Drag the empty paper: the window manager moves the window with the pointer, holding it where it was
    // gripped. The press and the first two steps come in one run, before our loop reads any of them, as on
    // a busy machine: the window still follows the whole drag, not the drag less those steps.
    const QPoint grip = start + QPoint(650, 330);
    const auto step = [&](int n) { return at(grip + QPoint(15 * n, 10 * n)); };
    std::vector<std::string> pressAndGo = {"mousemove", at(grip)[0], at(grip)[1], "mousedown", "1"};
    for (int n = 1; n <= 2; ++n) pressAndGo.insert(pressAndGo.end(), {"mousemove", step(n)[0], step(n)[1]});
    xdo(pressAndGo);
    for (int n = 3; n <= 4; ++n) xdo({"mousemove", step(n)[0], step(n)[1]});
    xdo({"mouseup", "1"});
    ASSERT_TRUE(eventually([&] { return windowOrigin(id) == start + QPoint(60, 40); }))
        << windowOrigin(id).x() << "," << windowOrigin(id).y();
    const QPoint moved = windowOrigin(id);
    desktop().screenshot("pin-moved");

    // Ctrl+drag over the text moves it too.
    const QPoint word = moved + testing::caretPoint(frame, 2, 3, {0, 0});
    xdo({"mousemove", at(word)[0], at(word)[1], "keydown", "ctrl", "mousedown", "1"});
    for (int step = 1; step <= 3; ++step) {
        const QPoint p = word + QPoint(-10 * step, 10 * step);
        xdo({"mousemove", at(p)[0], at(p)[1]});
    }
    xdo({"mouseup", "1", "keyup", "ctrl"});
    ASSERT_TRUE(eventually([&] { return windowOrigin(id) == moved + QPoint(-30, 30); }));
    const QPoint last = windowOrigin(id);

    // A quick click on the paper (a tap on a touchpad: the button is up again before the window manager
    // has read our move request) moves nothing, then or when the pointer moves on without a button.
    const QPoint tap = last + QPoint(650, 330);
    xdo({"mousemove", at(tap)[0], at(tap)[1], "click", "1"});
    QTest::qWait(300);
    for (int step = 1; step <= 3; ++step) {
        const QPoint p = tap + QPoint(-40 * step, 25 * step);
        xdo({"mousemove", at(p)[0], at(p)[1]});
    }
    QTest::qWait(300);
    desktop().screenshot("pin-after-quick-click");
    ASSERT_EQ(windowOrigin(id), last) << windowOrigin(id).x() << "," << windowOrigin(id).y();
    // No move is left pending with the window manager: a drag afterwards moves it by the drag alone.
    QTest::qWait(600);  // not a double click with the tap
    xdo({"mousemove", at(tap)[0], at(tap)[1], "mousedown", "1"});
    for (int step = 1; step <= 2; ++step) {
        const QPoint p = tap + QPoint(10 * step, 10 * step);
        xdo({"mousemove", at(p)[0], at(p)[1]});
    }
    xdo({"mouseup", "1"});
    ASSERT_TRUE(eventually([&] { return windowOrigin(id) == last + QPoint(20, 20); }))
        << windowOrigin(id).x() << "," << windowOrigin(id).y();
    const QPoint settled = windowOrigin(id);

    // A double click on the paper calls back once and leaves the window where it is, also when the
    // pointer moves on afterwards.
    QTest::qWait(600);
    const QPoint paper = settled + QPoint(650, 330);
    xdo({"mousemove", at(paper)[0], at(paper)[1], "click", "--repeat", "2", "--delay", "60", "1"});
    ASSERT_TRUE(eventually([&] { return doubleClicks.count() >= 1; }));
    QTest::qWait(200);
    EXPECT_EQ(doubleClicks.count(), 1);
    const QPoint away = paper + QPoint(-100, 40);
    xdo({"mousemove", at(away)[0], at(away)[1]});
    QTest::qWait(300);
    EXPECT_EQ(windowOrigin(id), settled) << windowOrigin(id).x() << "," << windowOrigin(id).y();
}

}  // namespace
}  // namespace tavorin::ui
