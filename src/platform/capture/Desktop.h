#pragma once

#include <functional>
#include <memory>

#include "platform/capture/ScreenStream.h"
#include "platform/capture/SessionSignals.h"
#include "platform/capture/TriggerMonitor.h"
#include "platform/capture/WindowContext.h"

// The desktop seam: everything the capture engine asks of the desktop it runs on, in one value. The engine
// sees only this; each kind of session is one implementation of it (X11: platform/x11/X11Desktop.h), and
// the engine's tests hand it fakes. A new kind of session is a new maker of a Desktop and one more branch
// where the application chooses (capture/SystemCapturePlatform.cpp); the engine does not change.
//
// Threads: the engine's thread makes the calls unless an interface says otherwise (see each header), and
// every asynchronous answer comes back through the PostToEngine the implementation was made with.
// Ownership: the services are shared and live as long as their longest holder; a trigger monitor is made
// afresh for each start and belongs to its caller. Errors: values (ScreenCaptureError, std::nullopt for an
// answer the desktop cannot give); nothing thrown crosses the seam.
namespace tavorin::platform {

// Runs a job on the engine's thread after the work already queued there. Any thread.
using PostToEngine = std::function<void(std::function<void()>)>;

struct Desktop {
    std::shared_ptr<ScreenSource> screen;
    std::shared_ptr<WindowContextSource> windows;
    std::shared_ptr<SessionSignals> session;
    std::function<std::unique_ptr<TriggerMonitor>(TriggerCallbacks)> makeTriggerMonitor;
};

}  // namespace tavorin::platform
