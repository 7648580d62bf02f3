// The palette, the shared shapes and the two marks: values, geometry and what they look like when drawn.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>

#include <cmath>
#include <vector>

#include "ui/Marks.h"
#include "ui/Palette.h"
#include "ui/Shapes.h"
#include "ui/UiTestSupport.h"
#include "ui/Widgets.h"

namespace tavorin::ui {
namespace {

using testing::nearColor;
using testing::pixelAt;
using testing::saveScreenshot;

// ---- Palette -------------------------------------------------------------------------------------------

TEST(Palette, HexColourDividesEachByteBy255AndIgnoresHigherBits) {
    const QColor signal = colorFromHex(0x7FA6FF, 1.0);
    // QColor keeps 16 bits a channel, and byte × 257 is byte ÷ 255 of 65535 exactly.
    EXPECT_EQ(signal.rgba64().red(), 127 * 257);
    EXPECT_EQ(signal.rgba64().green(), 166 * 257);
    EXPECT_EQ(signal.rgba64().blue(), 65535);
    EXPECT_EQ(signal.rgba64().alpha(), 65535);
    EXPECT_FLOAT_EQ(signal.redF(), 127.0f / 255.0f);
    EXPECT_EQ(colorFromHex(0xAB7FA6FF, 1.0), signal);
    EXPECT_EQ(colorFromHex(0x123456, 0.5).alpha(), 128);
    EXPECT_EQ(colorFromHex(0x123456, 7).alpha(), 255);  // opacity above 1 is held to 1
    EXPECT_EQ(colorFromHex(0x123456, -1).alpha(), 0);
}

TEST(Palette, NamedColoursHaveTheirValues) {
    struct Case {
        const char* name;
        QColor colour;
        QRgb rgb;
        double alpha;
    };
    const Case cases[] = {
        {"obsidian", Palette::obsidian(), 0x0B0D10, 1},
        {"graphite", Palette::graphite(), 0x15181E, 1},
        {"elevated", Palette::elevated(), 0x1E222B, 1},
        {"hairline", Palette::hairline(), 0xFFFFFF, 0.11},
        {"hairlineFaint", Palette::hairlineFaint(), 0xFFFFFF, 0.07},
        {"textPrimary", Palette::textPrimary(), 0xF4F5F7, 1},
        {"textSecondary", Palette::textSecondary(), 0xC9CDD4, 1},
        {"textTertiary", Palette::textTertiary(), 0x8A919E, 1},
        {"signal", Palette::signal(), 0x7FA6FF, 1},
        {"matchHighlightSoft", Palette::matchHighlightSoft(), 0x8DB7FF, 0.18},
        {"matchHighlight", Palette::matchHighlight(), 0x8DB7FF, 0.32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.colour.rgb() & 0xFFFFFF, c.rgb);
        EXPECT_NEAR(c.colour.alphaF(), c.alpha, 1e-4);
        EXPECT_EQ(c.colour.spec(), QColor::Rgb);  // sRGB, not a device or HSV colour
    }
}

TEST(Palette, FadingMultipliesTheColoursOwnOpacity) {
    EXPECT_NEAR(withOpacity(Palette::matchHighlight(), 0.5).alphaF(), 0.16, 1e-4);
    EXPECT_NEAR(withOpacity(Palette::signal(), 0.28).alphaF(), 0.28, 1e-4);
    EXPECT_EQ(withOpacity(Palette::signal(), 0.28).rgb(), Palette::signal().rgb());
}

// ---- Shapes --------------------------------------------------------------------------------------------

TEST(Shapes, AspectFitLetterboxesInsideTheOfferedSpaceAndCentres) {
    struct Case {
        qreal aspect;
        QRectF bounds;
        QRectF fitted;
    };
    const Case cases[] = {
        {2.0, QRectF(0, 0, 1000, 1000), QRectF(0, 250, 1000, 500)},     // wide picture, bars above and below
        {0.5, QRectF(0, 0, 1000, 500), QRectF(375, 0, 250, 500)},       // tall picture, bars at the sides
        {16.0 / 9, QRectF(10, 20, 1600, 900), QRectF(10, 20, 1600, 900)},  // exact fit, offset kept
    };
    for (const Case& c : cases) {
        const QRectF fitted = aspectFitRect(c.aspect, c.bounds);
        EXPECT_NEAR(fitted.x(), c.fitted.x(), 1e-9);
        EXPECT_NEAR(fitted.y(), c.fitted.y(), 1e-9);
        EXPECT_NEAR(fitted.width(), c.fitted.width(), 1e-9);
        EXPECT_NEAR(fitted.height(), c.fitted.height(), 1e-9);
    }
    EXPECT_DOUBLE_EQ(stageAspectRatio(QSizeF(0, 0)), 1.0);  // an empty picture is treated as square
    EXPECT_DOUBLE_EQ(stageAspectRatio(QSizeF(1000, 500)), 2.0);
    EXPECT_DOUBLE_EQ(stageAspectRatio(QSizeF(0.5, 2)), 0.5);
}

TEST(Shapes, ContinuousCornersStayInsideTheRectangleAndCutItsCorners) {
    const QRectF rect(10, 10, 200, 100);
    const QPainterPath path = continuousRoundedRect(rect, 20);
    EXPECT_TRUE(rect.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(path.boundingRect()));
    EXPECT_TRUE(path.contains(rect.center()));
    EXPECT_FALSE(path.contains(QPointF(11, 11)));  // the corner is cut away
    EXPECT_TRUE(path.contains(QPointF(110, 10.5)));  // the edges are straight between the corners
    EXPECT_TRUE(path.contains(QPointF(10.5, 60)));
    // A continuous corner starts easing away from the edge before a circular one of the same radius does:
    // where the circular arc just meets the top edge, the continuous one is already 0.385 below it.
    QPainterPath circular;
    circular.addRoundedRect(QRectF(0, 0, 200, 200), 40, 40);
    const QPainterPath continuous = continuousRoundedRect(QRectF(0, 0, 200, 200), 40);
    EXPECT_TRUE(circular.contains(QPointF(40, 0.2)));
    EXPECT_FALSE(continuous.contains(QPointF(40, 0.2)));
    EXPECT_TRUE(continuous.contains(QPointF(40, 0.6)));
    EXPECT_TRUE(continuous.contains(QPointF(62, 0.05)));  // straight again past 1.52866 × radius

    // Too short for eased corners: a capsule, rounded right to the middle of the short side.
    const QPainterPath capsule = continuousRoundedRect(QRectF(0, 0, 80, 22), 11);
    EXPECT_TRUE(capsule.contains(QPointF(0.5, 11)));
    EXPECT_FALSE(capsule.contains(QPointF(1, 2)));
    // No radius: the plain rectangle.
    EXPECT_TRUE(continuousRoundedRect(QRectF(0, 0, 10, 10), 0).contains(QPointF(0.1, 0.1)));
}

TEST(Shapes, ShelfShoulderIsTheSquareMinusTheQuarterDiscAtItsLowerOuterCorner) {
    // 16 × 16 at (100, 0): the fillet hugs the notch on the inner side and the screen's top edge.
    struct Case {
        ShelfShoulderSide side;
        QPointF filled;  // near the top edge, next to the notch
        QPointF empty;   // inside the quarter disc, low on the far side
        QPointF arcEnd;  // where the curve meets the notch's side, r below the top
    };
    const Case cases[] = {
        {ShelfShoulderSide::left, {115, 1}, {101, 15}, {116, 16}},
        {ShelfShoulderSide::right, {101, 1}, {115, 15}, {100, 16}},
    };
    for (const Case& c : cases) {
        const QPainterPath path = concaveShelfShoulder(QRectF(100, 0, 16, 16), c.side);
        EXPECT_TRUE(path.contains(c.filled));
        EXPECT_FALSE(path.contains(c.empty));
        EXPECT_FALSE(path.contains(QPointF(108, 10)));  // the disc reaches past the middle
        EXPECT_NEAR(path.boundingRect().top(), 0, 1e-9);
        EXPECT_NEAR(path.boundingRect().height(), 16, 1e-6);
        // Area of the square minus a quarter disc: r² (1 − π/4).
        QImage mask(32, 32, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        QPainter p(&mask);
        p.scale(2, 2);
        p.translate(-100, 0);
        p.fillPath(path, Qt::black);
        p.end();
        double covered = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) covered += qAlpha(mask.pixel(x, y)) / 255.0;
        EXPECT_NEAR(covered / 4, 256 * (1 - M_PI / 4), 2.0);
        // Along the top edge (r), then the quarter arc (πr/2): there the curve meets the notch's side, and
        // the outline closes straight back up to where it started.
        const QPointF arcEnd = path.pointAtPercent(path.percentAtLength(16 + M_PI * 16 / 2));
        EXPECT_NEAR(QLineF(arcEnd, c.arcEnd).length(), 0, 1.0);
    }
    // A rectangle takes the shorter side; too small a shoulder is nothing.
    EXPECT_NEAR(concaveShelfShoulder(QRectF(0, 0, 30, 14), ShelfShoulderSide::left).boundingRect().width(), 30, 1e-6);
    EXPECT_TRUE(concaveShelfShoulder(QRectF(0, 0, 0.2, 16), ShelfShoulderSide::right).isEmpty());
}

TEST(Shapes, OpenTopTrayRunsDownRoundAndUpWithTheSmallestRadius) {
    struct Case {
        QRectF rect;
        qreal bottomRadius;
        qreal expectedRadius;
    };
    const Case cases[] = {
        {{0, 0, 100, 40}, 12, 12},
        {{0, 0, 100, 8}, 12, 8},    // no taller than the tray
        {{0, 0, 16, 40}, 12, 8},    // at most half the width
        {{0, 0, 100, 40}, -3, 0},   // square corners
    };
    for (const Case& c : cases) {
        const QPainterPath path = openTopTrayStroke(c.rect, c.bottomRadius);
        EXPECT_EQ(path.elementAt(0), QPointF(c.rect.left(), c.rect.top()));
        const QPainterPath::Element end = path.elementAt(path.elementCount() - 1);
        EXPECT_EQ(QPointF(end), c.rect.topRight());  // open: it ends where it is left, at the top right
        // The bottom edge runs straight between the two arcs.
        const qreal r = c.expectedRadius;
        bool bottomStart = false;
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPointF p = path.elementAt(i);
            if (std::abs(p.y() - c.rect.bottom()) < 1e-6 && std::abs(p.x() - (c.rect.left() + r)) < 1e-6) bottomStart = true;
        }
        EXPECT_TRUE(bottomStart) << "radius " << r;
    }
}

// ---- Aperture mark geometry ----------------------------------------------------------------------------

// The points the path actually passes through (move, line and curve end points), in order.
std::vector<QPointF> onCurvePoints(const QPainterPath& path) {
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.type == QPainterPath::MoveToElement || e.type == QPainterPath::LineToElement) {
            points.emplace_back(e.x, e.y);
        } else if (e.type == QPainterPath::CurveToElement) {
            const QPainterPath::Element end = path.elementAt(i + 2);
            points.emplace_back(end.x, end.y);
            i += 2;
        }
    }
    return points;
}

