// Where pins go and how large they are, the keys they answer, Alt+wheel opacity and the labels.

#include <gtest/gtest.h>

#include "pins/PinGeometry.h"

namespace tavorin::pins {
namespace {

constexpr double kWide = 1920.0 / 1080.0;
const YUpRect kLaptop{0, 0, 1440, 875};  // a 1440 × 900 screen under a 25 pt top bar

std::string describe(const YUpRect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + " × " +
           std::to_string(r.height) + ")";
}

TEST(PinPlacement, CascadesFromTheTopRightAndCentresOnADropPoint) {
    struct Case {
        const char* what;
        int existing;
        std::optional<std::pair<double, double>> point;
        YUpRect expected;
    };
    const Case cases[] = {
        {"first pin", 0, std::nullopt, {944, 568, 460, 259}},
        {"second pin: 26 left and down", 1, std::nullopt, {918, 542, 460, 259}},
        {"fifth pin", 4, std::nullopt, {840, 464, 460, 259}},
        {"sixth pin starts the cycle again", 5, std::nullopt, {944, 568, 460, 259}},
        {"dropped near the corner: kept 12 from the edges", 0, std::make_pair(100.0, 100.0), {12, 12, 460, 259}},
        {"dropped mid-screen: centred, 270.5 rounds up", 3, std::make_pair(700.0, 400.0), {470, 271, 460, 259}},
        {"dropped past the top right", 0, std::make_pair(1440.0, 875.0), {968, 604, 460, 259}},
    };
    for (const Case& c : cases) {
        const PinPlacement placed = placeNewPin(kWide, kLaptop, c.existing, c.point);
        EXPECT_EQ(placed.frame, c.expected) << c.what << ": " << describe(placed.frame);
        EXPECT_EQ(placed.minimumSize, QSizeF(240, 135)) << c.what;
    }
}

TEST(PinPlacement, AspectRatioIsHeldBetweenTheLimits) {
    EXPECT_DOUBLE_EQ(frameAspectRatio(100, 1000), 0.35);
    EXPECT_DOUBLE_EQ(frameAspectRatio(4000, 500), 3.2);
    EXPECT_DOUBLE_EQ(frameAspectRatio(1920, 1080), kWide);
    EXPECT_DOUBLE_EQ(frameAspectRatio(2, 0), 2.0) << "a height below 1 divides by 1";

    // On a screen tall enough, the limited ratios give the sizes the rules give.
    const YUpRect tallScreen{0, 0, 2560, 1600};
    const PinPlacement tall = placeNewPin(frameAspectRatio(100, 1000), tallScreen, 0, std::nullopt);
    EXPECT_EQ(tall.frame.width, 460);
    EXPECT_EQ(tall.frame.height, 1314);
    EXPECT_EQ(tall.minimumSize, QSizeF(240, 686));
    const PinPlacement wide = placeNewPin(frameAspectRatio(4000, 500), tallScreen, 0, std::nullopt);
    EXPECT_EQ(wide.frame.width, 460);
    EXPECT_EQ(wide.frame.height, 144);
    EXPECT_EQ(wide.minimumSize, QSizeF(240, 75));
}

// The rules alone put a tall frame's top (close button, resize edge) above a laptop screen, and the
// cascade off small screens. Every pin must lie inside the visible area, within the margin.
TEST(PinPlacement, EveryPinLiesWhollyInsideTheVisibleAreaOfItsScreen) {
    const YUpRect screens[] = {kLaptop, {0, 0, 1280, 770}, {0, 0, 800, 575}, {0, 0, 400, 300}, {-1920, 200, 1920, 1040},
                               {1440, 0, 1080, 1880}};
    const double aspects[] = {0.35, 0.6, 1.0, kWide, 3.2};
    for (const YUpRect& screen : screens) {
        for (double aspect : aspects) {
            for (int existing = 0; existing < 8; ++existing) {
                for (const auto& point : {std::optional<std::pair<double, double>>{},
                                          std::optional{std::make_pair(screen.x + 5, screen.maxY() - 5)}}) {
                    const PinPlacement placed = placeNewPin(aspect, screen, existing, point);
                    const YUpRect& f = placed.frame;
                    const std::string what = describe(f) + " on " + describe(screen) + " aspect " + std::to_string(aspect) +
                                             " pin " + std::to_string(existing);
                    EXPECT_GE(f.minX(), screen.minX() + 12) << what;
                    EXPECT_LE(f.maxX(), screen.maxX() - 12) << what;
                    EXPECT_GE(f.minY(), screen.minY() + 12) << what;
                    EXPECT_LE(f.maxY(), screen.maxY() - 12) << what;
                    EXPECT_NEAR(f.width / f.height, aspect, 0.5 / f.height * (1 + aspect)) << what;
                    EXPECT_LE(placed.minimumSize.width(), f.width) << what;
                    EXPECT_LE(placed.minimumSize.height(), f.height) << what;
                }
            }
        }
    }
    // The tall frame on the laptop: as high as fits, its ratio kept.
    const PinPlacement tall = placeNewPin(0.35, kLaptop, 0, std::nullopt);
    EXPECT_EQ(tall.frame.height, 851);
    EXPECT_EQ(tall.frame.width, 298);
    EXPECT_EQ(tall.minimumSize, QSizeF(240, 686));
}

TEST(PinZoom, GrowsToTheZoomedWidthAroundItsCentreAndBack) {
    const YUpRect first{944, 568, 460, 259};
    const YUpRect zoomed = zoomedFrame(kWide, true, first, kLaptop);
    EXPECT_EQ(zoomed.width, 681) << "the width follows from the whole height: 680 ÷ 1.78 = 382.5 → 383";
    EXPECT_EQ(zoomed.height, 383);
    EXPECT_EQ(zoomed.maxX(), 1428) << "pushed left to stay 12 from the right edge";
    EXPECT_EQ(zoomed.maxY(), 863) << "pushed down to stay 12 from the top";
    const YUpRect back = zoomedFrame(kWide, false, zoomed, kLaptop);
    EXPECT_EQ(back.width, 460);
    EXPECT_EQ(back.height, 259);

    const YUpRect low = zoomedFrame(kWide, true, first, YUpRect{0, 0, 1440, 300});
    EXPECT_EQ(low.height, 236) << "300 − 64";
    EXPECT_EQ(low.width, 420);
    const YUpRect narrow = zoomedFrame(kWide, true, first, YUpRect{0, 0, 300, 875});
    EXPECT_EQ(narrow.height, 158) << "from the least zoom width, 280 ÷ 1.78 = 157.5";
    EXPECT_EQ(narrow.width, 281);
}

TEST(PinResize, ASizeTheWindowManagerDidNotConstrainIsBroughtBackToTheFramesShape) {
    struct Case {
        QSizeF proposed, previous, expected;
    };
    const QSizeF minimum(240, 135);
    const Case cases[] = {
        {{600, 259}, {460, 259}, {600, 338}},  // dragged wider: the width leads
        {{460, 400}, {460, 259}, {711, 400}},  // dragged taller: the height leads
        {{520, 292}, {460, 259}, {520, 292}},  // within a point of the ratio: left alone
        {{100, 259}, {460, 259}, {240, 135}},  // below the minimum: the minimum
    };
    for (const Case& c : cases)
        EXPECT_EQ(sizeKeepingAspect(c.proposed, c.previous, kWide, minimum), c.expected)
            << c.proposed.width() << "×" << c.proposed.height();
}

TEST(PinKeys, CtrlShortcutsMatchTheLayoutsCharacterAndOnlyExactModifiers) {
    struct Case {
        const char* what;
        PinKeyPress key;
        PinKeyAction expected;
    };
    auto ctrl = [](const char16_t* character, quint32 code, bool shift = false) {
        PinKeyPress key;
        key.control = true;
        key.shift = shift;
        key.character = QString::fromUtf16(character);
        key.keyCode = code;
        return key;
    };
    PinKeyPress escape;
    escape.isEscape = true;
    PinKeyPress shiftEscape = escape;
    shiftEscape.shift = true;
    PinKeyPress ctrlAltC = ctrl(u"c", 54);
    ctrlAltC.alt = true;
    PinKeyPress superCtrlC = ctrl(u"c", 54);
    superCtrlC.super = true;
    PinKeyPress plainC;
    plainC.character = QStringLiteral("c");
    plainC.keyCode = 54;

    const Case cases[] = {
        {"Escape", escape, PinKeyAction::close},
        {"Shift+Escape", shiftEscape, PinKeyAction::none},
        {"Ctrl+W", ctrl(u"w", 25), PinKeyAction::close},
        {"Ctrl+C", ctrl(u"c", 54), PinKeyAction::copyText},
        {"Ctrl+S", ctrl(u"s", 39), PinKeyAction::savePNG},
        {"Ctrl+Shift+C (Qt reports C; lower-cased)", ctrl(u"c", 54, true), PinKeyAction::copyImage},
        {"Ctrl+Shift+W", ctrl(u"w", 25, true), PinKeyAction::none},
        {"Ctrl+Alt+C", ctrlAltC, PinKeyAction::none},
        {"Super+Ctrl+C", superCtrlC, PinKeyAction::none},
        {"C alone", plainC, PinKeyAction::none},
        // Layouts: the character leads; the key's place counts only for letters of another script.
        {"Dvorak: J on the C key", ctrl(u"j", 54), PinKeyAction::none},
        {"Dvorak: C on the I key", ctrl(u"c", 31), PinKeyAction::copyText},
        {"AZERTY: Z on the W key", ctrl(u"z", 25), PinKeyAction::none},
        {"AZERTY: W on the Z key", ctrl(u"w", 52), PinKeyAction::close},
        {"Russian: ц on the W key", ctrl(u"ц", 25), PinKeyAction::close},
        {"Russian: с on the C key", ctrl(u"с", 54), PinKeyAction::copyText},
        {"Russian: Ctrl+Shift+С", ctrl(u"с", 54, true), PinKeyAction::copyImage},
        {"Greek: σ on the S key", ctrl(u"σ", 39), PinKeyAction::savePNG},
        {"punctuation on the W key", ctrl(u",", 25), PinKeyAction::none},
        {"no character", ctrl(u"", 54), PinKeyAction::none},
    };
    for (const Case& c : cases) EXPECT_EQ(pinKeyAction(c.key), c.expected) << c.what;
}

TEST(PinOpacity, AltWheelStepsStopAtTheBoundsAndTheLabelRoundsHalfAway) {
    struct Scroll {
        double alpha, delta;
        bool precise;
        double expected;
    };
    const Scroll scrolls[] = {
        {0.96, 10, true, 1.0},    // 0.96 + 0.04
        {0.96, -30, false, 0.2},  // 0.96 − 0.9 is below the floor
        {0.5, 1, false, 0.53},
        {0.5, -2, false, 0.44},
        {0.5, 25, true, 0.6},
    };
    for (const Scroll& s : scrolls)
        EXPECT_NEAR(opacityAfterScroll(s.alpha, s.delta, s.precise), s.expected, 1e-12) << s.alpha << " + " << s.delta;

    const std::pair<double, const char*> labels[] = {{0.96, "96%"}, {0.995, "100%"}, {0.245, "25%"}, {0.2, "20%"}, {1.0, "100%"}};
    for (const auto& [opacity, text] : labels) EXPECT_EQ(opacityPercentText(opacity).toStdString(), text) << opacity;
}

TEST(PinCopy, TextIsTheRecognisedTextAsStoredElseAppAndWindowTitle) {
    vault::FrameRecord record;
    record.appName = "Mail";
    record.windowTitle = "Inbox";
    EXPECT_EQ(pinCopyText(record), "Mail: Inbox");
    record.ocrText = "  Total due: 1250 EUR\n";
    EXPECT_EQ(pinCopyText(record), "  Total due: 1250 EUR\n");
}

}  // namespace
}  // namespace tavorin::pins
