#include "ui/StageItems.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QStyleHints>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/Palette.h"
#include "ui/Shapes.h"
#include "ui/Typography.h"
#include "ui/X11GlassHints.h"

namespace tavorin::ui {

namespace {

// The selection highlight: the accent, see-through so the words stay readable.
QColor selectionColor() { return withOpacity(Palette::accent(), 0.38); }

// Detected data: a faint wash and a line under it in the accent, as links are marked.
QColor dataWashColor() { return withOpacity(Palette::accent(), 0.12); }
QColor dataUnderlineColor() { return withOpacity(Palette::accent(), 0.9); }
constexpr qreal kDataUnderline = 1.5;

// Advances in the UI font, for placing carets along a recognised line. Called on worker threads: a
// QFontMetricsF of its own per call, from a QFont copied on the GUI thread.
LineTextLayout::Measure fontMeasure(const QFont& font) {
    return [font](const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); };
}

// The application's own X connection, none on other platforms.
xcb_connection_t* x11Connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* native = app->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

xcb_window_t x11Root(xcb_connection_t* connection) {
    return x11::rootWindow(connection, x11::screenNumberFromDisplay(std::getenv("DISPLAY")));
}

// Hands the window to the window manager's move from the point of it where the button went down
// (`pressPos`, window coordinates). Qt's startSystemMove() starts from the last pointer position Qt has
// read instead; on a busy machine that is already some way along the drag (Qt reads the moves that
// followed the press before the press reaches us), and the window would trail the pointer by as much.
bool startWindowManagerMove(QWindow* window, QPointF pressPos) {
    if (!window) return false;
    xcb_connection_t* connection = x11Connection();
    if (!connection) return window->startSystemMove();
    const QPointF device = pressPos * window->devicePixelRatio();
    return x11::startMove(connection, x11Root(connection), static_cast<xcb_window_t>(window->winId()),
                          static_cast<int>(std::floor(device.x())), static_cast<int>(std::floor(device.y())));
}

void cancelWindowManagerMove(QWindow* window) {
    xcb_connection_t* connection = window ? x11Connection() : nullptr;
    if (!connection) return;
    x11::cancelMoveResize(connection, x11Root(connection), static_cast<xcb_window_t>(window->winId()));
}

}  // namespace

// ---- LiveTextContainer ----

LiveTextContainer::LiveTextContainer(QQuickItem* parent) : QQuickPaintedItem(parent), scheduler_(timerDelayScheduler()) {
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setFlag(ItemIsFocusScope, false);
    setActiveFocusOnTab(false);
}

// The pending delay dies with the view; a load already running finds the view gone and drops its answer.
LiveTextContainer::~LiveTextContainer() = default;

void LiveTextContainer::setImage(const QImage& image) {
    // The same picture (a copy shares its data and its cache key) changes nothing, not even the text.
    if (image.cacheKey() == image_.cacheKey() && image.size() == image_.size()) return;
    image_ = image;
    update();
    emit imageChanged();
    restartTextLoad();
}

void LiveTextContainer::setFrameID(qint64 frameID) {
    if (frameID == frameID_) return;
    frameID_ = frameID;
    emit frameIDChanged();
    restartTextLoad();
}

void LiveTextContainer::setAllowsWindowDragOnNonText(bool allows) {
    if (allows == allowsDrag_) return;
    allowsDrag_ = allows;
    emit allowsWindowDragOnNonTextChanged();
}

void LiveTextContainer::setCornerRadius(qreal radius) {
    if (radius == cornerRadius_) return;
    cornerRadius_ = radius;
    update();
    emit cornerRadiusChanged();
}

void LiveTextContainer::setTextSource(std::shared_ptr<FrameTextSource> source) {
    ownSource_ = std::move(source);
    restartTextLoad();
}

void LiveTextContainer::setDelayScheduler(DelayScheduler scheduler) {
    scheduler_ = scheduler ? std::move(scheduler) : timerDelayScheduler();
}