// True when `knots` (in grid units, scaled by u) appear in `points` in that order.
bool passesThroughInOrder(const std::vector<QPointF>& points, const std::vector<QPointF>& knots, qreal u) {
    size_t next = 0;
    for (const QPointF& p : points) {
        if (next < knots.size() && std::abs(p.x() - knots[next].x() * u) < 1e-9 &&
            std::abs(p.y() - knots[next].y() * u) < 1e-9)
            ++next;
    }
    return next == knots.size();
}

TEST(ApertureMark, UnitAndLineWidthFollowTheShorterSide) {
    struct Case {
        QSizeF canvas;
        qreal unit;
        qreal lineWidth;
    };
    const Case cases[] = {
        {{64, 64}, 1.0, 3.5},
        {{30, 20}, 20.0 / 64, 1.15},  // 3.5 × 20/64 = 1.09375 is held up to 1.15
        {{16, 16}, 0.25, 1.15},
        {{128, 200}, 2.0, 7.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(apertureMarkUnit(c.canvas), c.unit);
        EXPECT_DOUBLE_EQ(apertureMarkLineWidth(c.canvas), c.lineWidth);
        for (const MarkStroke& stroke : apertureMarkStrokes(c.canvas)) EXPECT_DOUBLE_EQ(stroke.lineWidth, c.lineWidth);
    }
}

TEST(ApertureMark, CardsRunThroughTheirCornersClockwiseAndStayInTheirBoxes) {
    for (const qreal side : {64.0, 38.0}) {
        SCOPED_TRACE(side);
        const qreal u = side / 64;
        const auto strokes = apertureMarkStrokes(QSizeF(side, side));
        ASSERT_EQ(strokes.size(), 3u);
        EXPECT_DOUBLE_EQ(strokes[0].opacity, 0.28);
        EXPECT_DOUBLE_EQ(strokes[1].opacity, 0.55);
        EXPECT_DOUBLE_EQ(strokes[2].opacity, 1.0);
        for (const MarkStroke& s : strokes) {
            EXPECT_EQ(s.cap, Qt::RoundCap);
            EXPECT_EQ(s.join, Qt::RoundJoin);
        }

        EXPECT_TRUE(passesThroughInOrder(onCurvePoints(strokes[0].path),
                                         {{17, 16}, {24, 9}, {54, 9}, {61, 16}, {61, 34}, {54, 41}}, u));
        EXPECT_TRUE(passesThroughInOrder(onCurvePoints(strokes[1].path),
                                         {{10, 23}, {17, 16}, {47, 16}, {54, 23}, {54, 41}, {47, 48}}, u));
        EXPECT_TRUE(passesThroughInOrder(
            onCurvePoints(strokes[2].path),
            {{12, 23}, {16, 23}, {18, 25}, {18, 26}, {21, 29}, {29, 29}, {32, 26}, {32, 25}, {34, 23}, {38, 23},
             {47, 32}, {47, 46}, {38, 55}, {12, 55}, {3, 46}, {3, 32}, {12, 23}},
            u));

        // An arc turned the wrong way would bulge out of the card's box.
        auto box = [u](qreal l, qreal t, qreal r, qreal b) { return QRectF(l * u, t * u, (r - l) * u, (b - t) * u); };
        const QRectF boxes[] = {box(17, 9, 61, 41), box(10, 16, 54, 48), box(3, 23, 47, 55)};
        for (int i = 0; i < 3; ++i) {
            const QRectF bounds = strokes[i].path.boundingRect();
            EXPECT_NEAR(bounds.left(), boxes[i].left(), 1e-9);
            EXPECT_NEAR(bounds.top(), boxes[i].top(), 1e-9);
            EXPECT_NEAR(bounds.right(), boxes[i].right(), 1e-9);
            EXPECT_NEAR(bounds.bottom(), boxes[i].bottom(), 1e-9);
        }
    }
}

// A transparent square with the mark drawn on it in `colour`.
QImage drawnMark(int side, const QColor& colour) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintApertureMark(painter, QRectF(0, 0, side, side), colour);
    painter.end();
    return image;
}

