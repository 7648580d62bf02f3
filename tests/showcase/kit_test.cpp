// The drawing kit: layout arithmetic through the display list, and what its primitives put on pixels.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "showcase/Kit.h"
#include "showcase/KitNodes.h"
#include "showcase/ShowcaseViews.h"
#include "ui/Symbols.h"
#include "ui/UiTestSupport.h"

namespace tavorin::showcase {
namespace {

using testing::pixelAt;

QRectF layoutOf(const View& view, const QSizeF& size, const QString& tag) {
    DisplayList list;
    renderView(view, size, 1, &list);
    return list.tagged(tag);
}

View box(qreal w, qreal h, const char* tag) { return ColorFill(Qt::red).frame(w, h).tag(QString::fromLatin1(tag)); }
View flexibleBar(const char* tag) { return ColorFill(Qt::red).frame(std::nullopt, 5).tag(QString::fromLatin1(tag)); }

TEST(KitLayout, StacksFramesAndPaddingPlaceTheirChildrenWhereTheRulesSay) {
    const QImage picture(1280, 800, QImage::Format_ARGB32_Premultiplied);
    struct Case {
        const char* what;
        std::function<View()> view;
        QSizeF canvas;
        const char* tag;
        QRectF expected;
    };
    const Case cases[] = {
        {"a spacer pushes the last child to the trailing edge",
         [] { return HStack(VAlign::top, 8, {box(40, 10, "a"), Spacer(), box(30, 10, "b")}).frame(200, 10); }, {200, 10}, "b",
         {170, 0, 30, 10}},
        {"two spacers centre what lies between them",
         [] { return HStack(VAlign::center, 0, {Spacer(), box(50, 10, "mid"), Spacer()}); }, {200, 40}, "mid", {75, 15, 50, 10}},
        {"flexible children share a row equally after the spacing",
         [] {
             return HStack(VAlign::bottom, 3, {flexibleBar("b0"), flexibleBar("b1"), flexibleBar("b2"), flexibleBar("b3"), flexibleBar("b4")});
         },
         {100, 20}, "b4", {4 * (17.6 + 3), 7.5, 17.6, 5}},
        {"padding insets each edge", [] { return box(100, 50, "in").padding(Insets{1, 2, 3, 4}).tag("out"); }, {300, 300}, "in",
         {(300 - 106) / 2.0 + 2, (300 - 54) / 2.0 + 1, 100, 50}},
        {"a frame stretched to the full width keeps its content leading",
         [] { return box(30, 10, "c").maxWidth(Alignment::leading()).tag("frame"); }, {200, 40}, "c", {0, 15, 30, 10}},
        {"a leading vertical stack is as wide as its widest child",
         [] { return VStack(HAlign::leading, 4, {box(50, 10, "narrow"), box(80, 10, "wide")}).tag("stack"); }, {200, 100}, "narrow",
         {60, 38, 50, 10}},
        {"a top-aligned overlay stack hangs its children from the top edge",
         [] { return ZStack(Alignment::top(), {ColorFill(Qt::black), box(50, 20, "top")}); }, {200, 100}, "top", {75, 0, 50, 20}},
        {"a picture fitted to a column keeps its aspect ratio",
         [&] { return VStack(HAlign::leading, 0, {ImageView(picture).tag("image")}).frame(520, std::nullopt); }, {600, 680}, "image",
         {40, (680 - 325) / 2.0, 520, 325}},
        {"a picture filling a frame overflows it, centred",
         [&] { return ImageView(picture, ContentMode::fill).tag("image").frame(1040, 680).clipped(); }, {1040, 680}, "image",
         {-24, 0, 1088, 680}},
        {"a fixed space and then a fitted picture that takes the rest",
         [&] {
             return VStack(HAlign::center, 0, {Spacer().frame(std::nullopt, 248), ImageView(picture).tag("image").padding(Insets::horizontal(74)), Spacer(0)});
         },
         {1220, 680}, "image", {(1220 - 691.2) / 2, 248, 691.2, 432}},
        {"a text keeps its natural width beside a spacer",
         [] {
             return HStack(VAlign::center, 8, {Text("webhook timeout at edge fra01", FontSpec::mono(16), Qt::white).tag("t"), Spacer()});
         },
         {900, 30}, "t", {0, 0, -1, -1}},
    };
    for (const Case& c : cases) {
        const QRectF got = layoutOf(c.view(), c.canvas, QString::fromLatin1(c.tag));
        ASSERT_FALSE(got.isNull()) << c.what;
        EXPECT_NEAR(got.left(), c.expected.left(), 0.01) << c.what;
        if (c.expected.width() < 0) {
            // Natural width: 29 characters of a monospaced font at 16 points, nothing truncated.
            EXPECT_NEAR(got.width(), 29 * QFontMetricsF(qfontFor(FontSpec::mono(16)), &picture).horizontalAdvance('m'), 0.5) << c.what;
            continue;
        }
        EXPECT_NEAR(got.top(), c.expected.top(), 0.5) << c.what;
        EXPECT_NEAR(got.width(), c.expected.width(), 0.01) << c.what;
        EXPECT_NEAR(got.height(), c.expected.height(), 0.01) << c.what;
    }
}

TEST(KitLayout, OffsetsAndScalesMoveTheDrawingButNotTheLayout) {
    DisplayList list;
    renderView(HStack(VAlign::top, 10, {box(20, 20, "a").offset(100, 5), box(20, 20, "b")}), {200, 40}, 1, &list);
    EXPECT_EQ(list.tagged("a"), QRectF(QPointF(((200 - 50) / 2.0) + 100, 10 + 5), QSizeF(20, 20)));
    EXPECT_EQ(list.tagged("b").left(), (200 - 50) / 2.0 + 30);  // laid out as if "a" had not moved

    DisplayList scaled;
    renderView(box(40, 20, "inner").scaleEffect(2, {0, 0}).tag("outer"), {100, 100}, 1, &scaled);
    EXPECT_EQ(scaled.tagged("outer"), QRectF(30, 40, 40, 20));
    EXPECT_EQ(scaled.tagged("inner"), QRectF(30, 40, 80, 40));
}

TEST(KitLayout, TextsWrapTruncateAndMeasureTheSameAtEveryScale) {
    TextStyle style;
    style.font = FontSpec::system(12.5, QFont::Medium);
    style.color = Qt::white;
    style.lineSpacing = 3;
    const QString sentence = QStringLiteral("webhook timeout after 1400ms retrying upstream connection");
    const auto draw = [&](const TextStyle& s, qreal width, qreal scale) {
        DisplayList list;
        renderView(Text(sentence, s).frame(width, std::nullopt, Alignment::topLeading()), {width, 200}, scale, &list);
        return *list.ofKind(DisplayItem::Kind::text).front();
    };
    const DisplayItem wide = draw(style, 600, 1);
    EXPECT_EQ(wide.lineCount, 1);
    EXPECT_EQ(wide.text, sentence);
    const DisplayItem wrapped = draw(style, 150, 1);
    EXPECT_GE(wrapped.lineCount, 3);
    EXPECT_LE(wrapped.rect.width(), 150);
    // Lines are the font's height apart plus the extra spacing, and nothing below the last one.
    EXPECT_NEAR(wrapped.rect.height(), wrapped.lineCount * wide.rect.height() + (wrapped.lineCount - 1) * 3, 0.01);
    // The layout is in points: at the video's 1.5 and the pictures' 2 the text takes the same place.
    for (qreal scale : {1.5, 2.0}) {
        const DisplayItem again = draw(style, 150, scale);
        EXPECT_EQ(again.rect, wrapped.rect) << scale;
        EXPECT_EQ(again.lineCount, wrapped.lineCount) << scale;
    }
    style.lineLimit = 1;
    const DisplayItem truncated = draw(style, 150, 1);
    EXPECT_EQ(truncated.lineCount, 1);
    EXPECT_TRUE(truncated.text.endsWith(QChar(0x2026))) << truncated.text.toStdString();
    EXPECT_LE(truncated.rect.width(), 150);
    // The font's contextual alternates would draw "14x6u" as "14×6u": the letter stays a letter.
    const auto pixels = [](const char* text) { return renderView(Text(QString::fromUtf8(text), FontSpec::system(20), Qt::white), {90, 30}, 1); };
    EXPECT_NE(pixels("14x6u"), pixels("14×6u"));
    EXPECT_EQ(pixels("14x6u"), pixels("14x6u"));
    style.lineLimit = 2;
    const DisplayItem twoLines = draw(style, 150, 1);
    EXPECT_EQ(twoLines.lineCount, 2);
    EXPECT_TRUE(twoLines.text.endsWith(QChar(0x2026)));
}

TEST(KitFonts, TheFamiliesAreInstalledAndTabularDigitsHaveOneWidth) {
    const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    for (const FontSpec& style : {FontSpec::system(12, QFont::Medium), FontSpec::system(12, QFont::DemiBold), FontSpec::mono(12),
                                 FontSpec::serif(12), FontSpec::system(12).withMonospacedDigits()}) {
        const QFont font = qfontFor(style);
        EXPECT_EQ(QFontInfo(font).family(), fontFamilyFor(style)) << "installed: " << fontFamilyFor(style).toStdString();
    }
    // Weights the look uses come from their own faces, not from a substitute.
    EXPECT_EQ(QFontInfo(qfontFor(FontSpec::system(12, QFont::Medium))).styleName(), "Medium");
    EXPECT_EQ(QFontInfo(qfontFor(FontSpec::system(12, QFont::DemiBold))).styleName(), "Semi Bold");
    const QFontMetricsF tabular(qfontFor(FontSpec::system(11).withMonospacedDigits()), &device);
    for (char digit = '0'; digit <= '9'; ++digit) EXPECT_DOUBLE_EQ(tabular.horizontalAdvance(QChar(digit)), tabular.horizontalAdvance('0'));
}

// ---- Primitives on pixels -------------------------------------------------------------------------------

TEST(KitPrimitives, BordersLieInsideTheEdgeAndCornersAreCut) {
    const QImage image = renderView(StrokeBorder(Shape::roundedRect(8), Qt::red, 4).frame(40, 40), {40, 40}, 1);
    struct Probe {
        QPoint at;
        bool red;
    };
    const Probe probes[] = {
        {{1, 20}, true},    // the outermost column is inside the stroke
        {{38, 20}, true},   // and so is the last one: nothing spills outside the frame
        {{20, 1}, true},
        {{20, 20}, false},  // hollow
        {{5, 20}, false},   // the stroke is 4 wide, not 6
        {{0, 0}, false},    // the corner is rounded away
    };
    for (const Probe& p : probes) {
        const QColor c = pixelAt(image, p.at.x(), p.at.y());
        EXPECT_EQ(c.alpha() > 200 && c.red() > 200, p.red) << p.at.x() << "," << p.at.y();
    }
    const QImage capsule = renderView(ShapeView(Shape::capsule(), Qt::white).frame(80, 20), {80, 20}, 1);
    EXPECT_EQ(pixelAt(capsule, 0, 0).alpha(), 0);
    EXPECT_EQ(pixelAt(capsule, 1, 10).alpha(), 255);  // a capsule is round right to the middle of its ends
    EXPECT_EQ(pixelAt(capsule, 40, 0).alpha(), 255);
}

TEST(KitPrimitives, GradientsRunBetweenTheirStops) {
    const QImage linear = renderView(ShapeView(Shape::rectangle(), LinearGradient{evenStops({Qt::red, Qt::green, Qt::blue})}), {10, 101}, 1);
    EXPECT_TRUE(testing::nearColor(pixelAt(linear, 5, 0), QColor(250, 2, 0), 8));
    EXPECT_TRUE(testing::nearColor(pixelAt(linear, 5, 50), QColor(0, 255, 0), 8));
    EXPECT_TRUE(testing::nearColor(pixelAt(linear, 5, 100), QColor(0, 2, 250), 8));
    // Radii are absolute points: full colour inside the start radius, nothing past the end radius.
    const QColor teal(30, 74, 94);
    QColor clear = teal;
    clear.setAlpha(0);
    const QImage radial = renderView(ShapeView(Shape::rectangle(), RadialGradient{{{0, teal}, {1, clear}}, {0.5, 0.5}, 20, 60}), {200, 200}, 1);
    EXPECT_TRUE(testing::nearColor(pixelAt(radial, 100, 100), teal, 2));
    EXPECT_TRUE(testing::nearColor(pixelAt(radial, 115, 100), teal, 2));
    EXPECT_NEAR(pixelAt(radial, 140, 100).alphaF(), 0.5, 0.05);
    EXPECT_EQ(pixelAt(radial, 165, 100).alpha(), 0);
}

TEST(KitPrimitives, ShadowsAreGaussianOffsetAndFollowTheOutline) {
    // A half-plane blurred by a Gaussian of sigma s keeps Φ(−1) ≈ 15.9 % of its alpha one sigma outside.
    QImage edge(200, 200, QImage::Format_ARGB32_Premultiplied);
    edge.fill(Qt::transparent);
    QPainter(&edge).fillRect(QRect(0, -100, 100, 400), Qt::black);
    blurAlpha(edge, 10);
    EXPECT_NEAR(qAlpha(edge.pixel(100 + 10, 100)) / 255.0, 0.159, 0.02);
    EXPECT_NEAR(qAlpha(edge.pixel(100 - 10, 100)) / 255.0, 0.841, 0.02);
    EXPECT_NEAR(qAlpha(edge.pixel(100, 100)) / 255.0, 0.5, 0.04);

    // A disc's shadow falls below it by its offset and is round too: the disc's outline casts it.
    const View disc = ShapeView(Shape::circle(), Qt::white).frame(40, 40).shadow(QColor(0, 0, 0, 255), 6, 0, 20);
    const QImage image = renderView(disc, {200, 160}, 1);  // the disc centred at (100, 80), its shadow at (100, 100)
    EXPECT_GT(pixelAt(image, 100, 112).alpha(), 200);       // well inside the shadow, below the disc
    EXPECT_LT(pixelAt(image, 100, 128).alpha(), 60);        // 8 below the shadow's edge: little left
    EXPECT_GT(pixelAt(image, 80, 100).alpha(), 90);         // on the shadow's edge: about half
    EXPECT_LT(pixelAt(image, 81, 119).alpha(), 60);         // the corner of its square is far outside the circle
    EXPECT_EQ(pixelAt(image, 100, 80), QColor(Qt::white));  // the disc is drawn over its shadow
}

TEST(KitPrimitives, ClippedPicturesHaveSmoothCornersAndOpacityMultiplies) {
    QImage picture(64, 40, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0, 0, 255));
    const QImage clipped = renderView(ImageView(picture).clipShape(Shape::roundedRect(12)).frame(64, 40), {64, 40}, 2);
    EXPECT_EQ(pixelAt(clipped, 0, 0).alpha(), 0);
    EXPECT_EQ(pixelAt(clipped, 64, 40), QColor(0, 0, 255));
    // The rounded edge is antialiased: partly covered pixels on the curve, not only 0 or 255.
    int partial = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const int a = pixelAt(clipped, x, y).alpha();
            if (a > 0 && a < 255) ++partial;
        }
    EXPECT_GE(partial, 20);