std::shared_ptr<FrameTextSource> LiveTextContainer::source() const {
    return ownSource_ ? ownSource_ : sharedFrameTextSource();
}

void LiveTextContainer::restartTextLoad() {
    // Whatever was shown or on its way belongs to the previous picture.
    ++generation_;
    pending_.reset();
    pendingMenu_.reset();
    pressedItem_.reset();
    if (dataMenu_) dataMenu_->close();
    const bool hadText = !layout_.isEmpty();
    layout_ = LineTextLayout();
    dataItems_.clear();
    selection_ = {};
    gesture_ = gesture_ == Gesture::selecting ? Gesture::none : gesture_;
    if (hadText) {
        emit textLayoutChanged();
        emit selectionChanged();
    }
    update();
    if (image_.isNull() || frameID_ <= 0 || !source()) return;
    const std::uint64_t generation = generation_;
    pending_ = scheduler_(kSettleDelay, [this, generation] { settled(generation); });
}

void LiveTextContainer::settled(std::uint64_t generation) {
    if (generation != generation_) return;
    std::shared_ptr<FrameTextSource> textSource = source();
    if (!textSource) return;
    ++loadsStarted_;
    const std::int64_t frameID = frameID_;
    const QFont font = uiFont(12);
    QPointer<LiveTextContainer> self(this);
    QThreadPool::globalInstance()->start([self, textSource, frameID, generation, font] {
        // Reading, measuring and finding the data run here; only the finished layout goes to the GUI thread.
        LineTextLayout layout(textSource->lineBoxes(frameID), fontMeasure(font));
        std::vector<DataItem> items;
        for (int line = 0; line < layout.lineCount(); ++line)
            for (DetectedData& data : detectData(layout.lineText(line))) items.push_back({line, std::move(data)});
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, layout = std::move(layout), items = std::move(items)]() mutable {
                if (self) self->applyLayout(generation, std::move(layout), std::move(items));
            },
            Qt::QueuedConnection);
    });
}

void LiveTextContainer::applyLayout(std::uint64_t generation, LineTextLayout layout, std::vector<DataItem> items) {
    // A late answer for an earlier picture, or for a frame the view no longer shows, is dropped.
    if (generation != generation_) return;
    layout_ = std::move(layout);
    dataItems_ = std::move(items);
    selection_ = {};
    update();
    emit textLayoutChanged();
}

QRectF LiveTextContainer::pictureRect() const { return proofStageRect(image_.size(), QRectF(0, 0, width(), height())); }

QPointF LiveTextContainer::toStage(const QPointF& point) const { return point - pictureRect().topLeft(); }

std::optional<TextPosition> LiveTextContainer::textUnder(const QPointF& point) const {
    if (layout_.isEmpty()) return std::nullopt;
    return layout_.positionOnText(toStage(point), pictureRect().size());
}

QString LiveTextContainer::selectedText() const { return layout_.text(selection_); }

QRectF LiveTextContainer::dataItemRect(int index) const {
    if (index < 0 || index >= dataItemCount()) return {};
    const DataItem& item = dataItems_[static_cast<std::size_t>(index)];
    const QRectF picture = pictureRect();
    QRectF united;
    for (const QRectF& r : layout_.selectionRects(
             {{item.line, item.data.start}, {item.line, item.data.start + item.data.length}}, picture.size()))
        united = united.united(r);
    return united.translated(picture.topLeft());
}

std::optional<int> LiveTextContainer::dataItemAt(const QPointF& point) const {
    const std::optional<TextPosition> at = textUnder(point);
    if (!at) return std::nullopt;
    for (int i = 0; i < dataItemCount(); ++i) {
        const DataItem& item = dataItems_[static_cast<std::size_t>(i)];
        if (item.line != at->line) continue;
        // The caret positions around the item's characters, and the item's own box.
        if (at->offset >= item.data.start && at->offset <= item.data.start + item.data.length &&
            dataItemRect(i).adjusted(-2, -2, 2, 2).contains(point))
            return i;
    }
    return std::nullopt;
}

