#pragma once

// A small declarative drawing kit for the offline showcase: views are built as a tree of stacks, spacers,
// padding, frames, shapes, texts, images, symbols and marks, laid out by proposal (a parent proposes a
// size, the child answers the size it takes), then painted with QPainter onto a QImage.
//
// Layout. A stack measures every child at its smallest, ideal and largest length along its axis, starts
// each child at its smallest, then gives the free room first towards the children's ideal lengths and
// then towards their largest ones, each time in the order of the smallest need, in equal shares. So texts
// keep their natural width while there is room, flexible spaces take what is left, and flexible shapes
// share a row equally. Frames fix or clamp a size; padding adds insets; backgrounds and overlays take the
// size of the view they decorate. Sizes are in points; a point is `scale` pixels in the rendered image.
//
// Painting records what it drew (a display list: kind, rectangle in points, colour, text, font) when a
// list is given, so tests assert geometry without comparing pixels; rendering without a list is the fast
// path for animation frames.
//
// Threads: a view tree and everything it paints belong to one thread. Texts, scaled images and blurred
// shadows are cached per thread, so frames of an animation that repeat a text or a panel do not pay for
// it again. Nothing here throws.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tavorin::showcase {

inline constexpr qreal kInfinity = std::numeric_limits<qreal>::infinity();

// What a parent offers a child: a length per axis, or none for "your ideal size". Infinity asks for the
// largest size the child would take.
struct ProposedSize {
    std::optional<qreal> width;
    std::optional<qreal> height;
    bool operator==(const ProposedSize&) const = default;
};

enum class HAlign { leading, center, trailing };
enum class VAlign { top, center, bottom };

struct Alignment {
    HAlign horizontal = HAlign::center;
    VAlign vertical = VAlign::center;

    static constexpr Alignment center() { return {}; }
    static constexpr Alignment top() { return {HAlign::center, VAlign::top}; }
    static constexpr Alignment bottom() { return {HAlign::center, VAlign::bottom}; }
    static constexpr Alignment leading() { return {HAlign::leading, VAlign::center}; }
    static constexpr Alignment trailing() { return {HAlign::trailing, VAlign::center}; }
    static constexpr Alignment topLeading() { return {HAlign::leading, VAlign::top}; }
    static constexpr Alignment topTrailing() { return {HAlign::trailing, VAlign::top}; }
    static constexpr Alignment bottomLeading() { return {HAlign::leading, VAlign::bottom}; }
    static constexpr Alignment bottomTrailing() { return {HAlign::trailing, VAlign::bottom}; }
};

// Where `size` sits inside `bounds` under `alignment`.
QRectF alignedRect(const QSizeF& size, const QRectF& bounds, Alignment alignment);

struct Insets {
    qreal top = 0;
    qreal leading = 0;
    qreal bottom = 0;
    qreal trailing = 0;

    static constexpr Insets all(qreal v) { return {v, v, v, v}; }
    static constexpr Insets horizontal(qreal v) { return {0, v, 0, v}; }
    static constexpr Insets vertical(qreal v) { return {v, 0, v, 0}; }
    static constexpr Insets symmetric(qreal h, qreal v) { return {v, h, v, h}; }
};

// ---- Fills ------------------------------------------------------------------------------------------

struct GradientStop {
    qreal location = 0;  // 0..1
    QColor color;
};

// Colours evenly spaced from 0 to 1.
std::vector<GradientStop> evenStops(std::initializer_list<QColor> colors);

// From one unit point of the filled frame to another ((0,0) top left, (1,1) bottom right).
struct LinearGradient {
    std::vector<GradientStop> stops;
    QPointF startUnit{0.5, 0};
    QPointF endUnit{0.5, 1};
};

// Circles around a unit point of the frame; the stops run from `startRadius` to `endRadius` points (absolute,
// whatever the frame's size); inside the start radius the first colour, outside the end radius the last.
struct RadialGradient {
    std::vector<GradientStop> stops;
    QPointF centerUnit{0.5, 0.5};
    qreal startRadius = 0;
    qreal endRadius = 100;
};

using Fill = std::variant<QColor, LinearGradient, RadialGradient>;

// ---- Shapes -----------------------------------------------------------------------------------------

// A shape draws itself into whatever rectangle its view is given.
struct Shape {
    enum class Kind {
        rectangle,
        roundedRect,  // continuous corners of `radius`
        capsule,      // continuous, radius = half the shorter side
        circle,       // the largest circle centred in the rectangle
        corners,      // continuous corners with their own radii (top left, top right, bottom right, bottom left)
        custom,       // `path` of the rectangle
    };
    Kind kind = Kind::rectangle;
    qreal radius = 0;
    qreal topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    std::function<QPainterPath(const QRectF&)> custom;