    const QImage faded = renderView(ColorFill(Qt::white).opacity(0.5).opacity(0.5), {4, 4}, 1);
    EXPECT_NEAR(pixelAt(faded, 2, 2).alpha(), 64, 2);
}

// A clipped view over a ground, compared pixel by pixel with the same view drawn without its clip and with
// the clip's outline filled alone: inside the outline the pixels are exactly those drawn without the clip,
// outside it exactly the ground, and on the edge the two mixed by the outline's coverage. A clip without
// partial coverage fails on the edge; one flattened into a polygon (as QPainter::clipPath() gives nested
// clips back) or shifted fails there or inside.
TEST(KitPrimitives, RoundedClipsMixTheEdgeByCoverageAndLeaveTheInsideAsDrawn) {
    QImage picture(160, 100, QImage::Format_ARGB32_Premultiplied);
    {
        picture.fill(QColor(0xF4, 0xF1, 0xEA));
        QPainter p(&picture);
        for (int x = 0; x < 160; x += 20) p.fillRect(QRect(x, 0, 10, 100), QColor(0x3B, 0x7B, 0xFF));
        p.fillRect(QRect(0, 40, 160, 8), QColor(0xC0, 0x30, 0x30));
    }
    enum class Part { clipped, unclipped, ground, outline };
    struct Case {
        const char* what;
        View content;
        Shape shape;
        std::function<View(View)> place;
        qreal scale;
    };
    const QColor ground = hex(0x1B2030);
    const Case cases[] = {
        {"text and fills, faded, at 1.5x and moved by fractions of a point",
         ZStack(Alignment::topLeading(), {ColorFill(hex(0xF4F1EA)), Text("Quarterly notes", FontSpec::system(14), Qt::black).padding(12)})
             .opacity(0.85),
         Shape::roundedRect(14), [](View v) { return v.offset(3.3, 2.7); }, 1.5},
        {"a picture inside the rectangle clip of its stage", ImageView(picture), Shape::roundedRect(12),
         [](View v) { return v.offset(4, 3).frame(180, 120).clipped(); }, 1},
        {"a clip holding a clipped picture, under a zoom at 2x",
         ZStack(Alignment::topLeading(), {ColorFill(hex(0x2A3344)), ImageView(picture).frame(80, 50).clipShape(Shape::roundedRect(8)).padding(10)}),
         Shape::roundedRect(16), [](View v) { return v.scaleEffect(1.3).offset(-2.5, 1.25); }, 2},
        {"the notch's tray: only the bottom corners round", ColorFill(hex(0xE8E4DA)), Shape::corners(0, 0, 24, 24),
         [](View v) { return v.offset(0.4, -0.6); }, 1.5},
        {"text and fills inside the rectangle clip of a zoomed stage",
         ZStack(Alignment::topLeading(), {ColorFill(hex(0x101216)), Text("Recent", FontSpec::system(12, QFont::DemiBold), Qt::white).padding(8)}),
         Shape::corners(0, 0, 20, 20), [](View v) { return v.offset(1.7, 0.3).frame(170, 110).clipped().scaleEffect(1.12); }, 1.5},
    };
    for (const Case& c : cases) {
        const auto render = [&](Part part) {
            View inner = part == Part::outline ? ShapeView(c.shape, Qt::white) : part == Part::ground ? Empty() : c.content;
            inner = inner.frame(160, 100);
            if (part == Part::clipped) inner = inner.clipShape(c.shape);
            return renderView(ZStack(Alignment::center(), {part == Part::outline ? Empty() : ColorFill(ground), c.place(inner)}), {200, 140},
                              c.scale);
        };
        const QImage clipped = render(Part::clipped), unclipped = render(Part::unclipped), under = render(Part::ground),
                     outline = render(Part::outline);
        testing::saveScreenshot(clipped, std::string("rounded-clip-") + std::to_string(&c - cases) + ".png");
        int edge = 0, wrongInside = 0, wrongOutside = 0, worstEdge = 0;
        for (int y = 0; y < clipped.height(); ++y)
            for (int x = 0; x < clipped.width(); ++x) {
                const int a = qAlpha(outline.pixel(x, y));
                const QRgb got = clipped.pixel(x, y), drawn = unclipped.pixel(x, y), below = under.pixel(x, y);
                if (a == 255) {
                    wrongInside += got != drawn;
                } else if (a == 0) {
                    wrongOutside += got != below;
                } else {
                    ++edge;
                    const auto mix = [a](int d, int b) { return (d * a + b * (255 - a)) / 255.0; };
                    worstEdge = std::max({worstEdge, static_cast<int>(std::lround(std::abs(qRed(got) - mix(qRed(drawn), qRed(below))))),
                                          static_cast<int>(std::lround(std::abs(qGreen(got) - mix(qGreen(drawn), qGreen(below))))),
                                          static_cast<int>(std::lround(std::abs(qBlue(got) - mix(qBlue(drawn), qBlue(below)))))});
                }
            }
        EXPECT_GT(edge, 40) << c.what;
        EXPECT_EQ(wrongInside, 0) << c.what;
        EXPECT_EQ(wrongOutside, 0) << c.what;
        EXPECT_LE(worstEdge, 3) << c.what;
    }
}

