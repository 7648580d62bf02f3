// The desktop the engine runs on, chosen once here. Only X11 sessions have an implementation: in a Wayland
// session (or without a display) the X11 screen source reports it when the engine first asks for content,
// as the engine's error state, instead of capturing half-blind.
#include <unistd.h>

#include "capture/CapturePlatform.h"
#include "capture/OCREngine.h"
#include "capture/QtCaptureScheduler.h"
#include "platform/x11/X11Desktop.h"

namespace tavorin::capture {

CapturePlatform makeSystemCapturePlatform() {
    auto scheduler = std::make_shared<QtCaptureScheduler>();
    CapturePlatform platform;
    platform.scheduler = scheduler;
    platform.desktop = platform::x11::makeX11Desktop(
        [scheduler](std::function<void()> job) { scheduler->post(std::move(job)); },
        platform::x11::processRawInput());
    platform.recognizer = OCREngine::sharedRecognizer();
    platform.ownProcessID = static_cast<std::int32_t>(::getpid());
    return platform;
}

}  // namespace tavorin::capture
