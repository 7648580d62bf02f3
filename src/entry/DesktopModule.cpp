#include "entry/DesktopModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#ifndef TAVORIN_DESKTOP_MODULE_DIR_FROM_BINDIR
#define TAVORIN_DESKTOP_MODULE_DIR_FROM_BINDIR "../lib/tavorin"
#endif

namespace tavorin::entry {

namespace fs = std::filesystem;

namespace {

constexpr const char* moduleName = "tavorin-desktop.so";
constexpr const char* entrySymbol = "tavorin_desktop_main_v1";
using DesktopEntry = int (*)(int mode, const char* target, int argc, char** argv);

}  // namespace

std::vector<fs::path> desktopModuleCandidates(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    return {(folder / TAVORIN_DESKTOP_MODULE_DIR_FROM_BINDIR / moduleName).lexically_normal(), folder / moduleName};
}

std::optional<fs::path> runningExecutable() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self;
}

int runDesktopMode(RunMode mode, const std::vector<std::string>& arguments, int argc, char** argv) {
    int number = 1;
    std::optional<std::string> target;
    if (mode == RunMode::renderWebScreenshots) {
        number = 2;
        target = parseFlagValue("--render-web-screenshots", arguments);
    } else if (mode == RunMode::renderDemoVideo) {
        number = 3;
        target = parseFlagValue("--render-demo-video", arguments);
    }

    const std::optional<fs::path> executable = runningExecutable();
    std::optional<fs::path> module;
    if (executable) {
        for (const fs::path& candidate : desktopModuleCandidates(*executable)) {
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) {
                module = candidate;
                break;
            }
        }
    }
    if (!module) {
        std::fprintf(stderr, "tavorin: the desktop part of Tavorin (%s) is not installed beside this executable; "
                             "`tavorin --mcp` still serves agents\n", moduleName);
        return 1;
    }
    // RTLD_LOCAL: the module's copies of the shared layers stay its own.
    void* handle = ::dlopen(module->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "tavorin: cannot load the desktop part of Tavorin: %s\n", ::dlerror());
        return 1;
    }
    const auto run = reinterpret_cast<DesktopEntry>(::dlsym(handle, entrySymbol));
    if (!run) {
        std::fprintf(stderr, "tavorin: %s belongs to another version of Tavorin\n", module->c_str());
        return 1;
    }
    // The module stays loaded until the process ends: its objects live until exit.
    return run(number, target ? target->c_str() : nullptr, argc, argv);
}

}  // namespace tavorin::entry