void LiveTextContainer::setUrlOpener(UrlOpener opener) { urlOpener_ = std::move(opener); }

QMenu* LiveTextContainer::dataMenu() const { return dataMenu_.data(); }

bool LiveTextContainer::performDataAction(int index, DataAction action) {
    if (index < 0 || index >= dataItemCount()) return false;
    const DetectedData& data = dataItems_[static_cast<std::size_t>(index)].data;
    if (action == DataAction::copy) {
        // A link is copied as the address it opens; an e-mail address without its "mailto:".
        QString text = data.text;
        if (data.kind == DataKind::link) text = data.url.toString();
        if (data.kind == DataKind::email) text = data.url.path();
        QGuiApplication::clipboard()->setText(text);
        return true;
    }
    if (data.url.isEmpty() || !isSafeToOpen(data.url)) return false;
    return urlOpener_ ? urlOpener_(data.url) : QDesktopServices::openUrl(data.url);
}

void LiveTextContainer::showDataMenu(int index, QPoint globalPosition) {
    if (index < 0 || index >= dataItemCount()) return;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;  // menus need widgets
    if (dataMenu_) dataMenu_->close();
    const DetectedData& data = dataItems_[static_cast<std::size_t>(index)].data;
    auto* menu = new QMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("dataItemMenu"));
    // What would be opened, in full, before anything is.
    const QString shown = data.url.isEmpty() ? data.text : data.url.toDisplayString();
    QAction* title = menu->addAction(QFontMetrics(menu->font()).elidedText(shown, Qt::ElideMiddle, 360));
    title->setEnabled(false);
    menu->addSeparator();
    QPointer<LiveTextContainer> self(this);
    const std::uint64_t generation = generation_;
    for (const DataActionEntry& entry : actionsFor(data.kind)) {
        QAction* action = menu->addAction(entry.title);
        connect(action, &QAction::triggered, this, [self, generation, index, kind = entry.action] {
            // The menu belongs to the text it was opened on.
            if (self && self->generation_ == generation) self->performDataAction(index, kind);
        });
    }
    dataMenu_ = menu;
    menu->popup(globalPosition);
}

void LiveTextContainer::setSelection(const TextRange& range) {
    if (range == selection_) return;
    selection_ = range;
    update();
    emit selectionChanged();
}

