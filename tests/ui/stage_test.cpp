// The frame stage: which lines match, where their marks go, the selectable text laid over a stored
// frame's line boxes, and the settle-then-load rule that keeps flipping through frames cheap and a late
// answer off a newer picture.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QStyleHints>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <map>
#include <set>
#include <mutex>

#include "support/QtWait.h"
#include "ui/Glass.h"
#include "ui/LineTextLayout.h"
#include "ui/Palette.h"
#include "ui/QmlModule.h"
#include "ui/ProofStage.h"
#include "ui/StageFixtures.h"
#include "ui/StageItems.h"
#include "ui/Typography.h"
#include "ui/UiTestSupport.h"
#include "util/TempDir.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::ui {
namespace {

using testing::nearColor;
using testing::pixelAt;
using testing::saveScreenshot;
using testing::caretPoint;
using testing::PaperFrame;
using testing::paperFrame;
using testing::VaultWithFrame;
using vault::OCRLineBox;

OCRLineBox box(std::string text, double x, double y, double w, double h) { return {std::move(text), x, y, w, h}; }

// ---- Matches and marks ---------------------------------------------------------------------------------

TEST(StageMatches, OnlyBoxesContainingALowerCaseTokenMatchInTheirOrder) {
    const std::vector<OCRLineBox> boxes = {box("Invoice 42", 0, 0, .1, .1), box("Total due", 0, .2, .1, .1),
                                           box("INVENTORY", 0, .4, .1, .1)};
    struct Case {
        QStringList tokens;
        std::vector<std::string> matched;
    };
    const Case cases[] = {
        {{}, {}},
        {{"inv"}, {"Invoice 42", "INVENTORY"}},
        {{"Inv"}, {}},  // tokens are not lower-cased here: the caller does that
        {{"due", "42"}, {"Invoice 42", "Total due"}},
        {{"nothing"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        for (const OCRLineBox& b : matchedBoxes(boxes, c.tokens)) texts.push_back(b.text);
        EXPECT_EQ(texts, c.matched) << c.tokens.join(',').toStdString();
    }
    EXPECT_TRUE(matchedBoxes({}, {"inv"}).empty());
}

TEST(StageMatches, MarksCoverTheirBoxAndGrowFromItsCornerToTheMinimum) {
    struct Case {
        OCRLineBox box;
        QSizeF stage;
        QRectF mark;
    };
    const Case cases[] = {
        {box("a", 0.1, 0.2, 0.3, 0.1), {1000, 500}, {100, 100, 300, 50}},
        {box("a", 0.2, 0.3, 0.001, 0.001), {1000, 500}, {200, 150, 12, 10}},  // held to 12 × 10
        {box("a", 0.5, 0.5, 0.001, 0.5), {200, 100}, {100, 50, 12, 50}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchMarkRect(c.box, c.stage), c.mark);
        EXPECT_EQ(matchMarkBar(c.mark), QRectF(c.mark.left(), c.mark.bottom() - 1.5, c.mark.width(), 1.5));
    }
    EXPECT_EQ(proofStageRect(QSizeF(0, 0), QRectF(0, 0, 300, 100)), QRectF(100, 0, 100, 100));  // treated as square
}

TEST(StageMatches, BoxesFromQmlKeepOnlyWellFormedEntries) {
    const std::vector<OCRLineBox> boxes = {box("Invoice 42", 0.1, 0.2, 0.3, 0.04)};
    EXPECT_EQ(lineBoxesFromVariant(lineBoxesToVariant(boxes)), boxes);
    QVariantList list = lineBoxesToVariant(boxes);
    list.append(QVariant(42));
    list.append(QVariantMap{{"text", "no numbers"}});
    list.append(QVariantMap{{"text", "nan"}, {"x", qQNaN()}, {"y", 0}, {"width", 1}, {"height", 1}});
    EXPECT_EQ(lineBoxesFromVariant(list), boxes);
}

// ---- Text layout ---------------------------------------------------------------------------------------

// Two lines and a blank one, measured as if monospaced (each character one unit).
LineTextLayout sampleLayout() {
    return LineTextLayout({box("Invoice 42 for March\n", 0.1, 0.1, 0.4, 0.1), box("  \n", 0.1, 0.3, 0.2, 0.1),
                           box("Total due", 0.1, 0.5, 0.18, 0.1)});
}

TEST(TextLayout, CaretsSpreadOverTheBoxAndBlankLinesAreLeftOut) {
    const LineTextLayout layout = sampleLayout();
    ASSERT_EQ(layout.lineCount(), 2);
    EXPECT_EQ(layout.lineText(0), "Invoice 42 for March");  // the line break recognition leaves is trimmed
    const QSizeF stage(1000, 500);
    EXPECT_DOUBLE_EQ(layout.caretX({0, 0}, stage), 100);
    EXPECT_DOUBLE_EQ(layout.caretX({0, 8}, stage), 100 + 400 * 8 / 20.0);
    EXPECT_DOUBLE_EQ(layout.caretX({0, 20}, stage), 500);
    EXPECT_EQ(layout.lineRect(1, stage), QRectF(100, 250, 180, 50));
}

TEST(TextLayout, HitsOnlyOnLinesAndFindsTheNearestCaretElsewhere) {
    const LineTextLayout layout = sampleLayout();
    const QSizeF stage(1000, 500);
    EXPECT_EQ(layout.positionOnText({100 + 400 * 8 / 20.0 + 3, 75}, stage), (TextPosition{0, 8}));
    EXPECT_EQ(layout.positionOnText({99, 51}, stage), (TextPosition{0, 0}));  // within the slop
    EXPECT_FALSE(layout.positionOnText({600, 75}, stage));                   // right of the line
    EXPECT_FALSE(layout.positionOnText({200, 175}, stage));                  // between the lines
    // Dragging below the last line or past its end still lands on a caret.
    EXPECT_EQ(layout.nearestPosition({900, 490}, stage), (TextPosition{1, 9}));
    EXPECT_EQ(layout.nearestPosition({0, 0}, stage), (TextPosition{0, 0}));
}

TEST(TextLayout, SelectionsGiveTheirWordsLineByLine) {
    const LineTextLayout layout = sampleLayout();
    struct Case {
        TextRange range;
        QString text;
    };
    const Case cases[] = {
        {{{0, 8}, {0, 10}}, "42"},
        {{{1, 5}, {0, 8}}, "42 for March\nTotal"},  // backwards is the same selection
        {{{0, 0}, {1, 9}}, "Invoice 42 for March\nTotal due"},
        {{{0, 3}, {0, 3}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(layout.text(c.range), c.text);
    EXPECT_EQ(layout.text(layout.wordAt({0, 9})), "42");
    EXPECT_EQ(layout.text(layout.wordAt({0, 20})), "March");  // at the end of the line: its last word
    EXPECT_EQ(layout.text(layout.wordAt({1, 0})), "Total");
    EXPECT_EQ(layout.text(layout.everything()), "Invoice 42 for March\nTotal due");

    const QSizeF stage(1000, 500);
    const auto rects = layout.selectionRects({{0, 8}, {1, 5}}, stage);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0], QRectF(260, 50, 240, 50));  // from "42" to the end of the first line
    EXPECT_EQ(rects[1], QRectF(100, 250, 100, 50));  // the start of the second line to after "Total"
}

// ---- Settling and stale answers ------------------------------------------------------------------------

// Delays that fire only when the test says so; a cancelled one never fires.
struct ManualScheduler {
    struct Entry {
        std::function<void()> call;
        std::chrono::milliseconds delay{0};
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Entry>> entries;
    // Every delay asked for is the text's settle delay, unless a test waits for others too.
    std::optional<std::chrono::milliseconds> expected = std::chrono::milliseconds(180);

    DelayScheduler scheduler() {
        return [this](std::chrono::milliseconds delay, std::function<void()> call) -> std::unique_ptr<DelayedCall> {
            if (expected) {
                EXPECT_EQ(delay, *expected);
            }
            auto entry = std::make_shared<Entry>(Entry{std::move(call), delay});
            entries.push_back(entry);
            struct Handle : DelayedCall {
                std::shared_ptr<Entry> entry;
                ~Handle() override { entry->cancelled = true; }
            };
            auto handle = std::make_unique<Handle>();
            handle->entry = entry;
            return handle;
        };
    }
    int live() const {
        return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](auto& e) { return !e->cancelled; }));
    }
    void fireAll() {
        for (auto& e : entries)
            if (!e->cancelled && e->call) std::exchange(e->call, nullptr)();
    }
};

// Line boxes per frame; a frame can be held back until the test releases it.
struct ScriptedSource : FrameTextSource {
    std::mutex mutex;
    std::condition_variable released;
    std::map<std::int64_t, std::vector<OCRLineBox>> frames;
    std::vector<std::int64_t> asked;
    std::set<std::int64_t> held;

    std::vector<OCRLineBox> lineBoxes(std::int64_t frameID) override {
        std::unique_lock lock(mutex);
        asked.push_back(frameID);
        released.wait(lock, [&] { return !held.count(frameID); });
        return frames[frameID];
    }
    void release(std::int64_t frameID) {
        std::lock_guard lock(mutex);
        held.erase(frameID);
        released.notify_all();
    }
    std::vector<std::int64_t> askedSoFar() {
        std::lock_guard lock(mutex);
        return asked;
    }
};

QImage flatPicture(QRgb colour) {
    QImage image(400, 200, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

using tavorin::testing::eventually;

TEST(StageText, OnlyThePictureThatStaysLoadsItsText) {
    ManualScheduler delays;
    auto source = std::make_shared<ScriptedSource>();
    source->frames[1] = {box("first", 0, 0, .5, .1)};
    source->frames[2] = {box("second", 0, 0, .5, .1)};
    LiveTextContainer view;
    view.setDelayScheduler(delays.scheduler());
    view.setTextSource(source);

    const QImage a = flatPicture(qRgb(10, 10, 10));
    view.setImage(a);
    view.setFrameID(1);
    EXPECT_EQ(delays.live(), 1);
    view.setImage(QImage(a));  // the same picture again: nothing new starts
    EXPECT_EQ(delays.live(), 1);

    // A new picture within the delay cancels the earlier wait before it loads anything.
    view.setImage(flatPicture(qRgb(20, 20, 20)));
    view.setFrameID(2);
    EXPECT_EQ(delays.live(), 1);
    delays.fireAll();
    ASSERT_TRUE(eventually([&] { return view.hasText(); }));
    EXPECT_EQ(source->askedSoFar(), std::vector<std::int64_t>{2});
    EXPECT_EQ(view.loadsStarted(), 1);
    EXPECT_EQ(view.textLayout().lineText(0), "second");
}

TEST(StageText, AnAnswerThatArrivesAfterThePictureChangedIsDropped) {
    ManualScheduler delays;
    auto source = std::make_shared<ScriptedSource>();
    source->frames[1] = {box("stale words", 0, 0, .5, .1)};
    source->frames[2] = {box("fresh words", 0, 0, .5, .1)};
    source->held = {1};
    LiveTextContainer view;
    view.setDelayScheduler(delays.scheduler());
    view.setTextSource(source);

    view.setImage(flatPicture(qRgb(10, 10, 10)));
    view.setFrameID(1);
    delays.fireAll();
    ASSERT_TRUE(eventually([&] { return source->askedSoFar().size() == 1; }));  // loading frame 1, held

    view.setImage(flatPicture(qRgb(30, 30, 30)));
    view.setFrameID(2);
    source->release(1);  // frame 1's answer comes now, for a picture no longer shown
    QTest::qWait(50);
    EXPECT_FALSE(view.hasText());

    delays.fireAll();
    ASSERT_TRUE(eventually([&] { return view.hasText(); }));
    EXPECT_EQ(view.textLayout().lineText(0), "fresh words");
}

TEST(StageText, WithoutATextSourceThePictureShowsAlone) {
    ManualScheduler delays;
    setSharedFrameTextSource(nullptr);
    LiveTextContainer view;
    view.setDelayScheduler(delays.scheduler());
    view.setImage(flatPicture(qRgb(10, 10, 10)));
    view.setFrameID(7);
    EXPECT_EQ(delays.live(), 0);
    EXPECT_FALSE(view.hasText());
}

// ---- The stage on screen, over a real vault ------------------------------------------------------------

struct StageScene {
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow window;
    AspectFitProofStageItem* stage = nullptr;

    StageScene(int width, int height, bool drag) {
        prepareQmlEngine(engine);
        QQmlComponent component(&engine);
        component.setData(QStringLiteral(R"(
            import QtQuick
            import Tavorin.Ui 1.0
            Rectangle {
                width: %1; height: %2; color: "#202228"
                property int backgroundPresses: 0
                MouseArea { anchors.fill: parent; onPressed: parent.backgroundPresses++ }
                AspectFitProofStageView { objectName: "stage"; anchors.fill: parent; cornerRadius: 12
                                          allowsWindowDragOnNonText: %3 }
            })").arg(width).arg(height).arg(drag ? "true" : "false").toUtf8(),
                          QUrl::fromLocalFile(QString::fromStdString((testing::testOutputDir() / "stage.qml").string())));
        root.reset(component.create());
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        auto* item = qobject_cast<QQuickItem*>(root.get());
        window.resize(width, height);
        item->setParentItem(window.contentItem());
        stage = root->findChild<AspectFitProofStageItem*>("stage");
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~StageScene() {
        if (auto* item = qobject_cast<QQuickItem*>(root.get())) item->setParentItem(nullptr);
    }
    QImage grab() { return window.grabWindow().convertToFormat(QImage::Format_ARGB32); }
};

TEST(StageOnScreen, MarksSitOverTheMatchedLinesOnly) {
    const PaperFrame frame = paperFrame();
    StageScene scene(800, 500, false);
    ASSERT_TRUE(scene.stage);
    scene.stage->setImage(frame.image);
    scene.stage->setHighlightBoxes(frame.boxes);
    EXPECT_EQ(scene.stage->marksLayer(), nullptr);  // no tokens: no mark layer at all
    scene.stage->setQueryTokens({"nothing"});
    EXPECT_EQ(scene.stage->marksLayer(), nullptr);
    scene.stage->setQueryTokens({"total", "invoice"});
    ASSERT_NE(scene.stage->marksLayer(), nullptr);
    EXPECT_EQ(scene.stage->matchCount(), 2);

    const QImage shot = scene.grab();
    saveScreenshot(shot, "stage-marks.png");
    // The picture is fitted 800 × 400 into 800 × 500: 50 above and below.
    const QPointF origin(0, 50);
    const QColor paper(250, 250, 247);
    const QColor highlight = Palette::matchHighlight();
    auto over = [&](const QColor& base) {
        const double a = highlight.alphaF();
        return QColor(int(highlight.red() * a + base.red() * (1 - a) + 0.5), int(highlight.green() * a + base.green() * (1 - a) + 0.5),
                      int(highlight.blue() * a + base.blue() * (1 - a) + 0.5));
    };
    for (int line : {0, 1}) {
        const QRectF mark = matchMarkRect(frame.boxes[static_cast<size_t>(line)], QSizeF(800, 400)).translated(origin);
        // A patch of paper between the letters' rows: just above the bar, at the mark's right end.
        EXPECT_TRUE(nearColor(pixelAt(shot, int(mark.right()) - 3, int(mark.top()) + 2), over(paper), 4)) << line;
        EXPECT_TRUE(nearColor(pixelAt(shot, int(mark.center().x()), int(mark.bottom()) - 1), Palette::signal(), 30)) << line;
    }
    const QRectF unmarked = matchMarkRect(frame.boxes[2], QSizeF(800, 400)).translated(origin);
    EXPECT_TRUE(nearColor(pixelAt(shot, int(unmarked.right()) - 3, int(unmarked.top()) + 2), paper, 2));
    // Letterbox bands outside the fitted picture show the background.
    EXPECT_TRUE(nearColor(pixelAt(shot, 400, 20), QColor(0x20, 0x22, 0x28), 1));
}

TEST(StageOnScreen, TheShowcasePaintsTheSameStageAsThePanels) {
    const PaperFrame frame = paperFrame();
    StageScene scene(800, 500, false);
    ASSERT_TRUE(scene.stage);
    scene.stage->setImage(frame.image);
    scene.stage->setHighlightBoxes(frame.boxes);
    scene.stage->setQueryTokens({"total", "invoice"});
    const QImage panel = scene.grab();

    QImage painted(800, 500, QImage::Format_ARGB32);
    painted.fill(QColor(0x20, 0x22, 0x28));
    QPainter painter(&painted);
    paintProofStage(painter, QRectF(0, 0, 800, 500), frame.image, frame.boxes, {"total", "invoice"}, 12);
    painter.end();
    saveScreenshot(painted, "showcase-stage.png");

    int differing = 0;
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 800; ++x)
            if (!nearColor(pixelAt(panel, x, y), pixelAt(painted, x, y), 3)) ++differing;
    EXPECT_LT(differing, 40) << "pixels that differ between the panel's stage and the painted one";
    EXPECT_FALSE(nearColor(pixelAt(painted, 1, 51), QColor(250, 250, 247), 10));  // the rounded corner
}

TEST(StageOnScreen, DraggingOverTheStoredLinesSelectsAndCopiesTheirWords) {
    const PaperFrame frame = paperFrame();
    VaultWithFrame vault(frame.boxes);
    setSharedFrameTextSource(std::make_shared<VaultFrameTextSource>(vault.database));
    StageScene scene(800, 400, false);
    ASSERT_TRUE(scene.stage);
    scene.stage->setImage(frame.image);
    scene.stage->setFrameID(vault.frameID);
    LiveTextContainer* text = scene.stage->textView();
    ASSERT_TRUE(eventually([&] { return text->hasText(); }));

    // From before "42" to after "due".
    const QPoint from = caretPoint(frame, 0, 8, {0, 0});
    const QPoint to = caretPoint(frame, 1, 9, {0, 0});
    QTest::mousePress(&scene.window, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&scene.window, (from + to) / 2);
    QTest::mouseMove(&scene.window, to);
    QTest::mouseRelease(&scene.window, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(text->selectedText(), "42 for March\nTotal due");
    saveScreenshot(scene.grab(), "stage-selection.png");

    QTest::keyClick(&scene.window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "42 for March\nTotal due");

    // A double click on a word selects that word.
    QTest::mouseDClick(&scene.window, Qt::LeftButton, Qt::NoModifier, caretPoint(frame, 2, 9, {0, 0}) + QPoint(8, 0));
    EXPECT_EQ(text->selectedText(), "transfer");

    // A press beside the text goes to the panel below, and clears the selection.
    const int before = scene.root->property("backgroundPresses").toInt();
    QTest::mouseClick(&scene.window, Qt::LeftButton, Qt::NoModifier, QPoint(700, 330));
    EXPECT_EQ(scene.root->property("backgroundPresses").toInt(), before + 1);
    EXPECT_EQ(text->selectedText(), "");
    setSharedFrameTextSource(nullptr);
}

TEST(StageOnScreen, WithDraggingOnTheBackgroundMovesTheWindowAndDoubleClicksCallBack) {
    const PaperFrame frame = paperFrame();
    VaultWithFrame vault(frame.boxes);
    StageScene scene(800, 400, true);
    ASSERT_TRUE(scene.stage);
    scene.stage->textView()->setTextSource(std::make_shared<VaultFrameTextSource>(vault.database));
    scene.stage->setImage(frame.image);
    scene.stage->setFrameID(vault.frameID);
    LiveTextContainer* text = scene.stage->textView();
    ASSERT_TRUE(eventually([&] { return text->hasText(); }));
    QSignalSpy doubleClicks(scene.stage, &AspectFitProofStageItem::doubleClicked);

    // A double click where there is no text calls back once and moves nothing.
    const QPoint start = scene.window.position();
    QTest::mouseDClick(&scene.window, Qt::LeftButton, Qt::NoModifier, QPoint(700, 330));
    EXPECT_EQ(doubleClicks.count(), 1);
    EXPECT_EQ(scene.window.position(), start);

    // The pointer moves on the screen; positions in the window shift as the window follows it.
    auto pointerTo = [&](QPoint global) { QTest::mouseMove(&scene.window, global - scene.window.position()); };
    auto globalOf = [&](QPoint local) { return scene.window.position() + local; };

    // A drag there moves the window (this platform has no window manager, so the view follows the pointer).
    const QPoint grip = globalOf(QPoint(700, 330));
    QTest::mousePress(&scene.window, Qt::LeftButton, Qt::NoModifier, QPoint(700, 330));
    pointerTo(grip + QPoint(20, 10));
    pointerTo(grip + QPoint(40, 20));
    QTest::mouseRelease(&scene.window, Qt::LeftButton, Qt::NoModifier, grip + QPoint(40, 20) - scene.window.position());
    EXPECT_EQ(scene.window.position(), start + QPoint(40, 20));
    EXPECT_EQ(doubleClicks.count(), 1);

    // Over text a plain drag selects; with Ctrl held it moves the window instead.
    const QPoint from = caretPoint(frame, 1, 0, {0, 0});
    const QPoint to = caretPoint(frame, 1, 5, {0, 0});
    QTest::mousePress(&scene.window, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&scene.window, to);
    QTest::mouseRelease(&scene.window, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(text->selectedText(), "Total");
    EXPECT_EQ(scene.window.position(), start + QPoint(40, 20));

    const QPoint moved = scene.window.position();
    const QPoint onText = globalOf(from);
    QTest::mousePress(&scene.window, Qt::LeftButton, Qt::ControlModifier, from);
    pointerTo(onText + QPoint(30, 0));
    QTest::mouseRelease(&scene.window, Qt::LeftButton, Qt::ControlModifier, onText + QPoint(30, 0) - scene.window.position());
    EXPECT_EQ(scene.window.position(), moved + QPoint(30, 0));
    EXPECT_EQ(text->selectedText(), "");
}

// ---- Data on the frame ---------------------------------------------------------------------------------

TEST(StageData, LinksAddressesNumbersAndDatesAreMarkedAndActedOnOnlyByAClick) {
    const PaperFrame frame = paperFrame({"Report: https://example.org/q4", "Mail anna@example.com",
                                         "Call +49 30 1234567", "See file:///etc/passwd"});
    VaultWithFrame vault(frame.boxes);
    ManualScheduler delays;
    delays.expected.reset();
    StageScene scene(800, 400, false);
    ASSERT_TRUE(scene.stage);
    LiveTextContainer* text = scene.stage->textView();
    text->setTextSource(std::make_shared<VaultFrameTextSource>(vault.database));
    text->setDelayScheduler(delays.scheduler());
    std::vector<QUrl> opened;
    text->setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    scene.stage->setImage(frame.image);
    scene.stage->setFrameID(vault.frameID);
    delays.fireAll();
    ASSERT_TRUE(eventually([&] { return text->hasText(); }));

    // The link, the address and the number; a file: address is text.
    ASSERT_EQ(text->dataItemCount(), 3);
    EXPECT_EQ(text->dataItems()[0].data.url, QUrl("https://example.org/q4"));
    EXPECT_EQ(text->dataItems()[1].data.url, QUrl("mailto:anna@example.com"));
    EXPECT_EQ(text->dataItems()[2].data.url, QUrl("tel:+49301234567"));
    EXPECT_EQ(text->dataItems()[2].line, 2);

    // Each is underlined in the accent, right under its own words and not under the rest of the line.
    const QImage shot = scene.grab();
    saveScreenshot(shot, "stage-data.png");
    const QRectF link = text->dataItemRect(0);
    const QPoint under = text->mapToScene(QPointF(link.center().x(), link.bottom() - 0.75)).toPoint();
    EXPECT_TRUE(nearColor(pixelAt(shot, under.x(), under.y()), Palette::accent(), 60))
        << pixelAt(shot, under.x(), under.y()).name().toStdString();
    const QPoint besideLink(caretPoint(frame, 0, 3, {0, 0}).x(), under.y());
    EXPECT_FALSE(nearColor(pixelAt(shot, besideLink.x(), besideLink.y()), Palette::accent(), 60));

    // A click on the link asks for its menu after the double-click time; nothing is opened by it.
    QSignalSpy clicks(text, &LiveTextContainer::dataItemClicked);
    const auto menusAsked = [&] {
        return std::count_if(delays.entries.begin(), delays.entries.end(), [](auto& e) {
            return !e->cancelled && e->delay != std::chrono::milliseconds(180);
        });
    };
    QTest::mouseClick(&scene.window, Qt::LeftButton, Qt::NoModifier, text->mapToScene(link.center()).toPoint());
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 0);
    EXPECT_EQ(menusAsked(), 1);
    EXPECT_EQ(delays.entries.back()->delay.count(), QGuiApplication::styleHints()->mouseDoubleClickInterval());
    EXPECT_TRUE(opened.empty());

    // A double click selects the word instead, and the menu never comes.
    QTest::mouseDClick(&scene.window, Qt::LeftButton, Qt::NoModifier,
                       text->mapToScene(text->dataItemRect(1).center()).toPoint());
    EXPECT_EQ(menusAsked(), 0);
    EXPECT_FALSE(text->selectedText().isEmpty());
    // A drag over a link selects its text; no menu either.
    clicks.clear();
    const QPoint from = caretPoint(frame, 0, 8, {0, 0}), to = caretPoint(frame, 0, 20, {0, 0});
    QTest::mousePress(&scene.window, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&scene.window, to);
    QTest::mouseRelease(&scene.window, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(text->selectedText(), "https://exam");
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(menusAsked(), 0);

    // The menu's entries: open hands the address to the desktop, copy puts it on the clipboard.
    EXPECT_TRUE(text->performDataAction(0, DataAction::open));
    EXPECT_TRUE(text->performDataAction(1, DataAction::open));
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl("https://example.org/q4"), QUrl("mailto:anna@example.com")}));
    EXPECT_TRUE(text->performDataAction(1, DataAction::copy));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "anna@example.com");
    EXPECT_TRUE(text->performDataAction(2, DataAction::copy));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "+49 30 1234567");
    EXPECT_FALSE(text->performDataAction(7, DataAction::open));

    // A new picture takes its items away.
    scene.stage->setFrameID(vault.frameID + 1);
    EXPECT_EQ(text->dataItemCount(), 0);
    EXPECT_FALSE(text->performDataAction(0, DataAction::open));
    EXPECT_EQ(opened.size(), 2u);
}

}  // namespace
}  // namespace tavorin::ui
