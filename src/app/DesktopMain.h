#pragma once

namespace tavorin::app {

// The modes that need Qt, as the entry point hands them over (the numbers cross the module boundary).
enum class DesktopMode { application = 1, renderWebScreenshots = 2, renderDemoVideo = 3 };

// Runs one desktop mode to its end and returns the process's exit status. `target` is the render modes'
// output directory or file (null for the application). The application mode: one line and 1 without a
// display or without the demo vault it was asked for; 0 after handing a second launch's links to the
// running instance; otherwise the tray application until it quits, then 0.
int runDesktopMode(DesktopMode mode, const char* target, int argc, char** argv);

}  // namespace tavorin::app
