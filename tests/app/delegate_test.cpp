// The application delegate with a fake for every collaborator and a real vault: what it builds, in which
// order, what the tray menu shows, how links and reopen requests are routed, and how it shuts down.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "AppTestSupport.h"
#include "app/DesktopActions.h"
#include "app/TavorinAppDelegate.h"
#include "recall/MCPUnixSocketBridge.h"
#include "util/SettingsStore.h"
#include "vault/VaultDatabaseError.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeParts;

class DelegateTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::widgetsApplication(); }

    std::function<std::shared_ptr<vault::VaultDatabase>()> realVault() {
        return [this] { return tavorin::testing::openVault(sandbox.databasePath(), keys); };
    }

    std::unique_ptr<TavorinAppDelegate> makeDelegate(AppBuilders builders, bool demo = false) {
        TavorinAppDelegate::Options options;
        options.demoVaultMode = demo;
        options.mcpSocketPath = socketPath();
        options.demoVaultDirectory = sandbox.root() / "demo-vault";
        return std::make_unique<TavorinAppDelegate>(options, std::move(builders), settings);
    }

    fs::path socketPath() const { return sandbox.vaultDirectory() / "mcp.sock"; }

    QAction* item(TavorinAppDelegate& delegate, const char* name) {
        for (QAction* action : delegate.statusMenuActions())
            if (action->objectName() == name) return action;
        ADD_FAILURE() << "no menu item " << name;
        static QAction none;
        return &none;
    }

    std::string title(TavorinAppDelegate& delegate, const char* name) {
        return item(delegate, name)->text().toStdString();
    }

    tavorin::testing::VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
};

TEST_F(DelegateTest, BuildsInOrderServesAgentsAndTakesEverythingDownInOrder) {
    FakeParts parts;
    auto delegate = makeDelegate(parts.builders(realVault()));
    delegate->startApplication();

    EXPECT_EQ(parts.entries("build."),
              (std::vector<std::string>{"build.vault", "build.engine", "build.pins", "build.timeline", "build.shelf",
                                        "build.hotkey", "build.doubletap", "build.settings", "build.search"}));
    // The settings window is handed the objects built before it.
    EXPECT_EQ(parts.settingsContext.captureEngine, parts.engine);
    EXPECT_EQ(parts.settingsContext.hotKey, parts.hotKey);
    EXPECT_EQ(parts.settingsContext.doubleTap, parts.doubleTap);
    EXPECT_EQ(parts.settingsContext.shelf, parts.shelf);
    EXPECT_EQ(parts.settingsContext.pinCoordinator, parts.pins);
    EXPECT_TRUE(parts.engine->running) << "the launch probe starts capture";
    // The fourteen entries, and the hot key's problem submenu, hidden while the chord is ours.
    EXPECT_EQ(delegate->statusMenuActions().size(), 15);
    EXPECT_FALSE(item(*delegate, "hotKeyProblemItem")->isVisible());
    EXPECT_EQ(title(*delegate, "statusHeaderItem"), "Recording");

    // Agents reach the in-process server through the socket, answered from this vault.
    ASSERT_TRUE(fs::exists(socketPath()));
    const auto reply = recall::MCPUnixSocketBridge::sendLine(
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_status"}})", socketPath());
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find(R"(\"frameCount\":0)"), std::string::npos) << *reply;

    const std::size_t before = parts.log->size();
    delegate->applicationWillTerminate();
    const std::vector<std::string> shutdown(parts.log->begin() + static_cast<long>(before), parts.log->end());
    EXPECT_EQ(shutdown, (std::vector<std::string>{"search.stop", "doubletap.stop", "hotkey.unregister",
                                                  "shelf.shutdown", "pins.shutdown", "engine.shutdown"}));
    EXPECT_FALSE(fs::exists(socketPath()));
    EXPECT_TRUE(delegate->database()->isClosed()) << "the vault is closed (and its index sealed) at quit";

    delegate->applicationWillTerminate();  // a second call does nothing
    EXPECT_EQ(parts.log->size(), before + shutdown.size());
}

