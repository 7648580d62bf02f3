#include "shelf/ShelfItems.h"

#include <QCursor>
#include <QDrag>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTimer>
#include <QtQml>

#include "shelf/FrameDragOut.h"
#include "shelf/ShelfGeometry.h"
#include "shelf/ShelfShapes.h"
#include "shell/FrameImageCache.h"
#include "ui/QmlModule.h"
#include "ui/Shapes.h"
#include "vault/VaultDatabase.h"

// The QML files are compiled into this library; a static library must register its resources itself.
static void initShelfResources() { Q_INIT_RESOURCE(shelf); }

namespace tavorin::shelf {

void registerShelfQmlTypes() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    initShelfResources();
    ui::registerQmlModule();
    const char* uri = "Tavorin.Shelf";
    qmlRegisterUncreatableType<ShelfViewContext>(uri, 1, 0, "ShelfViewContext", QStringLiteral("made by the panel"));
    qmlRegisterUncreatableType<NotchShelfViewModel>(uri, 1, 0, "NotchShelfViewModel",
                                                    QStringLiteral("made by the controller"));
    qmlRegisterType<NotchCardThumbnail>(uri, 1, 0, "NotchCardThumbnail");
    qmlRegisterType<DraggableFrameContainer>(uri, 1, 0, "DraggableFrameContainer");
    qmlRegisterType<ConcaveNotchShoulderItem>(uri, 1, 0, "ConcaveNotchShoulder");
    qmlRegisterType<NotchTrayItem>(uri, 1, 0, "NotchTray");
    for (const char* name : {"NotchShelfContentView", "NotchTrayContent", "NotchFrameCard", "NotchCardStaticBody"})
        qmlRegisterType(QUrl(QStringLiteral("qrc:/tavorin/shelf/qml/%1.qml").arg(QLatin1String(name))), uri, 1, 0,
                        name);
}

// ---- context ----

ShelfViewContext::ShelfViewContext(NotchShelfViewModel& viewModel, std::shared_ptr<vault::VaultDatabase> database,
                                   ShelfActions actions, QObject* parent)
    : QObject(parent), viewModel_(&viewModel), database_(std::move(database)), actions_(std::move(actions)) {}

const vault::FrameRecord* ShelfViewContext::record(std::int64_t frameID) const {
    return viewModel_ ? viewModel_->record(frameID) : nullptr;
}

DragOutFolder& ShelfViewContext::dragOutFolder() const {
    return dragOutFolder_ ? *dragOutFolder_ : DragOutFolder::shared();
}

void ShelfViewContext::selectFrame(qint64 frameID) {
    if (actions_.selectFrame) actions_.selectFrame(frameID);
}

void ShelfViewContext::openSearch() {
    if (actions_.openSearch) actions_.openSearch();
}

void ShelfViewContext::pinFrame(qint64 frameID) {
    if (const auto* r = record(frameID); r && actions_.pinFrame) actions_.pinFrame(*r, std::nullopt);
}

void ShelfViewContext::pinFrameNear(qint64 frameID, QPointF screenPoint) {
    if (const auto* r = record(frameID); r && actions_.pinFrame) actions_.pinFrame(*r, screenPoint);
}

void ShelfViewContext::copyFrameText(qint64 frameID) {
    if (const auto* r = record(frameID); r && actions_.copyFrameText) actions_.copyFrameText(*r);
}

void ShelfViewContext::mouseExitedZone() {
    if (actions_.mouseExitedZone) actions_.mouseExitedZone();
}

// ---- thumbnail ----

