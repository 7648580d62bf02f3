#pragma once

#include <QIcon>
#include <QImage>

namespace tavorin::app {

// The tray icon: the status-area mark of the shared look (ui/Marks.h), with its slash while capture is
// paused, not permitted or failing, drawn in a light stroke over a dark halo so that it reads on dark and
// light panels alike. Main thread.
QIcon makeTrayIcon(bool isPaused);
// One rendering at `pixels` × `pixels` (for tests and the icon's sizes).
QImage renderTrayIcon(bool isPaused, int pixels);

}  // namespace tavorin::app
