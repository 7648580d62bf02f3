#include <malloc.h>

#include <string>
#include <vector>

#include "entry/DesktopModule.h"
#include "entry/TavorinMain.h"

// One executable, one mode per process. The MCP mode is chosen before anything else is built and runs
// without Qt; every other mode lives in the desktop module, loaded only then.
int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // glibc gives each new thread an arena of its own, up to eight per core, and keeps what was freed in
    // each. Capture, the frame thread and the agents' connection threads (each may hold a frame's picture
    // for a moment) would otherwise leave the process holding the peak of every arena at once; four arenas
    // cost nothing measurable in contention and bound that.
    mallopt(M_ARENA_MAX, 4);
#endif
    const std::vector<std::string> arguments(argv, argv + argc);
    const tavorin::entry::RunMode mode = tavorin::entry::chooseMode(arguments);
    if (mode == tavorin::entry::RunMode::mcp) return tavorin::entry::runMCPMode(arguments);
    return tavorin::entry::runDesktopMode(mode, arguments, argc, argv);
}
