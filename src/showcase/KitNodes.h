#pragma once

// The nodes behind the kit's views (Kit.h). Internal to the showcase library.

#include <QTransform>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "showcase/Kit.h"

namespace tavorin::showcase {

// What a shadow is cast from: an outline and how opaque the view is inside it.
struct Silhouette {
    QPainterPath path;  // in the painter's current coordinates
    qreal alpha = 1;
};

// The painter plus what the kit keeps while it walks the tree: the display list (if any) and the
// transform from the painter's current coordinates to the root view's points.
class Canvas {
  public:
    Canvas(QPainter& painter, qreal scale, DisplayList* list) : painter(painter), scale(scale), list(list) {}

    QPainter& painter;
    qreal scale;
    DisplayList* list;
    QTransform toRoot;  // current coordinates -> root points
    qreal opacity = 1;
    QRectF clipInRoot;  // null when nothing clips

    bool recording() const { return list != nullptr; }
    void record(DisplayItem item) const;
};

class Node {
  public:
    virtual ~Node() = default;

    // Memoised per proposal: a tree is measured many times over while stacks share out their room.
    QSizeF sizeFor(const ProposedSize& proposal);
    virtual void place(const QRectF& frame) { frame_ = frame; }
    virtual void paint(Canvas& canvas) const = 0;
    virtual std::optional<Silhouette> silhouette() const { return std::nullopt; }

    const QRectF& frame() const { return frame_; }

  protected:
    virtual QSizeF computeSize(const ProposedSize& proposal) = 0;
    QRectF frame_;

  private:
    std::vector<std::pair<ProposedSize, QSizeF>> memo_;
};

// A flexible space; the stack that holds it tells it its axis.
class SpacerNode final : public Node {
  public:
    enum class Axis { both, horizontal, vertical };
    explicit SpacerNode(qreal minLength) : minLength_(minLength) {}
    void setAxis(Axis axis) { axis_ = axis; }
    void paint(Canvas&) const override {}

  protected:
    QSizeF computeSize(const ProposedSize& proposal) override;

  private:
    qreal minLength_;
    Axis axis_ = Axis::both;
};

// Drawing helpers shared by the nodes.
QBrush brushFor(const Fill& fill, const QRectF& frame);
// `image` scaled to `pixels` with area averaging (cached per thread): drawing it then maps about one
// source pixel to one device pixel, which keeps downscaled text legible instead of aliased.
QImage scaledForDevice(const QImage& image, const QSize& pixels);
// Draws `image` into `target` (current coordinates), shrunk first with area averaging where the device
// shows it smaller.
void drawImageInto(Canvas& canvas, const QImage& image, const QRectF& target);
// Paints a blurred copy of `silhouette` offset by (dx, dy) in `color`, blur `radius` points.
void paintShadow(Canvas& canvas, const Silhouette& silhouette, const QColor& color, qreal radius, qreal dx,
                 qreal dy);
// The blur itself: a Gaussian of standard deviation `sigma` pixels over the alpha of a premultiplied
// ARGB image of black (approximated by three box blurs).
void blurAlpha(QImage& image, qreal sigma);

}  // namespace tavorin::showcase