    static Shape rectangle() { return {}; }
    static Shape roundedRect(qreal radius) { return of(Kind::roundedRect, radius); }
    static Shape capsule() { return of(Kind::capsule); }
    static Shape circle() { return of(Kind::circle); }
    static Shape corners(qreal topLeft, qreal topRight, qreal bottomRight, qreal bottomLeft);
    static Shape path(std::function<QPainterPath(const QRectF&)> pathOfRect);

    static Shape of(Kind kind, qreal radius = 0) {
        Shape s;
        s.kind = kind;
        s.radius = radius;
        return s;
    }

    QPainterPath pathIn(const QRectF& rect) const;
    // The same shape drawn `inset` inside the rectangle's edge (a border of width w strokes the shape inset
    // by w / 2). Custom shapes cannot be inset and return their own path.
    QPainterPath insetPathIn(const QRectF& rect, qreal inset) const;
};

// A corner radius of rounded shapes with continuous corners, falling back to a circular arc where the
// rectangle is too small (ui::continuousRoundedRect), per corner.
QPainterPath continuousCornersPath(const QRectF& rect, qreal topLeft, qreal topRight, qreal bottomRight,
                                   qreal bottomLeft);

// ---- Fonts ------------------------------------------------------------------------------------------

enum class FontDesign { system, monospaced, serif };

// "N medium" in the system font, or the monospaced or serif design. `monospacedDigits` asks for digits of
// equal width (clocks, counters): such text is set in a font whose digits are tabular.
struct FontSpec {
    qreal size = 13;  // points
    QFont::Weight weight = QFont::Normal;
    FontDesign design = FontDesign::system;
    bool monospacedDigits = false;
    bool italic = false;

    static FontSpec system(qreal size, QFont::Weight weight = QFont::Normal) { return {size, weight}; }
    static FontSpec mono(qreal size, QFont::Weight weight = QFont::Normal) {
        return {size, weight, FontDesign::monospaced};
    }
    static FontSpec serif(qreal size, QFont::Weight weight = QFont::Normal) {
        return {size, weight, FontDesign::serif};
    }
    FontSpec withMonospacedDigits() const {
        FontSpec copy = *this;
        copy.monospacedDigits = true;
        return copy;
    }
    bool operator==(const FontSpec&) const = default;
};

// The family a font style is set in: Inter for the system font (every weight, and the keyboard symbols ⌘ ⌥ ⇧ ⌃),
// Noto Sans where the digits must be tabular (Inter's are proportional and Qt 6.4 cannot switch font
// features on), DejaVu Sans Mono for the monospaced design, Noto Serif for the serif one.
QString fontFamilyFor(const FontSpec& style);
// The QFont for painting at 96 dpi (every image the kit paints on has that resolution), unhinted so text
// measures the same at every scale.
QFont qfontFor(const FontSpec& style);

// ---- Display list -----------------------------------------------------------------------------------

struct DisplayItem {
    enum class Kind { fill, stroke, text, image, symbol, mark, shadow, tag };
    Kind kind = Kind::fill;
    QRectF rect;  // points, in the root view's coordinates (offsets applied)
    QColor color;
    QString text;  // text: the drawn text (after truncation); symbol: its name; tag: the tag
    qreal lineWidth = 0;
    FontSpec font;
    QString fontFamily;
    qreal opacity = 1;  // the opacity of the enclosing views, times the colour's own
    QRectF clip;        // the clip in force (null when none)
    QSize imageSize;    // image: the source image's pixel size
    int lineCount = 0;  // text: the number of lines drawn
};

struct DisplayList {
    std::vector<DisplayItem> items;

    // Every item of `kind` whose text equals `text`, in drawing order.
    std::vector<const DisplayItem*> find(DisplayItem::Kind kind, const QString& text) const;
    const DisplayItem* first(DisplayItem::Kind kind, const QString& text) const;
    std::vector<const DisplayItem*> ofKind(DisplayItem::Kind kind) const;
    // The frame of the view tagged `tag` (the first), or a null rect.
    QRectF tagged(const QString& tag) const;
};

// ---- Views ------------------------------------------------------------------------------------------

class Canvas;
class Node;

// A view: a shared node of the tree with value-style modifiers. Modifiers wrap the view in a new node and
// never change the original.
class View {
  public:
    View() = default;
    explicit View(std::shared_ptr<Node> node) : node_(std::move(node)) {}

    Node* node() const { return node_.get(); }
    const std::shared_ptr<Node>& shared() const { return node_; }
    explicit operator bool() const { return node_ != nullptr; }

