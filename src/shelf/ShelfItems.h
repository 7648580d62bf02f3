#pragma once

// The C++ side of the shelf's Qt Quick views: the object the views call for actions and records, the
// card thumbnail, and the container that turns presses on a card into a click, a drag-out or a tear-off.
// QML module "Tavorin.Shelf" (prepareShelfQml()).
//
// Threads: GUI thread only.

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickPaintedItem>

#include <cstdint>
#include <memory>
#include <optional>

#include "shelf/TopShelfViewModel.h"
#include "shelf/ShelfPlatform.h"

namespace tavorin::vault {
class VaultDatabase;
}

namespace tavorin::shelf {

class DragOutFolder;

// Makes Tavorin.Shelf and the modules it imports loadable in `engine` (ui/QmlModule.h).
void prepareShelfQml(QQmlEngine& engine);

// The shelf's root view in the resources.
inline constexpr const char* kShelfViewUrl = "qrc:/qt/qml/Tavorin/Shelf/TopShelfContentView.qml";

// What the views of one shelf reach: the state object, the vault and the actions. The root view is given
// it as its required property `shelf` and hands it down to the views it makes.
class ShelfViewContext final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the panel")
    Q_PROPERTY(tavorin::shelf::TopShelfViewModel* viewModel READ viewModel CONSTANT)
  public:
    ShelfViewContext(TopShelfViewModel& viewModel, std::shared_ptr<vault::VaultDatabase> database,
                     ShelfActions actions, QObject* parent = nullptr);

    TopShelfViewModel* viewModel() const { return viewModel_; }
    const std::shared_ptr<vault::VaultDatabase>& database() const { return database_; }
    const vault::FrameRecord* record(std::int64_t frameID) const;
    DragOutFolder& dragOutFolder() const;
    void setDragOutFolder(DragOutFolder* folder) { dragOutFolder_ = folder; }

    Q_INVOKABLE void selectFrame(qint64 frameID);
    Q_INVOKABLE void openSearch();
    Q_INVOKABLE void pinFrame(qint64 frameID);
    // `screenPoint` in Qt's y-down desktop coordinates.
    Q_INVOKABLE void pinFrameNear(qint64 frameID, QPointF screenPoint);
    Q_INVOKABLE void copyFrameText(qint64 frameID);
    void mouseExitedZone();

  private:
    QPointer<TopShelfViewModel> viewModel_;
    std::shared_ptr<vault::VaultDatabase> database_;
    ShelfActions actions_;
    DragOutFolder* dragOutFolder_ = nullptr;
};

// QML `ShelfCardThumbnail { context: shelf; frameID; cornerRadius: 9 }`: the frame's picture from the
// shared image cache at no more than 380 pixels, fitted (letterboxed) into the item and clipped to its
// rounded corners. `hasImage` is false until a picture arrived and for frames without one.
class ShelfCardThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavorin::shelf::ShelfViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    // A number as QML has them (exact up to 2^53, far beyond any frame id); its type checker knows no
    // 64-bit integer.
    Q_PROPERTY(double frameID READ frameID WRITE setFrameID NOTIFY frameIDChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY hasImageChanged)
  public:
    static constexpr int kMaxPixelSize = 380;
    explicit ShelfCardThumbnail(QQuickItem* parent = nullptr);
    ShelfViewContext* context() const { return context_; }
    void setContext(ShelfViewContext* context);
    qint64 frameID() const { return frameID_; }
    void setFrameID(qint64 id);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal r);
    bool hasImage() const { return !image_.isNull(); }
    const QImage& image() const { return image_; }
    void paint(QPainter* painter) override;

  signals:
    void contextChanged();
    void frameIDChanged();
    void cornerRadiusChanged();
    void hasImageChanged();

  protected:
    void componentComplete() override;

  private:
    void load();
    QPointer<ShelfViewContext> context_;
    qint64 frameID_ = 0;
    qreal cornerRadius_ = 9;
    QImage image_;
    std::uint64_t generation_ = 0;
};

// QML `DraggableFrameContainer { context: shelf; frameID; onClicked; onTornOff(point) }` around a card's
// static picture: a press released within 5 points is a click; from 5 points on it drags the frame out as
// a PNG file (FrameDragOut.h); a drag that no target took and that ended more than 52 points below its
// start tears the frame off (`tornOff` with the end point in y-down desktop coordinates).
class DraggableFrameContainer : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavorin::shelf::ShelfViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    // A number as QML has them (exact up to 2^53, far beyond any frame id); its type checker knows no
    // 64-bit integer.
    Q_PROPERTY(double frameID READ frameID WRITE setFrameID NOTIFY frameIDChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)
  public:
    explicit DraggableFrameContainer(QQuickItem* parent = nullptr);
    ShelfViewContext* context() const { return context_; }
    void setContext(ShelfViewContext* context);
    qint64 frameID() const { return frameID_; }
    void setFrameID(qint64 id);
    bool dragging() const { return didStartDrag_; }

  signals:
    void contextChanged();
    void frameIDChanged();
    void draggingChanged();
    void clicked();
    void tornOff(QPointF screenPoint);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

  private:
    void startDrag();
    void reset();
    QPointer<ShelfViewContext> context_;
    qint64 frameID_ = 0;
    std::optional<QPointF> pressPoint_;        // in the item
    std::optional<QPointF> pressScreenPoint_;  // on the desktop, y down
    bool didStartDrag_ = false;
};

}  // namespace tavorin::shelf