void LiveTextContainer::copySelection() const {
    const QString text = selectedText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void LiveTextContainer::selectAll() { setSelection(layout_.everything()); }

void LiveTextContainer::clearSelection() { setSelection({}); }

void LiveTextContainer::paint(QPainter* painter) {
    const QRectF picture = pictureRect();
    if (picture.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->setClipPath(continuousRoundedRect(picture, cornerRadius_));
    if (!image_.isNull()) painter->drawImage(picture, image_);
    const std::vector<QRectF> highlight = layout_.selectionRects(selection_, picture.size());
    for (int i = 0; i < dataItemCount(); ++i) {
        const QRectF r = dataItemRect(i);
        if (r.isEmpty()) continue;
        painter->fillPath(continuousRoundedRect(r, 2), dataWashColor());
        painter->fillRect(QRectF(r.left(), r.bottom() - kDataUnderline, r.width(), kDataUnderline), dataUnderlineColor());
    }
    painter->translate(picture.topLeft());
    for (const QRectF& rect : highlight) painter->fillPath(continuousRoundedRect(rect, 2), selectionColor());
}

void LiveTextContainer::mousePressEvent(QMouseEvent* event) {
    const bool moveModifier = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    const std::optional<TextPosition> onText = moveModifier && allowsDrag_ ? std::nullopt : textUnder(event->position());
    // A second press ends the wait for a menu: it is a double click, or a new gesture.
    pendingMenu_.reset();
    pressedItem_.reset();
    if (onText) {
        forceActiveFocus(Qt::MouseFocusReason);
        gesture_ = Gesture::selecting;
        setSelection({*onText, *onText});
        pressedItem_ = dataItemAt(event->position());
        event->accept();
        return;
    }
    clearSelection();
    if (!allowsDrag_) {
        // Not ours: let the panel's own handlers below have the press.
        event->ignore();
        return;
    }
    // The window manager moves the window from the press on, as a title bar does (it takes the pointer; a
    // click without travel moves nothing, and the second press of a double click still reaches us as a
    // double click). Where no window manager offers that, follow the pointer ourselves once it travels.
    if (startWindowManagerMove(window(), event->scenePosition())) {
        gesture_ = Gesture::windowManagerMove;
        event->accept();
        return;
    }
    gesture_ = Gesture::pendingMove;
    pressScenePos_ = event->scenePosition();
    pressGlobalPos_ = event->globalPosition().toPoint();
    if (window()) windowStartPos_ = window()->position();
    event->accept();
}

void LiveTextContainer::mouseMoveEvent(QMouseEvent* event) {
    switch (gesture_) {
        case Gesture::selecting: {
            const TextPosition focus = layout_.nearestPosition(toStage(event->position()), pictureRect().size());
            setSelection({selection_.start, focus});
            break;
        }
        case Gesture::pendingMove: {
            const QPointF travelled = event->scenePosition() - pressScenePos_;
            if (travelled.manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) break;
            gesture_ = Gesture::manualMove;
            [[fallthrough]];
        }
        case Gesture::manualMove:
            if (window()) window()->setPosition(windowStartPos_ + (event->globalPosition().toPoint() - pressGlobalPos_));
            break;
        case Gesture::none:
        case Gesture::windowManagerMove:
            break;
    }
    event->accept();
}

void LiveTextContainer::mouseReleaseEvent(QMouseEvent* event) {
    if (gesture_ == Gesture::windowManagerMove) {
        // The release came to us, so the window manager had not taken the pointer yet when the button went
        // up (a quick click, a touchpad tap). It would start the move now with no button held, and the
        // window would follow the pointer (and hold the keyboard) until the next click: call it off.
        cancelWindowManagerMove(window());
    }
    if (gesture_ == Gesture::selecting && !selection_.isEmpty()) {
        // As every X11 program does: a selection is ready to paste with the middle button.
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) clipboard->setText(selectedText(), QClipboard::Selection);
    }
    if (gesture_ == Gesture::selecting && selection_.isEmpty() && pressedItem_ &&
        dataItemAt(event->position()) == pressedItem_) {
        const int index = *pressedItem_;
        const QPoint global = event->globalPosition().toPoint();
        emit dataItemClicked(index);
        const auto wait = std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        pendingMenu_ = scheduler_(wait, [this, index, global] { showDataMenu(index, global); });
    }
    pressedItem_.reset();
    gesture_ = Gesture::none;
    event->accept();
}

void LiveTextContainer::mouseUngrabEvent() {
    gesture_ = Gesture::none;
    pressedItem_.reset();
}

void LiveTextContainer::mouseDoubleClickEvent(QMouseEvent* event) {
    const bool moveModifier = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    // The first click's menu gives way to the double click.
    pendingMenu_.reset();
    if (const auto onText = moveModifier && allowsDrag_ ? std::nullopt : textUnder(event->position())) {
        setSelection(layout_.wordAt(*onText));
        gesture_ = Gesture::none;
        event->accept();
        return;
    }
    if (!allowsDrag_) {
        event->ignore();
        return;
    }
    // The second press asked the window manager for a move like the first; the release still calls it off.
    if (gesture_ != Gesture::windowManagerMove) gesture_ = Gesture::none;
    emit doubleClicked();
    event->accept();
}

void LiveTextContainer::hoverMoveEvent(QHoverEvent* event) {
    const bool overText = textUnder(event->position()).has_value() &&
                          !(allowsDrag_ && (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)));
    if (overText && dataItemAt(event->position()))
        setCursor(Qt::PointingHandCursor);
    else if (overText)
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
    QQuickPaintedItem::hoverMoveEvent(event);
}

