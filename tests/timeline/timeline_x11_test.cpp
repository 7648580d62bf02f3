// The timeline panel on a private X11 desktop (Xvfb + openbox), used as a person uses it: the hot key over
// another program's window opens it with the caret in the search field, typing a word finds the frame
// that holds it and marks the word, Ctrl+C copies the words selected in the search field, Return copies
// the frame's text to the clipboard, Escape hides the panel and gives the keyboard back to the program; a
// frame stored while it is open shows up by itself, and a busy vault says it could not be read.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickItem>

#include <cstdlib>

#include "shell/FrameImageCache.h"
#include "shell/GlobalHotKeyManager.h"
#include "support/ModalDialog.h"
#include "support/QtDesktop.h"
#include "support/WalRecoveryHold.h"
#include "timeline/NonActivatingTimelinePanel.h"
#include "timeline/TimelineFixtures.h"
#include "timeline/TimelineItems.h"
#include "timeline/TimelineSearchPanelController.h"
#include "util/SettingsStore.h"
#include "util/TempDir.h"
#include "vault/search/SealedSearchIndex.h"

namespace tavorin::timeline {
namespace {

using testing::eventually;
using testing::desktop;

// One desktop and one Qt application for the whole binary (Qt reads DISPLAY once).
[[maybe_unused]] const bool kDesktop = testing::useQtDesktop(
    {.applicationName = "tavorin-timeline-x11-test",
     .widgets = true,  // as in the application: the Save PNG dialog is a widget
     .afterStart = [] {}});

// Reads the clipboard as another program does, while our event loop keeps serving it.
QString clipboardSeenByAnotherProgram() {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!eventually([&] { return xclip.state() == QProcess::NotRunning; })) {
        xclip.kill();
        xclip.waitForFinished(1000);
        return QStringLiteral("<xclip did not finish>");
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

QString windowProperty(std::uint32_t window, const char* property) {
    return QString::fromStdString(
        testing::runCommand({"xprop", "-id", std::to_string(window), property}).out).trimmed();
}

TEST(TimelineOnX11, TheHotKeyOpensThePanelTypingFindsAFrameReturnCopiesEscapeGivesTheKeyboardBack) {
    testing::SeededVault vault;
    const auto picture = testing::textPicture({"Dashboard", "Invoice 2024-113 is overdue", "Pay by transfer"});
    const std::string text = "Dashboard\nInvoice 2024-113 is overdue\nPay by transfer";
    vault.add({.capturedAt = 1'700'000'000, .appName = "Ledger", .windowTitle = "Books", .ocrText = text,
               .boxes = picture.boxes, .picture = picture.image});
    vault.addFiller(3, 1'700'000'100);

    shell::FrameImageCache cache;
    auto model = std::make_unique<TimelineSearchViewModel>(vault.database(), &cache);
    TimelineSearchPanelController controller(vault.database(), nullptr, [] {}, std::move(model));
    auto& viewModel = controller.viewModel();
    int applied = 0;
    QObject::connect(&viewModel, &TimelineSearchViewModel::queryApplied, [&] { ++applied; });

    auto settings = std::make_shared<InMemorySettingsStore>();
    shell::GlobalHotKeyManager hotKey(settings, [&] { controller.toggle(); },
                                      shell::makeX11HotKeyRegistrar(desktop().display()));
    ASSERT_TRUE(hotKey.isRegistered());

    // Someone works in another program.
    auto other = desktop().openWindow({.title = "Editor", .x = 40, .y = 40, .width = 500, .height = 300});
    desktop().activate(other->id());
    ASSERT_EQ(desktop().activeWindow(), other->id());

    desktop().xdotool({"key", "ctrl+space"});
    ASSERT_TRUE(eventually([&] { return controller.isVisible() && applied >= 1; }));
    auto* panel = controller.panel();
    const auto panelWindow = static_cast<std::uint32_t>(panel->winId());
    ASSERT_TRUE(eventually([&] { return desktop().activeWindow() == panelWindow; })) << "the panel never got the keyboard";
    QQuickItem* field = panel->rootObject()->findChild<QQuickItem*>(QStringLiteral("searchField"));
    ASSERT_TRUE(eventually([&] { return field->hasActiveFocus(); }));
    // Centred on the only screen, 24 above its middle, on every workspace.
    const QPoint expected((1280 - 960) / 2, (800 - 664) / 2 - 24);
    EXPECT_TRUE(eventually([&] { return panel->position() == expected; }))
        << panel->position().x() << "," << panel->position().y();
    EXPECT_TRUE(windowProperty(panelWindow, "_NET_WM_DESKTOP").endsWith(QLatin1String("= 4294967295")))
        << windowProperty(panelWindow, "_NET_WM_DESKTOP").toStdString();
    testing::settle();
    desktop().screenshot("panel-browse");

    desktop().xdotool({"type", "--delay", "30", "invoice"});
    ASSERT_TRUE(eventually([&] { return viewModel.searchQuery() == "invoice" && viewModel.resultCount() == 1; }));
    QQuickItem* stage = panel->rootObject()->findChild<QQuickItem*>(QStringLiteral("proofStage"));
    ASSERT_TRUE(eventually([&] { return stage && stage->isVisible() && stage->property("matchCount").toInt() == 1; }))
        << "the matched line is not marked";
    EXPECT_EQ(viewModel.selectedTitle(), "Books");
    testing::settle();
    desktop().screenshot("panel-search");

    // Words selected in the field are what Ctrl+C copies, for any other program to paste.
    desktop().xdotool({"key", "shift+Left", "shift+Left", "shift+Left"});
    ASSERT_TRUE(eventually([&] { return field->property("selectedText").toString() == QLatin1String("ice"); }));
    desktop().xdotool({"key", "ctrl+c"});
    ASSERT_TRUE(eventually([&] { return QGuiApplication::clipboard()->text() == QLatin1String("ice"); }))
        << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(clipboardSeenByAnotherProgram().toStdString(), "ice");
    EXPECT_EQ(viewModel.searchQuery(), "invoice");

    desktop().xdotool({"key", "Return"});
    ASSERT_TRUE(eventually([&] { return viewModel.copiedFeedback(); }));
    EXPECT_EQ(clipboardSeenByAnotherProgram().toStdString(), text);

    desktop().xdotool({"key", "Escape"});
    ASSERT_TRUE(eventually([&] { return !controller.isVisible(); }));
    EXPECT_TRUE(eventually([&] { return desktop().activeWindow() == other->id(); }))
        << "the keyboard did not go back to the program";

    // The hot key again shows the panel with the previous query. Held as long as a person holds it, it
    // hides a visible panel (the grab of the chord takes the keyboard from the panel meanwhile).
    desktop().xdotool({"key", "ctrl+space"});
    ASSERT_TRUE(eventually([&] { return controller.isVisible() && desktop().activeWindow() == panelWindow; }));
    EXPECT_EQ(viewModel.searchQuery(), "invoice");
    testing::settle();
    desktop().screenshot("panel-shown-again");
    desktop().xdotool({"keydown", "ctrl+space"});
    testing::settle(std::chrono::milliseconds(300));
    desktop().xdotool({"keyup", "ctrl+space"});
    testing::settle(std::chrono::milliseconds(300));
    EXPECT_FALSE(controller.isVisible()) << "the hot key did not hide the visible panel";

    // A click into the other program hides it.
    desktop().xdotool({"key", "ctrl+space"});
    ASSERT_TRUE(eventually([&] { return controller.isVisible() && desktop().activeWindow() == panelWindow; }));
    desktop().xdotool({"mousemove", "60", "60", "click", "1"});
    EXPECT_TRUE(eventually([&] { return !controller.isVisible(); })) << "a click elsewhere left the panel open";
    hotKey.unregister();
}

TEST(TimelineOnX11, SavePNGOpensInPicturesAndThenWhereTheLastSaveWent) {
    // A home of the person's own with a Pictures folder, and another folder they may save to.
    testing::TempDir home;
    std::filesystem::create_directories(home / "Pictures");
    std::filesystem::create_directories(home / "Elsewhere");
    testing::ScopedEnv homeEnv("HOME", home.path().c_str());
    testing::ScopedEnv configEnv("XDG_CONFIG_HOME", (home / ".config").c_str());

    testing::SeededVault vault;
    const auto picture = testing::textPicture({"Quarterly report", "Revenue up 12%"});
    vault.add({.capturedAt = 1'700'000'000, .appName = "Ledger", .windowTitle = "Report",
               .ocrText = "Quarterly report\nRevenue up 12%", .boxes = picture.boxes, .picture = picture.image});
    shell::FrameImageCache cache;
    TimelineSearchPanelController controller(vault.database(), nullptr, [] {},
                                             std::make_unique<TimelineSearchViewModel>(vault.database(), &cache));
    int saved = 0;
    QObject::connect(&controller, &TimelineSearchPanelController::exportFinished, [&](bool ok) { saved += ok ? 1 : 0; });
    // Opens the panel on the frame and presses Ctrl+E, as the person does.
    auto showAndPressCtrlE = [&] {
        controller.show(std::nullopt);
        ASSERT_TRUE(eventually([&] {
            return controller.isVisible() && controller.viewModel().resultCount() == 1 &&
                   desktop().activeWindow() == static_cast<std::uint32_t>(controller.panel()->winId());
        }));
        desktop().xdotool({"key", "ctrl+e"});
    };

    // The first save: the dialog shows the Pictures folder with the frame's name, and the person keeps
    // both.
    QString shownFolder, shownName;
    ASSERT_TRUE(testing::takeTurnInModalDialog<QFileDialog>(showAndPressCtrlE, [&](QFileDialog* dialog) {
        shownFolder = dialog->directory().absolutePath();
        shownName = dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1);
        testing::settle();
        desktop().screenshot("save-dialog");
        desktop().xdotool({"key", "Return"});
    }));
    EXPECT_EQ(shownFolder.toStdString(), (home / "Pictures").string());
    EXPECT_EQ(shownName.toStdString(), "Ledger_Frame_1.png");
    ASSERT_TRUE(eventually([&] { return saved == 1; }));
    EXPECT_FALSE(QImage(QString::fromStdString((home / "Pictures" / "Ledger_Frame_1.png").string())).isNull());

    // The second save starts there too; the person types a path into another folder.
    const std::string elsewhere = (home / "Elsewhere" / "report.png").string();
    ASSERT_TRUE(testing::takeTurnInModalDialog<QFileDialog>(showAndPressCtrlE, [&](QFileDialog* dialog) {
        shownFolder = dialog->directory().absolutePath();
        desktop().xdotool({"key", "ctrl+a"});
        desktop().xdotool({"type", "--delay", "10", elsewhere});
        desktop().xdotool({"key", "Return"});
    }));
    EXPECT_EQ(shownFolder.toStdString(), (home / "Pictures").string());
    ASSERT_TRUE(eventually([&] { return saved == 2; }));
    EXPECT_FALSE(QImage(QString::fromStdString(elsewhere)).isNull());

    // The third starts where the second went.
    ASSERT_TRUE(testing::takeTurnInModalDialog<QFileDialog>(showAndPressCtrlE, [&](QFileDialog* dialog) {
        shownFolder = dialog->directory().absolutePath();
        desktop().xdotool({"key", "Escape"});
    }));
    EXPECT_EQ(shownFolder.toStdString(), (home / "Elsewhere").string());
    EXPECT_EQ(saved, 2);
}

// With the panel open and a query typed, a matching frame stored meanwhile shows up in the list by itself
// while the match the person looks at stays selected; a vault that cannot be read says so (not "No Matching
// Frames"), and the matches come back by themselves once it can.
TEST(TimelineOnX11, AFrameStoredWhileThePanelIsOpenIsListedAndABusyVaultSaysItCouldNotRead) {
    testing::SeededVault vault;
    const auto picture = testing::textPicture({"Invoice 2024-113", "Pay by transfer"});
    vault.add({.capturedAt = 1'700'000'000, .appName = "Ledger", .windowTitle = "Books",
               .ocrText = "Invoice 2024-113\nPay by transfer", .boxes = picture.boxes, .picture = picture.image});
    vault.addFiller(3, 1'700'000'100);
    shell::FrameImageCache cache;
    TimelineSearchPanelController controller(vault.database(), nullptr, [] {},
                                             std::make_unique<TimelineSearchViewModel>(vault.database(), &cache));
    auto& viewModel = controller.viewModel();
    controller.show(std::nullopt);
    ASSERT_TRUE(eventually([&] {
        return controller.isVisible() &&
               desktop().activeWindow() == static_cast<std::uint32_t>(controller.panel()->winId());
    }));
    QQuickItem* root = controller.panel()->rootObject();
    QQuickItem* field = root->findChild<QQuickItem*>(QStringLiteral("searchField"));
    ASSERT_TRUE(eventually([&] { return field->hasActiveFocus(); }));
    desktop().xdotool({"type", "--delay", "30", "invoice"});
    ASSERT_TRUE(eventually([&] { return viewModel.searchQuery() == "invoice" && viewModel.resultCount() == 1; }));
    auto text = [&](const char* name) {
        QQuickItem* item = root->findChild<QQuickItem*>(QLatin1String(name));
        return item && item->isVisible() ? item->property("text").toString().toStdString() : std::string("<hidden>");
    };
    EXPECT_EQ(text("matchCounter"), "1 match");

    // Capture stores a matching frame while the person reads the first one.
    vault.add({.capturedAt = 1'700'000'500, .appName = "Mail", .windowTitle = "Reminder",
               .ocrText = "Invoice 2024-114 is due on Friday"});
    ASSERT_TRUE(eventually([&] { return text("matchCounter") == "2 matches"; })) << text("matchCounter");
    QQuickItem* list = root->findChild<QQuickItem*>(QStringLiteral("matchList"));
    EXPECT_EQ(list->property("count").toInt(), 2);
    EXPECT_EQ(viewModel.selectedTitle(), "Books") << "the stored frame took the selection";
    testing::settle();
    desktop().screenshot("new-frame-listed");

    // Another process holds the search index while it recovers its log: the next search cannot read.
    auto hold = std::make_unique<testing::WalRecoveryHold>(
        vault::SealedSearchIndex::pathFor(vault.database()->databasePath()));
    desktop().xdotool({"type", "--delay", "30", " 2024"});
    ASSERT_TRUE(eventually([&] { return text("emptyTitle") == "Could Not Read Your History"; }))
        << text("emptyTitle");
    EXPECT_EQ(text("emptyMessage"), "The vault is busy or cannot be read just now. Tavorin tries again in a moment.");
    testing::settle();
    desktop().screenshot("vault-busy");

    hold.reset();
    ASSERT_TRUE(eventually([&] { return text("matchCounter") == "2 matches"; })) << text("matchCounter");
    EXPECT_EQ(text("emptyTitle"), "<hidden>");
    testing::settle();
    desktop().screenshot("vault-free-again");
    controller.hide();
}

}  // namespace
}  // namespace tavorin::timeline