TEST_F(DelegateTest, ADeferredSearchIndexIsFilledInTheBackgroundAfterLaunch) {
    FakeParts parts;
    auto delegate = makeDelegate(parts.builders([this] {
        return tavorin::testing::openVault(sandbox.databasePath(), keys, vault::VaultDatabase::OpenMode::readWriteCreate,
                                           vault::VaultDatabase::IndexBuild::onFirstUse);
    }));
    delegate->startApplication();
    EXPECT_TRUE(testing::processEventsUntil([&] { return delegate->database()->searchIndexFill().has_value(); }))
        << "no search was needed to fill it";
    delegate->applicationWillTerminate();
}

TEST_F(DelegateTest, AVaultThatCannotBeCreatedOnAFullDiskSaysDiskFullAsCaptureDoes) {
    // Starting on a full disk fails in SQLite (a write while creating the schema) or in the file system
    // (the folder or the key file); either way the header reads as when capture stops for a full disk.
    const std::vector<std::function<void()>> failures = {
        [] { throw vault::VaultDatabaseError::executionFailed(13, "database or disk is full"); },
        [] { throw vault::VaultDatabaseError::openFailed(13 | (1 << 8), "database or disk is full"); },
        [] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "key file"); },
    };
    for (std::size_t i = 0; i < failures.size(); ++i) {
        FakeParts parts;
        auto delegate = makeDelegate(parts.builders([&]() -> std::shared_ptr<vault::VaultDatabase> {
            failures[i]();
            return nullptr;
        }));
        delegate->startApplication();
        EXPECT_EQ(title(*delegate, "statusHeaderItem"), "Not Recording: Disk Full") << "failure " << i;
        EXPECT_TRUE(delegate->statusIconPaused()) << "failure " << i;
    }
    // Any other failure keeps its own words.
    FakeParts parts;
    auto delegate = makeDelegate(parts.builders([]() -> std::shared_ptr<vault::VaultDatabase> {
        throw vault::VaultDatabaseError::executionFailed(10, "disk I/O error");
    }));
    delegate->startApplication();
    EXPECT_NE(title(*delegate, "statusHeaderItem"), "Not Recording: Disk Full");
}

TEST_F(DelegateTest, AVaultThatCannotOpenOnAFullDiskIsTriedAgainByItselfAndToldOnce) {
    FakeParts parts;
    bool full = true;
    int attempts = 0;
    TavorinAppDelegate::Options options;
    options.mcpSocketPath = socketPath();
    options.fullDiskRetryInterval = std::chrono::milliseconds(20);
    std::vector<std::string> notified;
    options.notify = [&](const std::string& summary, const std::string& body) { notified.push_back(summary + " | " + body); };
    TavorinAppDelegate delegate(options, parts.builders([&, open = realVault()]() -> std::shared_ptr<vault::VaultDatabase> {
        ++attempts;
        if (full) throw vault::VaultDatabaseError::openFailed(13 | (1 << 8), "database or disk is full");
        return open();
    }), settings);
    delegate.startApplication();
    EXPECT_EQ(title(delegate, "statusHeaderItem"), "Not Recording: Disk Full");
    // Tried again while nobody touches anything, and told only once meanwhile.
    ASSERT_TRUE(testing::processEventsUntil([&] { return attempts >= 4; }));
    EXPECT_FALSE(delegate.database());
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_NE(notified[0].find("the disk is full"), std::string::npos) << notified[0];
    EXPECT_NE(notified[0].find(sandbox.vaultDirectory().string()), std::string::npos) << notified[0];

    // Room again: the vault opens without a click, and the menu says so.
    full = false;
    ASSERT_TRUE(testing::processEventsUntil([&] { return delegate.database() != nullptr; }));
    EXPECT_EQ(title(delegate, "statusHeaderItem"), "Recording");
    EXPECT_TRUE(fs::exists(socketPath())) << "agents are served again";
    const int settled = attempts;
    ASSERT_FALSE(testing::processEventsUntil([&] { return attempts > settled; }, std::chrono::milliseconds(200)))
        << "kept opening an open vault";
    // The disk filling up later, while recording, is a new spell: told again.
    parts.engine->storageFull = true;
    parts.engine->errorMessage = "Not Recording: Disk Full";
    parts.engine->stateObserver();
    EXPECT_EQ(notified.size(), 2u);
    delegate.applicationWillTerminate();
}

