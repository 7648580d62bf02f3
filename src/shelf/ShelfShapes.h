#pragma once

// The two shapes of the shelf's black tray under a camera housing, shared with the showcase's drawing of
// the same tray. Coordinates have their origin at the top left of the rectangle, y downwards.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QRectF>

namespace tavorin::shelf {

// The concave fillet at a top corner of the tray that joins the tray's wall to the screen's top edge: the
// region between the rectangle's top edge, its outer edge and a quarter circle of radius min(width,
// height) centred on its inner bottom corner. Empty when that radius is 0.2 or less (or not a number).
enum class ShoulderSide { left, right };
QPainterPath concaveShelfShoulderPath(const QRectF& rect, ShoulderSide side);

// The tray's outline without its top edge: the left wall, the bottom with two round corners of radius
// min(height, width / 2, bottomRadius), the right wall. An open path, only for stroking.
QPainterPath openTopTrayStrokePath(const QRectF& rect, qreal bottomRadius);

// The tray's filled body: square top corners, round bottom corners of the same radius rule.
QPainterPath shelfTrayFillPath(const QRectF& rect, qreal bottomRadius);

// QML `ConcaveShelfShoulder { side: ConcaveShelfShoulder.Left; color: "black" }`: the shoulder filled.
class ConcaveShelfShoulderItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ConcaveShelfShoulder)
    Q_PROPERTY(Side side READ side WRITE setSide NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  public:
    enum Side { Left, Right };
    Q_ENUM(Side)
    explicit ConcaveShelfShoulderItem(QQuickItem* parent = nullptr);
    Side side() const { return side_; }
    void setSide(Side side);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    void paint(QPainter* painter) override;
  signals:
    void changed();

  private:
    Side side_ = Left;
    QColor color_ = Qt::black;
};

// QML `ShelfTray { bottomRadius; fillColor; strokeColor; strokeWidth }`: the tray's body filled and its
// open-top hairline stroked inside it (inset by 0.25 from the walls and bottom).
class ShelfTrayItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ShelfTray)
    Q_PROPERTY(qreal bottomRadius READ bottomRadius WRITE setBottomRadius NOTIFY changed)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY changed)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY changed)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed)
  public:
    explicit ShelfTrayItem(QQuickItem* parent = nullptr);
    qreal bottomRadius() const { return bottomRadius_; }
    void setBottomRadius(qreal r);
    QColor fillColor() const { return fill_; }
    void setFillColor(const QColor& c);
    QColor strokeColor() const { return stroke_; }
    void setStrokeColor(const QColor& c);
    qreal strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(qreal w);
    void paint(QPainter* painter) override;
  signals:
    void changed();

  private:
    qreal bottomRadius_ = 10;
    QColor fill_ = Qt::black;
    QColor stroke_ = Qt::transparent;
    qreal strokeWidth_ = 0.5;
};

}  // namespace tavorin::shelf