void LiveTextContainer::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && !selection_.isEmpty()) {
        copySelection();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll) && !layout_.isEmpty()) {
        selectAll();
        event->accept();
        return;
    }
    // Everything else (Escape, the panel's own shortcuts) belongs to the panel.
    event->ignore();
}

// ---- MatchMarksItem ----

MatchMarksItem::MatchMarksItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // Selection and window dragging reach the picture below.
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void MatchMarksItem::setMarks(std::vector<OCRLineBox> matched, qreal cornerRadius) {
    matched_ = std::move(matched);
    cornerRadius_ = cornerRadius;
    update();
}

void MatchMarksItem::paint(QPainter* painter) {
    const QRectF stage(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setClipPath(continuousRoundedRect(stage, cornerRadius_));
    paintMatchMarks(*painter, stage, matched_);
}

// ---- AspectFitProofStageItem ----

AspectFitProofStageItem::AspectFitProofStageItem(QQuickItem* parent) : QQuickItem(parent) {
    text_ = new LiveTextContainer(this);
    connect(text_, &LiveTextContainer::imageChanged, this, &AspectFitProofStageItem::imageChanged);
    connect(text_, &LiveTextContainer::frameIDChanged, this, &AspectFitProofStageItem::frameIDChanged);
    connect(text_, &LiveTextContainer::allowsWindowDragOnNonTextChanged, this,
            &AspectFitProofStageItem::allowsWindowDragOnNonTextChanged);
    connect(text_, &LiveTextContainer::doubleClicked, this, &AspectFitProofStageItem::doubleClicked);
}

void AspectFitProofStageItem::setImage(const QImage& image) {
    text_->setImage(image);
    relayout();
}

void AspectFitProofStageItem::setHighlightBoxes(std::vector<OCRLineBox> boxes) {
    if (boxes == boxes_) return;
    boxes_ = std::move(boxes);
    emit highlightBoxesChanged();
    rematch();
}

void AspectFitProofStageItem::setQueryTokens(const QStringList& tokens) {
    if (tokens == tokens_) return;
    tokens_ = tokens;
    emit queryTokensChanged();
    rematch();
}

void AspectFitProofStageItem::setCornerRadius(qreal radius) {
    if (radius == text_->cornerRadius()) return;
    text_->setCornerRadius(radius);
    if (marks_) marks_->setMarks(matched_, radius);
    emit cornerRadiusChanged();
}

void AspectFitProofStageItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    relayout();
}

void AspectFitProofStageItem::relayout() {
    // Both layers take the fitted rectangle, so the marks and the text sit exactly on the picture.
    const QRectF fitted = proofStageRect(text_->image().size(), QRectF(0, 0, width(), height()));
    text_->setPosition(fitted.topLeft());
    text_->setSize(fitted.size());
    if (marks_) {
        marks_->setPosition(fitted.topLeft());
        marks_->setSize(fitted.size());
    }
}

void AspectFitProofStageItem::rematch() {
    std::vector<OCRLineBox> matched = ui::matchedBoxes(boxes_, tokens_);
    const bool changed = matched != matched_;
    matched_ = std::move(matched);
    if (matched_.empty()) {
        // No match, no layer at all.
        delete marks_;
        marks_ = nullptr;
    } else {
        if (!marks_) marks_ = new MatchMarksItem(this);
        marks_->setMarks(matched_, text_->cornerRadius());
        relayout();
    }
    if (changed) emit matchesChanged();
}

}  // namespace tavorin::ui