TEST_F(DelegateTest, AVaultThatCannotOpenLeavesOnlyTheMenuWithTheReason) {
    FakeParts parts;
    auto delegate = makeDelegate(parts.builders([]() -> std::shared_ptr<vault::VaultDatabase> {
        throw std::runtime_error("The vault's master key is unavailable.");
    }));
    delegate->startApplication();

    EXPECT_EQ(*parts.log, std::vector<std::string>{"build.vault"}) << "nothing after the vault is built";
    EXPECT_EQ(delegate->vaultInitErrorMessage(), "The vault's master key is unavailable.");
    EXPECT_FALSE(fs::exists(socketPath()));
    EXPECT_EQ(title(*delegate, "statusHeaderItem"), "The vault's master key is unavailable.");
    EXPECT_EQ(title(*delegate, "storageUsageItem"), "Storage: Unavailable");
    EXPECT_TRUE(delegate->statusIconPaused());
    for (const char* name : {"togglePauseItem", "storageUsageItem", "openTimelineMenuItem", "openShelfMenuItem",
                             "exclusionsMenuItem", "settingsMenuItem"})
        EXPECT_FALSE(item(*delegate, name)->isEnabled()) << name;
    for (const char* name : {"toggleShelfBarMenuItem", "quitMenuItem"})
        EXPECT_TRUE(item(*delegate, name)->isEnabled()) << name;

    // Opening the menu tries the vault once more and, failing again, shows the same; reopen and links do
    // nothing.
    delegate->menuWillOpen();
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    delegate->openURLs({"tavorin://frame/1"});
    delegate->handleTogglePause();
    EXPECT_EQ(*parts.log, (std::vector<std::string>{"build.vault", "build.vault"}));
    EXPECT_EQ(title(*delegate, "statusHeaderItem"), "The vault's master key is unavailable.");
    delegate->applicationWillTerminate();
}

TEST_F(DelegateTest, AFullDiskShowsInTheTrayAtOnceWithOneNotificationPerSpell) {
    FakeParts parts;
    TavorinAppDelegate::Options options;
    options.mcpSocketPath = socketPath();
    std::vector<std::string> notified;
    options.notify = [&](const std::string& summary, const std::string& body) { notified.push_back(summary + " | " + body); };
    TavorinAppDelegate delegate(options, parts.builders(realVault()), settings);
    delegate.startApplication();
    auto& engine = *parts.engine;
    ASSERT_TRUE(engine.stateObserver) << "the delegate follows the engine's state";
    EXPECT_EQ(title(delegate, "statusHeaderItem"), "Recording");

    const auto change = [&](bool full) {
        engine.storageFull = full;
        engine.errorMessage = full ? std::optional<std::string>("Not Recording: Disk Full") : std::nullopt;
        engine.stateObserver();  // without the menu being opened
    };
    change(true);
    EXPECT_EQ(title(delegate, "statusHeaderItem"), "Not Recording: Disk Full");
    EXPECT_TRUE(delegate.statusIconPaused());
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_NE(notified[0].find("the disk is full"), std::string::npos) << notified[0];
    EXPECT_NE(notified[0].find(sandbox.vaultDirectory().string()), std::string::npos) << notified[0];
    change(true);
    EXPECT_EQ(notified.size(), 1u) << "once while it lasts";

    change(false);  // room again: recording resumed by itself
    EXPECT_EQ(title(delegate, "statusHeaderItem"), "Recording");
    EXPECT_FALSE(delegate.statusIconPaused());
    change(true);
    EXPECT_EQ(notified.size(), 2u) << "a new spell is told again";
    delegate.applicationWillTerminate();
}

