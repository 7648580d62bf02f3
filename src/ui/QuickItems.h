#pragma once

// Painted Qt Quick items of the shared look. Each one draws with the same functions the showcase and the
// widgets use, so a mark or a badge looks the same everywhere. GUI thread only, like every QQuickItem.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QIcon>
#include <QQuickPaintedItem>
#include <QString>

#include <optional>

namespace tavorin::ui {

// The aperture mark on a `size` × `size` canvas, centred in the item. Its implicit size is `size`. It has
// no accessible role (Qt Quick items are invisible to assistive technology unless they declare one), which
// is what a decorative mark wants.
class ApertureMarkItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(TavorinApertureMark)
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

// An application badge (AppBadge.h) of `size` × `size`, centred in the item; implicit size `size`. The
// icon is looked up (AppIconLookup::shared()) whenever the id, the name or the size changes and whenever
// the item is shown again, so a badge that fell back to the window symbol finds an icon installed since.
class AppBadgeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppBadgeIconView)
    Q_PROPERTY(QString appID READ appID WRITE setAppID NOTIFY appIDChanged)
    Q_PROPERTY(QString appName READ appName WRITE setAppName NOTIFY appNameChanged)
    Q_PROPERTY(qreal size READ badgeSize WRITE setBadgeSize NOTIFY badgeSizeChanged)
    Q_PROPERTY(bool hasIcon READ hasIcon NOTIFY hasIconChanged)

  public:
    explicit AppBadgeItem(QQuickItem* parent = nullptr);

    QString appID() const { return appID_; }
    void setAppID(const QString& id);
    QString appName() const { return appName_; }
    void setAppName(const QString& name);
    qreal badgeSize() const { return size_; }
    void setBadgeSize(qreal size);
    // Whether the badge shows an application icon (false: the fallback).
    bool hasIcon() const { return icon_.has_value(); }

    void paint(QPainter* painter) override;

  signals:
    void appIDChanged();
    void appNameChanged();
    void badgeSizeChanged();
    void hasIconChanged();

  protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void componentComplete() override;

  private:
    void lookUp();

    QString appID_;
    QString appName_;
    qreal size_ = 18;
    std::optional<QIcon> icon_;
};

// A symbol (Symbols.h) in `color`, `size` × `size`, centred in the item; implicit size `size`.
class SymbolItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(SymbolIcon)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal size READ symbolSize WRITE setSymbolSize NOTIFY symbolSizeChanged)

  public:
    explicit SymbolItem(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    qreal symbolSize() const { return size_; }
    void setSymbolSize(qreal size);

    void paint(QPainter* painter) override;

  signals:
    void nameChanged();
    void colorChanged();
    void symbolSizeChanged();

  private:
    QString name_;
    QColor color_ = Qt::white;
    qreal size_ = 12;
};

// A filled rectangle with continuous corners (Shapes.h), with an optional border drawn inside its edge.
// What Rectangle { radius } is for circular corners.
class ContinuousRectangleItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ContinuousRectangle)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth NOTIFY appearanceChanged)

  public:
    explicit ContinuousRectangleItem(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    qreal borderWidth() const { return borderWidth_; }
    void setBorderWidth(qreal width);

    void paint(QPainter* painter) override;

  signals:
    void appearanceChanged();

  private:
    QColor color_ = Qt::transparent;
    qreal radius_ = 0;
    QColor borderColor_ = Qt::transparent;
    qreal borderWidth_ = 0;
};

}  // namespace tavorin::ui
