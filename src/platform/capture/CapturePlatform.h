#pragma once

#include <functional>
#include <memory>

#include "platform/capture/ScreenStream.h"
#include "platform/capture/SessionSignals.h"
#include "platform/capture/TriggerSource.h"
#include "platform/capture/WindowContext.h"

namespace tavorin::platform {

// Everything the capture engine needs of the desktop, in one value so that the application hands the
// engine the real desktop (makeX11CapturePlatform in platform/x11/X11CapturePlatform.h) and tests hand
// it fakes. The services are shared and live as long as the longest holder; the trigger sources are made
// afresh for each trigger monitor.
struct CapturePlatform {
    std::shared_ptr<ScreenCaptureService> screen;
    std::shared_ptr<WindowContextProvider> windows;
    std::shared_ptr<SessionSignals> session;
    std::function<std::unique_ptr<TriggerSource>()> makeTriggerSource;
};

}  // namespace tavorin::platform
