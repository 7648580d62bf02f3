#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>

#include "showcase/ShowcaseViews.h"
#include "ui/Palette.h"
#include "ui/Vocabulary.h"

namespace tavorin::showcase {

QColor hex(std::uint32_t rgb, double alpha) { return ui::colorFromHex(rgb, alpha); }
QColor white(double alpha) { return ui::colorFromHex(0xFFFFFF, alpha); }
QColor black(double alpha) { return ui::colorFromHex(0x000000, alpha); }

View shoulder(ui::ShelfShoulderSide side, qreal size) {
    return ShapeView(Shape::path([side](const QRectF& r) { return ui::concaveShelfShoulder(r, side); }), Qt::black)
        .frame(size, size);
}

QString symbolName(std::string_view name) {
    // The panels' symbols come from their one list (ui/Vocabulary.h); the desktop's own are named here.
    using ui::Symbols;
    static const std::map<std::string_view, QString> names = {
        {"lock.fill", Symbols::lock()},
        {"magnifyingglass", Symbols::search()},
        {"pin", Symbols::pin()},
        {"doc.on.doc", Symbols::copy()},
        {"xmark", Symbols::close()},
        {"xmark.circle.fill", Symbols::clearField()},
        {"wifi", QStringLiteral("network-wireless")},
        {"battery.75", QStringLiteral("tavorin-battery-75")},
        {"battery.100percent", QStringLiteral("tavorin-battery-full")},
        {"macwindow", QStringLiteral("tavorin-window")},
        {"checkmark", Symbols::done()},
        {"eye.slash", Symbols::clickThrough()},
        {"arrow.up.left.and.arrow.down.right", Symbols::expand()},
        {"square.and.arrow.up", Symbols::save()},
    };
    const auto it = names.find(name);
    return it != names.end() ? it->second : QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

namespace {

// A colour fading to nothing: the same colour at no opacity, so the fade never passes through grey.
GradientStop clearOf(const QColor& color, qreal location) {
    QColor clear = color;
    clear.setAlphaF(0);
    return {location, clear};
}

QPainterPath wave(const QRectF& r, const qreal (&pts)[7][2]) {
    const auto at = [&](int i) { return QPointF(r.left() + pts[i][0] * r.width(), r.top() + pts[i][1] * r.height()); };
    QPainterPath path;
    path.moveTo(at(0));
    path.cubicTo(at(1), at(2), at(3));
    path.cubicTo(at(4), at(5), at(6));
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    return path;
}

}  // namespace

View DesktopBackdrop() {
    const QColor teal = hex(0x1E4A5E, 0.48), plum = hex(0x4A2E5C, 0.36);
    // Start, control, control, end, control, control, end — as fractions of the width and height.
    static constexpr qreal back[7][2] = {{0, 0.66}, {0.18, 0.56}, {0.36, 0.62}, {0.52, 0.68},
                                         {0.72, 0.75}, {0.88, 0.68}, {1, 0.62}};
    static constexpr qreal front[7][2] = {{0, 0.8}, {0.22, 0.73}, {0.42, 0.76}, {0.58, 0.82},
                                          {0.78, 0.86}, {0.9, 0.81}, {1, 0.77}};
    return ZStack(Alignment::center(),
                  {
                      ShapeView(Shape::rectangle(),
                                LinearGradient{evenStops({hex(0x090B12), hex(0x131726), hex(0x1B1929)}), {0.5, 0}, {0.5, 1}}),
                      ShapeView(Shape::rectangle(), RadialGradient{{{0, teal}, clearOf(teal, 1)}, {0.2, 0.18}, 20, 520}),
                      ShapeView(Shape::rectangle(), RadialGradient{{{0, plum}, clearOf(plum, 1)}, {0.84, 0.56}, 20, 520}),
                      ZStack(Alignment::center(),
                             {
                                 ShapeView(Shape::path([](const QRectF& r) { return wave(r, back); }), hex(0x161926, 0.78)),
                                 ShapeView(Shape::path([](const QRectF& r) { return wave(r, front); }), hex(0x0E1019, 0.92)),
                             }),
                  })
        .tag(QStringLiteral("desktop.backdrop"));
}

View WorkspaceIndicator(const QColor& ink) {
    // The active workspace a short bar, the others dots: what GNOME shows where its overview is opened.
    QColor dim = ink;
    dim.setAlphaF(ink.alphaF() * 0.55);
    return HStack(VAlign::center, 4,
                  {ShapeView(Shape::capsule(), ink).frame(18, 6), ShapeView(Shape::circle(), dim).frame(6, 6),
                   ShapeView(Shape::circle(), dim).frame(6, 6)})
        .padding(Insets::horizontal(7))
        .frame(std::nullopt, 20)
        .background(Shape::capsule(), white(0.1))
        .tag(QStringLiteral("topbar.workspaces"));
}

View DesktopTopBar(const QString& activeAppName, bool compact) {
    const QColor ink = hex(0xE9ECF1);
    const Views left = {
        WorkspaceIndicator(ink),
        Text(activeAppName, FontSpec::system(12.5, QFont::DemiBold), ink),
    };
    const View right = HStack(VAlign::center, 14,
                              {
                                  ApertureMark(14, ui::Palette::textPrimary()),
                                  Symbol(symbolName("wifi"), 11.5, ink),
                                  Symbol(QStringLiteral("tavorin-volume"), 12, ink),
                                  Symbol(symbolName("battery.75"), 12.5, ink),
                                  Text(QStringLiteral("Sat 5 Dec  11:20"), FontSpec::system(12.5).withMonospacedDigits(), ink),
                              });
    return HStack(VAlign::center, 8,
                  {
                      HStack(VAlign::center, compact ? 12 : 16, left).tag(QStringLiteral("menubar.left")),
                      Spacer(),
                      right.tag(QStringLiteral("menubar.right")),
                  })
        .padding(Insets::horizontal(18))
        .frame(std::nullopt, 30)
        .background(ColorFill(hex(0x080A0E, 0.48)))
        .tag(QStringLiteral("menubar"));
}

View WindowControls(qreal side) {
    enum class Glyph { minimise, maximise, close };
    const auto button = [side](Glyph glyph) {
        const View face = ShapeView(Shape::circle(), white(0.13)).frame(side, side);
        const View mark = Custom([glyph](QPainter& p, const QRectF& r) {
                              const qreal a = r.width() * 0.3;
                              const QPointF c = r.center();
                              p.setRenderHint(QPainter::Antialiasing);
                              p.setPen(QPen(white(0.82), std::max<qreal>(1, r.width() / 9), Qt::SolidLine, Qt::RoundCap));
                              p.setBrush(Qt::NoBrush);
                              switch (glyph) {
                                  case Glyph::minimise: p.drawLine(QPointF(c.x() - a, c.y() + a * 0.6), QPointF(c.x() + a, c.y() + a * 0.6)); break;
                                  case Glyph::maximise: p.drawRect(QRectF(c.x() - a * 0.8, c.y() - a * 0.8, a * 1.6, a * 1.6)); break;
                                  case Glyph::close:
                                      p.drawLine(QPointF(c.x() - a * 0.8, c.y() - a * 0.8), QPointF(c.x() + a * 0.8, c.y() + a * 0.8));
                                      p.drawLine(QPointF(c.x() + a * 0.8, c.y() - a * 0.8), QPointF(c.x() - a * 0.8, c.y() + a * 0.8));
                                      break;
                              }
                          }).frame(side, side);
        return ZStack(Alignment::center(), {face, mark});
    };
    return HStack(VAlign::center, side * 0.7, {button(Glyph::minimise), button(Glyph::maximise), button(Glyph::close)})
        .tag(QStringLiteral("window.controls"));
}

}  // namespace tavorin::showcase
