#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppComponents.h"
#include "app/DesktopActions.h"
#include "app/DesktopNotice.h"
#include "app/RecordingIndicator.h"
#include "app/StatusMenuModel.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tavorin {
class SerialExecutor;
}
namespace tavorin::recall {
class MCPUnixSocketBridge;
}

namespace tavorin::app {

// The owner of the desktop application's long-lived objects. At launch it opens the vault and builds, in
// this order, the capture engine (with the desktop-search indexer it keeps), the desktop pins, the timeline
// panel, the shelf, the hot key, the Alt double tap, the settings window, the in-process MCP server on
// "mcp.sock" and the desktop search provider; then the tray icon with its menu and the observer of the
// application becoming active. It routes deep links, desktop-search results and reopen requests, and at
// quit takes everything down in a fixed order and closes the vault.
//
// When the vault cannot be opened nothing from the capture engine on is built; the tray menu shows why.
//
// Threads: everything runs on the main (GUI) thread; only the storage line's status snapshot is read on a
// worker, so the menu never waits for the vault's lock. Ownership: the delegate holds what it builds
// (except the in-process MCP server, held by the bridge's handler); every callback it hands out holds its
// target weakly and does nothing once the target is gone.
class TavorinAppDelegate : public QObject {
    Q_OBJECT

  public:
    struct Options {
        bool demoVaultMode = false;
        // Set when the environment holds "TAVORIN_TEST_HOST": a test host gets nothing built.
        bool underTestHost = false;
        std::filesystem::path mcpSocketPath;       // "mcp.sock" in the vault directory
        std::filesystem::path demoVaultDirectory;  // deleted at quit in demo mode
        // Tells the user of what they would otherwise not see (a full disk, settings set aside); none: nobody.
        Notifier notify;
        // Said once at launch through `notify` (the settings file was set aside, say).
        std::optional<std::string> launchNotice;
        // Whether a tray shows our icon now; QSystemTrayIcon::isSystemTrayAvailable() when empty.
        std::function<bool()> trayAvailable;
        // Ends this run in order and starts a new instance once the vault is closed and let go (the
        // relaunch action); none: the action does nothing.
        std::function<void()> relaunch;
        // How often a vault that could not be opened for a full disk is tried again by itself.
        std::chrono::milliseconds fullDiskRetryInterval{10'000};
    };

    TavorinAppDelegate(Options options, AppBuilders builders, std::shared_ptr<SettingsStore> settings,
                       QObject* parent = nullptr);
    ~TavorinAppDelegate() override;

    // "--demo-vault" among the arguments (exactly, anywhere).
    static bool argumentsRequestDemoVault(const std::vector<std::string>& arguments);
    // The arguments that are tavorin:// links (any letter case in the scheme), in order.
    static std::vector<std::string> deepLinkArguments(const std::vector<std::string>& arguments);

    // The launch sequence; call once, with the event loop about to run.
    void startApplication();
    // The shut-down sequence; runs once, later calls do nothing.
    void applicationWillTerminate();
    // Another launch asked us to come forward: the timeline when capture is permitted, else the settings.
    // Returns true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Links handed over at launch or by a second launch, routed in order.
    void openURLs(const std::vector<std::string>& urls);
    // A result activated in the desktop's search: routed when it is an identifier; false for an empty one.
    bool continueSearchResult(const std::string& identifier);
    // A desktop-search identifier ("frame-<id>") or a tavorin:// link: opens the timeline on the frame or
    // pins it. Anything unrecognised, a missing frame or a failed read does nothing.
    void routeDeepLinkIdentifier(const std::string& identifier);

    void refreshMenuState();
    // The menu is about to open: refresh now, and outside demo mode probe the permission and refresh again.
    void menuWillOpen();

    // Menu commands.
    void handleOpenTimeline();
    void handleShowTopShelf();
    void handleToggleShelfBar();
    void handleTogglePause();
    void handleRestoreGhostPins();
    void handleClosePinnedFrames();
    void handleOpenStorage();
    void handleOpenPrivacyExclusions();
    void handleOpenSettings();
    void handleQuit();
    void openSettingsWindow(shell::SettingsTab tab);
    // One of the desktop entry's actions (or the notice's buttons): what the tray menu's item does; the
    // pause action does nothing while the menu's pause item is disabled.
    void performDesktopAction(DesktopAction action);