NotchCardThumbnail::NotchCardThumbnail(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void NotchCardThumbnail::setContext(ShelfViewContext* context) {
    if (context == context_) return;
    context_ = context;
    emit contextChanged();
    if (isComponentComplete()) load();
}

void NotchCardThumbnail::setFrameID(qint64 id) {
    if (id == frameID_) return;
    frameID_ = id;
    emit frameIDChanged();
    if (isComponentComplete()) load();
}

void NotchCardThumbnail::setCornerRadius(qreal r) {
    if (r == cornerRadius_) return;
    cornerRadius_ = r;
    emit cornerRadiusChanged();
    update();
}

void NotchCardThumbnail::componentComplete() {
    QQuickPaintedItem::componentComplete();
    load();
}

void NotchCardThumbnail::load() {
    const std::uint64_t generation = ++generation_;
    if (!context_ || !context_->database()) return;
    const vault::FrameRecord* record = context_->record(frameID_);
    if (!record) return;
    QPointer<NotchCardThumbnail> self(this);
    // The picture so far stays until the new answer is in (a card that changes frames does not flash).
    shell::FrameImageCache::shared().image(
        *record, context_->database(), kMaxPixelSize, this, [self, generation](std::optional<QImage> image) {
            if (!self || generation != self->generation_) return;
            const bool had = self->hasImage();
            self->image_ = image ? *image : QImage();
            if (had != self->hasImage()) emit self->hasImageChanged();
            self->update();
        });
}

void NotchCardThumbnail::paint(QPainter* painter) {
    if (image_.isNull()) return;
    const QRectF bounds(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(ui::continuousRoundedRect(bounds, cornerRadius_));
    const QRectF fitted = ui::aspectFitRect(ui::stageAspectRatio(image_.size()), bounds);
    painter->drawImage(fitted, image_);
}

// ---- drag container ----

DraggableFrameContainer::DraggableFrameContainer(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
}

void DraggableFrameContainer::setContext(ShelfViewContext* context) {
    if (context == context_) return;
    context_ = context;
    emit contextChanged();
}

void DraggableFrameContainer::setFrameID(qint64 id) {
    if (id == frameID_) return;
    frameID_ = id;
    emit frameIDChanged();
}

void DraggableFrameContainer::mousePressEvent(QMouseEvent* event) {
    pressPoint_ = event->position();
    pressScreenPoint_ = event->globalPosition();
    if (didStartDrag_) {
        didStartDrag_ = false;
        emit draggingChanged();
    }
    event->accept();
}

void DraggableFrameContainer::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (didStartDrag_ || !pressPoint_ || !context_ || !context_->record(frameID_) || !context_->database()) return;
    if (!isDragStart(pressPoint_->x(), pressPoint_->y(), event->position().x(), event->position().y())) return;
    startDrag();
}

void DraggableFrameContainer::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const bool click = pressPoint_ && !didStartDrag_;
    reset();
    if (click) emit clicked();
}

void DraggableFrameContainer::mouseUngrabEvent() {
    // A drag in progress owns the pointer; anything else that takes the grab away cancels the press.
    if (!didStartDrag_) reset();
}

void DraggableFrameContainer::reset() {
    pressPoint_.reset();
    pressScreenPoint_.reset();
    if (didStartDrag_) {
        didStartDrag_ = false;
        emit draggingChanged();
    }
}

void DraggableFrameContainer::startDrag() {
    didStartDrag_ = true;
    emit draggingChanged();
    const vault::FrameRecord record = *context_->record(frameID_);
    DragOutFolder* folder = &context_->dragOutFolder();
    auto file = startPromisedPNG(record, context_->database(), *folder);
    if (!file) return;  // no private folder to write into: the press simply stays a press

    // The drag needs a source that outlives this card (the row may rebuild its cards while the drag runs).
    QObject* source = window() ? static_cast<QObject*>(window()) : static_cast<QObject*>(qApp);
    auto* drag = new QDrag(source);
    drag->setMimeData(new PromisedFileMimeData(file));
    // The picture under the pointer is the card-sized thumbnail the cache already holds; the full-size
    // decode happens only in the background write.
    if (auto thumb = shell::FrameImageCache::shared().cachedImage(
            shell::FrameImageCache::key(record.id, NotchCardThumbnail::kMaxPixelSize))) {
        const QSize box(std::max(1, int(width())), std::max(1, int(height())));
        const QImage picture = thumb->scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        drag->setPixmap(QPixmap::fromImage(picture));
        drag->setHotSpot(QPoint(int(pressPoint_->x() * picture.width() / box.width()),
                                int(pressPoint_->y() * picture.height() / box.height())));
    }
    const std::optional<double> pressY = pressScreenPoint_ ? std::optional(pressScreenPoint_->y()) : std::nullopt;
    QPointer<DraggableFrameContainer> self(this);
    QPointer<QDrag> running(drag);
    const Qt::DropAction action = drag->exec(Qt::CopyAction, Qt::CopyAction);
    const QPointF end = QCursor::pos();
    const bool accepted = action != Qt::IgnoreAction;

    // The file is a decrypted frame. A drop nobody took needs it no more once the write is over. A taken
    // one is read by the target after exec() returns: the X11 drag keeps the drag object (and answers
    // the target's request from it) until the target says it is done, so the file goes a while after
    // the drag object does, leaving a file manager time to copy it. Whatever is left goes at quit.
    const std::filesystem::path directory = file->directory();
    const auto removeWhenWritten = [file, folder, directory] {
        QThreadPool::globalInstance()->start([file, folder, directory] {
            file->wait(std::chrono::seconds(60));
            folder->remove(directory);
        });
    };
    if (accepted && running) {
        const auto keep = folder->keepAfterDrop();
        QObject::connect(running, &QObject::destroyed, qApp, [keep, removeWhenWritten] {
            QTimer::singleShot(keep, qApp, removeWhenWritten);
        });
    } else {
        removeWhenWritten();
    }

    if (!self) return;
    ungrabMouse();
    const bool tearOff = isTearOff(accepted, pressY, end.y());
    reset();
    if (tearOff) emit tornOff(end);
}

}  // namespace tavorin::shelf
