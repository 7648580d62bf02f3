#include "platform/x11/XcbEventPump.h"

#include <QPointer>
#include <QSocketNotifier>

#include "platform/x11/XcbSupport.h"

namespace tavorin::platform::x11 {

XcbEventPump::XcbEventPump(xcb_connection_t* connection, Handler handle, std::function<void()> onBroken)
    : connection_(connection), handle_(std::move(handle)), onBroken_(std::move(onBroken)) {
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    schedule();
}

XcbEventPump::~XcbEventPump() = default;

void XcbEventPump::schedule() {
    if (scheduled_ || stopped_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            scheduled_ = false;
            drain();
        },
        Qt::QueuedConnection);
}

void XcbEventPump::stop() {
    stopped_ = true;
    notifier_->setEnabled(false);
}

void XcbEventPump::drain() {
    // Re-entered from a handler's nested event loop: the outer call goes on with the next events once
    // the handler returns, so the order stays the server's.
    if (draining_ || stopped_) return;
    draining_ = true;
    notifier_->setEnabled(false);
    QPointer<XcbEventPump> self(this);
    while (self && !stopped_) {
        XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(connection_));
        if (!event) break;
        handle_(event.get());
    }
    if (!self) return;  // a handler destroyed our owner
    draining_ = false;
    if (stopped_) return;
    if (xcb_connection_has_error(connection_)) {
        stop();
        if (onBroken_) onBroken_();
        return;
    }
    notifier_->setEnabled(true);
}

}  // namespace tavorin::platform::x11
