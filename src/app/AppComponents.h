#pragma once

// How the application delegate gets the long-lived objects it builds at launch. Each builder is called at
// most once, on the main thread, in the delegate's launch order; an empty builder means this build of the
// application does not have that part (yet), and the delegate then holds nothing in its place: no stand-in
// is ever shown to the user. The real builders are put together in DesktopComposition.cpp; tests hand in
// fakes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/CaptureControl.h"
#include "shell/Presenters.h"

namespace tavorin {
class SettingsStore;
}
namespace tavorin::vault {
class VaultDatabase;
class VaultKeyProvider;
}  // namespace tavorin::vault

namespace tavorin::app {

// What the panels are built from. Pointers stay valid for the life of the delegate.
struct PanelContext {
    std::shared_ptr<vault::VaultDatabase> database;
    std::shared_ptr<CaptureControl> captureEngine;       // may be null
    std::shared_ptr<shell::PinPresenter> pinCoordinator;  // null until built (and without pins)
    std::shared_ptr<shell::ShelfPresenter> shelf;
    std::shared_ptr<shell::HotKeyRegistration> hotKey;
    std::shared_ptr<shell::DoubleTapMonitor> doubleTap;
    std::shared_ptr<SettingsStore> settings;
};

// The desktop's search (a session-bus provider answering from our own index); stopped at quit.
class DesktopSearchService {
  public:
    virtual ~DesktopSearchService() = default;
    virtual void stop() = 0;
};

struct AppBuilders {
    // The vault, open read-write (or the seeded demo vault in demo mode). Throws; what() is shown as the
    // tray menu's header.
    std::function<std::shared_ptr<vault::VaultDatabase>()> openVault;
    // The key provider the in-process MCP server is given (it answers from the shared open vault).
    std::function<std::shared_ptr<vault::VaultKeyProvider>()> makeKeyProvider;
    // The desktop-search indexer and the capture engine that keeps it; capture not started.
    std::function<std::shared_ptr<CaptureControl>(const std::shared_ptr<vault::VaultDatabase>&,
                                                  const std::shared_ptr<SettingsStore>&)>
        makeCaptureEngine;
    std::function<std::shared_ptr<shell::PinPresenter>(const PanelContext&)> makePinCoordinator;
    std::function<std::shared_ptr<shell::TimelinePresenter>(const PanelContext&,
                                                            std::function<void()> onOpenSettings)>
        makeTimeline;
    std::function<std::shared_ptr<shell::ShelfPresenter>(
        const PanelContext&, std::function<void(std::optional<std::int64_t>)> onOpenInTimeline)>
        makeShelf;
    std::function<std::shared_ptr<shell::HotKeyRegistration>(const PanelContext&, std::function<void()> onTrigger)>
        makeHotKey;
    std::function<std::shared_ptr<shell::DoubleTapMonitor>(const PanelContext&, std::function<void()> onDoubleTap)>
        makeDoubleTap;
    std::function<std::shared_ptr<shell::SettingsPresenter>(const PanelContext&, std::function<void()> onOpenTimeline)>
        makeSettingsWindow;
    // Starts answering the desktop's search; an activated result's identifier goes to `activate`.
    std::function<std::shared_ptr<DesktopSearchService>(const std::shared_ptr<vault::VaultDatabase>&,
                                                        std::function<void(const std::string&)> activate)>
        startDesktopSearch;
};

}  // namespace tavorin::app