TEST(ApertureMark, DrawsEachCardAtItsOpacityAndLeavesTheCardsHollow) {
    const QImage mark = drawnMark(64, Qt::white);
    saveScreenshot(mark, "aperture-mark-64.png");
    saveScreenshot(drawnMark(256, QColor(0xF4, 0xF5, 0xF7)), "aperture-mark-256.png");
    saveScreenshot(drawnMark(14, Qt::white), "aperture-mark-14.png");

    struct Probe {
        const char* where;
        int x, y;
        int alpha;
    };
    const Probe probes[] = {
        {"front card, left edge", 3, 40, 255},
        {"front card, notch floor", 25, 29, 255},
        {"middle card, right edge", 54, 30, 140},   // 0.55
        {"rear card, right edge", 61, 25, 71},      // 0.28
        {"inside the front card", 25, 42, 0},
        {"in the notch, above its floor", 25, 25, 0},
        {"outside every card", 60, 58, 0},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.where);
        EXPECT_NEAR(pixelAt(mark, p.x, p.y).alpha(), p.alpha, 12);
    }
}

// ---- Status-area icon ----------------------------------------------------------------------------------

TEST(MenuBarIcon, PausedAddsOnlyTheSlash) {
    const auto running = menuBarIconStrokes(false);
    const auto paused = menuBarIconStrokes(true);
    ASSERT_EQ(running.size(), 2u);
    ASSERT_EQ(paused.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(paused[i].path, running[i].path);
        EXPECT_DOUBLE_EQ(paused[i].lineWidth, running[i].lineWidth);
    }
    EXPECT_DOUBLE_EQ(running[0].lineWidth, 1.45);
    EXPECT_DOUBLE_EQ(running[1].lineWidth, 1.5);
    EXPECT_DOUBLE_EQ(paused[2].lineWidth, 1.45);
    EXPECT_EQ(onCurvePoints(paused[2].path), (std::vector<QPointF>{{3.4, 12.2}, {9.6, 8.2}}));
    EXPECT_TRUE(QRectF(0, 0, 16, 16).contains(running[0].path.boundingRect()));
    EXPECT_TRUE(QRectF(0, 0, 16, 16).contains(running[1].path.boundingRect()));
}