TEST(KitPrimitives, SymbolsAndMarksDrawInsideTheirBox) {
    ui::setSymbolSource(ui::SymbolSource::bundledOnly);
    for (const QString& name : {symbolName("lock.fill"), symbolName("wifi"), symbolName("magnifyingglass"), QString("tavorin-volume")}) {
        ASSERT_TRUE(ui::hasSymbol(name)) << name.toStdString();
        const QImage image = renderView(Symbol(name, 20, Qt::white), {40, 40}, 2);
        int inside = 0, outside = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) {
                const bool inBox = x >= 20 && x < 60 && y >= 20 && y < 60;
                if (pixelAt(image, x, y).alpha() > 0) ++(inBox ? inside : outside);
            }
        EXPECT_GT(inside, 40) << name.toStdString();
        EXPECT_EQ(outside, 0) << name.toStdString();
    }
}

// ---- Reference pictures ---------------------------------------------------------------------------------

// Small pictures of a few composite views, compared with stored references within a tolerance (font
// rasterisation may differ slightly between library versions). TAVORIN_UPDATE_REFERENCES=1 rewrites them.
TEST(KitReference, DesktopPiecesMatchTheirReferencePictures) {
    ui::setSymbolSource(ui::SymbolSource::bundledOnly);
    struct Case {
        const char* file;
        View view;
        QSizeF size;
        qreal scale;
    };
    const Case cases[] = {
        {"menubar.png", DesktopTopBar("Antigravity", true).frame(420, 30, Alignment::top()), {420, 30}, 2},
        {"backdrop.png", DesktopBackdrop(), {208, 136}, 1},
        {"lockup-pill.png",
         HStack(VAlign::center, 10,
                {brandLockup(13, 11.5, 6), Text("On this computer", FontSpec::system(11, QFont::Medium), hex(0x7FA6FF))
                                               .padding(Insets::horizontal(8))
                                               .frame(std::nullopt, 22)
                                               .background(Shape::capsule(), hex(0x8DB7FF, 0.18))})
             .padding(10)
             .background(Shape::roundedRect(14), hex(0x15181E))
             .shadow(black(0.55), 8, 0, 4),
         {220, 70}, 2},
    };
    const std::filesystem::path references = std::filesystem::path(TAVORIN_SHOWCASE_REFERENCES);
    const bool update = std::getenv("TAVORIN_UPDATE_REFERENCES") != nullptr;
    for (const Case& c : cases) {
        const QImage got = renderView(c.view, c.size, c.scale).convertToFormat(QImage::Format_ARGB32);
        testing::saveScreenshot(got, c.file);
        const QString path = QString::fromStdString((references / c.file).string());
        if (update) {
            ASSERT_TRUE(got.save(path, "PNG"));
            continue;
        }
        const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(got.size(), expected.size()) << c.file;
        double total = 0;
        int worst = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x) {
                const QRgb a = got.pixel(x, y), b = expected.pixel(x, y);
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                                        std::abs(qAlpha(a) - qAlpha(b))});
                total += d;
                worst = std::max(worst, d);
            }
        const double mean = total / (got.width() * got.height());
        EXPECT_LT(mean, 1.5) << c.file << " differs on average by " << mean;
        EXPECT_LT(worst, 160) << c.file;
    }
}

}  // namespace
}  // namespace tavorin::showcase
