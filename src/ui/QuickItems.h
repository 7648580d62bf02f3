#pragma once

// Painted Qt Quick items of the shared look. Each one draws with the same functions the showcase and the
// widgets use, so a mark or a badge looks the same everywhere. GUI thread only, like every QQuickItem.

#include <QColor>
#include <QQuickPaintedItem>

namespace tavorin::ui {

// The aperture mark on a `size` × `size` canvas, centred in the item. Its implicit size is `size`. It has
// no accessible role (Qt Quick items are invisible to assistive technology unless they declare one), which
// is what a decorative mark wants.
class ApertureMarkItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(qreal size READ markSize WRITE setMarkSize NOTIFY markSizeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

  public:
    explicit ApertureMarkItem(QQuickItem* parent = nullptr);

    qreal markSize() const { return size_; }
    void setMarkSize(qreal size);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

  signals:
    void markSizeChanged();
    void colorChanged();

  private:
    qreal size_ = 16;
    QColor color_ = Qt::white;
};

}  // namespace tavorin::ui
