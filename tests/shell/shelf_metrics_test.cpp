#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/ShelfMetrics.h"

namespace tavorin::shell {
namespace {

struct ShelfCase {
    std::string name;
    YUpRect screen;
    double top;
    std::optional<YUpRect> left, right;
    double width, height;
    ShelfMetrics expected;
};

TEST(ShelfMetrics, ResolvesEachScreen) {
    const YUpRect laptop{0, 0, 1512, 982};
    const YUpRect leftArea{0, 950, 664, 32}, rightArea{848, 950, 664, 32};
    const ShelfMetrics strip{false, {646, 976, 220, 6}, {332, 762, 848, 220}, {636, 972, 240, 18}};
    const std::vector<ShelfCase> cases = {
        {"a notched laptop screen", laptop, 32, leftArea, rightArea, 848, 220,
         {true, {664, 950, 184, 32}, {332, 762, 848, 220}, {628, 932, 256, 58}}},
        {"no safe-area inset: the strip", laptop, 0, leftArea, rightArea, 848, 220, strip},
        {"no left area: the strip", laptop, 32, std::nullopt, rightArea, 848, 220, strip},
        {"no right area: the strip", laptop, 32, leftArea, std::nullopt, 848, 220, strip},
        {"a zero-width area: the strip", laptop, 32, leftArea, YUpRect{848, 950, 0, 32}, 848, 220, strip},
        {"areas too wide: the notch is 120 wide", laptop, 32, YUpRect{0, 950, 750, 32}, YUpRect{762, 950, 750, 32},
         848, 220, {true, {750, 950, 120, 32}, {386, 762, 848, 220}, {714, 932, 192, 58}}},
        {"a narrow screen: width limit 280, at the left margin", {0, 0, 300, 982}, 0, std::nullopt, std::nullopt,
         848, 220, {false, {40, 976, 220, 6}, {12, 762, 280, 220}, {30, 972, 240, 18}}},
        {"a secondary screen away from the origin: measured from its own edges", {-1920, 300, 1920, 1080}, 0,
         std::nullopt, std::nullopt, 848, 220,
         {false, {-1070, 1374, 220, 6}, {-1384, 1160, 848, 220}, {-1080, 1370, 240, 18}}},
        {"a smaller request and a taller-than-screen height are kept", {0, 0, 1512, 982}, 0, std::nullopt,
         std::nullopt, 400, 2000, {false, {646, 976, 220, 6}, {556, -1018, 400, 2000}, {636, 972, 240, 18}}},
        {"odd widths round halves away from zero", {0, 0, 1001, 700}, 0, std::nullopt, std::nullopt, 301, 221,
         {false, {391, 694, 220, 6}, {351, 479, 301, 221}, {381, 690, 240, 18}}},
    };
    for (const auto& c : cases) {
        const ShelfMetrics m = ShelfMetrics::resolve(c.screen, c.top, c.left, c.right, c.width, c.height);
        EXPECT_EQ(m, c.expected) << c.name << "\n closed " << m.closedFrame.x << "," << m.closedFrame.y << ","
                                 << m.closedFrame.width << "," << m.closedFrame.height << "\n expanded "
                                 << m.expandedFrame.x << "," << m.expandedFrame.y << "," << m.expandedFrame.width
                                 << "," << m.expandedFrame.height << "\n hover " << m.hoverTriggerZone.x << ","
                                 << m.hoverTriggerZone.y << "," << m.hoverTriggerZone.width << ","
                                 << m.hoverTriggerZone.height;
    }
}

TEST(ShelfMetrics, QtScreensTakeTheStripAtTheTopOfTheirOwnScreen) {
    // Two screens side by side, the right one (primary) lower and smaller; Qt's y grows downwards.
    const QRect primary(1920, 200, 1280, 800);
    const QRect left(0, 0, 1920, 1080);
    for (const QRect& screen : {primary, left}) {
        const ShelfMetrics m = ShelfMetrics::resolve(screen, primary, QSizeF(848, 220));
        EXPECT_FALSE(m.hasCameraHousing);
        const QRectF closed = toQt(m.closedFrame, primary);
        const QRectF expanded = toQt(m.expandedFrame, primary);
        const QRectF hover = toQt(m.hoverTriggerZone, primary);
        EXPECT_EQ(closed, QRectF(QRectF(screen).center().x() - 110, screen.top(), 220, 6));
        EXPECT_EQ(expanded.top(), screen.top());  // hangs from the top edge
        EXPECT_EQ(expanded.height(), 220);
        EXPECT_EQ(expanded.center().x(), closed.center().x());
        EXPECT_EQ(hover.top(), screen.top() - 8);     // reaches above the edge, where the pointer stops
        EXPECT_EQ(hover.bottom(), screen.top() + 10);  // and 10 below it
    }
}

TEST(ShelfMetrics, TheBoundaryConversionRoundTripsAndKeepsHalfOpenContainment) {
    const QRect primary(0, 0, 1280, 800);
    const QRectF qt(100.5, 20, 300, 40);
    EXPECT_EQ(toQt(fromQt(qt, primary), primary), qt);
    EXPECT_EQ(fromQt(qt, primary), (YUpRect{100.5, 740, 300, 40}));
    const QPointF point(640, 3);
    EXPECT_EQ(fromQt(point, primary), QPointF(640, 797));
    EXPECT_EQ(toQt(640, 797, primary), point);

    const YUpRect zone{10, 10, 20, 20};
    EXPECT_TRUE(zone.contains(10, 10));   // left and bottom edges inside
    EXPECT_FALSE(zone.contains(30, 15));  // right edge outside
    EXPECT_FALSE(zone.contains(15, 30));  // top edge outside
}

}  // namespace
}  // namespace tavorin::shell
