#pragma once

#include <QIcon>
#include <QImage>

namespace tavorin::app {

// The tray icon: the application's mark (a front card with a notch before a rear card) drawn in the
// 16 × 16 grid of the status item, with a slash across it while capture is paused or not permitted.
// Drawn in a light stroke with a dark halo so that it reads on dark and light panels alike. Main thread.
QIcon makeTrayIcon(bool isPaused);
// One rendering at `pixels` × `pixels` (for tests and the icon's sizes).
QImage renderTrayIcon(bool isPaused, int pixels);

}  // namespace tavorin::app
