#include "pins/PinnedProofPanel.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPropertyAnimation>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

#include "pins/PinGeometry.h"
#include "pins/X11PinHints.h"
#include "ui/Glass.h"
#include "ui/QmlModule.h"
#include "ui/SaveDialog.h"
#include "ui/StageItems.h"
#include "ui/Symbols.h"

static void initPinResources() { Q_INIT_RESOURCE(pins); }

namespace tavorin::pins {

namespace {

constexpr qreal kCornerRadius = 12;
constexpr int kFadeInMs = 160;
constexpr int kFadeOutMs = 120;

QEasingCurve cssEase(bool easeIn) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    if (easeIn) {
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    } else {
        curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    }
    return curve;
}

QIcon symbolIcon(const char* name) {
    const QImage image = ui::renderSymbol(QString::fromLatin1(name), 32, QColor(0x40, 0x40, 0x40));
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

}  // namespace

PinnedProofPanel::PinnedProofPanel(std::shared_ptr<PinnedProofEntry> entry, const QRectF& frame,
                                   const QSizeF& minimumSize, const QSizeF& aspectSize, PinWindowRequests requests)
    : entry_(std::move(entry)), minimumSize_(minimumSize), aspectSize_(aspectSize), requests_(std::move(requests)) {
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Appearing must not take the keyboard from what the person is doing; a click on the pin gives it.
    setProperty("_q_showWithoutActivating", true);
    setColor(Qt::transparent);
    ui::makeWindowTranslucent(this);
    setOpacity(0);
    setGeometry(frame.toRect());
    setMinimumSize(minimumSize.toSize());
    setResizeMode(QQuickView::SizeRootObjectToView);
    setTitle(QStringLiteral("Tavorin Pin"));
    setInitialProperties({{QStringLiteral("entry"), QVariant::fromValue(static_cast<QObject*>(entry_.get()))},
                          {QStringLiteral("panel"), QVariant::fromValue(static_cast<QObject*>(this))}});
    setSource(QUrl(QStringLiteral("qrc:/tavorin/pins/qml/PinnedProofView.qml")));
    create();
    x11::keepOnAllWorkspaces(this, /*mapped=*/false);
    x11::setSizeHints(this, minimumSize.toSize(), aspectSize.toSize());
}

PinnedProofPanel::~PinnedProofPanel() {
    if (fade_) fade_->stop();
    // The view goes before the entry it binds to (a member, released before the window's own teardown).
    delete rootObject();
}

QRectF PinnedProofPanel::frame() const { return QRectF(geometry()); }

void PinnedProofPanel::setFrame(const QRectF& frame) {
    correcting_ = true;
    setGeometry(frame.toRect());
    correcting_ = false;
    // Qt rewrites the size hints with every geometry change; the aspect ratio goes back in.
    x11::setSizeHints(this, minimumSize_.toSize(), aspectSize_.toSize());
    updateShape();
}

void PinnedProofPanel::setAlpha(double alpha) {
    if (fade_) fade_->stop();
    setOpacity(alpha);
}

void PinnedProofPanel::setIgnoresInput(bool ignores) {
    // On X11 Qt gives the window an empty input shape: the pointer reaches the windows below.
    setFlag(Qt::WindowTransparentForInput, ignores);
}

void PinnedProofPanel::animateOpacity(double to, int milliseconds, bool easeIn, std::function<void()> finished) {
    if (fade_) fade_->stop();
    auto* animation = new QPropertyAnimation(this, "opacity", this);
    animation->setDuration(milliseconds);
    animation->setStartValue(opacity());
    animation->setEndValue(to);
    animation->setEasingCurve(cssEase(easeIn));
    if (finished) {
        QObject::connect(animation, &QPropertyAnimation::finished, this, std::move(finished));
    }
    fade_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PinnedProofPanel::showFadingIn(double alpha) {
    refreshComposited();
    setOpacity(0);
    show();
    x11::keepOnAllWorkspaces(this, /*mapped=*/true);
    x11::setSizeHints(this, minimumSize_.toSize(), aspectSize_.toSize());
    raise();
    updateShape();
    animateOpacity(alpha, kFadeInMs, /*easeIn=*/false, nullptr);
}

void PinnedProofPanel::raiseAndFocus() {
    raise();
    requestActivate();
}

void PinnedProofPanel::fadeOutAndHide(std::function<void()> done) {
    QPointer<PinnedProofPanel> self(this);
    animateOpacity(0, kFadeOutMs, /*easeIn=*/true, [self, done = std::move(done)] {
        if (!self) return;
        self->hide();
        // Later: whoever `done` belongs to may let go of this window.
        if (done) QTimer::singleShot(0, QCoreApplication::instance(), done);
    });
}

void PinnedProofPanel::hideNow() {
    if (fade_) fade_->stop();
    hide();
}

std::optional<QRect> PinnedProofPanel::screenVisibleArea() const {
    if (QScreen* own = screen()) return own->availableGeometry();
    return std::nullopt;
}

void PinnedProofPanel::requestClose() {
    if (requests_.close) requests_.close();
}
void PinnedProofPanel::requestToggleZoom() {
    if (requests_.toggleZoom) requests_.toggleZoom();
}
void PinnedProofPanel::requestToggleZoomFromDoubleClick() {
    x11::cancelWindowManagerMove(this);
    requestToggleZoom();
}
void PinnedProofPanel::requestCopyText() {
    if (requests_.copyText) requests_.copyText();
}
void PinnedProofPanel::requestCopyImage() {
    if (requests_.copyImage) requests_.copyImage();
}
void PinnedProofPanel::requestSavePNG() {
    if (requests_.savePNG) requests_.savePNG();
}
void PinnedProofPanel::requestGhost() {
    if (requests_.enableGhost) requests_.enableGhost();
}

bool PinnedProofPanel::stageHasSelection() const {
    QQuickItem* root = rootObject();
    auto* stage = root ? root->findChild<ui::AspectFitProofStageItem*>(QStringLiteral("stage")) : nullptr;
    return stage && !stage->textView()->selectedText().isEmpty();
}

void PinnedProofPanel::refreshComposited() {
    const bool composited = ui::desktopComposites();
    if (composited == composited_) return;
    composited_ = composited;
    emit isCompositedChanged();
}

bool PinnedProofPanel::event(QEvent* event) {
    // Qt Quick hands key events to its items before the window's own handler would see them: the pin's
    // keys are looked at first.
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event))) return true;
    // The controls come with the pointer: they show what the desktop does with the opacity now.
    if (event->type() == QEvent::Enter) refreshComposited();
    return QQuickView::event(event);
}

