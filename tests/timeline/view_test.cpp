// The timeline panel drawn offscreen from a real vault: which parts show in which state (found by object
// name), the texts they show, the keys and the wheel through the window, export and pin from the footer,
// and a picture of each state in the test's output folder. The Qt application (offscreen) comes from the
// shared-look test support.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>

#include <filesystem>

#include "shell/FrameImageCache.h"
#include "timeline/NonActivatingTimelinePanel.h"
#include "timeline/TimelineFixtures.h"
#include "timeline/TimelineItems.h"
#include "timeline/TimelineSearchPanelController.h"
#include "ui/UiTestSupport.h"
#include "util/TempDir.h"

namespace tavorin::timeline {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FrameSpec;
using testing::SeededVault;

class RecordingPins final : public shell::PinPresenter {
  public:
    void pin(const vault::FrameRecord& record, std::optional<QPointF> near) override {
        pinned.push_back(record.id);
        positions.push_back(near);
    }
    int pinnedCount() const override { return int(pinned.size()); }
    bool hasGhostPrints() const override { return false; }
    void restoreAllGhostPrints() override {}
    void closeAll() override {}
    void shutdown() override {}
    std::vector<std::int64_t> pinned;
    std::vector<std::optional<QPointF>> positions;
};

class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pins = std::make_shared<RecordingPins>();
        auto model = std::make_unique<TimelineSearchViewModel>(vault.database(), &cache, ui::DelayScheduler{},
                                                               [this](const QString& t) { clipboard.push_back(t); });
        controller = std::make_unique<TimelineSearchPanelController>(vault.database(), pins,
                                                                     [this] { ++settingsOpened; }, std::move(model));
        QObject::connect(&controller->viewModel(), &TimelineSearchViewModel::queryApplied, [this] { ++applied; });
    }

    void showAndWait(std::optional<std::int64_t> frame = std::nullopt) {
        const int before = applied;
        controller->show(frame);
        ASSERT_TRUE(eventually([&] { return applied > before; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->panel()));
        settle();
    }
    void typeQuery(const QString& text) {
        const int before = applied;
        for (const QChar c : text) QTest::keyClick(controller->panel(), c.toLatin1());
        ASSERT_TRUE(eventually([&] { return applied > before && model().searchQuery() == text; }));
        settle();
    }
    static void settle() { testing::settle(200ms); }

    TimelineSearchViewModel& model() { return controller->viewModel(); }
    QQuickItem* item(const char* name) {
        QQuickItem* root = controller->panel()->rootObject();
        return root ? root->findChild<QQuickItem*>(QLatin1String(name)) : nullptr;
    }
    bool shown(const char* name) {
        QQuickItem* i = item(name);
        return i && i->isVisible() && i->width() > 0 && i->height() > 0;
    }
    QString text(const char* name) {
        QQuickItem* i = item(name);
        return i ? i->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    // Every visible item of that name in the visual tree (the match list's rows are items of the list,
    // not QObject children of the view).
    std::vector<QQuickItem*> all(const char* name) {
        std::vector<QQuickItem*> found;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible()) return;
            if (item->objectName() == QLatin1String(name)) found.push_back(item);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(controller->panel()->rootObject());
        return found;
    }
    void screenshot(const std::string& name) {
        const QImage image = controller->panel()->grabWindow();
        ASSERT_FALSE(image.isNull());
        testing::saveScreenshot(image, name + ".png");
    }
    void key(int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier, quint32 scanCode = 0) {
        QKeyEvent press(QEvent::KeyPress, qtKey, mods, scanCode, 0, 0);
        QGuiApplication::sendEvent(controller->panel(), &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, mods, scanCode, 0, 0);
        QGuiApplication::sendEvent(controller->panel(), &release);
    }

    SeededVault vault;
    shell::FrameImageCache cache{32};
    std::shared_ptr<RecordingPins> pins;
    std::unique_ptr<TimelineSearchPanelController> controller;
    std::vector<QString> clipboard;
    int applied = 0;
    int settingsOpened = 0;
};