TEST_F(DelegateTest, AVaultThatOpensLaterIsTakenUpWhenTheUserOpensTheMenu) {
    // As with a locked keyring unlocked after launch: the first open fails, a later one succeeds.
    FakeParts parts;
    bool keyringLocked = true;
    auto delegate = makeDelegate(parts.builders([&, open = realVault()]() -> std::shared_ptr<vault::VaultDatabase> {
        if (keyringLocked) throw std::runtime_error("Cannot read the vault key: the keyring is locked.");
        return open();
    }));
    delegate->startApplication();
    ASSERT_EQ(delegate->database(), nullptr);
    EXPECT_EQ(title(*delegate, "statusHeaderItem"), "Cannot read the vault key: the keyring is locked.");

    keyringLocked = false;
    delegate->menuWillOpen();
    QCoreApplication::processEvents();
    ASSERT_NE(delegate->database(), nullptr) << "no restart needed";
    EXPECT_FALSE(delegate->vaultInitErrorMessage());
    EXPECT_NE(delegate->captureEngine(), nullptr);
    EXPECT_TRUE(fs::exists(socketPath())) << "agents are served again";
    EXPECT_NE(title(*delegate, "statusHeaderItem"), "Cannot read the vault key: the keyring is locked.");
    for (const char* name : {"togglePauseItem", "storageUsageItem", "openTimelineMenuItem", "exclusionsMenuItem",
                             "settingsMenuItem"})
        EXPECT_TRUE(item(*delegate, name)->isEnabled()) << name;
    delegate->applicationWillTerminate();
    EXPECT_FALSE(fs::exists(socketPath()));
}

TEST_F(DelegateTest, SettingsOpenAtLaunchTheFirstTimeAndWhileThePermissionIsMissing) {
    struct Case {
        const char* what;
        std::optional<bool> seenBefore;
        bool permission;
        bool opens;
    };
    const Case cases[] = {
        {"first launch, permitted", std::nullopt, true, true},
        {"later launch, permitted", true, true, false},
        {"later launch, not permitted", true, false, true},
        {"flag written false, permitted", false, true, true},
    };
    for (const Case& c : cases) {
        settings = std::make_shared<InMemorySettingsStore>();
        if (c.seenBefore) settings->setBool("com.tavorin.mac.hasSeenOnboardingV2", *c.seenBefore);
        FakeParts parts;
        parts.engine->permission = c.permission;
        auto delegate = makeDelegate(parts.builders(realVault()));
        delegate->startApplication();
        EXPECT_EQ(parts.entries("settings.show"),
                  c.opens ? std::vector<std::string>{"settings.show(general)"} : std::vector<std::string>{})
            << c.what;
        EXPECT_EQ(settings->getBool("com.tavorin.mac.hasSeenOnboardingV2"), true) << c.what;
        delegate->applicationWillTerminate();
    }
}

TEST_F(DelegateTest, TheLaunchCheckWaitsForTheProbeAndSurvivesAQuitMeanwhile) {
    FakeParts parts;
    parts.engine->answerProbesAtOnce = false;
    auto delegate = makeDelegate(parts.builders(realVault()));
    delegate->startApplication();
    EXPECT_EQ(parts.entries("settings.show"), std::vector<std::string>{}) << "nothing before the probe answers";
    delegate->applicationWillTerminate();
    parts.engine->finishProbes();  // the probe answers after quit: nothing more happens
    EXPECT_EQ(parts.entries("settings.show"), std::vector<std::string>{});
    EXPECT_FALSE(settings->contains("com.tavorin.mac.hasSeenOnboardingV2"));
}

