#pragma once

// The painted Qt Quick items of the timeline panel (QML module "Tavorin.Timeline" 1.0): a match row's
// thumbnail and the scrubber strip. GUI thread only, like every QQuickItem.

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQmlEngine>
#include <QPointer>
#include <QQuickPaintedItem>

#include <optional>

#include "timeline/TimelineSearchViewModel.h"

namespace tavorin::timeline {



// Makes Tavorin.Timeline and the modules it imports loadable in `engine` (ui/QmlModule.h).
void prepareTimelineQml(QQmlEngine& engine);

// The panel's root view in the resources.
inline constexpr const char* kTimelineViewUrl = "qrc:/qt/qml/Tavorin/Timeline/TimelineSearchView.qml";

// A frame's picture at most `maxPixelSize` pixels on its longer side, fitted into the item and clipped to
// `cornerRadius`. Loaded through the shared frame image cache when `frameID` changes (and when the item is
// given its model); a row scrolled back into view gets it from the cache without a decode. An answer that
// arrives after the item moved on to another frame is dropped. `hasImage` is false while there is none.
class FrameThumbnailItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(FrameThumbnail)
    Q_PROPERTY(tavorin::timeline::TimelineSearchViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY
                   viewModelChanged)
    // A number as QML has them (exact up to 2^53, far beyond any frame id); its type checker knows no
    // 64-bit integer.
    Q_PROPERTY(double frameID READ frameID WRITE setFrameID NOTIFY frameIDChanged)
    Q_PROPERTY(int maxPixelSize READ maxPixelSize WRITE setMaxPixelSize NOTIFY maxPixelSizeChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY hasImageChanged)

  public:
    explicit FrameThumbnailItem(QQuickItem* parent = nullptr);

    TimelineSearchViewModel* viewModel() const { return viewModel_; }
    void setViewModel(TimelineSearchViewModel* model);
    qint64 frameID() const { return frameID_; }
    void setFrameID(qint64 id);
    int maxPixelSize() const { return maxPixelSize_; }
    void setMaxPixelSize(int pixels);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    bool hasImage() const { return !image_.isNull(); }
    const QImage& image() const { return image_; }

    void paint(QPainter* painter) override;

  signals:
    void viewModelChanged();
    void frameIDChanged();
    void maxPixelSizeChanged();
    void cornerRadiusChanged();
    void hasImageChanged();

  private:
    void reload();

    QPointer<TimelineSearchViewModel> viewModel_;
    qint64 frameID_ = 0;
    int maxPixelSize_ = 220;
    qreal cornerRadius_ = 6;
    QImage image_;
    quint64 generation_ = 0;
};

// The scrubber's strip: one bar per sampled result (height from its text length, accent while searching),
// the playhead at the selection and, while the pointer is over it, a hover line. A press or a drag selects
// the frame under the pointer. The hover bubble and the time labels are QML, placed from `hoverOffset`,
// `bubbleCentre` and `hoveredIndex`.
class TimelineScrubberItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ScrubberStrip)
    Q_PROPERTY(tavorin::timeline::TimelineSearchViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY
                   viewModelChanged)
    // The pointer's place along the strip, 0…1, or -1 while it is away.
    Q_PROPERTY(double hoverFraction READ hoverFractionForView NOTIFY hoverChanged)
    Q_PROPERTY(int hoveredIndex READ hoveredIndex NOTIFY hoverChanged)
    Q_PROPERTY(double hoverOffset READ hoverOffset NOTIFY hoverChanged)
    Q_PROPERTY(double bubbleCentre READ bubbleCentre NOTIFY hoverChanged)
    Q_PROPERTY(int barCount READ barCount NOTIFY barsChanged)
    // What the bubble says of the result under the pointer (empty without one).
    Q_PROPERTY(QString hoveredAppName READ hoveredAppName NOTIFY hoverChanged)
    Q_PROPERTY(QString hoveredBundleID READ hoveredBundleID NOTIFY hoverChanged)
    Q_PROPERTY(QString hoveredTime READ hoveredTime NOTIFY hoverChanged)

  public:
    explicit TimelineScrubberItem(QQuickItem* parent = nullptr);

    TimelineSearchViewModel* viewModel() const { return viewModel_; }
    void setViewModel(TimelineSearchViewModel* model);
    std::optional<double> hoverFraction() const { return hoverFraction_; }
    double hoverFractionForView() const { return hoverFraction_.value_or(-1.0); }
    // The result under the pointer, -1 without one.
    int hoveredIndex() const;
    double hoverOffset() const;
    double bubbleCentre() const;
    int barCount() const;
    QString hoveredAppName() const;
    QString hoveredBundleID() const;
    QString hoveredTime() const;

    // A bar as drawn: its rectangle in item coordinates and whether it is in the accent colour.
    struct Bar {
        QRectF rect;
        bool match = false;
        bool hovered = false;
        int resultIndex = -1;
    };
    std::vector<Bar> bars() const;
    double playheadOffset() const;

    void paint(QPainter* painter) override;

  signals:
    void viewModelChanged();
    void hoverChanged();
    void barsChanged();

  protected:
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

  private:
    void setHoverFraction(std::optional<double> fraction);
    void pointerAt(double x, bool select);
    const vault::FrameRecord* hoveredFrame() const;

    QPointer<TimelineSearchViewModel> viewModel_;
    std::optional<double> hoverFraction_;
};

}  // namespace tavorin::timeline
