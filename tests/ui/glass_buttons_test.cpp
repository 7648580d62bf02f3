// Symbols, the glass backdrop and the two buttons, rendered offscreen and driven with the mouse.

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "ui/Glass.h"
#include "ui/Palette.h"
#include "ui/QmlModule.h"
#include "ui/Symbols.h"
#include "ui/Vocabulary.h"
#include "support/QtWait.h"
#include "ui/UiTestSupport.h"

namespace tavorin::ui {
namespace {

using testing::nearColor;
using testing::pixelAt;
using testing::saveScreenshot;

// ---- Symbols -------------------------------------------------------------------------------------------

TEST(Symbols, EverySymbolThePanelsNameHasAGlyphOfOurs) {
    // A name without a glyph draws nothing where a panel or the showcase shows the symbol.
    const QMetaObject& names = SymbolsObject::staticMetaObject;
    SymbolsObject symbols;
    ASSERT_GT(names.propertyCount(), names.propertyOffset());
    for (int i = names.propertyOffset(); i < names.propertyCount(); ++i) {
        const QString name = names.property(i).read(&symbols).toString();
        EXPECT_TRUE(hasSymbol(name)) << names.property(i).name() << " = " << name.toStdString();
    }
}

TEST(Symbols, EveryGlyphDrawsInsideItsBoxInExactlyTheGivenColour) {
    setSymbolSource(SymbolSource::bundledOnly);
    const QStringList names = bundledSymbolNames();
    ASSERT_GE(names.size(), 20);
    for (const char* needed : {"tavorin-window", "edit-copy", "document-save", "tavorin-pin", "edit-find",
                               "tavorin-clear-field", "window-close", "object-select"})
        EXPECT_TRUE(names.contains(QLatin1String(needed))) << needed;

    const QColor colour(0x7F, 0xA6, 0xFF);
    const int cell = 40;
    QImage sheet(cell * 8, cell * ((names.size() + 7) / 8), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Palette::graphite());
    QPainter painter(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const QImage glyph = renderSymbol(names[i], 32, colour);
        ASSERT_EQ(glyph.size(), QSize(32, 32));
        int covered = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QColor c = pixelAt(glyph, x, y);
                if (c.alpha() == 0) continue;
                ++covered;
                if (c.alpha() > 64) {
                    EXPECT_TRUE(nearColor(QColor(c.red(), c.green(), c.blue()), colour, 3));
                }
            }
        }
        EXPECT_GT(covered, 30);  // it draws something
        paintSymbol(painter, QRectF((i % 8) * cell + 4, (i / 8) * cell + 4, 32, 32), names[i], colour);
    }
    painter.end();
    saveScreenshot(sheet, "symbols.png");

    EXPECT_TRUE(renderSymbol("no-such-symbol", 16, colour).isNull());
    EXPECT_TRUE(renderSymbol("../symbols/edit-copy", 16, colour).isNull());
    EXPECT_TRUE(renderSymbol("", 16, colour).isNull());
}

// ---- Glass backdrop ------------------------------------------------------------------------------------

TEST(Glass, TintAppliesOnlyAboveOnePercent) {
    EXPECT_FALSE(glassTintColor(0));
    EXPECT_FALSE(glassTintColor(0.01));
    const auto tint = glassTintColor(0.02);
    ASSERT_TRUE(tint);
    EXPECT_EQ(tint->rgb() & 0xFFFFFF, 0x181A20u);
    EXPECT_NEAR(tint->alphaF(), 0.02, 1e-4);
    // The less the desktop offers, the more solid the surface.
    EXPECT_LT(glassMaterialColor(GlassMode::blurred).alphaF(), glassMaterialColor(GlassMode::translucent).alphaF());
    EXPECT_EQ(glassMaterialColor(GlassMode::opaque).alpha(), 255);
}

// A QML scene kept alive for a test: the engine, the root item in a shown window.
struct Scene {
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow window;

