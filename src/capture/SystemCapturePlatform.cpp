// The desktop the engine runs on: the X11 layers of src/platform/x11 (X11Desktop.cpp). A Wayland session
// or a missing display is reported by the screen source as the engine's error state instead of being
// captured half-blind.
#include <unistd.h>

#include "capture/CapturePlatform.h"
#include "capture/OCREngine.h"
#include "capture/QtCaptureScheduler.h"
#include "capture/X11Desktop.h"

namespace tavorin::capture {

CapturePlatform makeSystemCapturePlatform() {
    auto scheduler = std::make_shared<QtCaptureScheduler>();
    CapturePlatform platform;
    platform.scheduler = scheduler;
    attachX11Desktop(platform, tavorin::platform::x11::processRawInput());
    platform.recognizer = OCREngine::sharedRecognizer();
    platform.ownProcessID = static_cast<std::int32_t>(::getpid());
    return platform;
}

}  // namespace tavorin::capture
