#pragma once

// A person's turn in a modal dialog. A modal dialog (a file dialog, a picker) runs an event loop of its own
// inside the call that opened it, so the test cannot act after that call: what the person does in the
// dialog has to happen from inside that loop, once the dialog is on screen with the keyboard.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "support/QtWait.h"

namespace tavorin::testing {

// Does `open` (which leads to a modal dialog, now or once its events are handled), then runs `person` once
// with the dialog as soon as it is visible and active, and waits until no modal dialog is left. Returns
// false when no dialog of type `Dialog` came, or it did not go away again.
template <class Dialog>
bool takeTurnInModalDialog(const std::function<void()>& open, const std::function<void(Dialog*)>& person) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (seen || !dialog || !dialog->isVisible() || !dialog->isActiveWindow()) return;
        seen = true;
        person(dialog);
    });
    poll.start();
    open();
    const bool closed = processEventsUntil([&] { return seen && QApplication::activeModalWidget() == nullptr; });
    poll.stop();
    return seen && closed;
}

}  // namespace tavorin::testing