TEST_F(DelegateTest, DemoModePausesBuildsNoSocketAndRemovesTheDemoVaultAtQuit) {
    const fs::path demoVault = sandbox.root() / "demo-vault";
    fs::create_directories(demoVault);
    FakeParts parts;
    parts.engine->paused = false;
    auto delegate = makeDelegate(parts.builders([&] {
        return tavorin::testing::openVault(demoVault / "vault.sqlite", keys);
    }), /*demo=*/true);
    delegate->startApplication();

    EXPECT_EQ(parts.entries("engine."), (std::vector<std::string>{"engine.pause", "engine.pause"}));
    EXPECT_EQ(parts.entries("build.search"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(socketPath()));
    EXPECT_EQ(title(*delegate, "statusHeaderItem"), "Tavorin (Demo Vault, Paused)");
    EXPECT_EQ(title(*delegate, "togglePauseItem"), "Resume Demo Capture");
    EXPECT_FALSE(item(*delegate, "togglePauseItem")->isEnabled()) << "the demo's capture cannot be resumed";
    EXPECT_FALSE(settings->contains("com.tavorin.mac.hasSeenOnboardingV2"));
    delegate->menuWillOpen();
    QCoreApplication::processEvents();
    EXPECT_EQ(parts.entries("engine.probe"), std::vector<std::string>{}) << "no permission probe in demo mode";

    delegate->applicationWillTerminate();
    EXPECT_FALSE(fs::exists(demoVault));
}

TEST_F(DelegateTest, DemoModeRemovesOnlyAFolderOfItsOwnNotWhatALinkPointsTo) {
    const fs::path elsewhere = sandbox.root() / "precious";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep.txt") << "keep";
    fs::create_directory_symlink(elsewhere, sandbox.root() / "demo-vault");
    FakeParts parts;
    auto delegate = makeDelegate(
        parts.builders([]() -> std::shared_ptr<vault::VaultDatabase> { throw std::runtime_error("seeding failed"); }),
        /*demo=*/true);
    delegate->startApplication();
    delegate->applicationWillTerminate();
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
    EXPECT_TRUE(fs::is_symlink(sandbox.root() / "demo-vault"));
}

TEST_F(DelegateTest, LinksAndSearchResultsAreRoutedInOrderAndMissingFramesSkipped) {
    FakeParts parts;
    auto delegate = makeDelegate(parts.builders(realVault()));
    delegate->startApplication();
    const vault::FrameRecord stored =
        delegate->database()->insertFrame(tavorin::testing::textFrame(1'700'000'000, "Editor", "t", "words"));
    parts.log->clear();

    delegate->openURLs({"tavorin://frame/5", "tavorin://pin/999999", "not a link",
                        "TAVORIN://PIN/" + std::to_string(stored.id), "frame-7"});
    EXPECT_TRUE(delegate->continueSearchResult("frame-" + std::to_string(stored.id)));
    EXPECT_FALSE(delegate->continueSearchResult(""));
    parts.search->activate("frame-8");  // the desktop's search provider activates a result
    EXPECT_EQ(*parts.log,
              (std::vector<std::string>{"timeline.show(5)", "pins.pin(" + std::to_string(stored.id) + ")",
                                        "timeline.show(7)", "timeline.show(" + std::to_string(stored.id) + ")",
                                        "timeline.show(8)"}));
    delegate->applicationWillTerminate();
}

TEST_F(DelegateTest, CallbacksHandedOutReachTheirTargetsAndNothingOnceGone) {
    FakeParts parts;
    auto delegate = makeDelegate(parts.builders(realVault()));
    delegate->startApplication();
    parts.log->clear();
    parts.hotKey->onTrigger();
    parts.doubleTap->onDoubleTap();
    parts.shelf->onOpenInTimeline(12);
    parts.settingsWindow->onOpenTimeline();
    parts.timelineOnOpenSettings();
    EXPECT_EQ(*parts.log, (std::vector<std::string>{"timeline.toggle", "timeline.toggle", "timeline.show(12)",
                                                    "timeline.show(none)", "settings.show(general)"}));
    delegate->applicationWillTerminate();
    delegate.reset();
    parts.timeline.reset();
    parts.log->clear();
    parts.hotKey->onTrigger();
    parts.timelineOnOpenSettings();
    parts.search->activate("frame-3");
    EXPECT_EQ(*parts.log, std::vector<std::string>{});
}

TEST_F(DelegateTest, TheToggleTimelineCommandDoesWhatTheHotKeyDoes) {
    // Where the desktop has no global keys for applications, a key bound to `tavorin --toggle-timeline` in
    // the desktop's settings stands in for the hot key: same name on the command line and at hand-over.
    struct Case {
        std::vector<std::string> arguments;
        std::optional<DesktopAction> action;
    };
    const Case cases[] = {
        {{"tavorin", "--toggle-timeline"}, DesktopAction::toggleTimeline},
        {{"tavorin", "--action", "toggle-timeline"}, DesktopAction::toggleTimeline},
        {{"tavorin", "--action", "open-timeline"}, DesktopAction::openTimeline},
        {{"tavorin", "--action", "relaunch"}, DesktopAction::relaunch},
        {{"tavorin", "--action", "toggle_timeline"}, std::nullopt},
        {{"tavorin"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto name = desktopActionArgument(c.arguments);
        EXPECT_EQ(name ? desktopActionFromName(*name) : std::nullopt, c.action) << c.arguments.back();
    }
    EXPECT_TRUE(desktopActionStartsTheApplication(DesktopAction::toggleTimeline));
    // Relaunching a Tavorin that does not run starts nothing (the new instance would relaunch itself).
    EXPECT_FALSE(desktopActionStartsTheApplication(DesktopAction::relaunch));

    FakeParts parts;
    auto delegate = makeDelegate(parts.builders(realVault()));
    delegate->startApplication();
    parts.log->clear();
    delegate->performDesktopAction(DesktopAction::toggleTimeline);
    parts.hotKey->onTrigger();
    EXPECT_EQ(*parts.log, (std::vector<std::string>{"timeline.toggle", "timeline.toggle"}));
    delegate->applicationWillTerminate();
}

TEST_F(DelegateTest, BecomingActiveProbesAndRefreshesExceptWithoutAnEngine) {
    FakeParts parts;
    parts.engine->permission = false;
    auto delegate = makeDelegate(parts.builders(realVault()));
    delegate->startApplication();
    EXPECT_EQ(title(*delegate, "statusHeaderItem"), "Screen Recording Needed");
    parts.log->clear();
    parts.engine->permission = true;  // granted meanwhile, in the system's settings
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(*parts.log, std::vector<std::string>{"engine.probe"});
    EXPECT_EQ(title(*delegate, "statusHeaderItem"), "Recording");
    delegate->applicationWillTerminate();
    parts.log->clear();
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);  // the observer is gone
    EXPECT_EQ(*parts.log, std::vector<std::string>{});

    FakeParts failed;
    auto withoutVault = makeDelegate(
        failed.builders([]() -> std::shared_ptr<vault::VaultDatabase> { throw std::runtime_error("no vault"); }));
    withoutVault->startApplication();
    withoutVault->statusMenuActions().front()->setText("untouched");
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(withoutVault->statusMenuActions().front()->text(), "untouched") << "no refresh without an engine";
    withoutVault->applicationWillTerminate();
}

TEST_F(DelegateTest, ReopenShowsTheTimelineWhenPermittedElseTheSettings) {
    FakeParts parts;
    auto delegate = makeDelegate(parts.builders(realVault()));
    delegate->startApplication();
    parts.log->clear();
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));  // a window is up: nothing
    parts.engine->permission = false;
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(*parts.log, (std::vector<std::string>{"timeline.show(none)", "settings.show(general)"}));
    delegate->applicationWillTerminate();
}

TEST_F(DelegateTest, MenuCommandsActAndRefreshTheMenu) {
    FakeParts parts;
    parts.pins->count = 2;
    parts.pins->ghosts = true;
    parts.doubleTap->enabled = true;
    auto delegate = makeDelegate(parts.builders(realVault()));
    delegate->startApplication();
    EXPECT_EQ(title(*delegate, "openTimelineMenuItem"), "Open Timeline (Alt Alt)");
    EXPECT_EQ(title(*delegate, "closePinsMenuItem"), "Close Pinned Frames (2)");
    EXPECT_TRUE(item(*delegate, "restoreGhostMenuItem")->isVisible());
    parts.log->clear();

    item(*delegate, "togglePauseItem")->trigger();
    EXPECT_EQ(title(*delegate, "statusHeaderItem"), "Paused");
    EXPECT_EQ(title(*delegate, "togglePauseItem"), "Resume");
    EXPECT_TRUE(delegate->statusIconPaused());

    item(*delegate, "toggleShelfBarMenuItem")->trigger();
    EXPECT_FALSE(item(*delegate, "openShelfMenuItem")->isEnabled());
    EXPECT_FALSE(item(*delegate, "toggleShelfBarMenuItem")->isChecked());

    item(*delegate, "restoreGhostMenuItem")->trigger();
    EXPECT_FALSE(item(*delegate, "restoreGhostMenuItem")->isVisible());
    item(*delegate, "closePinsMenuItem")->trigger();
    EXPECT_FALSE(item(*delegate, "closePinsMenuItem")->isVisible());

    item(*delegate, "openTimelineMenuItem")->trigger();
    item(*delegate, "openShelfMenuItem")->trigger();  // disabled now, but the handler copes either way
    delegate->handleShowTopShelf();
    item(*delegate, "storageUsageItem")->trigger();
    item(*delegate, "exclusionsMenuItem")->trigger();
    item(*delegate, "settingsMenuItem")->trigger();
    parts.engine->permission = false;
    item(*delegate, "togglePauseItem")->trigger();  // without the permission: ask for it
    EXPECT_EQ(title(*delegate, "statusHeaderItem"), "Screen Recording Needed");
    parts.engine->permission = true;
    parts.engine->paused = false;
    parts.engine->errorMessage = "The screen cannot be read.";
    delegate->refreshMenuState();
    EXPECT_EQ(title(*delegate, "statusHeaderItem"), "The screen cannot be read.");
    EXPECT_TRUE(delegate->statusIconPaused());

    EXPECT_EQ(*parts.log,
              (std::vector<std::string>{"engine.toggle", "shelf.disable", "pins.restoreGhosts", "pins.closeAll",
                                        "timeline.show(none)", "shelf.toggle", "settings.show(general)",
                                        "settings.show(privacy)", "settings.show(general)", "settings.show(general)",
                                        "engine.requestPermission"}));
    delegate->applicationWillTerminate();
}

TEST_F(DelegateTest, ARefusedChordIsSaidInTheMenuWhichOffersTheOtherPresets) {
    FakeParts parts;
    parts.hotKey->refused = true;
    auto delegate = makeDelegate(parts.builders(realVault()));
    delegate->startApplication();
    EXPECT_EQ(title(*delegate, "openTimelineMenuItem"), "Open Timeline") << "a dead chord is never advertised";
    QAction* problem = item(*delegate, "hotKeyProblemItem");
    ASSERT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text().toStdString(), "Ctrl+Space is used by another program");
    ASSERT_NE(problem->menu(), nullptr);
    std::vector<std::string> offered;
    for (QAction* a : problem->menu()->actions())
        if (!a->isSeparator()) offered.push_back(a->text().toStdString());
    EXPECT_EQ(offered, (std::vector<std::string>{"Use Super+Shift+Space", "Use Alt+Space", "No Shortcut",
                                                 "Shortcut Settings…"}));
    parts.log->clear();

    // Taking one the desktop gives us: the problem goes and the item names the new chord.
    problem->menu()->findChild<QAction*>("usePreset.commandShiftSpace")->trigger();
    EXPECT_EQ(*parts.log, std::vector<std::string>{"hotkey.choose(commandShiftSpace)"});
    parts.hotKey->refused = false;
    delegate->refreshMenuState();
    EXPECT_FALSE(problem->isVisible());
    EXPECT_EQ(title(*delegate, "openTimelineMenuItem"), "Open Timeline (Super+Shift+Space)");

    // Refused again (that one is taken too): the settings are one click away.
    parts.hotKey->refused = true;
    delegate->refreshMenuState();
    parts.log->clear();
    problem->menu()->findChild<QAction*>("shortcutSettingsItem")->trigger();
    EXPECT_EQ(*parts.log, std::vector<std::string>{"settings.show(other)"});
    delegate->applicationWillTerminate();
}

TEST_F(DelegateTest, TheStorageLineIsReadOffTheMainThreadAndKeptWhenTheReadFails) {
    FakeParts parts;
    auto delegate = makeDelegate(parts.builders(realVault()));
    delegate->startApplication();
    for (int i = 0; i < 3; ++i)
        delegate->database()->insertFrame(tavorin::testing::textFrame(1'700'000'000 + i, "Editor", "t", "w"));
    delegate->menuWillOpen();
    EXPECT_TRUE(delegate->storageRefreshPending()) << "the menu opens without waiting for the snapshot";
    ASSERT_TRUE(testing::processEventsUntil([&] { return !delegate->storageRefreshPending(); }));
    const std::string line = title(*delegate, "storageUsageItem");
    EXPECT_EQ(line.rfind("Storage: 3 frames (", 0), 0u) << line;

    delegate->database()->close();  // every later read fails
    delegate->refreshMenuState();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !delegate->storageRefreshPending(); }));
    EXPECT_EQ(title(*delegate, "storageUsageItem"), line);
    delegate->applicationWillTerminate();
}