bool PinnedProofPanel::handleKey(QKeyEvent* event) {
    PinKeyPress key;
    const Qt::KeyboardModifiers mods = event->modifiers();
    key.shift = mods & Qt::ShiftModifier;
    key.control = mods & Qt::ControlModifier;
    key.alt = mods & Qt::AltModifier;
    key.super = mods & Qt::MetaModifier;
    key.isEscape = event->key() == Qt::Key_Escape;
    // The layout's character for the key without modifiers: Qt names letter keys by their upper-case
    // character, also while Ctrl is held (event->text() would be a control character then).
    const int qtKey = event->key();
    if (qtKey > 0 && qtKey < 0x110000 && QChar::isLetter(static_cast<char32_t>(qtKey))) {
        const auto letter = static_cast<char32_t>(qtKey);
        key.character = QString::fromUcs4(&letter, 1).toLower();
    }
    key.keyCode = event->nativeScanCode();

    const PinKeyAction action = pinKeyAction(key);
    // Words selected on the picture are what Ctrl+C copies (the picture's text view does it); the whole
    // frame's text otherwise.
    if (action == PinKeyAction::none || (action == PinKeyAction::copyText && stageHasSelection())) return false;
    switch (action) {
        case PinKeyAction::none: break;
        case PinKeyAction::close: requestClose(); break;
        case PinKeyAction::copyText: requestCopyText(); break;
        case PinKeyAction::copyImage: requestCopyImage(); break;
        case PinKeyAction::savePNG: requestSavePNG(); break;
    }
    event->accept();
    return true;
}

void PinnedProofPanel::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::AltModifier)) {
        QQuickView::wheelEvent(event);
        return;
    }
    event->accept();
    if (requests_.altWheelReadElsewhere) return;
    // Qt turns a vertical wheel into a horizontal one while Alt is held: take whichever axis moved.
    const bool precise = !event->pixelDelta().isNull();
    const QPoint raw = precise ? event->pixelDelta() : event->angleDelta();
    const double steps = raw.y() != 0 ? raw.y() : raw.x();
    const double delta = precise ? steps : steps / 120.0;
    const double alpha = opacityAfterScroll(opacity(), delta, precise);
    setAlpha(alpha);
    if (requests_.opacityChanged) requests_.opacityChanged(alpha);
}

void PinnedProofPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        showContextMenu(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QQuickView::mousePressEvent(event);
}

