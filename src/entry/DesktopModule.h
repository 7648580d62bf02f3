#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "entry/TavorinMain.h"

namespace tavorin::entry {

// The desktop modes (the application and the two render modes) live in the module "tavorin-desktop.so",
// loaded only when one of them runs: the MCP mode never maps Qt or the desktop's libraries.

// Where the module is looked for, in order: the installed place relative to the executable's folder
// (<prefix>/lib/tavorin beside <prefix>/bin), then beside the executable (the build tree).
std::vector<std::filesystem::path> desktopModuleCandidates(const std::filesystem::path& executable);

// The running executable, links resolved (/proc/self/exe).
std::optional<std::filesystem::path> runningExecutable();

// Loads the module and runs `mode` in it; returns the exit status. A missing or unloadable module is one
// line on standard error and status 1.
int runDesktopMode(RunMode mode, const std::vector<std::string>& arguments, int argc, char** argv);

}  // namespace tavorin::entry