TEST(MenuBarIcon, RenderedStatesDifferOnlyUnderTheSlash) {
    for (const int pixels : {16, 22, 64}) {
        SCOPED_TRACE(pixels);
        const QImage running = renderMenuBarIcon(false, Qt::black, pixels);
        const QImage paused = renderMenuBarIcon(true, Qt::black, pixels);
        ASSERT_EQ(running.size(), QSize(pixels, pixels));
        saveScreenshot(running, "tray-icon-" + std::to_string(pixels) + ".png");
        saveScreenshot(paused, "tray-icon-paused-" + std::to_string(pixels) + ".png");

        // The slash's stroke, widened by one pixel for antialiasing, in this image's pixels.
        const qreal scale = pixels / kMenuBarIconPoints;
        QPainterPathStroker stroker;
        stroker.setWidth(1.45 + 2 / scale);
        stroker.setCapStyle(Qt::RoundCap);
        const QPainterPath slashArea = QTransform::fromScale(scale, scale).map(stroker.createStroke(menuBarIconStrokes(true)[2].path));

        int differing = 0, outsideSlash = 0, markPixels = 0;
        for (int y = 0; y < pixels; ++y) {
            for (int x = 0; x < pixels; ++x) {
                if (qAlpha(running.pixel(x, y)) > 0) ++markPixels;
                if (running.pixel(x, y) == paused.pixel(x, y)) continue;
                ++differing;
                if (!slashArea.contains(QPointF(x + 0.5, y + 0.5))) ++outsideSlash;
            }
        }
        EXPECT_GT(markPixels, pixels * 2);  // the unpaused icon draws something
        EXPECT_GT(differing, pixels / 2);   // the slash is visible
        EXPECT_EQ(outsideSlash, 0);
    }
}

