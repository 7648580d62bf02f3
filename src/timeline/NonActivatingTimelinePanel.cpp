#include "timeline/NonActivatingTimelinePanel.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QWheelEvent>

namespace tavorin::timeline {

namespace {

bool isTextInput(const QQuickItem* item) { return item && item->inherits("QQuickTextInput"); }

void invoke(QQuickItem* item, const char* method) { QMetaObject::invokeMethod(item, method); }

}  // namespace

NonActivatingTimelinePanel::NonActivatingTimelinePanel() {
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(Qt::transparent);
    setMinimumSize(QSize(kWidth, kHeight));
    setMaximumSize(QSize(kWidth, kHeight));
    resize(kWidth, kHeight);
    setTitle(QStringLiteral("Tavorin Timeline"));
}

QQuickItem* NonActivatingTimelinePanel::focusedTextField() const {
    QQuickItem* item = activeFocusItem();
    return isTextInput(item) ? item : nullptr;
}

std::optional<SearchFieldState> NonActivatingTimelinePanel::searchFieldState() const {
    QQuickItem* field = focusedTextField();
    if (!field) return std::nullopt;
    SearchFieldState state;
    state.length = field->property("length").toInt();
    state.caret = field->property("cursorPosition").toInt();
    state.selectionLength = field->property("selectionEnd").toInt() - field->property("selectionStart").toInt();
    return state;
}

double NonActivatingTimelinePanel::horizontalTravel(const QWheelEvent& event) {
    if (!event.pixelDelta().isNull()) return event.pixelDelta().x();
    return event.angleDelta().x() / 120.0 * 24.0;
}

bool NonActivatingTimelinePanel::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const double dx = horizontalTravel(*wheel);
            const double dy = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() / 120.0 * 24.0
                                                           : wheel->pixelDelta().y();
            if (isHorizontalScroll(dx, dy)) {
                if (onHorizontalScrollDelta) onHorizontalScrollDelta(dx);
                return true;
            }
            break;
        }
        case QEvent::KeyPress:
            if (routeKeyPress(static_cast<QKeyEvent*>(event))) return true;
            break;
        case QEvent::ShortcutOverride: {
            // The keys the panel handles itself are claimed here, so no shortcut elsewhere takes them first.
            auto* key = static_cast<QKeyEvent*>(event);
            const PanelKeyRoute route =
                routePanelKey({key->modifiers(), key->key(), key->nativeScanCode()}, searchFieldState());
            if (route.action != PanelKeyAction::pass) {
                event->accept();
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QQuickView::event(event);
}

bool NonActivatingTimelinePanel::routeKeyPress(QKeyEvent* event) {
    const PanelKeyRoute route =
        routePanelKey({event->modifiers(), event->key(), event->nativeScanCode()}, searchFieldState());
    if (route.action == PanelKeyAction::pass) return false;
    perform(route);
    return true;
}

void NonActivatingTimelinePanel::perform(const PanelKeyRoute& route) {
    QQuickItem* field = focusedTextField();
    switch (route.action) {
        case PanelKeyAction::pass:
            return;
        case PanelKeyAction::redo:
            if (field) invoke(field, "redo");
            return;
        case PanelKeyAction::paste:
            if (field) invoke(field, "paste");
            return;
        case PanelKeyAction::selectAll:
            if (field) invoke(field, "selectAll");
            return;
        case PanelKeyAction::cut:
            if (field) invoke(field, "cut");
            return;
        case PanelKeyAction::undo:
            if (field) invoke(field, "undo");
            return;
        case PanelKeyAction::copyFieldSelection:
            if (field) invoke(field, "copy");
            return;
        case PanelKeyAction::copyFrameText: {
            // Text selected on the frame's picture is what a person means to copy; otherwise the frame's text.
            QQuickItem* focus = activeFocusItem();
            if (focus && focus->inherits("tavorin::ui::LiveTextContainer") &&
                !focus->property("selectedText").toString().isEmpty()) {
                invoke(focus, "copySelection");
                return;
            }
            if (onCopyRequested) onCopyRequested();
            return;
        }
        case PanelKeyAction::pin:
            if (onPinRequested) onPinRequested();
            return;
        case PanelKeyAction::exportPNG:
            if (onExportRequested) onExportRequested();
            return;
        case PanelKeyAction::clearField:
            if (field) {
                // Through the field's own editing, so Ctrl+Z brings the query back.
                invoke(field, "selectAll");
                QMetaObject::invokeMethod(field, "remove", Q_ARG(int, 0), Q_ARG(int, field->property("length").toInt()));
            }
            return;
        case PanelKeyAction::escape:
            if (onEscapePressed) onEscapePressed();
            return;
        case PanelKeyAction::step:
            if (onStepSelection) onStepSelection(route.step);
            return;
    }
}

}  // namespace tavorin::timeline