    // What tests and the process's main look at.
    bool isTerminated() const { return terminated_; }
    const std::optional<std::string>& vaultInitErrorMessage() const { return vaultInitErrorMessage_; }
    const std::shared_ptr<vault::VaultDatabase>& database() const { return database_; }
    const std::shared_ptr<CaptureControl>& captureEngine() const { return captureEngine_; }
    recall::MCPUnixSocketBridge* mcpSocketBridge() const { return mcpSocketBridge_.get(); }
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* statusMenu() const { return menu_.get(); }
    // The menu's entries in order, separators included (the fourteen of the tray menu, and the submenu that
    // shows only while the hot key's chord is held by another program).
    QList<QAction*> statusMenuActions() const;
    bool statusIconPaused() const { return iconPaused_; }
    // The notification that stands in for the tray icon while no tray shows it.
    DesktopNotice* traylessNotice() const { return notice_.get(); }
    // Tavorin's mark in the screen's corner, shown while neither a tray nor the notice is on screen.
    RecordingIndicator* recordingIndicator() const { return indicator_.get(); }
    // True while a storage snapshot is being read or waits to be read.
    bool storageRefreshPending() const { return snapshotInFlight_ || snapshotWanted_; }

  signals:
    // The tray icon is shown (or the launch ended without one under a test host).
    void launched();

  private:
    void buildObjectGraph();
    void retryWhileDiskFull();
    void setupMenuBarItem();
    void applyMenuState(const StatusMenuState& state);
    void applyHotKeyProblem(const HotKeyProblemMenu& problem);
    void requestStorageSnapshot();
    void onBecameActive();
    void runLaunchCheck();
    void removeDemoVaultDirectory();
    void onCaptureStateChanged();
    // The vault did not open at launch (a locked keyring, a folder put right since): tried again when the
    // user opens the menu or the keyring says it changed; on success the rest is built as at launch.
    void retryOpeningVault();
    void watchKeyring();

  private slots:
    void onKeyringChanged();

  private:
    bool trayAvailable() const;
    void updateTraylessNotice(const StatusMenuState& state);
    void updateRecordingIndicator();

    Options options_;
    AppBuilders builders_;
    std::shared_ptr<SettingsStore> settings_;

    std::shared_ptr<vault::VaultDatabase> database_;
    std::shared_ptr<CaptureControl> captureEngine_;
    std::unique_ptr<recall::MCPUnixSocketBridge> mcpSocketBridge_;
    std::shared_ptr<DesktopSearchService> desktopSearch_;
    std::shared_ptr<shell::PinPresenter> pinCoordinator_;
    std::shared_ptr<shell::TimelinePresenter> timelineController_;
    std::shared_ptr<shell::ShelfPresenter> shelfController_;
    std::shared_ptr<shell::SettingsPresenter> settingsController_;
    std::shared_ptr<shell::HotKeyRegistration> hotKeyManager_;
    std::shared_ptr<shell::DoubleTapMonitor> doubleTapDetector_;
    std::optional<std::string> vaultInitErrorMessage_;

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    QMetaObject::Connection becomeActiveObserver_;
    // A recorder must never record unseen: without a tray the notice says that Tavorin runs and how to
    // reach it, and the watch notices a tray coming or going.
    std::unique_ptr<DesktopNotice> notice_;
    // Where the notice does not stay on screen (no notification service, one that files notifications
    // away in a list, or the user dismissed it), the mark in the corner does.
    std::unique_ptr<RecordingIndicator> indicator_;
    QString indicatorHeader_;
    QTimer trayWatch_;
    std::optional<bool> lastTrayAvailable_;
    bool iconPaused_ = false;
    bool errorState_ = false;

    QAction* statusHeaderItem_ = nullptr;
    QAction* openTimelineMenuItem_ = nullptr;
    QMenu* hotKeyProblemMenu_ = nullptr;  // owned by menu_
    QAction* openShelfMenuItem_ = nullptr;
    QAction* toggleShelfBarMenuItem_ = nullptr;
    QAction* togglePauseItem_ = nullptr;
    QAction* restoreGhostMenuItem_ = nullptr;
    QAction* closePinsMenuItem_ = nullptr;
    QAction* storageUsageItem_ = nullptr;
    QAction* exclusionsMenuItem_ = nullptr;
    QAction* settingsMenuItem_ = nullptr;
    QAction* quitMenuItem_ = nullptr;

    std::unique_ptr<SerialExecutor> statusReader_;
    // Fills the vault's search index in the background when its open deferred it, so the tray icon does
    // not wait for a large index; searches that come meanwhile wait for it inside the vault.
    std::thread indexBuild_;
    bool snapshotInFlight_ = false;
    bool snapshotWanted_ = false;

    bool storageFullNotified_ = false;  // once per spell of a full disk
    bool watchingKeyring_ = false;
    bool vaultRetryQueued_ = false;
    bool launched_ = false;
    bool terminated_ = false;
};

}  // namespace tavorin::app
