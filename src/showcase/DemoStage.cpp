// The demo video's stage and the acts on it. Every value is computed from t (DemoMotion.h) for each frame;
// nothing is carried from one frame to the next.

#include "showcase/DemoStage.h"

#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

#include "showcase/DemoMotion.h"
#include "showcase/ShowcaseViews.h"
#include "showcase/WebScreenshotRenderer.h"
#include "ui/Palette.h"
#include "ui/Shapes.h"
#include "ui/Typography.h"
#include "ui/Vocabulary.h"

namespace tavorin::showcase {

namespace m = motion;
using ui::KeyNames;
using ui::Palette;
using ui::TypeScale;
using ui::Words;
using ui::withOpacity;

namespace {

constexpr qreal kStageWidth = 1280, kStageHeight = 720;

// `view` of `size` placed with its top-left corner at `topLeft` of the stage.
View placed(const View& view, const QSizeF& size, const QPointF& topLeft) {
    return view.frame(size.width(), size.height()).offset(topLeft.x(), topLeft.y()).frame(kStageWidth, kStageHeight, Alignment::topLeading());
}

QColor blue(double alpha) { return QColor::fromRgbF(59 / 255.0, 123 / 255.0, 1.0, alpha); }

}  // namespace

DemoVideoAssets DemoVideoAssets::make() {
    DemoVideoAssets a;
    a.backdrop = WebScreenshotRenderer::renderStaticCG(DesktopBackdrop(), {kStageWidth, kStageHeight}, 1.5);
    a.wikipediaBTree = WebScreenshotRenderer::makeDemoWorkspaceImage(DemoFrameKind::wikipediaBTree);
    a.cursorEditor = WebScreenshotRenderer::makeDemoWorkspaceImage(DemoFrameKind::cursorEditor);
    a.browserLogs = WebScreenshotRenderer::makeWorkspaceFrameImage(FrameKind::browserWebhook);
    a.lectureSlide = WebScreenshotRenderer::makeDemoWorkspaceImage(DemoFrameKind::lectureSlide);
    a.figmaDesign = WebScreenshotRenderer::makeWorkspaceFrameImage(FrameKind::figma);
    a.terminalMasked = qimageFromImage(*WebScreenshotRenderer::makeMaskedTerminalFrame().maskedImage);
    return a;
}

// ---- Menu bar, keycaps, pointer -------------------------------------------------------------------------

View demoMenuBar() {
    const QColor ink = white(0.92);
    const Views left = {
        WorkspaceIndicator(ink),
        Text(QStringLiteral("Cursor"), FontSpec::system(12.5, QFont::DemiBold), ink),
    };
    const View right = HStack(VAlign::center, 12,
                              {
                                  ApertureMark(14, ink),
                                  Symbol(symbolName("wifi"), 11.5, ink),
                                  Symbol(QStringLiteral("tavorin-volume"), 11.5, ink),
                                  Symbol(symbolName("battery.100percent"), 12, ink),
                                  Text(QStringLiteral("Tue 11:18"), FontSpec::system(12, QFont::Medium).withMonospacedDigits(), ink),
                              });
    const View bar = HStack(VAlign::center, 8, {HStack(VAlign::center, 14, left), Spacer(), right})
                         .padding(Insets::horizontal(18))
                         .frame(std::nullopt, 28)
                         .background(ColorFill(black(0.28)));
    // The closed top shelf: a tab at the top centre carrying the product's mark, from which act 1 opens it.
    const View topShelf = ZStack(Alignment::center(), {ShapeView(Shape::corners(0, 0, 10, 10), Qt::black), ApertureMark(13, white(0.8))})
                           .frame(156, 28)
                           .tag(QStringLiteral("demo.notch"));
    return ZStack(Alignment::top(), {bar, topShelf}).tag(QStringLiteral("demo.menubar"));
}

View optKeycap(bool pressed, bool lit) {
    const QColor ink = lit ? white(1) : white(0.74);
    const QColor fill = pressed ? blue(0.42) : lit ? blue(0.22) : white(0.08);
    const QColor border = lit ? hex(0x7FA6FF, pressed ? 0.92 : 0.65) : white(0.18);
    const qreal borderWidth = lit ? 1 : 0.75;
    const QColor shadow = lit ? blue(pressed ? 0.45 : 0.2) : black(0.3);
    return HStack(VAlign::center, 5,
                  {
                      Text(QStringLiteral("Alt"), FontSpec::system(12.5, QFont::DemiBold), ink),
                  })
        .padding(Insets::horizontal(11))
        .frame(std::nullopt, 30)
        .background(Shape::roundedRect(7), fill)
        .border(Shape::roundedRect(7), border, borderWidth)
        .shadow(shadow, pressed ? 8 : 4, 0, pressed ? 0 : 1.5)
        .scaleEffect(pressed ? 0.91 : 1)
        .offset(0, pressed ? 1.5 : 0);
}

View optOptKeycapHUD(double t) {
    const m::KeycapHUDState s = m::keycapHUDState(t);
    return HStack(VAlign::center, 8, {optKeycap(s.firstPressed, s.firstLit), optKeycap(s.secondPressed, s.secondLit)})
        .padding(Insets::horizontal(10))
        .frame(std::nullopt, 44)
        .background(Shape::capsule(), QColor::fromRgbF(18 / 255.0, 21 / 255.0, 28 / 255.0, 0.94))
        .border(Shape::capsule(), white(0.22), 0.75)
        .shadow(black(0.55), 18, 0, 8)
        .opacity(s.opacity)
        .scaleEffect(s.scale)
        .tag(QStringLiteral("demo.hud"));
}

View DemoPointerCursor(bool pressed) {
    const View arrow = Custom([](QPainter& p, const QRectF& r) {
        static constexpr std::array<QPointF, 7> points = {QPointF(0, 0),      QPointF(0, 19),     QPointF(4.8, 14.8),
                                                          QPointF(8.2, 21.5), QPointF(10.9, 20.1), QPointF(7.4, 13.5),
                                                          QPointF(13.2, 13.5)};
        QPainterPath path;
        path.moveTo(r.topLeft() + points[0]);
        for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(r.topLeft() + points[i]);
        path.closeSubpath();
        p.fillPath(path, Qt::black);
        QPen pen(Qt::white, 1.4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.strokePath(path, pen);
    });
    return arrow.frame(20, 24)
        .shadow(black(0.45), 3, 0, 1.5)
        .scaleEffect(pressed ? 0.9 : 1, {0, 0})
        .tag(QStringLiteral("demo.pointer"));
}

// ---- Act 1: the notch shelf -----------------------------------------------------------------------------

namespace {

struct ShelfCard {
    const char* title;
    const char* app;
    const char* time;
    QImage DemoVideoAssets::*image;
};

const ShelfCard kShelfCards[] = {
    {"B-tree - Wikipedia", "Firefox", "11:18", &DemoVideoAssets::wikipediaBTree},
    {"zsh - local-dev", "Terminal", "11:16", &DemoVideoAssets::terminalMasked},
    {"search-api Request Logs", "Firefox", "11:11", &DemoVideoAssets::browserLogs},
    {"Lecture 4: Gradient Descent", "Document Viewer", "10:54", &DemoVideoAssets::lectureSlide},
    {"Top Shelf Geometry Spec", "Figma", "10:32", &DemoVideoAssets::figmaDesign},
};

View shelfCard(const ShelfCard& card, const QImage& image, double highlight, int index) {
    const View label = [](const char* symbol, const QString& title, const QColor& ink) {
        return HStack(VAlign::center, 3,
                      {Symbol(symbolName(symbol), 10, ink), Text(title, FontSpec::system(TypeScale::caption2, QFont::Medium), ink)})
            .frame(std::nullopt, 20);
    }("pin", Words::pin(), white(1));
    Views thumb = {ImageView(image, ContentMode::fill)
                       .frame(170, 106)
                       .clipShape(Shape::roundedRect(8))
                       .border(Shape::roundedRect(8), white(0.1 + 0.22 * highlight), 0.75)};
    if (highlight > 0.01) {
        const View copy = HStack(VAlign::center, 3,
                                 {Symbol(symbolName("doc.on.doc"), 10, white(0.84)),
                                  Text(Words::copy(), FontSpec::system(TypeScale::caption2, QFont::Medium), white(0.84))})
                              .frame(std::nullopt, 20)
                              .padding(Insets::horizontal(7));
        thumb.push_back(HStack(VAlign::center, 4, {label.padding(Insets::horizontal(8)).background(Shape::capsule(), white(0.18)), copy})
                            .padding(3)
                            .background(Shape::capsule(), withOpacity(Palette::controlBackdrop(), 0.92))
                            .opacity(highlight)
                            .scaleEffect(0.94 + 0.06 * highlight)
                            .padding(Insets{0, 0, 6, 0})
                            .tag(QStringLiteral("act1.pill.%1").arg(index)));
    }
    const View group = ZStack(Alignment::bottom(), thumb)
                           .scaleEffect(1 + 0.028 * highlight)
                           .offset(0, -3 * highlight)
                           .shadow(black(0.2 + 0.35 * highlight), 4 + 6 * highlight, 0, 2 + 3 * highlight);
    TextStyle title;
    title.font = FontSpec::system(TypeScale::footnote, QFont::Medium);
    title.color = white(1);
    title.lineLimit = 1;
    return VStack(HAlign::leading, 5,
                  {
                      group,
                      Text(QString::fromLatin1(card.title), title),
                      Text(QStringLiteral("%1, %2").arg(QLatin1String(card.app), QLatin1String(card.time)), FontSpec::system(TypeScale::caption2),
                           Palette::textTertiary()),
                  })
        .frame(170, std::nullopt, Alignment::topLeading())
        .tag(QStringLiteral("act1.card.%1").arg(index));
}

}  // namespace

View act1TopShelfOverlay(double t, const DemoVideoAssets& assets) {
    const double open = m::shelfOpen(t);
    const double s = m::lerp(0, 14, open), r = m::lerp(10, 24, open), w = m::lerp(156, 780, open), h = m::lerp(28, 204, open);
    const View header =
        HStack(VAlign::center, 0,
               {
                   HStack(VAlign::center, 6,
                          {ApertureMark(13, white(1)), Text(Words::recent(), FontSpec::system(TypeScale::callout, QFont::DemiBold), white(1))}),
                   Spacer(174),
                   HStack(VAlign::center, 8,
                          {
                              Text(Words::frameCount(24), FontSpec::system(TypeScale::caption), Palette::textTertiary()),
                              Symbol(symbolName("magnifyingglass"), 11, white(0.85)).frame(22, 22).background(Shape::circle(), white(0.11)),
                          }),
               })
            .padding(Insets::horizontal(18))
            .frame(std::nullopt, 28);
    Views cards;
    for (int i = 0; i < 5; ++i) cards.push_back(shelfCard(kShelfCards[i], assets.*(kShelfCards[i].image), m::shelfCardHighlight(t, i), i));
    const View strip = HStack(VAlign::center, 12, cards)
                           .padding(Insets{4, 18, 0, 18})
                           .offset(m::shelfStripOffset(t), 0)
                           .frame(780, std::nullopt, Alignment::leading());
    const View content = VStack(HAlign::leading, 8, {header, strip})
                             .frame(780, 204, Alignment::top())
                             .opacity(m::clamp01(m::shelfContentOpacity(t)));
    const Shape outline = Shape::corners(0, 0, r, r);
    const View body = ZStack(Alignment::top(), {ShapeView(outline, Qt::black), content})
                          .frame(std::max(w, 156.0), std::max(h, 28.0), Alignment::top())
                          .clipShape(outline)
                          .overlay(Custom([r, open](QPainter& p, const QRectF& rect) {
                              if (open <= 0) return;
                              p.setPen(QPen(white(0.09 * open), 0.5));
                              p.setBrush(Qt::NoBrush);
                              p.drawPath(ui::openTopTrayStroke(rect, r));
                          }))
                          .tag(QStringLiteral("act1.body"));
    Views row;
    if (s > 0) row.push_back(shoulder(ui::ShelfShoulderSide::left, s));
    row.push_back(body);
    if (s > 0) row.push_back(shoulder(ui::ShelfShoulderSide::right, s));
    View shelf = HStack(VAlign::top, 0, row);
    if (open > 0) shelf = shelf.shadow(black(0.45 * open), 22, 0, 12);
    return shelf.tag(QStringLiteral("act1"));
}

// ---- Act 2: the search panel ----------------------------------------------------------------------------

namespace {

constexpr double kTypingTimes[12] = {6.50, 6.60, 6.71, 6.87, 6.98, 7.08, 7.18, 7.29, 7.39, 7.49, 7.60, 7.71};

}  // namespace

int act2TypedCount(double t) {
    int n = 0;
    for (double at : kTypingTimes) n += at <= t ? 1 : 0;
    return n;
}

View demoMatchRow(const QImage& img, const QString& snippet, const QString& meta, bool selected, bool pressed) {
    TextStyle snippetStyle;
    snippetStyle.font = FontSpec::system(TypeScale::footnote, QFont::Medium);
    snippetStyle.color = white(1);
    snippetStyle.lineLimit = 2;
    View row = HStack(VAlign::center, 8,
                      {
                          ImageView(img, ContentMode::fill).frame(66, 42).clipShape(Shape::roundedRect(5)),
                          VStack(HAlign::leading, 2, {Text(snippet, snippetStyle), Text(meta, FontSpec::system(TypeScale::caption2), white(0.55))}),
                          Spacer(0),
                      })
                   .padding(7)
                   .background(Shape::roundedRect(9), selected ? withOpacity(Palette::signal(), 0.2) : white(0.04));
    if (selected) row = row.border(Shape::roundedRect(9), withOpacity(Palette::signal(), 0.55), 1);
    return row.scaleEffect(pressed ? 0.985 : 1);
}

View demoFooterPill(const QString& title, const char* icon, const QString& hint, bool prominent, double hoverAmt, bool pressed) {
    return HStack(VAlign::center, 5,
                  {
                      Symbol(symbolName(icon), 10.5, white(1)),
                      Text(title, FontSpec::system(TypeScale::subheadline, QFont::Medium), white(1)),
                      Text(hint, FontSpec::system(TypeScale::caption2), white(1)).opacity(0.65),
                  })
        .padding(Insets::horizontal(10))
        .frame(std::nullopt, 26)
        .background(Shape::roundedRect(7), prominent ? hex(0x3B7BFF) : white(0.10 + 0.14 * hoverAmt))
        .scaleEffect(pressed ? 0.95 : 1);
}

Act2Look act2LookAt(double t) {
    const double appear = m::easeOutCubic((t - 5.26) / 0.46);
    const double vanish = t <= 13.48 ? 1 : 1 - m::uiEaseOut((t - 13.48) / 0.18);
    Act2Look look;
    look.opacity = m::clamp01(appear) * m::clamp01(vanish);
    look.glide = m::fittsGlide((t - 5.26) / 0.6);
    look.typed = act2TypedCount(t);
    look.caret = static_cast<long long>(std::floor(2.5 * t)) % 2 == 0;
    look.terminal = t >= 9.22 && t < 11.38;
    look.secondPressed = t >= 9.10 && t < 9.22;
    look.firstPressed = t >= 11.26 && t < 11.38;
    look.pinPressed = t >= 13.32 && t < 13.48;
    look.pinHover = m::smoothWindow(t, 12.95, 13.66, 0.16);
    return look;
}

View act2SearchOverlay(double t, const DemoVideoAssets& assets) {
    // Everything below depends on t only through the look, which lets the video keep the panel's picture
    // while the look stands still.
    const Act2Look look = act2LookAt(t);
    const double opacity = look.opacity;
    const double glide = look.glide;
    const int typed = look.typed;
    const QString query = QStringLiteral("502 upstream").left(typed);
    const bool searching = typed > 1;
    const bool terminal = look.terminal;
    const bool secondPressed = look.secondPressed;
    const bool firstPressed = look.firstPressed;
    const double pinHover = look.pinHover;
    const bool pinPressed = look.pinPressed;
    const bool caret = look.caret;

    Views field = {typed > 0 ? Text(query, FontSpec::system(18), white(1))
                             : Text(Words::searchPlaceholder(), FontSpec::system(18), white(0.42))};
    if (caret) field.push_back(ShapeView(Shape::rectangle(), Palette::signal()).frame(1.5, 20).tag(QStringLiteral("act2.caret")));
    const View header =
        HStack(VAlign::center, 12,
               {
                   Symbol(symbolName("magnifyingglass"), 16, white(0.55)),
                   HStack(VAlign::center, 1, field),
                   Spacer(),
                   Text(searching ? Words::matchCount(2) : Words::frameCount(60),
                        FontSpec::system(TypeScale::callout).withMonospacedDigits(), white(0.52)),
                   Text(KeyNames::escapeChip(), FontSpec::system(TypeScale::footnote, QFont::Medium), white(0.7))
                       .padding(Insets::horizontal(8))
                       .frame(std::nullopt, 22)
                       .background(Shape::roundedRect(5), white(0.1)),
               })
            .padding(Insets::horizontal(18))
            .frame(std::nullopt, 48);
    const View hairline = ColorFill(white(0.1)).frame(std::nullopt, 0.5);

    const QImage previewImage = terminal ? assets.terminalMasked : assets.browserLogs;
    const bool highlighted = searching && !terminal;
    const View preview = GeometryReader([previewImage, highlighted](const QSizeF& s) {
        const qreal aspect = static_cast<qreal>(std::max(previewImage.width(), 1)) / std::max(previewImage.height(), 1);
        const QSizeF fit = ui::aspectFitRect(aspect, QRectF(QPointF(0, 0), s)).size();
        Views layers = {ImageView(previewImage, ContentMode::stretch).frame(fit.width(), fit.height())};
        if (highlighted) {
            const qreal w = fit.width() * 0.5, h = fit.height() * 0.052;
            layers.push_back(ZStack(Alignment::bottom(),
                                    {ShapeView(Shape::roundedRect(4), withOpacity(Palette::signal(), 0.3)), ColorFill(Palette::signal()).frame(std::nullopt, 2)})
                                 .frame(w, h)
                                 .offset(fit.width() * 0.565 - w / 2, fit.height() * 0.27 - h / 2)
                                 .tag(QStringLiteral("act2.highlight")));
        }
        layers.push_back(StrokeBorder(Shape::roundedRect(10), white(0.12), 0.5).frame(fit.width(), fit.height()));
        return ZStack(Alignment::topLeading(), layers)
            .frame(fit.width(), fit.height(), Alignment::topLeading())
            .clipShape(Shape::roundedRect(10))
            .tag(QStringLiteral("act2.preview"))
            .frame(s.width(), s.height());
    });

    Views rows = {
        Text(searching ? Words::matches() : Words::recent(), FontSpec::system(TypeScale::subheadline, QFont::DemiBold), white(0.55)),
        demoMatchRow(assets.browserLogs, QStringLiteral("webhook timeout at edge fra01 502 upstream reset"), QStringLiteral("Firefox, 11:11"),
                     !terminal, firstPressed)
            .tag(QStringLiteral("act2.row.1")),
        demoMatchRow(assets.terminalMasked, QStringLiteral("POST /v1/documents/sync -> 502 Bad Gateway"), QStringLiteral("Terminal, 11:18"),
                     terminal, secondPressed)
            .tag(QStringLiteral("act2.row.2")),
    };
    if (!searching)
        rows.push_back(demoMatchRow(assets.lectureSlide, QStringLiteral("Stochastic Gradient Descent & Step Schedules"),
                                    QStringLiteral("Document Viewer, 10:54"), false, false)
                           .tag(QStringLiteral("act2.row.3")));
    rows.push_back(Spacer());
    const View body = HStack(VAlign::center, 14, {preview, VStack(HAlign::leading, 8, rows).frame(266, std::nullopt)}).padding(14);

    const View scrubber = GeometryReader([searching, terminal](const QSizeF& s) {
                              Views bars;
                              for (int i = 0; i < 56; ++i) {
                                  const bool match = searching && (i == 44 || i == 50);
                                  bars.push_back(ShapeView(Shape::roundedRect(1), match ? Palette::signal() : white(0.18))
                                                     .frame(std::nullopt, (17 * i) % 18 + 8)
                                                     .maxWidth());
                              }
                              return ZStack(Alignment::bottomLeading(),
                                            {
                                                HStack(VAlign::bottom, 2, bars).frame(s.width(), 28, Alignment::bottom()),
                                                ShapeView(Shape::capsule(), Palette::signal())
                                                    .frame(2.5, 32)
                                                    .offset((terminal ? 0.89 : 0.78) * s.width(), 0)
                                                    .tag(QStringLiteral("act2.playhead")),
                                            })
                                  .frame(s.width(), s.height(), Alignment::bottomLeading());
                          })
                              .frame(std::nullopt, 32)
                              .padding(Insets{0, 18, 8, 18});

    Views footer = {
        Text(terminal ? QStringLiteral("zsh - local-dev") : QStringLiteral("search-api Request Logs"), FontSpec::system(TypeScale::callout, QFont::Medium), white(1)),
        Text(terminal ? QStringLiteral("11:18") : QStringLiteral("11:11"), FontSpec::system(TypeScale::callout).withMonospacedDigits(), white(0.55)),
    };
    if (terminal)
        footer.push_back(HStack(VAlign::center, 4,
                                {Symbol(symbolName("lock.fill"), 9.5, Palette::signal()),
                                 Text(Words::keyHidden(), FontSpec::system(TypeScale::footnote, QFont::Medium), white(0.72))})
                             .padding(Insets::horizontal(7))
                             .frame(std::nullopt, 21)
                             .background(Shape::roundedRect(6), white(0.08))
                             .tag(QStringLiteral("act2.keyHidden")));
    footer.push_back(Spacer());
    footer.push_back(demoFooterPill(Words::copyText(), "doc.on.doc", KeyNames::copy(), true, 0, false));
    footer.push_back(demoFooterPill(Words::pin(), "pin", KeyNames::pin(), false, pinHover, pinPressed).tag(QStringLiteral("act2.pin")));
    footer.push_back(demoFooterPill(Words::savePNG(), "square.and.arrow.up", KeyNames::savePNG(), false, 0, false));

    return VStack(HAlign::center, 0,
                  {header, hairline, body, scrubber, hairline,
                   HStack(VAlign::center, 8, footer).padding(Insets::horizontal(16)).frame(std::nullopt, 44)})
        .frame(820, 540)
        .background(Shape::roundedRect(20), hex(0x161922, 0.9))
        .border(Shape::roundedRect(20), white(0.16), 0.75)
        .shadow(black(0.55), 34, 0, 18)
        .offset(0, 66 + 22 * (1 - glide))
        .scaleEffect(0.88 + 0.12 * glide)
        .opacity(opacity)
        .tag(QStringLiteral("act2"));
}

// ---- Act 3 and the end card -----------------------------------------------------------------------------

View act3PinnedFrameOverlay(double t, const DemoVideoAssets& assets) {
    const double a = m::uiEaseOut((t - 13.48) / 0.24);
    const double vanish = t <= 18.8 ? 1 : 1 - m::uiEaseOut((t - 18.8) / 0.3);
    const double opacity = m::clamp01(a) * m::clamp01(vanish);
    const QPointF drag = m::pinDragDelta(t);
    const double hover = m::smoothWindow(t, 16.08, 18.91, 0.16);
    const bool copyPressed = t >= 17.22 && t < 17.36;
    const bool copied = t >= 17.36;

    Views layers = {ImageView(assets.browserLogs)
                        .frame(420, 262)
                        .clipShape(Shape::roundedRect(12))
                        .border(Shape::roundedRect(12), white(0.2), 0.75)};
    if (hover > 0.01) {
        const auto button = [](const char* symbol) {
            return Symbol(symbolName(symbol), 9.5, white(1)).frame(24, 24).background(Shape::circle(), withOpacity(Palette::controlBackdrop(), 0.85));
        };
        const View copy = HStack(VAlign::center, 4,
                                 {
                                     Symbol(symbolName(copied ? "checkmark" : "doc.on.doc"), 10, white(1)),
                                     Text(copied ? Words::copied() : Words::copy(), FontSpec::system(TypeScale::footnote, QFont::Medium), white(1)),
                                 })
                              .padding(Insets::horizontal(9))
                              .frame(std::nullopt, 22)
                              .background(Shape::capsule(), copied ? hex(0x3B7BFF) : white(0.18))
                              .scaleEffect(copyPressed ? 0.94 : 1)
                              .tag(QStringLiteral("act3.copy"));
        const View bar = HStack(VAlign::center, 8,
                                {
                                    copy,
                                    ShapeView(Shape::capsule(), white(0.35)).frame(54, 3),
                                    Text(QStringLiteral("96%"), FontSpec::system(TypeScale::caption).withMonospacedDigits(), white(0.8)),
                                    Symbol(symbolName("eye.slash"), 10, white(0.85)).frame(20, 20).background(Shape::circle(), white(0.1)),
                                })
                             .padding(Insets::horizontal(7))
                             .frame(std::nullopt, 30)
                             .background(Shape::capsule(), withOpacity(Palette::controlBackdrop(), 0.88))
                             .border(Shape::capsule(), white(0.16), 0.5);
        layers.push_back(VStack(HAlign::center, 0,
                                {
                                    HStack(VAlign::center, 0, {button("xmark"), Spacer(), button("arrow.up.left.and.arrow.down.right")}).padding(10),
                                    Spacer(),
                                    bar.padding(Insets{0, 0, 10, 0}),
                                })
                             .frame(420, 262)
                             .opacity(hover)
                             .tag(QStringLiteral("act3.hover")));
    }
    const View card = ZStack(Alignment::center(), layers)
                          .shadow(black(0.55), 26, 0, 14)
                          .scaleEffect(0.95 + 0.05 * a)
                          .opacity(opacity)
                          .tag(QStringLiteral("act3.card"));
    return placed(card, {420, 262}, {560 + drag.x() - 210, 360 + drag.y() - 131});
}

View act4CleanEndCard(double t) {
    const double p = m::uiEaseOut((t - 19.95) / 0.45);
    return ZStack(Alignment::center(),
                  {
                      ColorFill(hex(0x090B10, p)),
                      VStack(HAlign::center, 16,
                             {
                                 ApertureMark(56, white(1)),
                                 Text(QStringLiteral("Tavorin"), FontSpec::system(38, QFont::DemiBold), white(1)),
                                 Text(QStringLiteral("Local screen memory for Linux."), FontSpec::system(18), white(0.7)),
                                 Text(QString::fromLatin1(kDemoProductDomain), FontSpec::mono(15, QFont::Medium), hex(0x7FA6FF))
                                     .padding(Insets{6, 0, 0, 0}),
                             })
                          .opacity(p)
                          .scaleEffect(0.96 + 0.04 * p),
                  })
        .frame(kStageWidth, kStageHeight)
        .tag(QStringLiteral("demo.endCard"));
}

// ---- The stage ------------------------------------------------------------------------------------------

namespace {

// While the camera rests on the search panel (nothing else of the acts is visible then, and everything
// above the panel is the pointer and the keycap HUD), the panel belongs to the desktop layer.
bool panelWithDesktop(double t) { return t >= 6.05 && t < 13.48; }

}  // namespace

DesktopState desktopStateAt(double t) {
    const m::CameraRig camera = m::computeCameraRig(t);
    DesktopState state{camera.scale, camera.offsetX, camera.offsetY, m::endFade(t), std::nullopt};
    if (panelWithDesktop(t)) state.panel = act2LookAt(t);
    return state;
}

View DemoVideoStageView(double t, const DemoVideoAssets& assets, StageLayers which) {
    const m::CameraRig camera = m::computeCameraRig(t);
    const m::CursorState cursor = m::computeCursorState(t);
    const double fade = m::endFade(t);
    const bool desktop = which != StageLayers::aboveDesktop;
    const bool above = which != StageLayers::desktop;
    const bool panelBelow = panelWithDesktop(t);

    Views layers;
    if (desktop) {
        layers = {
            ImageView(assets.backdrop, ContentMode::stretch).frame(kStageWidth, kStageHeight),
            VStack(HAlign::center, 0, {demoMenuBar(), Spacer()}).frame(kStageWidth, kStageHeight),
            ImageView(assets.wikipediaBTree)
                .frame(640, 400)
                .clipShape(Shape::roundedRect(12))
                .border(Shape::roundedRect(12), white(0.14), 0.75)
                .shadow(black(0.38), 20, 0, 10)
                .tag(QStringLiteral("demo.backWindow"))
                .offset(274, 124)
                .opacity(0.92 * (1 - fade)),
            ImageView(assets.cursorEditor)
                .frame(880, 550)
                .clipShape(Shape::roundedRect(14))
                .border(Shape::roundedRect(14), white(0.12), 0.75)
                .shadow(black(0.5), 26, 0, 14)
                .tag(QStringLiteral("demo.frontWindow"))
                .offset(-116, 86)
                .opacity(1 - fade),
        };
        if (panelBelow) layers.push_back(act2SearchOverlay(t, assets));
    } else {
        // Holds the desktop's place, so the layers above are laid out as on the whole stage.
        layers = {View().frame(kStageWidth, kStageHeight)};
    }
    if (above) {
        if (m::act1Visible(t)) layers.push_back(act1TopShelfOverlay(t, assets));
        if (m::act2Visible(t) && !panelBelow) layers.push_back(act2SearchOverlay(t, assets));
        if (m::act3Visible(t)) layers.push_back(act3PinnedFrameOverlay(t, assets));
        if (m::pointerVisible(t)) layers.push_back(placed(DemoPointerCursor(cursor.pressed), {20, 24}, {cursor.x, cursor.y}));
    }

    Views stage;
    if (desktop) stage.push_back(ColorFill(hex(0x07090D)));
    stage.push_back(ZStack(Alignment::top(), layers)
                        .frame(kStageWidth, kStageHeight, Alignment::top())
                        .scaleEffect(camera.scale)
                        .offset(camera.offsetX, camera.offsetY)
                        .tag(QStringLiteral("demo.camera")));
    if (above && m::keycapHUDVisible(t)) stage.push_back(optOptKeycapHUD(t).offset(0, 668 - kStageHeight / 2));
    if (above && m::endCardVisible(t)) stage.push_back(act4CleanEndCard(t));
    return ZStack(Alignment::center(), stage).frame(kStageWidth, kStageHeight).clipped();
}

}  // namespace tavorin::showcase
