// The desktop the engine runs on, chosen once here. A Wayland session goes through the desktop portal even
// when Xwayland gives it an X display: that X screen shows only the X11 windows. An X11 session (or none:
// the X11 screen source then says there is no display when the engine first asks) goes through X11.
#include <unistd.h>

#include "capture/CapturePlatform.h"
#include "capture/OCREngine.h"
#include "capture/QtCaptureScheduler.h"
#include "platform/capture/SessionType.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/x11/X11Desktop.h"

namespace tavorin::capture {

CapturePlatform makeSystemCapturePlatform(std::shared_ptr<SettingsStore> settings) {
    auto scheduler = std::make_shared<QtCaptureScheduler>();
    CapturePlatform platform;
    platform.scheduler = scheduler;
    platform::PostToEngine post = [scheduler](std::function<void()> job) { scheduler->post(std::move(job)); };
    if (platform::isWaylandSession()) {
        platform.desktop = platform::wayland::makeWaylandDesktop(std::move(post), std::move(settings));
    } else {
        platform.desktop = platform::x11::makeX11Desktop(std::move(post), platform::x11::processRawInput());
    }
    platform.recognizer = OCREngine::sharedRecognizer();
    platform.ownProcessID = static_cast<std::int32_t>(::getpid());
    return platform;
}

}  // namespace tavorin::capture
