// The shelf's pure decisions: zones, the screen a pointer belongs to, the wheel turned sideways, the
// press that becomes a drag or a tear-off, and the two shapes of the housing tray.

#include <gtest/gtest.h>

#include <cmath>

#include "shelf/ShelfGeometry.h"
#include "shelf/ShelfShapes.h"

namespace tavorin::shelf {
namespace {

TEST(ShelfZones, FollowTheResolvedGeometryOfBothKindsOfScreen) {
    const ShelfMetrics plain = resolveShelfMetrics({{0, 0, 1512, 982}});
    const ShelfZones p = shelfZones(plain);
    EXPECT_EQ(p.dwell, (YUpRect{636, 972, 240, 18}));
    EXPECT_EQ(p.dwellConfirmation, (YUpRect{628, 964, 256, 34}));
    EXPECT_FALSE(p.shelfClick);
    EXPECT_EQ(p.clickKeep, (YUpRect{332, 756, 848, 232}));
    EXPECT_EQ(p.stay, (YUpRect{316, 746, 880, 252}));

    const ShelfMetrics darkTab =
        resolveShelfMetrics({{0, 0, 1512, 982}, 32, YUpRect{0, 950, 664, 32}, YUpRect{848, 950, 664, 32}});
    const ShelfZones n = shelfZones(darkTab);
    EXPECT_EQ(n.dwell, (YUpRect{628, 932, 256, 58}));
    ASSERT_TRUE(n.shelfClick);
    EXPECT_EQ(*n.shelfClick, (YUpRect{658, 944, 196, 44}));
    // A pointer pushed against the top edge is inside the strip; the strip's top bound is half-open.
    EXPECT_TRUE(p.dwell.contains(756, 982));
    EXPECT_FALSE(p.dwell.contains(756, 990));
}

TEST(ShelfScreenChoice, APointerJustOutsideAScreenStillBelongsToItAndTheFirstOfTwoWins) {
    // Two screens side by side; the second is taller and starts at x 1000.
    const std::vector<ShelfScreen> screens = {{{0, 0, 1000, 800}}, {{1000, 0, 1000, 1000}}};
    struct Case {
        double x, y;
        std::optional<std::size_t> main;
        std::optional<std::size_t> expected;
    };
    for (const Case& c : {Case{500, 804, 1, 0},      // 4 above the first's top edge
                          Case{500, 805, 1, 1},      // 5 above: none holds it, the main screen
                          Case{-2, 100, 1, 0},       // 2 left of the first
                          Case{-3, 100, std::nullopt, 0},  // nothing holds it, no main: the first
                          Case{1001, 100, 0, 0},     // both bands: the first in order wins
                          Case{1500, 1003, 0, 1},    // above the second's top edge
                          Case{500, -2, 1, 0},
                          Case{500, -3, 1, 1}}) {
        EXPECT_EQ(activeTargetScreen(screens, c.main, c.x, c.y), c.expected) << c.x << "," << c.y;
    }
    EXPECT_EQ(activeTargetScreen({}, 0, 0, 0), std::nullopt);
}

TEST(ShelfWheel, AVerticalWheelScrollsTheCardRowSidewaysWithinItsEnds) {
    const HorizontalScroll row{100, 800, 2000};  // can scroll 0 ... 1200
    struct Case {
        double dx, dy;
        bool precise;
        std::optional<double> expected;
    };
    for (const Case& c : {Case{0, 1, false, 82.0},       // one line up: 18 points towards the start
                          Case{0, -2, false, 136.0},     // two lines down: 36 the other way
                          Case{0, 30, true, 70.0},       // a trackpad gives points
                          Case{0, 0.25, true, std::nullopt},  // too small to count
                          Case{3, 3, true, std::nullopt},     // not clearly vertical: a sideways swipe
                          Case{0, 1000, false, 0.0},     // never before the start
                          Case{0, -1000, false, 1200.0}}) {  // nor past the end
        EXPECT_EQ(convertedScrollOrigin(c.dx, c.dy, c.precise, row), c.expected) << c.dx << "," << c.dy;
    }
    EXPECT_EQ(convertedScrollOrigin(0, -5, false, {0, 800, 801}), std::nullopt);  // one point is no scroll
    EXPECT_FALSE(scrollsHorizontally({0, 800, 801}));
    EXPECT_TRUE(scrollsHorizontally({0, 800, 801.5}));
}

TEST(ShelfPress, FivePointsMakeADragAndFiftyTwoBelowWithoutATakerMakeATearOff) {
    EXPECT_FALSE(isDragStart(10, 10, 14.9, 10));
    EXPECT_TRUE(isDragStart(10, 10, 15, 10));
    EXPECT_TRUE(isDragStart(10, 10, 13, 14));  // 3-4-5
    EXPECT_TRUE(isTearOff(false, 100.0, 160));
    EXPECT_FALSE(isTearOff(false, 100.0, 152));   // exactly 52 is not more than 52
    EXPECT_FALSE(isTearOff(false, 100.0, 140));
    EXPECT_FALSE(isTearOff(false, 100.0, 20));    // above the start
    EXPECT_FALSE(isTearOff(true, 100.0, 400));    // a target took the file
    EXPECT_FALSE(isTearOff(false, std::nullopt, 400));
}

TEST(ShelfShapes, ShouldersAreConcaveFilletsAndVanishWhenTiny) {
    const QRectF square(0, 0, 16, 16);
    const QPainterPath left = concaveShelfShoulderPath(square, ShoulderSide::left);
    EXPECT_TRUE(left.contains(QPointF(15, 1)));    // the outer top corner is filled
    EXPECT_FALSE(left.contains(QPointF(1, 15)));   // near the centre of the arc: open
    EXPECT_FALSE(left.contains(QPointF(8, 10)));   // inside the quarter circle
    const QPainterPath right = concaveShelfShoulderPath(square, ShoulderSide::right);
    EXPECT_TRUE(right.contains(QPointF(1, 1)));
    EXPECT_FALSE(right.contains(QPointF(15, 15)));
    EXPECT_NEAR(left.boundingRect().width(), 16, 1e-6);

    for (const QRectF& tiny : {QRectF(0, 0, 0, 0), QRectF(0, 0, 10, 0.2), QRectF(0, 0, qQNaN(), 5)})
        EXPECT_TRUE(concaveShelfShoulderPath(tiny, ShoulderSide::left).isEmpty());

    // Wider than tall: the radius is the height, the path still starts and ends at the top edge.
    const QPainterPath wide = concaveShelfShoulderPath(QRectF(0, 0, 30, 10), ShoulderSide::left);
    EXPECT_EQ(wide.elementAt(0).x, 30);
    EXPECT_NEAR(wide.currentPosition().x(), 30, 1e-6);  // closed back to the start
    EXPECT_TRUE(wide.contains(QPointF(20, 2)));
}

TEST(ShelfShapes, TheTrayOutlineHasNoTopEdgeAndItsRadiusIsLimitedByTheRect) {
    const QPainterPath outline = openTopTrayStrokePath(QRectF(0, 0, 816, 220), 26);
    EXPECT_EQ(outline.elementAt(0).x, 0);
    EXPECT_EQ(outline.elementAt(0).y, 0);
    EXPECT_NEAR(outline.currentPosition().x(), 816, 1e-6);
    EXPECT_NEAR(outline.currentPosition().y(), 0, 1e-6);
    EXPECT_NEAR(outline.pointAtPercent(0.5).y(), 220, 1e-6);  // the bottom's middle

    // Lower than its radius: the height is the radius; narrower than twice it: half the width.
    const QPainterPath low = shelfTrayFillPath(QRectF(0, 0, 100, 6), 10);
    EXPECT_FALSE(low.contains(QPointF(0.5, 5.5)));  // the rounded corner is cut away
    EXPECT_TRUE(low.contains(QPointF(50, 5.5)));
    const QPainterPath narrow = openTopTrayStrokePath(QRectF(0, 0, 20, 220), 26);
    EXPECT_NEAR(narrow.pointAtPercent(0.5).x(), 10, 1e-6);  // both arcs meet at the bottom's middle
    EXPECT_NEAR(narrow.pointAtPercent(0.5).y(), 220, 1e-6);
    const QPainterPath closed = shelfTrayFillPath(QRectF(0, 0, 184, 32), 10);
    EXPECT_TRUE(closed.contains(QPointF(1, 1)));  // square top corners
    EXPECT_FALSE(closed.contains(QPointF(1, 31)));
}

}  // namespace
}  // namespace tavorin::shelf
