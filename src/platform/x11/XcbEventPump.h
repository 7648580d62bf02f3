#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include <xcb/xcb.h>

class QSocketNotifier;

namespace tavorin::platform::x11 {

// Reads the events of one XCB connection on the event loop of the thread that creates it and hands
// them to `handle` one at a time, in the server's order. A handler that spins a nested event loop holds
// the next events back until it returns, instead of having them handled before the one in progress; a
// handler may destroy the pump's owner (and so the pump). When the connection breaks, `onBroken` is
// called once and reading stops.
class XcbEventPump final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const xcb_generic_event_t*)>;

    XcbEventPump(xcb_connection_t* connection, Handler handle, std::function<void()> onBroken = {});
    ~XcbEventPump() override;

    // Reads again from the event loop: a reply wait reads the socket and may leave events queued in
    // libxcb, which the socket notifier never announces.
    void schedule();
    // Stops reading for good (the owner is closing the connection or found it broken).
    void stop();

private:
    void drain();

    xcb_connection_t* connection_;
    Handler handle_;
    std::function<void()> onBroken_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool draining_ = false;
    bool scheduled_ = false;
    bool stopped_ = false;
};

}  // namespace tavorin::platform::x11
