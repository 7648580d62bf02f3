// The demo video's motion: easing curves, camera, pointer and drag at their edge times, and continuity
// wherever one piece hands over to the next.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "showcase/DemoMotion.h"

namespace tavorin::showcase::motion {
namespace {

TEST(DemoEasing, CurvesHaveTheirValuesAndClampTheirProgress) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double value, expected, tolerance;
    };
    const Case cases[] = {
        {"clamp01 below", clamp01(-0.5), 0, 0},
        {"clamp01 NaN", clamp01(nan), 0, 0},
        {"clamp01 above", clamp01(1.7), 1, 0},
        {"clamp01 inside", clamp01(0.3), 0.3, 0},
        {"lerp does not clamp", lerp(10, 20, 1.5), 25, 1e-12},
        {"minJerk half", minJerk(0.5), 0.5, 1e-12},
        {"minJerk quarter", minJerk(0.25), 0.103515625, 1e-12},
        {"minJerk beyond", minJerk(3), 1, 0},
        {"uiEaseOut half", uiEaseOut(0.5), 1 - std::pow(0.5, 3.8), 1e-12},
        {"uiEaseOut ≈ 0.928", uiEaseOut(0.5), 0.928, 0.001},
        {"easeOutCubic half", easeOutCubic(0.5), 0.875, 1e-12},
        {"fittsGlide 0", fittsGlide(0), 0, 1e-12},
        {"fittsGlide 1", fittsGlide(1), 1, 1e-12},
        {"fittsGlide half runs ahead", fittsGlide(0.5), 0.604, 0.001},
        {"notchSpring 0", shelfSpring(0), 0, 0},
        {"notchSpring exactly 1", shelfSpring(1), 1, 0},
        {"notchSpring just below 1", shelfSpring(0.999999), 1, 1e-6},
        {"notchSpring half", shelfSpring(0.5), (1 - 4.4 * std::exp(-3.4)) / 0.9913125538468105, 1e-12},
        {"smoothWindow at enter", smoothWindow(1.48, 1.48, 2.64, 0.16), 0, 0},
        {"smoothWindow at exit", smoothWindow(2.64, 1.48, 2.64, 0.16), 0, 0},
        {"smoothWindow in the middle", smoothWindow(2.0, 1.48, 2.64, 0.16), 1, 1e-12},
        {"smoothWindow rising", smoothWindow(1.56, 1.48, 2.64, 0.16), uiEaseOut(0.5), 1e-12},
        {"smoothWindow falling", smoothWindow(2.56, 1.48, 2.64, 0.16), 1 - uiEaseOut(0.5), 1e-12},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.value, c.expected, c.tolerance) << c.what;
    const QPointF mid = quadBezier({0, 0}, {10, 20}, {20, 0}, 0.5);
    EXPECT_DOUBLE_EQ(mid.x(), 10);
    EXPECT_DOUBLE_EQ(mid.y(), 10);
    EXPECT_EQ(quadBezier({0, 0}, {10, 20}, {20, 0}, 7), QPointF(20, 0));
}