    explicit Scene(const QString& qml) {
        prepareQmlEngine(engine);
        QQmlComponent component(&engine);
        component.setData(qml.toUtf8(), QUrl::fromLocalFile(QString::fromStdString((testing::testOutputDir() / "scene.qml").string())));
        root.reset(component.create());
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        auto* item = qobject_cast<QQuickItem*>(root.get());
        makeWindowTranslucent(&window);
        window.resize(static_cast<int>(item->width()), static_cast<int>(item->height()));
        item->setParentItem(window.contentItem());
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~Scene() {
        if (auto* item = qobject_cast<QQuickItem*>(root.get())) item->setParentItem(nullptr);
    }
    template <typename T = QObject>
    T* find(const char* name) {
        return root ? root->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    QImage grab() { return window.grabWindow().convertToFormat(QImage::Format_ARGB32); }
};

using tavorin::testing::eventually;

TEST(Glass, BackdropPaintsItsModeAndTintAndFollowsItsCornerRadius) {
    setGlassModeOverride(GlassMode::opaque);
    Scene scene(R"(
        import QtQuick
        import Tavorin.Ui 1.0
        Rectangle {
            width: 240; height: 100; color: "#ff00ff"
            FrostedGlassBackdrop { objectName: "plain"; width: 120; height: 100; cornerRadius: 22 }
            FrostedGlassBackdrop { objectName: "tinted"; x: 120; width: 120; height: 100; cornerRadius: 22
                                   tintAlpha: 0.5 }
        }
    )");
    auto* plain = scene.find<FrostedGlassBackdropItem>("plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->mode(), FrostedGlassBackdropItem::Mode::Opaque);
    QImage image = scene.grab();
    saveScreenshot(image, "glass-opaque.png");
    EXPECT_TRUE(nearColor(pixelAt(image, 60, 50), glassMaterialColor(GlassMode::opaque)));
    const QColor tinted = pixelAt(image, 180, 50);
    EXPECT_NEAR(tinted.red(), (0x1C + 0x18) / 2, 2);  // half the tint over the solid surface
    EXPECT_NEAR(tinted.blue(), (0x24 + 0x20) / 2, 2);
    EXPECT_EQ(pixelAt(image, 1, 1), QColor(0xff, 0x00, 0xff));  // the rounded corner shows what is behind

    plain->setCornerRadius(0);
    ASSERT_TRUE(eventually([&] { return nearColor(pixelAt(scene.grab(), 1, 1), glassMaterialColor(GlassMode::opaque)); }));
    setGlassModeOverride(std::nullopt);
}

// ---- Buttons -------------------------------------------------------------------------------------------

TEST(Buttons, PillShowsItsHintOnlyWhenThereIsOne) {
    Scene scene(R"(
        import QtQuick
        import Tavorin.Ui 1.0
        Row {
            width: 400; height: 40; spacing: 8
            NativePillButton { objectName: "none"; title: "Copy"; systemImage: "edit-copy" }
            NativePillButton { objectName: "empty"; title: "Copy"; systemImage: "edit-copy"; shortcutHint: "" }
            NativePillButton { objectName: "hint"; title: "Copy"; systemImage: "edit-copy"; shortcutHint: "Ctrl+C" }
        }
    )");
    auto* none = scene.find<QQuickItem>("none");
    auto* empty = scene.find<QQuickItem>("empty");
    auto* hint = scene.find<QQuickItem>("hint");
    ASSERT_TRUE(none && empty && hint);
    EXPECT_EQ(empty->implicitWidth(), none->implicitWidth());
    EXPECT_GT(hint->implicitWidth(), none->implicitWidth() + 20);
    EXPECT_EQ(none->implicitHeight(), 28);
    EXPECT_FALSE(empty->findChild<QQuickItem*>("shortcutHint")->isVisible());
    EXPECT_TRUE(hint->findChild<QQuickItem*>("shortcutHint")->isVisible());
    saveScreenshot(scene.grab(), "pills.png");
}

TEST(Buttons, ProminentPillBrightensOnHoverAndPressesInAndClicks) {
    Scene scene(R"(
        import QtQuick
        import Tavorin.Ui 1.0
        Rectangle {
            width: 160; height: 60; color: "black"
            NativePillButton { objectName: "pill"; x: 20; y: 16; width: 120
                               title: "Pin"; systemImage: "tavorin-pin"; shortcutHint: "Ctrl+P"; prominent: true }
        }
    )");
    auto* pill = scene.find<QQuickItem>("pill");
    ASSERT_TRUE(pill);
    QSignalSpy clicked(pill, SIGNAL(clicked()));
    auto* visual = pill->property("visual").value<QQuickItem*>();
    ASSERT_TRUE(visual);

    // At rest: the accent at 0.86 over black.
    const QColor accent = Palette::accent();
    auto over = [](const QColor& c, double a) { return QColor(int(c.red() * a + 0.5), int(c.green() * a + 0.5), int(c.blue() * a + 0.5)); };
    const QImage rest = scene.grab();
    EXPECT_TRUE(nearColor(pixelAt(rest, 26, 30), over(accent, 0.86), 3));
    saveScreenshot(rest, "pill-rest.png");

    // Hovered: 0.95 once the 0.12 s ease-out has run.
    QTest::mouseMove(&scene.window, QPoint(26, 30));
    EXPECT_TRUE(eventually([&] { return nearColor(pixelAt(scene.grab(), 26, 30), over(accent, 0.95), 3); }));
    saveScreenshot(scene.grab(), "pill-hovered.png");

    // Pressed: drawn at 96 % and 80 % opacity once the spring settles; the hit area keeps its size.
    QTest::mousePress(&scene.window, Qt::LeftButton, Qt::NoModifier, QPoint(80, 30));
    EXPECT_TRUE(eventually([&] { return std::abs(visual->scale() - 0.96) < 0.001 && std::abs(visual->opacity() - 0.8) < 0.001; }));
    const QImage pressed = scene.grab();
    saveScreenshot(pressed, "pill-pressed.png");
    EXPECT_EQ(pixelAt(pressed, 21, 30), QColor(Qt::black));  // the left edge moved in by 120 × 0.02
    EXPECT_EQ(pill->width(), 120);
    QTest::mouseRelease(&scene.window, Qt::LeftButton, Qt::NoModifier, QPoint(80, 30));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(eventually([&] { return visual->scale() == 1 && visual->opacity() == 1; }));
}

}  // namespace
}  // namespace tavorin::ui