TEST(MenuBarIcon, TrayIconCarriesEverySizeTrayHostsAskFor) {
    const QIcon icon = makeMenuBarIcon(true, Qt::white);
    for (const int size : {16, 22, 24, 32, 48}) {
        const QPixmap pixmap = icon.pixmap(size, size);
        EXPECT_EQ(pixmap.size(), QSize(size, size));
        EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_ARGB32),
                  renderMenuBarIcon(true, Qt::white, size).convertToFormat(QImage::Format_ARGB32));
    }
    EXPECT_TRUE(icon.isMask());
}

// ---- QML -----------------------------------------------------------------------------------------------

TEST(QmlLook, PaletteSingletonAndMarkDrawInQml) {
    const QImage image = testing::renderQml(R"(
        import QtQuick
        import Tavorin.Ui 1.0
        Rectangle {
            width: 120; height: 64
            color: Color.graphite
            Rectangle { x: 64; width: 56; height: 32; color: Color.signal }
            Rectangle { x: 64; y: 32; width: 56; height: 32; color: Color.hex(0x1A1F29, 1.0) }
            TavorinApertureMark { size: 64; color: Color.textPrimary }
        }
    )");
    ASSERT_FALSE(image.isNull());
    saveScreenshot(image, "qml-palette-and-mark.png");
    EXPECT_TRUE(nearColor(pixelAt(image, 100, 10), Palette::signal()));
    EXPECT_TRUE(nearColor(pixelAt(image, 100, 50), colorFromHex(0x1A1F29)));
    EXPECT_TRUE(nearColor(pixelAt(image, 25, 42), Palette::graphite()));  // hollow front card
    EXPECT_TRUE(nearColor(pixelAt(image, 3, 40), Palette::textPrimary(), 8));
}

TEST(WidgetLook, MarkWidgetDrawsTheSameMarkCentred) {
    ApertureMarkWidget widget(26, Palette::textPrimary());
    widget.resize(40, 30);
    EXPECT_EQ(widget.sizeHint(), QSize(26, 26));
    QImage grabbed(40, 30, QImage::Format_ARGB32_Premultiplied);
    grabbed.fill(Qt::transparent);
    widget.render(&grabbed, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage expected(40, 30, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    QPainter painter(&expected);
    paintApertureMarkCentred(painter, QRectF(0, 0, 40, 30), 26, Palette::textPrimary());
    painter.end();
    EXPECT_EQ(grabbed, expected);
    EXPECT_GT(pixelAt(grabbed, 8, 2 + 16).alpha(), 200);  // the front card's left edge (x 3 × 26/64, canvas at 7, 2)
}

}  // namespace
}  // namespace tavorin::ui
