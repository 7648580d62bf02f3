// Data on a pin's frame on a real X server with a window manager: the links, addresses and numbers are
// underlined, a click on one opens its menu, and only the menu's entry hands the address to the desktop's
// handler (xdg-open with a handler of the test's own in private XDG folders), never a file: address.

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ui/QtOnX11.h"
#include "ui/StageFixtures.h"
#include "ui/StageItems.h"
#include "util/TempDir.h"

namespace tavorin::ui {
namespace {

using testing::desktop;
using testing::eventually;

void xdo(std::vector<std::string> args) {
    desktop().xdotool(args);
    QTest::qWait(40);
}

void clickAt(QPoint p) { xdo({"mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", "1"}); }

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// A desktop whose handler for web, mail and phone addresses is a script that writes down what it was given,
// as xdg-open finds handlers: a desktop entry and the default applications in private XDG folders.
struct FakeHandler {
    testing::TempDir dir;
    std::filesystem::path log = dir / "opened.txt";
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;

    FakeHandler() {
        const auto script = dir / "handler";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(dir / "data" / "applications");
        std::filesystem::create_directories(dir / "config");
        std::ofstream(dir / "data" / "applications" / "tavorin-test-handler.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
               "x-scheme-handler/tel;x-scheme-handler/file;\n";
        std::ofstream(dir / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=tavorin-test-handler.desktop\n"
               "x-scheme-handler/https=tavorin-test-handler.desktop\n"
               "x-scheme-handler/mailto=tavorin-test-handler.desktop\n"
               "x-scheme-handler/tel=tavorin-test-handler.desktop\n"
               "x-scheme-handler/file=tavorin-test-handler.desktop\n";
        set("XDG_DATA_HOME", (dir / "data").string());
        set("XDG_CONFIG_HOME", (dir / "config").string());
        set("BROWSER", script.string());
        // A plain X session: xdg-open asks no desktop's own opener.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            set(name, std::nullopt);
    }
    ~FakeHandler() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::string opened() const { return readAll(log); }
};

QMenu* openMenu(LiveTextContainer* text) {
    QMenu* menu = nullptr;
    eventually([&] {
        menu = text->dataMenu();
        return menu && menu->isVisible();
    });
    return menu && menu->isVisible() ? menu : nullptr;
}

QAction* entry(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text() == title) return a;
    return nullptr;
}

TEST(DataOnX11, AClickedLinkOrAddressGoesToTheDesktopsHandlerThroughItsMenuOnly) {
    FakeHandler handler;
    const testing::PaperFrame frame = testing::paperFrame(
        {"Report: https://example.org/q4", "Mail anna@example.com", "Due 15 Dec 2026", "See file:///etc/passwd"});
    testing::VaultWithFrame vault(frame.boxes);
    testing::ShownWindow pin(R"(
        import QtQuick
        import QtQuick.Window
        import Tavorin.Ui 1.0
        Window {
            x: 120; y: 90; width: 800; height: 400
            flags: Qt.FramelessWindowHint | Qt.Tool | Qt.WindowStaysOnTopHint
            color: "transparent"
            AspectFitProofStageView { objectName: "stage"; anchors.fill: parent; cornerRadius: 12
                                      allowsWindowDragOnNonText: true }
        }
    )");
    auto* stage = pin.find<AspectFitProofStageItem>("stage");
    ASSERT_TRUE(stage);
    LiveTextContainer* text = stage->textView();
    text->setTextSource(std::make_shared<VaultFrameTextSource>(vault.database));
    stage->setImage(frame.image);
    stage->setFrameID(vault.frameID);
    ASSERT_TRUE(eventually([&] { return text->dataItemCount() == 3; })) << text->dataItemCount();
    QTest::qWait(100);
    desktop().screenshot("frame-stage-with-data");
    auto global = [&](int item) { return pin.window->mapToGlobal(text->mapToScene(text->dataItemRect(item).center()).toPoint()); };

    // Pointing at the link, and clicking the file: address, opens nothing.
    const QPoint link = global(0);
    xdo({"mousemove", std::to_string(link.x()), std::to_string(link.y())});
    QSignalSpy clicks(text, &LiveTextContainer::dataItemClicked);
    clickAt(pin.window->mapToGlobal(testing::caretPoint(frame, 3, 12, {0, 0})));
    QTest::qWait(700);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(text->dataMenu());

    // A click on the link: its menu shows where it leads; "Open Link" hands it to the handler.
    QTest::qWait(600);  // not a double click with the click before
    clickAt(link);
    QMenu* menu = openMenu(text);
    ASSERT_TRUE(menu);
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().front()->text(), "https://example.org/q4");
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    desktop().screenshot("frame-stage-link-menu");
    EXPECT_EQ(handler.opened(), "");
    QAction* open = entry(menu, "Open Link");
    ASSERT_TRUE(open);
    clickAt(menu->mapToGlobal(menu->actionGeometry(open).center()));
    ASSERT_TRUE(eventually([&] { return handler.opened() == "https://example.org/q4\n"; })) << handler.opened();

    // Clicks an item, then its menu's entry; false when there is no such entry.
    auto choose = [&](int item, const QString& title) {
        QTest::qWait(600);  // not a double click with the click before
        clickAt(global(item));
        QMenu* shown = openMenu(text);
        QAction* action = shown ? entry(shown, title) : nullptr;
        if (!action) return false;
        clickAt(shown->mapToGlobal(shown->actionGeometry(action).center()));
        return true;
    };

    // The e-mail address: "Send Email" writes to it.
    ASSERT_TRUE(choose(1, "Send Email"));
    ASSERT_TRUE(eventually([&] { return handler.opened() == "https://example.org/q4\nmailto:anna@example.com\n"; }))
        << handler.opened();

    // The date is only copied.
    ASSERT_FALSE(choose(2, "Open Link"));
    ASSERT_TRUE(text->dataMenu());
    text->dataMenu()->close();
    ASSERT_TRUE(choose(2, "Copy Date"));
    EXPECT_TRUE(eventually([&] { return QGuiApplication::clipboard()->text() == "15 Dec 2026"; }));
    QTest::qWait(500);
    EXPECT_EQ(handler.opened(), "https://example.org/q4\nmailto:anna@example.com\n");
}

}  // namespace
}  // namespace tavorin::ui
