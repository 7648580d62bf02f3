// The shelf on a private X11 desktop (Xvfb + openbox), driven as a person would with xdotool: the pointer
// pushed against the top centre opens it with the vault's newest frames, a hovered card lifts, a click
// opens the frame, leaving closes it; a card dragged onto another program's window arrives there as a PNG
// of the frame, and one dragged down onto the bare desktop is pinned where it was dropped. Screenshots of
// each state go to the test's output folder.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <cstdio>
#include <thread>

#include "ShelfFixtures.h"
#include "platform/x11/RawInputMonitor.h"
#include "shelf/DesktopShelfPlatform.h"
#include "shelf/FrameDragOut.h"
#include "shelf/TopShelfController.h"
#include "shelf/TopShelfPanel.h"
#include "ui/QtOnX11.h"
#include "support/X11Session.h"
#include "util/SettingsStore.h"

namespace tavorin::shelf {
namespace {

using testing::desktop;
using testing::eventually;

class RecordingPins final : public shell::PinPresenter {
  public:
    std::vector<std::pair<std::int64_t, std::optional<QPointF>>> pins;
    void pin(const vault::FrameRecord& record, std::optional<QPointF> near) override { pins.emplace_back(record.id, near); }
    int pinnedCount() const override { return static_cast<int>(pins.size()); }
    bool hasGhostPrints() const override { return false; }
    void restoreAllGhostPrints() override {}
    void closeAll() override {}
    void shutdown() override {}
};

QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    if (!root) return found;
    if (root->objectName() == name) found.append(root);
    for (QQuickItem* child : root->childItems()) found += itemsNamed(child, name);
    return found;
}

// The centre of an item on the desktop.
QPoint onScreen(QQuickItem* item) {
    return item->window()->mapToGlobal(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// Stored pictures are HEVC key frames: a flat colour comes back within a few steps per channel.
bool near(std::uint32_t rgb, std::uint32_t expected) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((rgb >> shift) & 0xff) - int((expected >> shift) & 0xff)) > 6) return false;
    return true;
}

void xdo(std::vector<std::string> args) {
    desktop().xdotool(args);
    QTest::qWait(30);
}

// Pushes the pointer up against the top centre with real (relative) motion, which the raw-input monitor
// sees; an absolute move is a warp and makes no raw motion.
void pushToTopCentre() {
    xdo({"mousemove", "640", "60"});
    xdo({"mousemove_relative", "--", "0", "-30"});
    xdo({"mousemove_relative", "--", "0", "-40"});
}

struct ShelfOnDesktop {
    testing::ShelfVault vault;
    platform::x11::RawInputMonitor input{desktop().display()};
    std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
    std::shared_ptr<RecordingPins> pins = std::make_shared<RecordingPins>();
    std::vector<std::optional<std::int64_t>> opened;
    std::unique_ptr<TopShelfController> controller;

    void start() {
        controller = std::make_unique<TopShelfController>(
            vault.database, pins, settings, [this](std::optional<std::int64_t> id) { opened.push_back(id); },
            makeDesktopShelfPlatform(&input));
    }
    TopShelfPanel* panel() {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (auto* p = dynamic_cast<TopShelfPanel*>(w)) return p;
        return nullptr;
    }
    bool isOpen() { return controller->viewModel().isExpanded() && panel() && panel()->isVisible(); }
    bool isHidden() { return !controller->viewModel().isExpanded() && (!panel() || !panel()->isVisible()); }
    QList<QQuickItem*> named(const char* name) { return itemsNamed(panel()->contentItem(), QString::fromLatin1(name)); }
    bool cardsShown(int n) {
        if (!isOpen()) return false;
        const auto thumbs = named("thumbnail");
        if (thumbs.size() != n) return false;
        for (QQuickItem* t : thumbs)
            if (!t->property("hasImage").toBool()) return false;
        return std::abs(named("glassCard").value(0)->opacity() - 1) < 1e-6;
    }
};

