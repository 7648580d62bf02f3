#include <string>
#include <vector>

#include "entry/DesktopModule.h"
#include "entry/TavorinMain.h"

// One executable, one mode per process. The MCP mode is chosen before anything else is built and runs
// without Qt; every other mode lives in the desktop module, loaded only then.
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const tavorin::entry::RunMode mode = tavorin::entry::chooseMode(arguments);
    if (mode == tavorin::entry::RunMode::mcp) return tavorin::entry::runMCPMode(arguments);
    return tavorin::entry::runDesktopMode(mode, arguments, argc, argv);
}