TEST(DemoCamera, EdgeTimesBelongToTheLaterSegment) {
    struct Case {
        double t;
        CameraRig expected;
    };
    const Case cases[] = {
        {-1, {1, 0, 0}},         {0, {1, 0, 0}},          {0.40, {1, 0, 0}},          {1.15, {1.42, 0, 151}},
        {2.0, {1.42, 0, 151}},   {3.25, {1.42, -14, 151}}, {3.5, {1.42, -14, 151}},   {4.60, {1, 0, 0}},
        {6.05, {1.10, 0, -6}},   {13.0, {1.10, 0, -6}},   {14.40, {1.06, 10, 8}},     {16.05, {1.22, -125, 72}},
        {18.0, {1.22, -125, 72}}, {19.65, {1, 0, 0}},     {30, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        const CameraRig got = computeCameraRig(c.t);
        EXPECT_NEAR(got.scale, c.expected.scale, 1e-9) << c.t;
        EXPECT_NEAR(got.offsetX, c.expected.offsetX, 1e-9) << c.t;
        EXPECT_NEAR(got.offsetY, c.expected.offsetY, 1e-9) << c.t;
    }
    // The close-up puts the stage's top edge at the top of the picture.
    EXPECT_NEAR(applyCamera(computeCameraRig(2.0), {640, 0}).y(), 0, 0.25);
}

TEST(DemoPointer, RestsMovesAndClicksWhereAndWhenItShould) {
    struct Case {
        double t;
        CursorState expected;
    };
    const Case cases[] = {
        {-2, {680, 410, false}},  {0, {680, 410, false}},    {0.92, {640, 14, false}},  {1.68, {535, 118, false}},
        {4.46, {580, 330, false}}, {9.10, {885, 244, true}}, {9.22, {885, 244, false}}, {11.26, {885, 182, true}},
        {11.38, {885, 182, false}}, {13.32, {881, 584, true}}, {13.48, {881, 584, false}}, {14.70, {580, 334, true}},
        {15.5, {0, 0, true}},     {16.05, {810, 230, false}}, {17.22, {728, 362, true}}, {17.36, {728, 362, false}},
        {19.68, {680, 410, false}}, {25, {680, 410, false}},
    };
    for (const Case& c : cases) {
        const CursorState got = computeCursorState(c.t);
        EXPECT_EQ(got.pressed, c.expected.pressed) << c.t;
        if (c.t == 15.5) continue;  // mid-drag: checked against the drag below
        EXPECT_NEAR(got.x, c.expected.x, 1e-9) << c.t;
        EXPECT_NEAR(got.y, c.expected.y, 1e-9) << c.t;
    }
    const CursorState dragging = computeCursorState(15.5);
    const QPointF delta = pinDragDelta(15.5);
    EXPECT_DOUBLE_EQ(dragging.x, 580 + delta.x());
    EXPECT_DOUBLE_EQ(dragging.y, 334 + delta.y());
    EXPECT_EQ(pinDragDelta(14.70), QPointF(0, 0));
    for (double t : {16.05, 17.0, 40.0}) EXPECT_EQ(pinDragDelta(t), QPointF(230, -104)) << t;
}

// Every piece ends exactly where the next begins: sampling just before and at each boundary never jumps.
TEST(DemoMotionContinuity, NothingJumpsAtAnyBoundary) {
    const double boundaries[] = {0.35, 0.40, 0.92, 1.15, 1.68, 2.35, 3.25, 3.92, 4.46, 4.60, 5.26, 6.05, 8.15,
                                 8.95, 10.60, 11.15, 11.88, 13.08, 13.48, 13.62, 14.40, 14.52, 14.70, 16.05, 16.35,
                                 17.05, 18.70, 18.80, 19.65, 19.68};
    for (double b : boundaries) {
        const double before = b - 1e-7;
        const CameraRig c0 = computeCameraRig(before), c1 = computeCameraRig(b);
        EXPECT_NEAR(c0.scale, c1.scale, 1e-4) << b;
        EXPECT_NEAR(c0.offsetX, c1.offsetX, 1e-3) << b;
        EXPECT_NEAR(c0.offsetY, c1.offsetY, 1e-3) << b;
        const CursorState p0 = computeCursorState(before), p1 = computeCursorState(b);
        EXPECT_NEAR(p0.x, p1.x, 1e-3) << b;
        EXPECT_NEAR(p0.y, p1.y, 1e-3) << b;
    }
    // Frame by frame over the whole video, nothing moves more than a fast glide allows.
    for (int i = 1; i < kFrameCount; ++i) {
        const CursorState a = computeCursorState(timeOfFrame(i - 1)), b = computeCursorState(timeOfFrame(i));
        EXPECT_LT(std::hypot(b.x - a.x, b.y - a.y), 25) << "frame " << i;
        const CameraRig ca = computeCameraRig(timeOfFrame(i - 1)), cb = computeCameraRig(timeOfFrame(i));
        EXPECT_LT(std::abs(cb.offsetX - ca.offsetX) + std::abs(cb.offsetY - ca.offsetY), 12) << "frame " << i;
    }
}

TEST(DemoActs, LayersAppearOverTheirClosedIntervalsAndActOneRunsItsCourse) {
    struct Case {
        double t;
        bool act1, hud, act2, act3, pointer, endCard;
    };
    const Case cases[] = {
        {0, false, false, false, false, true, false},    {0.85, true, false, false, false, true, false},
        {4.55, true, false, false, false, true, false},  {4.6, false, true, false, false, true, false},
        {5.26, false, true, true, false, true, false},   {6.9, false, true, true, false, true, false},
        {13.48, false, false, true, true, true, false},  {13.68, false, false, true, true, true, false},
        {19.15, false, false, false, true, true, false}, {19.95, false, false, false, false, false, true},
        {22, false, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(act1Visible(c.t), c.act1) << c.t;
        EXPECT_EQ(keycapHUDVisible(c.t), c.hud) << c.t;
        EXPECT_EQ(act2Visible(c.t), c.act2) << c.t;
        EXPECT_EQ(act3Visible(c.t), c.act3) << c.t;
        EXPECT_EQ(pointerVisible(c.t), c.pointer) << c.t;
        EXPECT_EQ(endCardVisible(c.t), c.endCard) << c.t;
    }
    EXPECT_EQ(shelfOpen(0.85), 0);
    EXPECT_EQ(shelfOpen(1.15), 1);
    EXPECT_EQ(shelfOpen(4.50), 0);
    EXPECT_NEAR(shelfContentOpacity(1.10), 1, 1e-12);
    EXPECT_NEAR(shelfContentOpacity(4.31), 0, 1e-12);
    EXPECT_GT(shelfOpen(4.31), 0) << "the body still shrinks after the content has gone";
    EXPECT_EQ(shelfStripOffset(2.0), 0);
    EXPECT_EQ(shelfStripOffset(3.5), -182);
    EXPECT_NEAR(shelfCardHighlight(2.0, 1), 1, 1e-12);
    for (double t : {1.48, 2.64}) EXPECT_EQ(shelfCardHighlight(t, 1), 0) << t;
    for (int card : {0, 3, 4})
        for (int i = 0; i < 300; ++i) EXPECT_EQ(shelfCardHighlight(i / 60.0, card), 0);
    const KeycapHUDState start = keycapHUDState(4.6), shown = keycapHUDState(4.8), gone = keycapHUDState(6.9);
    EXPECT_EQ(start.opacity, 0);
    EXPECT_DOUBLE_EQ(start.scale, 0.94);
    EXPECT_DOUBLE_EQ(shown.opacity, 1);
    EXPECT_DOUBLE_EQ(shown.scale, 1);
    EXPECT_DOUBLE_EQ(keycapHUDState(6.55).opacity, 1);
    EXPECT_NEAR(gone.opacity, 0, 1e-12);
    EXPECT_TRUE(keycapHUDState(4.85).firstPressed);
    EXPECT_FALSE(keycapHUDState(5.03).firstPressed);
    EXPECT_TRUE(keycapHUDState(5.03).firstLit);
    EXPECT_TRUE(keycapHUDState(5.18).secondPressed);
    EXPECT_EQ(endFade(19.9), 0);
    EXPECT_EQ(endFade(20.40), 1);
}

}  // namespace
}  // namespace tavorin::showcase::motion
