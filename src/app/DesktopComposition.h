#pragma once

#include <filesystem>
#include <functional>

#include "app/AppComponents.h"
#include "app/RenderModes.h"

namespace tavorin::app {

// Where the real parts of the desktop application are put together: each part's issue wires its object in
// here, and nowhere else knows the concrete types.

struct DesktopConfig {
    bool demoVaultMode = false;
    std::filesystem::path vaultDirectory;      // the vault's folder (database, chunks, sockets, locks)
    std::filesystem::path demoVaultDirectory;  // recreated by the demo seeding
    // The settings' Relaunch: ends this run in order, then starts a new one (none: not offered).
    std::function<void()> relaunch;
};

AppBuilders makeDesktopBuilders(const DesktopConfig& config);

// Whether this build can seed a demo vault ("--demo-vault").
bool demoVaultAvailable();

// The showcase's renderers (they throw while this build has none).
ScreenshotRenderer showcaseScreenshotRenderer();
VideoRenderer showcaseVideoRenderer();

}  // namespace tavorin::app
