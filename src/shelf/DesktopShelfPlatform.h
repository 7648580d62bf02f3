#pragma once

// The shelf's desktop on X11 (and any Qt platform for the parts that do not need X): Qt's screens, the
// process's one raw-input monitor for pointer moves and clicks anywhere, the pointer position asked of the
// X server, Qt timers on the monotonic clock, the clipboard, and the shelf's window (TopShelfPanel, built
// on the shelf's first showing: DeferredShelfPanel).
//
// Threads: GUI thread; the frame fetch runs on Qt's global thread pool.

#include <memory>

#include "shelf/ShelfPlatform.h"

namespace tavorin::platform::x11 {
class RawInputSource;
}

namespace tavorin::shelf {

// `input` is where pointer events come from: RawInputMonitor::shared() in the application, a monitor of
// the test's own display in tests. Null: no pointer tracking (the tray's toggle still works).
std::shared_ptr<ShelfPlatform> makeDesktopShelfPlatform(platform::x11::RawInputSource* input);

}  // namespace tavorin::shelf
