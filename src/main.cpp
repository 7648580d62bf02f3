#include <cstdio>
#include <string>
#include <vector>

#include "entry/TavorinMain.h"

// One executable, one mode per process. The MCP mode is chosen before anything else is built: it never
// creates a Qt application object.
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    switch (tavorin::entry::chooseMode(arguments)) {
        case tavorin::entry::RunMode::mcp:
            return tavorin::entry::runMCPMode(arguments);
        case tavorin::entry::RunMode::renderWebScreenshots:
            std::fputs("ERROR rendering web screenshots: this build has no showcase renderer yet\n", stderr);
            return 1;
        case tavorin::entry::RunMode::renderDemoVideo:
            std::fputs("ERROR rendering demo video: this build has no showcase renderer yet\n", stderr);
            return 1;
        case tavorin::entry::RunMode::application:
            break;
    }
    std::puts(
        "Tavorin: a private, local screen memory.\n"
        "The desktop application is not part of this build yet; `tavorin --mcp` serves coding agents.");
    return 0;
}