    View padding(qreal all) const { return padding(Insets::all(all)); }
    View padding(Insets insets) const;
    // A fixed size along the given axes; the other axis follows the content. The content is placed by
    // `alignment` inside.
    View frame(std::optional<qreal> width, std::optional<qreal> height, Alignment alignment = {}) const;
    // Clamped sizes: an axis with a bound takes the offered length clamped to [min, max], where a missing
    // bound is the content's own length (so maxWidth = infinity takes the whole offered width).
    View flexFrame(std::optional<qreal> minWidth, std::optional<qreal> maxWidth, std::optional<qreal> minHeight,
                   std::optional<qreal> maxHeight, Alignment alignment = {}) const;
    View maxWidth(Alignment alignment = {}) const { return flexFrame(std::nullopt, kInfinity, std::nullopt, std::nullopt, alignment); }
    View maxSize(Alignment alignment = {}) const { return flexFrame(std::nullopt, kInfinity, std::nullopt, kInfinity, alignment); }
    // `decoration` sized to this view and drawn behind / in front of it.
    View background(const View& decoration, Alignment alignment = {}) const;
    View overlay(const View& decoration, Alignment alignment = {}) const;
    View background(const Shape& shape, const Fill& fill) const;
    // A border of `width` drawn inside the shape's edge, in front.
    View border(const Shape& shape, const QColor& color, qreal width) const;
    View clipShape(const Shape& shape) const;
    View clipped() const { return clipShape(Shape::rectangle()); }
    // A Gaussian shadow under the view, cast by its outline (the shape behind it, its clip shape or its
    // shape; else its frame) times the outline's opacity: `radius` is the blur's standard deviation in
    // points, (x, y) the shadow's offset. Shadows are cached by outline and blur.
    View shadow(const QColor& color, qreal radius, qreal x, qreal y) const;
    View opacity(qreal opacity) const;
    // Moves the drawing (not the layout).
    View offset(qreal x, qreal y) const;
    // Scales the drawing about a unit point of the view's frame (not the layout).
    View scaleEffect(qreal scale, QPointF anchorUnit = {0.5, 0.5}) const;
    // Names the view's frame in the display list (where it is drawn: a tag inside an offset moves with it).
    View tag(const QString& tag) const;

  private:
    std::shared_ptr<Node> node_;
};

using Views = std::vector<View>;

View VStack(HAlign alignment, qreal spacing, Views children);
View HStack(VAlign alignment, qreal spacing, Views children);
View ZStack(Alignment alignment, Views children);
// A flexible space: along its stack's axis it takes the free room, at least `minLength`.
View Spacer(qreal minLength = 0);
// Nothing: takes no room and draws nothing (an absent optional element).
View Empty();

View ShapeView(const Shape& shape, const Fill& fill);
View StrokeBorder(const Shape& shape, const QColor& color, qreal width);
// A colour filling all the room it is offered.
View ColorFill(const QColor& color);

struct TextStyle {
    FontSpec font;
    QColor color = Qt::white;
    std::optional<int> lineLimit;
    qreal lineSpacing = 0;  // extra points between lines
    qreal tracking = 0;     // extra points between characters
    HAlign multilineAlignment = HAlign::leading;
};
// A text: its ideal size is the text on its lines (split at '\n'); offered less width it wraps at word
// boundaries, and with a line limit the last line ends in "…".
View Text(const QString& text, const TextStyle& style);
View Text(const QString& text, const FontSpec& font, const QColor& color);

enum class ContentMode { fit, fill, stretch };
// A resizable picture: with `fit` the largest size of its aspect ratio inside the offer, with `fill` the
// smallest covering it (to be clipped), `stretch` exactly the offer. Unoffered axes use the picture's
// pixel size in points. A null image takes its room and draws nothing.
View ImageView(const QImage& image, ContentMode mode = ContentMode::fit);
// One of our symbols (ui/Symbols.h) in a size × size box, tinted.
View Symbol(const QString& name, qreal size, const QColor& color);
// The aperture mark on a size × size canvas.
View ApertureMark(qreal size, const QColor& color);
// A view made for the size it is finally given (it takes all the room offered): `content` is built at
// layout time for that size and placed at its top left.
View GeometryReader(std::function<View(const QSizeF&)> content);
// Free drawing in whatever room is offered (all of it).
View Custom(std::function<void(QPainter&, const QRectF&)> paint);

// ---- Rendering --------------------------------------------------------------------------------------

// Lays `view` out in exactly `size` points (centred, like a frame of that size) and paints it at `scale`
// pixels per point onto a transparent image of size × scale pixels (each side truncated, at least 1).
// A null image when that is not a finite size of at most 100 megapixels or cannot be allocated.
QImage renderView(const View& view, const QSizeF& size, qreal scale, DisplayList* displayList = nullptr);
// The same into an existing painter whose transform maps points to device pixels at `scale`.
void paintView(const View& view, QPainter& painter, const QRectF& bounds, qreal scale,
               DisplayList* displayList = nullptr);
// The size `view` takes when offered `proposal` (nothing is painted).
QSizeF measureView(const View& view, ProposedSize proposal);

// Drops the per-thread caches (texts, scaled images, shadows).
void clearKitCaches();

}  // namespace tavorin::showcase