void PinnedProofPanel::resizeEvent(QResizeEvent* event) {
    QQuickView::resizeEvent(event);
    updateShape();
    if (correcting_ || aspectSize_.isEmpty()) return;
    // A window manager that ignores the aspect hint: bring the size back to the frame's shape.
    const double aspect = aspectSize_.width() / aspectSize_.height();
    const QSizeF corrected = sizeKeepingAspect(QSizeF(event->size()), QSizeF(event->oldSize()), aspect, minimumSize_);
    if (corrected.toSize() == event->size() || !event->oldSize().isValid()) return;
    QPointer<PinnedProofPanel> self(this);
    // After the window manager's configure has been handled, or it would undo ours.
    QTimer::singleShot(0, this, [self, corrected] {
        if (!self) return;
        self->correcting_ = true;
        self->resize(corrected.toSize());
        self->correcting_ = false;
        x11::setSizeHints(self, self->minimumSize_.toSize(), self->aspectSize_.toSize());
    });
}

void PinnedProofPanel::updateShape() {
    // Without a compositing manager the transparent corners would show black: cut the window to the
    // picture's rounded shape instead.
    if (ui::detectGlassMode(this) == ui::GlassMode::opaque) {
        setMask(ui::roundedRegion(QRectF(QPointF(0, 0), QSizeF(size())), kCornerRadius));
    } else if (!mask().isEmpty()) {
        setMask(QRegion());
    }
}

void PinnedProofPanel::showContextMenu(const QPoint& globalPosition) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;  // menus need widgets
    auto* menu = new QMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("pinContextMenu"));
    QPointer<PinnedProofPanel> self(this);
    auto add = [&](const QString& title, const char* symbol, void (PinnedProofPanel::*slot)()) {
        QAction* action = menu->addAction(symbol ? symbolIcon(symbol) : QIcon(), title);
        QObject::connect(action, &QAction::triggered, this, [self, slot] {
            if (self) (self.data()->*slot)();
        });
        return action;
    };
    add(tr("Copy Text"), "edit-copy", &PinnedProofPanel::requestCopyText);
    add(tr("Copy Image"), "image-x-generic", &PinnedProofPanel::requestCopyImage);
    add(tr("Save PNG…"), "document-save", &PinnedProofPanel::requestSavePNG);
    menu->addSeparator();
    QMenu* opacityMenu = menu->addMenu(tr("Opacity"));
    static constexpr std::pair<const char*, double> presets[] = {{"100%", 1.0}, {"75%", 0.75}, {"50%", 0.5}, {"25%", 0.25}};
    for (const auto& [title, value] : presets) {
        QAction* action = opacityMenu->addAction(tr(title));
        std::weak_ptr<PinnedProofEntry> weak = entry_;
        QObject::connect(action, &QAction::triggered, this, [weak, value = value] {
            if (auto entry = weak.lock()) entry->setOpacity(value);
        });
    }
    const bool zoomed = entry_->isZoomed();
    add(zoomed ? tr("Restore Size") : tr("Expand Size"), zoomed ? "view-restore" : "view-fullscreen",
        &PinnedProofPanel::requestToggleZoom);
    add(tr("Click-Through (Ctrl+Alt restores)"), "tavorin-eye-slash", &PinnedProofPanel::requestGhost);
    menu->addSeparator();
    add(tr("Close Pin"), "window-close", &PinnedProofPanel::requestClose);
    menu->popup(globalPosition);
}

// ---- The real desktop ----

QtPinPlatform::QtPinPlatform() {
    initPinResources();
    ui::registerQmlModule();
}

std::shared_ptr<PinWindow> QtPinPlatform::createWindow(const std::shared_ptr<PinnedProofEntry>& entry,
                                                       const QRectF& frame, const QSizeF& minimumSize,
                                                       const QSizeF& aspectSize, PinWindowRequests requests) {
    auto* panel = new PinnedProofPanel(entry, frame, minimumSize, aspectSize, std::move(requests));
    // Released later: the last holder may let go from inside one of the window's own signals.
    return std::shared_ptr<PinWindow>(panel, [](PinWindow* window) {
        static_cast<PinnedProofPanel*>(window)->deleteLater();
    });
}

std::vector<PinScreen> QtPinPlatform::screens() const {
    std::vector<PinScreen> result;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) result.push_back({primary->geometry(), primary->availableGeometry()});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) result.push_back({screen->geometry(), screen->availableGeometry()});
    return result;
}

QPointF QtPinPlatform::pointerPosition() const { return QPointF(QCursor::pos()); }

void QtPinPlatform::copyText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

void QtPinPlatform::copyImage(const QImage& image) { QGuiApplication::clipboard()->setImage(image); }

std::optional<std::filesystem::path> QtPinPlatform::chooseSaveLocation(const QString& fileName, PinWindow* over) {
    // A pin stays on top of other windows: a dialog of its own is kept above it, where one that belongs
    // to no window would open half under it.
    return ui::askWhereToSavePNG(fileName, dynamic_cast<PinnedProofPanel*>(over));
}

void QtPinPlatform::reportSaveFailure(const QString& message) { ui::tellPngNotSaved(message); }

}  // namespace tavorin::pins
