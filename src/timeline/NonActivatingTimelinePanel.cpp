#include "timeline/NonActivatingTimelinePanel.h"

#include <QKeyEvent>
#include <QWheelEvent>

#include "ui/StageItems.h"

namespace tavorin::timeline {

NonActivatingTimelinePanel::NonActivatingTimelinePanel() {
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(Qt::transparent);
    setMinimumSize(QSize(kWidth, kHeight));
    setMaximumSize(QSize(kWidth, kHeight));
    resize(kWidth, kHeight);
    setTitle(QStringLiteral("Tavorin Timeline"));
}

NonActivatingTimelinePanel::~NonActivatingTimelinePanel() {
    // The view goes before the field commands it binds to.
    setSource(QUrl());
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
    // The field's own commands are for the field only while it has the keyboard.
    const auto edit = [this](SearchFieldCommands::Command command) {
        if (fieldCommands_.state()) fieldCommands_.perform(command);
    };
    switch (route.action) {
        case PanelKeyAction::pass:
            return;
        case PanelKeyAction::redo:
            edit(SearchFieldCommands::Redo);
            return;
        case PanelKeyAction::paste:
            edit(SearchFieldCommands::Paste);
            return;
        case PanelKeyAction::selectAll:
            edit(SearchFieldCommands::SelectAll);
            return;
        case PanelKeyAction::cut:
            edit(SearchFieldCommands::Cut);
            return;
        case PanelKeyAction::undo:
            edit(SearchFieldCommands::Undo);
            return;
        case PanelKeyAction::copyFieldSelection:
            edit(SearchFieldCommands::Copy);
            return;
        case PanelKeyAction::copyFrameText: {
            // Text selected on the frame's picture is what a person means to copy; otherwise the frame's text.
            auto* picture = qobject_cast<ui::LiveTextContainer*>(activeFocusItem());
            if (picture && !picture->selectedText().isEmpty()) {
                picture->copySelection();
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
            edit(SearchFieldCommands::Clear);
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