TEST_F(PanelTest, EmptyStatesReplaceStageScrubberAndFooter) {
    showAndWait();
    EXPECT_TRUE(controller->isVisible());
    EXPECT_EQ(controller->panel()->size(), QSize(960, 664));
    EXPECT_TRUE(shown("emptyStateView"));
    EXPECT_EQ(text("emptyTitle"), "No Frames Recorded Yet");
    EXPECT_EQ(text("emptyMessage"), "Switch to any app window and Tavorin will capture and index it locally.");
    for (const char* hidden : {"timelineScrubberBar", "footerActionBar", "matchCounter", "clearButton",
                               "openSettingsButton", "browseFullStage", "searchSplitStage"})
        EXPECT_FALSE(shown(hidden)) << hidden;
    EXPECT_TRUE(shown("searchPlaceholder"));
    EXPECT_EQ(text("searchPlaceholder"), QString::fromUtf8("Search everything you saw\u2026"));
    EXPECT_TRUE(shown("escChip"));
    screenshot("empty-vault");

    typeQuery("zebra");
    EXPECT_EQ(text("emptyTitle"), "No Matching Frames");
    EXPECT_EQ(text("emptyMessage"), "Try fewer words or check another spelling.");
    EXPECT_TRUE(shown("clearButton"));
    EXPECT_FALSE(shown("matchCounter"));
    screenshot("no-match");

    // Without permission the prompt wins, also while a query is typed; its button opens the settings.
    model().setHasScreenRecordingPermission(false);
    settle();
    EXPECT_EQ(text("emptyTitle"), "Allow Screen Recording");
    EXPECT_TRUE(shown("openSettingsButton"));
    screenshot("no-permission");
    QQuickItem* button = item("openSettingsButton");
    QTest::mouseClick(controller->panel(), Qt::LeftButton, {},
                      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_FALSE(controller->isVisible());

    // One frame recorded since: "1 of 1", both circle buttons disabled, 24 bars for the one frame.
    model().setHasScreenRecordingPermission(true);
    vault.add({.capturedAt = 1'700'000'000, .ocrText = "only frame"});
    model().setSearchQuery("");
    showAndWait();
    EXPECT_TRUE(shown("browseFullStage"));
    EXPECT_EQ(text("matchCounter"), "1 of 1");
    EXPECT_TRUE(item("previousFrameButton")->property("isDisabled").toBool());
    EXPECT_TRUE(item("nextFrameButton")->property("isDisabled").toBool());
    EXPECT_DOUBLE_EQ(item("previousFrameButton")->opacity(), 0.3);
    EXPECT_EQ(item("scrubberStrip")->property("barCount").toInt(), 24);
}

TEST_F(PanelTest, BrowsingShowsThePreviewTheCounterAndDisablesTheButtonsAtTheEnds) {
    const auto picture = testing::textPicture({"Quarterly report", "Revenue up 12%"});
    vault.add({.capturedAt = 1'700'000'000, .appName = "Editor", .windowTitle = "", .ocrText = "first"});
    const auto newest = vault.add({.capturedAt = 1'700'000'600, .appName = "Editor", .windowTitle = "report.odt",
                                   .ocrText = "Quarterly report\nRevenue up 12%", .boxes = picture.boxes,
                                   .picture = picture.image, .maskedSecretCount = 2});
    showAndWait();
    EXPECT_TRUE(shown("browseFullStage"));
    EXPECT_FALSE(shown("searchSplitStage"));
    EXPECT_FALSE(shown("emptyStateView"));
    EXPECT_EQ(text("matchCounter"), "1 of 2");
    EXPECT_TRUE(item("nextFrameButton")->property("isDisabled").toBool());
    EXPECT_FALSE(item("previousFrameButton")->property("isDisabled").toBool());
    ASSERT_TRUE(eventually([&] { return shown("proofStage"); }));
    EXPECT_EQ(item("proofStage")->property("frameID").toLongLong(), newest.id);
    EXPECT_EQ(text("footerTitle"), "report.odt");
    EXPECT_EQ(text("maskedSecretText"), "2 secrets hidden");
    EXPECT_EQ(item("copyButton")->property("title").toString(), "Copy Text");
    EXPECT_TRUE(shown("timelineScrubberBar"));
    EXPECT_EQ(item("scrubberStrip")->property("barCount").toInt(), 24);
    screenshot("browse");

    // Down steps to the older frame, which has no picture: the card names it by its application.
    key(Qt::Key_Down);
    settle();
    EXPECT_EQ(text("matchCounter"), "2 of 2");
    EXPECT_TRUE(item("previousFrameButton")->property("isDisabled").toBool());
    EXPECT_FALSE(item("nextFrameButton")->property("isDisabled").toBool());
    EXPECT_FALSE(shown("proofStage"));
    EXPECT_TRUE(shown("placeholderCard"));
    EXPECT_EQ(text("footerTitle"), "Editor");
    EXPECT_FALSE(shown("maskedSecretChip"));
    screenshot("browse-placeholder");

    // Copy from the footer: the notice shows on the button.
    QQuickItem* copy = item("copyButton");
    QTest::mouseClick(controller->panel(), Qt::LeftButton, {},
                      copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2)).toPoint());
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0], "first");
    EXPECT_EQ(copy->property("title").toString(), "Copied");

    // A query of white space only: the clear button shows, but it is no search.
    typeQuery(" ");
    EXPECT_TRUE(shown("clearButton"));
    EXPECT_TRUE(shown("browseFullStage"));
    EXPECT_EQ(text("matchCounter"), "2 of 2");
}

TEST_F(PanelTest, SearchingSplitsTheStageListsMatchesAndMarksTheWords) {
    const auto picture = testing::textPicture({"Dashboard", "Invoice 2024-113", "Pay by transfer"});
    vault.add({.capturedAt = 1'700'000'000, .appName = "Ledger", .windowTitle = "Books",
               .ocrText = "Dashboard\nInvoice 2024-113\nPay by transfer", .boxes = picture.boxes,
               .picture = picture.image});
    vault.add({.capturedAt = 1'700'000'100, .appName = "Mail", .windowTitle = "",
               .ocrText = "Your invoice is attached"});
    vault.addFiller(3, 1'700'000'200);
    showAndWait();
    typeQuery("invoice");
    EXPECT_TRUE(shown("searchSplitStage"));
    EXPECT_FALSE(shown("browseFullStage"));
    EXPECT_EQ(text("matchCounter"), "2 matches");
    EXPECT_TRUE(shown("legendRow"));
    ASSERT_TRUE(eventually([&] { return all("searchMatchRow").size() == 2; }));
    std::vector<QString> snippets;
    for (QQuickItem* row : all("matchSnippet")) snippets.push_back(row->property("text").toString());
    EXPECT_EQ(snippets.size(), 2u);
    EXPECT_NE(std::find(snippets.begin(), snippets.end(), "Invoice 2024-113"), snippets.end());

    // Select the Ledger frame through its row: its picture shows with the matched line marked.
    for (QQuickItem* row : all("searchMatchRow")) {
        if (row->property("appName").toString() == "Ledger") {
            QTest::mouseClick(controller->panel(), Qt::LeftButton, {},
                              row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        }
    }
    const auto stageMatches = [&] {
        const auto stages = all("proofStage");
        return stages.size() == 1 ? stages[0]->property("matchCount").toInt() : -1;
    };
    const bool marked = eventually([&] { return stageMatches() == 1; });
    screenshot("search");
    ASSERT_TRUE(marked) << "matches " << stageMatches() << ", selected " << model().selectedTitle().toStdString()
                        << ", boxes " << model().selectedFrameBoxes().size();
    EXPECT_EQ(text("footerTitle"), "Books");
    // The thumbnails arrive through the image cache; the frame without a picture keeps its badge.
    ASSERT_TRUE(eventually([&] {
        int thumbs = 0;
        for (QQuickItem* t : all("matchThumbnail")) thumbs += t->property("hasImage").toBool() ? 1 : 0;
        return thumbs == 1;
    }));
    EXPECT_EQ(all("matchBadge").size(), 1u);
    screenshot("search");

    // Ctrl+Backspace clears the field, which brings the newest frames back at once.
    const int before = applied;
    key(Qt::Key_Backspace, Qt::ControlModifier, 22);
    ASSERT_TRUE(eventually([&] { return applied > before && model().searchQuery().isEmpty(); }));
    settle();
    EXPECT_TRUE(shown("browseFullStage"));
    EXPECT_EQ(text("matchCounter"), "5 of 5");  // the Ledger frame stays selected: the oldest of five
}

TEST_F(PanelTest, KeysAndTheWheelActOnTheSelectionAndShowingAgainSelectsThePreviousQuery) {
    vault.addFiller(4, 1'700'000'000);
    showAndWait();
    EXPECT_EQ(model().selectedIndex(), 0);
    key(Qt::Key_Left);  // empty field: steps to the older frame
    EXPECT_EQ(model().selectedIndex(), 1);

    // Three horizontal wheel notches of 10 points: one step, 6 points kept.
    for (int i = 0; i < 3; ++i) {
        QWheelEvent wheel(QPointF(480, 300), QPointF(480, 300), QPoint(10, 0), QPoint(0, 0), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(controller->panel(), &wheel);
    }
    EXPECT_EQ(model().selectedIndex(), 2);
    EXPECT_DOUBLE_EQ(controller->horizontalScrollRemainder(), 6);

    // Pin and export go through the panel's keys; Ctrl+P pins with no position.
    key(Qt::Key_P, Qt::ControlModifier, 33);
    ASSERT_EQ(pins->pinned.size(), 1u);
    EXPECT_EQ(pins->pinned[0], model().selectedFrameIDForView());
    EXPECT_EQ(pins->positions[0], std::nullopt);
    EXPECT_TRUE(model().pinnedFeedback());
    EXPECT_EQ(item("pinButton")->property("title").toString(), "Pinned");

    typeQuery("filler");
    key(Qt::Key_Escape);
    EXPECT_FALSE(controller->isVisible());
    // Shown again: the query is kept and comes back selected, so typing replaces it.
    showAndWait();
    EXPECT_EQ(model().searchQuery(), "filler");
    QQuickItem* field = item("searchField");
    ASSERT_TRUE(eventually([&] { return field->property("selectedText").toString() == "filler"; }));
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_DOUBLE_EQ(controller->horizontalScrollRemainder(), 0);
    typeQuery("x");
    EXPECT_EQ(model().searchQuery(), "x");
    controller->toggle();
    EXPECT_FALSE(controller->isVisible());
}

// The field's editing shortcuts, which the panel takes before Qt Quick sees them, reach the field; what
// the field holds decides whether an arrow moves its caret or steps frames.
TEST_F(PanelTest, EditingShortcutsActOnTheSearchFieldAndArrowsMoveItsCaretWhileItHoldsText) {
    vault.addFiller(3, 1'700'000'000);
    showAndWait();
    typeQuery("ab");
    QQuickItem* field = item("searchField");
    ASSERT_NE(field, nullptr);
    const int selected = model().selectedIndex();
    key(Qt::Key_Left);
    EXPECT_EQ(field->property("cursorPosition").toInt(), 1);
    EXPECT_EQ(model().selectedIndex(), selected);

    struct Step {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;  // the X key code on a US keyboard
        const char* text;  // the field's text afterwards
        const char* selectedText;  // nullptr: whatever the field keeps selected
        const char* clipboardText = nullptr;  // nullptr: not looked at
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    QGuiApplication::clipboard()->clear();
    const Step steps[] = {
        {"Ctrl+A selects all", Qt::Key_A, ctrl, 38, "ab", "ab"},
        // The field's words, not the frame's text.
        {"Ctrl+C copies the selection", Qt::Key_C, ctrl, 54, "ab", "ab", "ab"},
        {"Ctrl+X cuts", Qt::Key_X, ctrl, 53, "", nullptr},
        {"Ctrl+Z undoes the cut", Qt::Key_Z, ctrl, 52, "ab", nullptr},
        {"Ctrl+Shift+Z redoes it", Qt::Key_Z, ctrl | Qt::ShiftModifier, 52, "", nullptr},
        {"Ctrl+V pastes what was cut", Qt::Key_V, ctrl, 55, "ab", nullptr},
        {"Ctrl+Backspace clears", Qt::Key_Backspace, ctrl, 22, "", nullptr},
        {"Ctrl+Z brings the cleared text back", Qt::Key_Z, ctrl, 52, "ab", nullptr},
    };
    for (const Step& step : steps) {
        key(step.key, step.modifiers, step.scanCode);
        EXPECT_EQ(field->property("text").toString(), QLatin1String(step.text)) << step.what;
        if (step.selectedText)
            EXPECT_EQ(field->property("selectedText").toString(), QLatin1String(step.selectedText)) << step.what;
        if (step.clipboardText)
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QLatin1String(step.clipboardText)) << step.what;
    }
    EXPECT_TRUE(clipboard.empty()) << "the frame's text was copied";
}

TEST_F(PanelTest, ExportWritesTheChosenFileAndReportsAFailure) {
    const auto picture = testing::textPicture({"Export me"});
    vault.add({.capturedAt = 1'700'000'000, .appName = "Draw Pad 2", .ocrText = "Export me", .picture = picture.image});
    testing::TempDir out;
    QString suggested;
    std::filesystem::path target = out / "frame.png";
    controller->setSaveLocationChooser([&](const QString& name) -> std::optional<std::filesystem::path> {
        suggested = name;
        return target;
    });
    std::vector<QString> failures;
    controller->setExportFailureReporter([&](const QString& message) { failures.push_back(message); });
    std::vector<bool> finished;
    QObject::connect(controller.get(), &TimelineSearchPanelController::exportFinished,
                     [&](bool ok) { finished.push_back(ok); });
    showAndWait();
    key(Qt::Key_E, Qt::ControlModifier, 26);
    ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0]);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(suggested.toStdString(), "DrawPad2_Frame_" + std::to_string(model().selectedFrameIDForView()) + ".png");
    EXPECT_EQ(QImage(QString::fromStdString(target.string())).size(), picture.image.size());

    // A folder that does not exist: the user is told, nothing is written.
    target = out / "missing" / "frame.png";
    if (!controller->isVisible()) showAndWait();
    QMetaObject::invokeMethod(controller.get(), "exportCurrentSelectionPNG");
    ASSERT_TRUE(eventually([&] { return finished.size() == 2; }));
    EXPECT_FALSE(finished[1]);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_FALSE(failures[0].isEmpty());
    EXPECT_FALSE(std::filesystem::exists(target));
}

// A busy window manager: it takes a shown window on only some time later, and drops a request to give
// the keyboard to a window it does not manage yet.
class SlowWindowManager final : public PanelWindowSystem {
  public:
    explicit SlowWindowManager(std::chrono::milliseconds takesOnAfter) : takesOnAfter_(takesOnAfter) {}
    void showOnAllWorkspaces(QWindow& window) override {
        if (window.isVisible() && !shownAt_.isValid()) shownAt_.start();
    }
    std::uint32_t activeWindow() override { return active; }
    bool activate(std::uint32_t window) override {
        if (!isViewable(window)) return false;
        active = window;
        return true;
    }
    bool isViewable(std::uint32_t) override { return shownAt_.isValid() && shownAt_.elapsed() >= takesOnAfter_.count(); }

    std::uint32_t active = 77;  // another program's window has the keyboard

  private:
    std::chrono::milliseconds takesOnAfter_;
    QElapsedTimer shownAt_;
};

TEST(PanelKeyboard, APanelTheWindowManagerTakesOnLateStillGetsTheKeyboardUnlessThePersonWentElsewhere) {
    struct Case {
        const char* what;
        bool personMovesOn;
    };
    for (const Case c : {Case{"nobody else acts", false}, Case{"the person goes to another window", true}}) {
        SCOPED_TRACE(c.what);
        SeededVault vault;
        auto manager = std::make_unique<SlowWindowManager>(1500ms);
        SlowWindowManager* wm = manager.get();
        TimelineSearchPanelController controller(vault.database(), nullptr, [] {}, nullptr, std::move(manager));
        controller.show(std::nullopt);
        ASSERT_TRUE(controller.isVisible());
        const auto panelWindow = static_cast<std::uint32_t>(controller.panel()->winId());
        EXPECT_EQ(wm->active, 77u) << "the first request comes before the window manager has the panel";
        if (c.personMovesOn) {
            wm->active = 88;
            testing::settle(2500ms);
            EXPECT_EQ(wm->active, 88u) << "the panel took the keyboard back from where the person went";
        } else {
            EXPECT_TRUE(eventually([&] { return wm->active == panelWindow; }));
        }
        controller.hide();
    }
}

}  // namespace
}  // namespace tavorin::timeline