TEST_F(DelegateTest, AtQuitItNeverRemovesASocketItDidNotBind) {
    // Another server already answers on the path: our bridge cannot start.
    fs::create_directories(socketPath().parent_path());
    recall::MCPUnixSocketBridge other(socketPath(), [](const std::string&) { return std::string("{\"other\":1}"); });
    other.start();
    FakeParts parts;
    auto delegate = makeDelegate(parts.builders(realVault()));
    delegate->startApplication();
    ASSERT_NE(delegate->mcpSocketBridge(), nullptr);
    EXPECT_FALSE(delegate->mcpSocketBridge()->isRunning());
    delegate->applicationWillTerminate();
    EXPECT_TRUE(fs::exists(socketPath()));
    EXPECT_EQ(recall::MCPUnixSocketBridge::sendLine("{}", socketPath()), "{\"other\":1}");
    other.stop();
}

TEST_F(DelegateTest, UnderATestHostNothingIsBuilt) {
    FakeParts parts;
    TavorinAppDelegate::Options options;
    options.underTestHost = true;
    options.mcpSocketPath = socketPath();
    TavorinAppDelegate delegate(options, parts.builders(realVault()), settings);
    delegate.startApplication();
    EXPECT_EQ(*parts.log, std::vector<std::string>{});
    EXPECT_EQ(delegate.statusItem(), nullptr);
    EXPECT_FALSE(fs::exists(sandbox.databasePath()));
}

TEST(DelegateArguments, DemoFlagAndLinksAmongTheArguments) {
    EXPECT_TRUE(TavorinAppDelegate::argumentsRequestDemoVault({"tavorin", "x", "--demo-vault"}));
    EXPECT_FALSE(TavorinAppDelegate::argumentsRequestDemoVault({"tavorin", "--demo-vault=1"}));
    EXPECT_EQ(TavorinAppDelegate::deepLinkArguments(
                  {"tavorin://frame/1", "--x", "TAVORIN://pin/2", "tavorin:", "https://a", "tavorin://frame/3"}),
              (std::vector<std::string>{"TAVORIN://pin/2", "tavorin://frame/3"}));
}

}  // namespace
}  // namespace tavorin::app