TEST(ShelfOnX11, RestingAtTheTopCentreOpensTheNewestFramesAHoveredCardLiftsAClickOpensItLeavingClosesIt) {
    ShelfOnDesktop shelf;
    shelf.start();
    ASSERT_TRUE(shelf.input.isAvailable());
    // Switched on but never shown: no Qt Quick window exists yet (it is built on the first opening).
    EXPECT_TRUE(shelf.controller->hasPanel());
    EXPECT_EQ(shelf.panel(), nullptr);
    xdo({"mousemove", "640", "400"});
    desktop().screenshot("closed");

    // An empty vault first: the empty state, in the window built by this first opening.
    pushToTopCentre();
    ASSERT_TRUE(eventually([&] { return shelf.isOpen() && std::abs(shelf.named("glassCard").value(0)->opacity() - 1) < 1e-6; }));
    const QRect geometry = shelf.panel()->geometry();
    EXPECT_EQ(geometry, QRect(216, 0, 848, 220));  // 1280-wide screen: centred, its top on the top edge
    QTest::qWait(100);
    desktop().screenshot("open-empty");
    EXPECT_TRUE(shelf.named("emptyText").value(0)->isVisible());

    // Leaving: more than 16 points below the shelf, then the exit and closing waits.
    xdo({"mousemove_relative", "--", "0", "300"});
    ASSERT_TRUE(eventually([&] { return shelf.isHidden(); }));

    const auto red = shelf.vault.add(1'700'000'000, "Editor", "notes.txt", "hello", 0xc03030);
    const auto blue = shelf.vault.add(1'700'000'060, "Mail", "Inbox", "world", 0x3050c0);
    shelf.vault.add(1'700'000'120, "Terminal", "", "ls", 0x30a050);
    pushToTopCentre();
    ASSERT_TRUE(eventually([&] { return shelf.cardsShown(3); }));
    QTest::qWait(100);
    desktop().screenshot("open-with-cards");
    // The newest frame (green) is first, the red one last; the thumbnail shows the frame's own colour.
    const Image screen = desktop().grabScreen();
    // The glass reaches the window's own edges (no shape left over from the opening animation): just
    // inside its left edge is the glass, just outside is the desktop.
    EXPECT_NE(testing::screenRGB(screen, 222, 110), testing::screenRGB(screen, 210, 110));
    const auto thumbs = shelf.named("thumbnail");
    EXPECT_TRUE(near(testing::screenRGB(screen, onScreen(thumbs[2]).x(), onScreen(thumbs[2]).y()), 0xc03030u));

    // Hovering the second card (Mail) lifts it and shows its Pin and Copy.
    const auto cards = shelf.named("frameCard");
    const QPoint mail = onScreen(cards[1]);
    xdo({"mousemove", std::to_string(mail.x()), std::to_string(mail.y() - 30)});
    ASSERT_TRUE(eventually([&] { return cards[1]->property("isHovered").toBool(); }));
    ASSERT_TRUE(eventually([&] { return std::abs(shelf.named("buttonBar")[1]->opacity() - 1) < 0.01; }));
    QTest::qWait(150);
    desktop().screenshot("hovered-card");

    // A click on its picture opens that frame in the timeline and the shelf is gone at once.
    xdo({"click", "1"});
    ASSERT_TRUE(eventually([&] { return !shelf.opened.empty(); }));
    EXPECT_EQ(shelf.opened, (std::vector<std::optional<std::int64_t>>{blue.id}));
    EXPECT_TRUE(shelf.isHidden());
    (void)red;
}

TEST(ShelfOnX11, OnlyAPointerAtRestAtTheTopCentreOpensItNotOneOnItsWayEvenOnABusyMachine) {
    ShelfOnDesktop shelf;
    shelf.start();
    ASSERT_TRUE(shelf.input.isAvailable());
    // Each pass is one xdotool run, so its timing is the person's, not our event loop's.
    const auto pass = [](std::vector<std::string> steps) {
        steps.insert(steps.begin(), "xdotool");
        return testing::runCommand(steps).ok();
    };

    // Sliding along the top edge across the strip (x 520…760) for about half a second, then away.
    xdo({"mousemove", "440", "200"});
    std::vector<std::string> slide = {"mousemove_relative", "--", "0", "-300"};
    for (int step = 0; step < 24; ++step)
        for (const char* s : {"sleep", "0.02", "mousemove_relative", "--", "16", "0"}) slide.push_back(s);
    for (const char* s : {"sleep", "0.02", "mousemove_relative", "--", "0", "300"}) slide.push_back(s);
    ASSERT_TRUE(pass(slide));
    QTest::qWait(500);
    EXPECT_TRUE(shelf.isHidden()) << "a pointer passing along the top opened the shelf";

    // Overshooting towards a tab bar on a busy machine: the pointer hits the top edge, the wait begins,
    // and the pointer comes back down while our loop is held up (as by a long frame), so the wait ends
    // before that move is handled. The pointer goes down only once the wait has begun: the shelf asks
    // where the pointer is when it handles a move, and a loop held up before that (a loaded test machine)
    // would find it down already and begin no wait at all.
    xdo({"mousemove", "640", "200"});
    bool heldUp = false;
    QTimer load;
    load.setInterval(1);
    QObject::connect(&load, &QTimer::timeout, [&] {
        if (heldUp || !shelf.controller->isDwelling()) return;
        heldUp = true;
        // Nothing of ours runs meanwhile: the move down waits, and the wait runs out.
        pass({"mousemove_relative", "--", "0", "15"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    load.start();
    ASSERT_TRUE(pass({"mousemove_relative", "--", "0", "-300"}));
    const bool dwelt = eventually([&] { return heldUp; });
    QTest::qWait(500);
    load.stop();
    ASSERT_TRUE(dwelt) << "the pointer never reached the strip";
    EXPECT_TRUE(shelf.isHidden()) << "an overshoot opened the shelf under load";
    desktop().screenshot("after-passes");

    // Resting at the top centre opens it, no sooner than the wait after the pointer stopped. The first
    // opening also builds the shelf's window; the second is the wait alone (both printed, for the record).
    for (const char* which : {"first opening", "second opening"}) {
        xdo({"mousemove", "640", "200"});
        QElapsedTimer sinceRest;
        ASSERT_TRUE(pass({"mousemove_relative", "--", "0", "-300"}));
        sinceRest.start();
        ASSERT_TRUE(eventually([&] { return shelf.controller->viewModel().isExpanded(); }));
        const qint64 waited = sinceRest.elapsed();
        EXPECT_GE(waited, static_cast<qint64>(kEntryDwellSeconds * 1000) - 5) << "opened before the pointer rested";
        std::printf("rest-to-open with real pointer motion, %s: %lld ms\n", which, static_cast<long long>(waited));
        ASSERT_TRUE(eventually([&] { return shelf.isOpen(); }));
        QTest::qWait(100);
        desktop().screenshot(std::string("opened-by-rest-") + (which[0] == 'f' ? "1" : "2"));
        xdo({"mousemove_relative", "--", "0", "400"});
        ASSERT_TRUE(eventually([&] { return shelf.isHidden(); }));
    }
}

TEST(ShelfOnX11, ACardDraggedOntoAnotherProgramArrivesAsThePNGOfTheFrameAndADragDownPinsIt) {
    ShelfOnDesktop shelf;
    DragOutFolder::shared().setKeepAfterDrop(std::chrono::milliseconds(0));
    const auto frame = shelf.vault.add(1'700'000'000, "Editor", "notes.txt", "hello", 0xc03030);
    shelf.start();

    testing::TempDir received;
    QProcess target;
    target.start(QStringLiteral(TAVORIN_TEST_DROP_TARGET),
                 {QString::fromStdString(received.path().string()), "700", "450", "400", "250"});
    ASSERT_TRUE(target.waitForStarted(5000));
    ASSERT_TRUE(eventually([&] { return target.canReadLine() || target.bytesAvailable() > 0; }));
    target.readAll();
    QTest::qWait(300);

    pushToTopCentre();
    ASSERT_TRUE(eventually([&] { return shelf.cardsShown(1); }));
    const QPoint card = onScreen(shelf.named("frameCard")[0]);

    // Press on the picture, travel onto the other program's window and let go; the drag's nested event
    // loop runs while a second thread moves the pointer, as a hand would.
    const auto dragTo = [&](int dx, int dy) {
        std::vector<std::string> steps = {"mousemove", std::to_string(card.x()), std::to_string(card.y() - 30),
                                          "mousedown", "1", "sleep", "0.1"};
        for (int i = 1; i <= 10; ++i) {
            for (const char* s : {"mousemove_relative", "--"}) steps.push_back(s);
            steps.push_back(std::to_string(dx / 10));
            steps.push_back(std::to_string(dy / 10));
            steps.push_back("sleep");
            steps.push_back("0.05");
        }
        steps.insert(steps.end(), {"sleep", "0.2", "mouseup", "1"});
        bool done = false;
        std::thread hand([&] {
            std::vector<std::string> argv = {"xdotool"};
            argv.insert(argv.end(), steps.begin(), steps.end());
            testing::runCommand(argv, std::chrono::seconds(20));
            done = true;
        });
        const bool finished = eventually([&] { return done; });
        hand.join();
        return finished;
    };
    // From the card (y ≈ 90) to the target's middle (900, 575).
    ASSERT_TRUE(dragTo(900 - card.x(), 575 - (card.y() - 30)));
    ASSERT_TRUE(eventually([&] { return target.canReadLine(); }));
    const std::string line = target.readLine().trimmed().toStdString();
    EXPECT_EQ(line, "dropped Editor_Frame_" + std::to_string(frame.id) + ".png");
    const QImage png(QString::fromStdString((received.path() / ("Editor_Frame_" + std::to_string(frame.id) + ".png")).string()));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(320, 200));
    EXPECT_TRUE(near(png.pixel(160, 100) & 0xffffff, 0xc03030u));
    // The decrypted copy does not stay behind in our private folder.
    ASSERT_TRUE(eventually([&] { return std::filesystem::is_empty(DragOutFolder::shared().path()); }));
    EXPECT_TRUE(shelf.pins->pins.empty());  // a drop someone took is never a tear-off
    desktop().screenshot("after-drop");

    // Dragged 100 points down onto the bare desktop, which takes nothing: pinned where it was let go.
    if (!shelf.isOpen()) pushToTopCentre();
    ASSERT_TRUE(eventually([&] { return shelf.cardsShown(1); }));
    const QPoint again = onScreen(shelf.named("frameCard")[0]);
    ASSERT_EQ(again, card);
    ASSERT_TRUE(dragTo(-300, 400));
    ASSERT_TRUE(eventually([&] { return !shelf.pins->pins.empty(); }));
    EXPECT_EQ(shelf.pins->pins[0].first, frame.id);
    ASSERT_TRUE(shelf.pins->pins[0].second);
    EXPECT_NEAR(shelf.pins->pins[0].second->x(), card.x() - 300, 2);
    EXPECT_NEAR(shelf.pins->pins[0].second->y(), card.y() - 30 + 400, 2);
    EXPECT_TRUE(shelf.isHidden());
    ASSERT_TRUE(eventually([&] { return std::filesystem::is_empty(DragOutFolder::shared().path()); }));
    target.kill();
    target.waitForFinished(2000);
}

}  // namespace
}  // namespace tavorin::shelf
