#include "app/TavorinAppDelegate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "app/TrayIconArt.h"
#include "capture/AdaptiveScreenCaptureEngine.h"
#include "recall/MCPServer.h"
#include "recall/MCPUnixSocketBridge.h"
#include "recall/DesktopSearchIndexer.h"
#include "util/Executor.h"
#include "util/SettingsStore.h"
#include "util/Text.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultDatabaseError.h"

namespace tavorin::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* onboardingKey = "com.tavorin.mac.hasSeenOnboardingV2";
constexpr std::int64_t bytesPerGigabyte = 1'073'741'824;

QString q(const std::string& s) { return QString::fromStdString(s); }

// What the notice says in the menu's own words: the header's state, and the ways to Tavorin without a tray.
DesktopNotice::Content traylessNoticeContent(const StatusMenuState& state, bool pauseEnabled) {
    DesktopNotice::Content content;
    const std::string header = state.header.title.value_or("Tavorin");
    if (state.errorState) content.summary = q("Tavorin cannot record: " + header);
    else if (header == "Recording") content.summary = "Tavorin is recording your screen";
    else if (header == "Paused") content.summary = "Tavorin is paused";
    else if (header.starts_with("Tavorin")) content.summary = q(header);
    else content.summary = q("Tavorin: " + header);
    content.body =
        "This desktop has no tray to show Tavorin's icon. While this notification is not on screen, Tavorin's "
        "mark at the top right of the screen opens its menu. Tavorin's actions are also in the applications "
        "list (right-click Tavorin there): open the timeline, pause or resume recording, settings, quit.";
    if (state.errorState) {
        content.actions = {{"quit", "Quit Tavorin"}};
        return content;
    }
    content.actions = {{"default", "Open Timeline"}, {"open-timeline", "Open Timeline"}};
    if (pauseEnabled) {
        const std::string pause = state.togglePause.title.value_or("Pause");
        const std::string label = pause == "Pause" ? "Pause Recording" : pause == "Resume" ? "Resume Recording" : pause;
        content.actions.emplace_back("toggle-pause", q(label));
    }
    content.actions.emplace_back("settings", "Settings…");
    return content;
}

}  // namespace

TavorinAppDelegate::TavorinAppDelegate(Options options, AppBuilders builders,
                                       std::shared_ptr<SettingsStore> settings, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      builders_(std::move(builders)),
      settings_(std::move(settings)) {}

TavorinAppDelegate::~TavorinAppDelegate() {
    applicationWillTerminate();
}

bool TavorinAppDelegate::argumentsRequestDemoVault(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--demo-vault") != arguments.end();
}

std::vector<std::string> TavorinAppDelegate::deepLinkArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> links;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a.size() > 8 && text::equalsIgnoringCase(std::string_view(a).substr(0, 8), "tavorin:")) links.push_back(a);
    }
    return links;
}

// ---- Launch ----

void TavorinAppDelegate::startApplication() {
    if (launched_ || terminated_) return;
    launched_ = true;
    if (options_.underTestHost) {
        emit launched();
        return;
    }
    buildObjectGraph();
    setupMenuBarItem();
    if (options_.launchNotice && options_.notify) options_.notify("Tavorin's settings were set aside", *options_.launchNotice);

    // The application becoming active: re-check the permission, start capture when allowed, refresh.
    becomeActiveObserver_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                    [this](Qt::ApplicationState state) {
                                        if (state == Qt::ApplicationActive) onBecameActive();
                                    });

    if (!database_) watchKeyring();
    if (!database_) retryWhileDiskFull();
    if (!captureEngine_) {
        refreshMenuState();
    } else if (options_.demoVaultMode) {
        captureEngine_->pauseCapture();
        refreshMenuState();
    } else {
        runLaunchCheck();
    }
    emit launched();
}

namespace {

// Why the vault could not be opened, for the menu's header. A full disk is said as capture says it when it
// stops for that reason, not in SQLite's or the file system's words, whatever form the error took (a
// database that cannot make its shared-memory file reports an I/O error): capture's own test decides.
std::string vaultOpenFailureText(const std::exception& error, const std::filesystem::path& vaultDirectory) {
    if (capture::isStorageFullError(error, vaultDirectory)) return capture::AdaptiveScreenCaptureEngine::kStorageFullMessage;
    return error.what();
}

}  // namespace

void TavorinAppDelegate::buildObjectGraph() {
    std::shared_ptr<vault::VaultDatabase> database;
    try {
        if (!builders_.openVault) throw std::runtime_error("Storage Unavailable");
        database = builders_.openVault();
        if (!database) throw std::runtime_error("Storage Unavailable");
    } catch (const std::exception& error) {
        vaultInitErrorMessage_ = vaultOpenFailureText(error, options_.mcpSocketPath.parent_path());
        return;
    }

    // Everything is built into locals and stored at the end: nothing is visible through the delegate
    // before the whole graph exists.
    PanelContext context;
    context.database = database;
    context.settings = settings_;
    if (builders_.makeCaptureEngine) context.captureEngine = builders_.makeCaptureEngine(database, settings_);
    if (context.captureEngine && options_.demoVaultMode) context.captureEngine->pauseCapture();
    if (builders_.makePinCoordinator) context.pinCoordinator = builders_.makePinCoordinator(context);

    std::shared_ptr<shell::TimelinePresenter> timeline;
    if (builders_.makeTimeline) {
        QPointer<TavorinAppDelegate> self(this);
        timeline = builders_.makeTimeline(context, [self] {
            if (self && self->settingsController_) self->settingsController_->show(shell::SettingsTab::general);
        });
    }
    const std::weak_ptr<shell::TimelinePresenter> weakTimeline = timeline;
    if (builders_.makeShelf) {
        context.shelf = builders_.makeShelf(context, [weakTimeline](std::optional<std::int64_t> frameID) {
            if (auto t = weakTimeline.lock()) t->show(frameID);
        });
    }
    const auto toggleTimeline = [weakTimeline] {
        if (auto t = weakTimeline.lock()) t->toggle();
    };
    if (builders_.makeHotKey) context.hotKey = builders_.makeHotKey(context, toggleTimeline);
    if (builders_.makeDoubleTap) context.doubleTap = builders_.makeDoubleTap(context, toggleTimeline);
    std::shared_ptr<shell::SettingsPresenter> settingsWindow;
    if (builders_.makeSettingsWindow) {
        settingsWindow = builders_.makeSettingsWindow(context, [weakTimeline] {
            if (auto t = weakTimeline.lock()) t->show(std::nullopt);
        });
    }

    std::unique_ptr<recall::MCPUnixSocketBridge> bridge;
    if (!options_.demoVaultMode) {
        // The agents' requests come in through the socket and are answered from this live vault; the
        // handler is the server's only owner.
        auto server = std::make_shared<const recall::MCPServer>(
            database->databasePath(), std::nullopt,
            builders_.makeKeyProvider ? builders_.makeKeyProvider() : nullptr, database);
        bridge = std::make_unique<recall::MCPUnixSocketBridge>(
            options_.mcpSocketPath,
            [server](const std::string& line) { return server->handleLine(line); });
        try {
            bridge->start();
        } catch (const std::exception&) {
            // Agents then answer from the vault themselves; the bridge stays, and at quit removes only a
            // socket it bound.
        }
    }

    std::shared_ptr<DesktopSearchService> desktopSearch;
    if (builders_.startDesktopSearch && !options_.demoVaultMode) {
        QPointer<TavorinAppDelegate> self(this);
        desktopSearch = builders_.startDesktopSearch(database, [self](const std::string& identifier) {
            if (self) self->continueSearchResult(identifier);
        });
    }

    database_ = std::move(database);
    captureEngine_ = std::move(context.captureEngine);
    if (captureEngine_) {
        QPointer<TavorinAppDelegate> self(this);
        captureEngine_->observeState([self] {
            if (self) self->onCaptureStateChanged();
        });
    }
    mcpSocketBridge_ = std::move(bridge);
    desktopSearch_ = std::move(desktopSearch);
    pinCoordinator_ = std::move(context.pinCoordinator);
    timelineController_ = std::move(timeline);
    shelfController_ = std::move(context.shelf);
    settingsController_ = std::move(settingsWindow);
    hotKeyManager_ = std::move(context.hotKey);
    doubleTapDetector_ = std::move(context.doubleTap);
    statusReader_ = std::make_unique<SerialExecutor>();
    indexBuild_ = std::thread([database = database_] {
        try {
            database->buildSearchIndex();
        } catch (const std::exception&) {
            // A vault closed meanwhile (quit) or failing: searches report it themselves.
        }
    });
}

void TavorinAppDelegate::retryOpeningVault() {
    if (!launched_ || terminated_ || database_ || options_.underTestHost) return;
    vaultInitErrorMessage_.reset();
    buildObjectGraph();
    if (!database_) return;
    if (captureEngine_ && options_.demoVaultMode) {
        captureEngine_->pauseCapture();
    } else if (captureEngine_) {
        runLaunchCheck();
    }
}

void TavorinAppDelegate::retryWhileDiskFull() {
    if (database_ || terminated_ || vaultInitErrorMessage_ != capture::AdaptiveScreenCaptureEngine::kStorageFullMessage)
        return;
    // Started on a full disk, nothing can be read or recorded, and room comes back without anything here
    // to notice it (the user empties a folder): the vault is tried again every few seconds, so that
    // recording, the desktop's search and the agents come back by themselves, as when the disk fills
    // while recording. Told once, as then.
    if (!storageFullNotified_ && options_.notify) {
        options_.notify("Tavorin is not recording: the disk is full",
                        "Tavorin cannot open its vault until there is free space on the disk that holds it (" +
                            options_.mcpSocketPath.parent_path().string() +
                            "). It opens it and starts recording by itself once there is room.");
    }
    storageFullNotified_ = true;
    QPointer<TavorinAppDelegate> self(this);
    QTimer::singleShot(options_.fullDiskRetryInterval, this, [self] {
        if (!self || self->database_ || self->terminated_) return;
        self->retryOpeningVault();
        // A later full disk, while recording, is a new spell and told again.
        if (self->database_) self->storageFullNotified_ = false;
        self->refreshMenuState();
        self->retryWhileDiskFull();
    });
}

void TavorinAppDelegate::watchKeyring() {
    if (watchingKeyring_ || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // The Secret Service says when a keyring is unlocked (its collection changes, its "Locked" property
    // with it); the signals are only listened to, nothing is awaited.
    const QString service = QStringLiteral("org.freedesktop.secrets");
    bus.connect(service, QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                QStringLiteral("CollectionChanged"), this, SLOT(onKeyringChanged()));
    bus.connect(service, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), this, SLOT(onKeyringChanged()));
    watchingKeyring_ = true;
}

void TavorinAppDelegate::onKeyringChanged() {
    if (database_ || terminated_ || vaultRetryQueued_) return;
    // A burst of signals (one per property and collection) makes one attempt, after the loop turned.
    vaultRetryQueued_ = true;
    QPointer<TavorinAppDelegate> self(this);
    QTimer::singleShot(200, this, [self] {
        if (!self) return;
        self->vaultRetryQueued_ = false;
        self->retryOpeningVault();
        self->refreshMenuState();
    });
}

void TavorinAppDelegate::onCaptureStateChanged() {
    if (terminated_ || !captureEngine_) return;
    refreshMenuState();
    // A full disk is said where the user looks: the tray (above) and one notification for each spell of
    // it, since frames stop being kept while everything else still seems to work.
    const bool full = captureEngine_->isStorageFull();
    if (full && !storageFullNotified_ && options_.notify) {
        options_.notify("Tavorin is not recording: the disk is full",
                        capture::AdaptiveScreenCaptureEngine::storageFullAdvice(
                            database_ ? database_->databasePath().parent_path() : std::filesystem::path()));
    }
    storageFullNotified_ = full;
}

void TavorinAppDelegate::runLaunchCheck() {
    QPointer<TavorinAppDelegate> self(this);
    std::shared_ptr<CaptureControl> engine = captureEngine_;
    engine->checkPermissionAndAutoStart([self, engine] {
        if (!self || self->terminated_) return;
        self->refreshMenuState();
        const bool seen = self->settings_ && self->settings_->getBool(onboardingKey).value_or(false);
        if (!seen || !engine->hasScreenRecordingPermission()) {
            if (self->settings_) self->settings_->setBool(onboardingKey, true);
            if (self->settingsController_) self->settingsController_->show(shell::SettingsTab::general);
        }
    });
}

void TavorinAppDelegate::onBecameActive() {
    if (terminated_ || !captureEngine_) return;
    if (options_.demoVaultMode) {
        refreshMenuState();
        return;
    }
    QPointer<TavorinAppDelegate> self(this);
    captureEngine_->checkPermissionAndAutoStart([self] {
        if (self && !self->terminated_) self->refreshMenuState();
    });
}

// ---- Tray icon and menu ----

void TavorinAppDelegate::setupMenuBarItem() {
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName("statusMenu");
    const auto add = [this](const char* title, void (TavorinAppDelegate::*handler)(), const char* name) {
        QAction* action = menu_->addAction(QString::fromUtf8(title));
        action->setObjectName(name);
        if (handler) connect(action, &QAction::triggered, this, handler);
        return action;
    };
    statusHeaderItem_ = add(StatusMenuTitles::header, nullptr, "statusHeaderItem");
    statusHeaderItem_->setEnabled(false);
    menu_->addSeparator();
    openTimelineMenuItem_ = add(StatusMenuTitles::openTimeline, &TavorinAppDelegate::handleOpenTimeline,
                                "openTimelineMenuItem");
    // Shown only while the chosen chord is another program's: says so and offers the other presets.
    hotKeyProblemMenu_ = menu_->addMenu(QString());
    hotKeyProblemMenu_->setObjectName("hotKeyProblemMenu");
    hotKeyProblemMenu_->menuAction()->setObjectName("hotKeyProblemItem");
    hotKeyProblemMenu_->menuAction()->setVisible(false);
    openShelfMenuItem_ = add(StatusMenuTitles::showShelf, &TavorinAppDelegate::handleShowTopShelf,
                             "openShelfMenuItem");
    openShelfMenuItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
    toggleShelfBarMenuItem_ = add(StatusMenuTitles::toggleShelf, &TavorinAppDelegate::handleToggleShelfBar,
                                  "toggleShelfBarMenuItem");
    toggleShelfBarMenuItem_->setCheckable(true);
    togglePauseItem_ = add(StatusMenuTitles::pause, &TavorinAppDelegate::handleTogglePause, "togglePauseItem");
    togglePauseItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    restoreGhostMenuItem_ = add(StatusMenuTitles::restoreGhostPins, &TavorinAppDelegate::handleRestoreGhostPins,
                                "restoreGhostMenuItem");
    restoreGhostMenuItem_->setVisible(false);
    closePinsMenuItem_ = add(StatusMenuTitles::closePins, &TavorinAppDelegate::handleClosePinnedFrames,
                             "closePinsMenuItem");
    closePinsMenuItem_->setVisible(false);
    menu_->addSeparator();
    storageUsageItem_ = add(StatusMenuTitles::storage, &TavorinAppDelegate::handleOpenStorage, "storageUsageItem");
    exclusionsMenuItem_ = add(StatusMenuTitles::privacy, &TavorinAppDelegate::handleOpenPrivacyExclusions,
                              "exclusionsMenuItem");
    settingsMenuItem_ = add(StatusMenuTitles::settings, &TavorinAppDelegate::handleOpenSettings, "settingsMenuItem");
    settingsMenuItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menu_->addSeparator();
    quitMenuItem_ = add(StatusMenuTitles::quit, &TavorinAppDelegate::handleQuit, "quitMenuItem");
    quitMenuItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(menu_.get(), &QMenu::aboutToShow, this, &TavorinAppDelegate::menuWillOpen);

    statusItem_ = std::make_unique<QSystemTrayIcon>();
    statusItem_->setIcon(makeTrayIcon(false));
    statusItem_->setToolTip("Tavorin");
    statusItem_->setContextMenu(menu_.get());
    // Trays differ in which click opens the menu; a plain click opens it here as well, as the one
    // permanent presence of the application.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if ((why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) && menu_ && !menu_->isVisible())
            menu_->popup(QCursor::pos());
    });
    statusItem_->show();

    notice_ = std::make_unique<DesktopNotice>();
    connect(notice_.get(), &DesktopNotice::actionInvoked, this, [this](const QString& key) {
        if (key == "default") performDesktopAction(DesktopAction::openTimeline);
        else if (auto action = desktopActionFromName(key.toStdString())) performDesktopAction(*action);
    });
    connect(notice_.get(), &DesktopNotice::presenceChanged, this, &TavorinAppDelegate::updateRecordingIndicator);
    indicator_ = std::make_unique<RecordingIndicator>();
    connect(indicator_.get(), &RecordingIndicator::menuRequested, this, [this](const QPoint& at) {
        if (menu_ && !menu_->isVisible() && !terminated_) menu_->popup(at);
    });
    // Trays come and go (a panel restarted, an extension switched on): the notice follows.
    trayWatch_.setInterval(5000);
    connect(&trayWatch_, &QTimer::timeout, this, [this] {
        if (!terminated_ && trayAvailable() != lastTrayAvailable_) refreshMenuState();
    });
    trayWatch_.start();
}

bool TavorinAppDelegate::trayAvailable() const {
    return options_.trayAvailable ? options_.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TavorinAppDelegate::updateTraylessNotice(const StatusMenuState& state) {
    if (!notice_ || terminated_) return;
    const bool tray = trayAvailable();
    lastTrayAvailable_ = tray;
    indicatorHeader_ = q(state.header.title.value_or("Tavorin"));
    if (tray) {
        if (notice_->content()) notice_->close();
        updateRecordingIndicator();
        return;
    }
    const DesktopNotice::Content content =
        traylessNoticeContent(state, togglePauseItem_ && togglePauseItem_->isEnabled());
    // The same words again are not shown again: a notice the user dismissed stays dismissed until there
    // is something new to say (the mark in the corner says it meanwhile).
    if (notice_->content() != content) notice_->show(content);
    updateRecordingIndicator();
}

void TavorinAppDelegate::updateRecordingIndicator() {
    if (!indicator_) return;
    const bool wanted = !terminated_ && lastTrayAvailable_ == false && !(notice_ && notice_->staysOnScreen());
    indicator_->setState(iconPaused_, indicatorHeader_);
    if (wanted && !indicator_->isVisible()) indicator_->showInCorner();
    else if (!wanted && indicator_->isVisible()) indicator_->hide();
}

QList<QAction*> TavorinAppDelegate::statusMenuActions() const {
    return menu_ ? menu_->actions() : QList<QAction*>{};
}

void TavorinAppDelegate::refreshMenuState() {
    if (!menu_) return;
    StatusMenuInputs in;
    in.demoVaultMode = options_.demoVaultMode;
    in.hasVault = database_ != nullptr;
    in.vaultErrorMessage = vaultInitErrorMessage_;
    in.hasCaptureEngine = captureEngine_ != nullptr;
    if (captureEngine_) {
        in.hasScreenRecordingPermission = captureEngine_->hasScreenRecordingPermission();
        in.isPausedByUser = captureEngine_->isPausedByUser();
        in.captureErrorMessage = captureEngine_->captureErrorMessage();
    }
    if (hotKeyManager_ && doubleTapDetector_) {
        in.hotKeyPresetName = hotKeyManager_->currentPresetName();
        in.doubleTapEnabled = doubleTapDetector_->isEnabled();
        in.hotKeyRefused = hotKeyManager_->isRefused();
    }
    if (shelfController_) in.shelfEnabled = shelfController_->isEnabled();
    in.hasPinCoordinator = pinCoordinator_ != nullptr;
    if (pinCoordinator_) {
        in.pinnedCount = pinCoordinator_->pinnedCount();
        in.hasGhostPrints = pinCoordinator_->hasGhostPrints();
    }
    const StatusMenuState state = computeStatusMenuState(in);
    applyMenuState(state);
    if (!state.errorState) requestStorageSnapshot();
}

void TavorinAppDelegate::applyMenuState(const StatusMenuState& state) {
    const auto apply = [](QAction* action, const MenuItemState& item) {
        if (!action) return;
        if (item.title) action->setText(q(*item.title));
        if (item.enabled) action->setEnabled(*item.enabled);
        action->setVisible(item.visible);
        if (item.checked) action->setChecked(*item.checked);
    };
    if (errorState_ && !state.errorState) {
        // The vault opened after all: what the error state disabled is usable again.
        for (QAction* action : {togglePauseItem_, storageUsageItem_, openTimelineMenuItem_, openShelfMenuItem_,
                                exclusionsMenuItem_, settingsMenuItem_})
            if (action) action->setEnabled(true);
    }
    errorState_ = state.errorState;
    iconPaused_ = state.pausedIcon;
    if (statusItem_) statusItem_->setIcon(makeTrayIcon(state.pausedIcon));
    apply(statusHeaderItem_, state.header);
    apply(openTimelineMenuItem_, state.openTimeline);
    applyHotKeyProblem(state.hotKeyProblem);
    apply(openShelfMenuItem_, state.showShelf);
    apply(toggleShelfBarMenuItem_, state.toggleShelf);
    apply(togglePauseItem_, state.togglePause);
    apply(restoreGhostMenuItem_, state.restoreGhostPins);
    apply(closePinsMenuItem_, state.closePins);
    apply(storageUsageItem_, state.storage);
    apply(exclusionsMenuItem_, state.privacy);
    apply(settingsMenuItem_, state.settings);
    updateTraylessNotice(state);
}

void TavorinAppDelegate::applyHotKeyProblem(const HotKeyProblemMenu& problem) {
    if (!hotKeyProblemMenu_) return;
    QAction* item = hotKeyProblemMenu_->menuAction();
    item->setVisible(problem.visible);
    if (!problem.visible) return;
    item->setText(q(problem.title));
    hotKeyProblemMenu_->clear();
    for (const auto& [name, title] : problem.offers) {
        QAction* offer = hotKeyProblemMenu_->addAction(q(title));
        offer->setObjectName(q("usePreset." + name));
        connect(offer, &QAction::triggered, this, [this, name = name] {
            if (!hotKeyManager_ || terminated_) return;
            hotKeyManager_->choosePreset(name);
            refreshMenuState();
        });
    }
    hotKeyProblemMenu_->addSeparator();
    QAction* settings = hotKeyProblemMenu_->addAction(q(StatusMenuTitles::shortcutSettings));
    settings->setObjectName("shortcutSettingsItem");
    connect(settings, &QAction::triggered, this, [this] { openSettingsWindow(shell::SettingsTab::shortcuts); });
}

// The storage line comes from the vault's status snapshot, which takes the vault's lock and walks the
// chunk folder: it is read on a worker so that opening the menu never waits behind a frame being stored.
// One read at a time; a refresh meanwhile asks for one more read afterwards. A failed read keeps the
// previous title.
void TavorinAppDelegate::requestStorageSnapshot() {
    if (!database_ || !statusReader_ || terminated_) return;
    if (snapshotInFlight_) {
        snapshotWanted_ = true;
        return;
    }
    snapshotInFlight_ = true;
    const std::optional<std::int64_t> cap =
        captureEngine_ ? std::optional<std::int64_t>(std::int64_t(captureEngine_->storageCapGigabytes()) * bytesPerGigabyte)
                       : std::nullopt;
    QPointer<TavorinAppDelegate> self(this);
    std::shared_ptr<vault::VaultDatabase> database = database_;
    statusReader_->post([self, database, cap] {
        std::optional<std::string> title;
        try {
            const vault::VaultStatusSnapshot snapshot = database->statusSnapshot(cap);
            title = storageMenuTitle(snapshot.frameCount, snapshot.totalStorageBytes);
        } catch (const std::exception&) {
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, title] {
                if (!self) return;
                self->snapshotInFlight_ = false;
                if (title && !self->errorState_ && self->storageUsageItem_) self->storageUsageItem_->setText(q(*title));
                if (self->snapshotWanted_) {
                    self->snapshotWanted_ = false;
                    self->requestStorageSnapshot();
                }
            },
            Qt::QueuedConnection);
    });
}

void TavorinAppDelegate::menuWillOpen() {
    // The user looks: a vault that failed to open is tried again first (the keyring may be unlocked now).
    if (!database_) retryOpeningVault();
    if (!options_.demoVaultMode) {
        QPointer<TavorinAppDelegate> self(this);
        if (captureEngine_ && !terminated_) {
            captureEngine_->checkPermissionAndAutoStart([self] {
                if (self && !self->terminated_) self->refreshMenuState();
            });
        } else {
            // Nothing to probe: the second refresh follows at once, as it would after the probe.
            QMetaObject::invokeMethod(
                this, [self] { if (self) self->refreshMenuState(); }, Qt::QueuedConnection);
        }
    }
    refreshMenuState();
}

void TavorinAppDelegate::handleOpenTimeline() {
    if (timelineController_) timelineController_->show(std::nullopt);
}

void TavorinAppDelegate::handleShowTopShelf() {
    if (shelfController_) shelfController_->toggleExplicitly();
}

void TavorinAppDelegate::handleToggleShelfBar() {
    if (shelfController_) shelfController_->setEnabled(!shelfController_->isEnabled());
    refreshMenuState();
}

void TavorinAppDelegate::handleTogglePause() {
    if (!captureEngine_) return;
    if (captureEngine_->hasScreenRecordingPermission()) {
        captureEngine_->togglePause();
    } else {
        openSettingsWindow(shell::SettingsTab::general);
        captureEngine_->requestScreenRecordingPermission();
    }
    refreshMenuState();
}

void TavorinAppDelegate::handleRestoreGhostPins() {
    if (pinCoordinator_) pinCoordinator_->restoreAllGhostPrints();
    refreshMenuState();
}

void TavorinAppDelegate::handleClosePinnedFrames() {
    if (pinCoordinator_) pinCoordinator_->closeAll();
    refreshMenuState();
}

void TavorinAppDelegate::handleOpenStorage() { openSettingsWindow(shell::SettingsTab::general); }
void TavorinAppDelegate::handleOpenPrivacyExclusions() { openSettingsWindow(shell::SettingsTab::privacy); }
void TavorinAppDelegate::handleOpenSettings() { openSettingsWindow(shell::SettingsTab::general); }

void TavorinAppDelegate::handleQuit() {
    // The application's aboutToQuit runs the shut-down sequence.
    QCoreApplication::quit();
}

void TavorinAppDelegate::performDesktopAction(DesktopAction action) {
    if (terminated_) return;
    switch (action) {
        case DesktopAction::openTimeline:
            handleOpenTimeline();
            return;
        case DesktopAction::togglePause:
            if (togglePauseItem_ && togglePauseItem_->isEnabled()) handleTogglePause();
            return;
        case DesktopAction::openSettings:
            handleOpenSettings();
            return;
        case DesktopAction::quit:
            handleQuit();
            return;
        case DesktopAction::toggleTimeline:
            if (timelineController_) timelineController_->toggle();
            return;
        case DesktopAction::relaunch:
            if (options_.relaunch) options_.relaunch();
            return;
    }
}

void TavorinAppDelegate::openSettingsWindow(shell::SettingsTab tab) {
    if (settingsController_) settingsController_->show(tab);
}

// ---- Links, search results, reopen ----

void TavorinAppDelegate::routeDeepLinkIdentifier(const std::string& identifier) {
    if (terminated_) return;
    const auto link = recall::DesktopSearchIndexer::parseDeepLink(identifier);
    if (!link || !database_) return;
    const auto [frameID, action] = *link;
    if (action == recall::DesktopSearchIndexer::DeepLinkAction::openInTimeline) {
        if (timelineController_) timelineController_->show(frameID);
        return;
    }
    if (!pinCoordinator_) return;
    std::optional<vault::FrameRecord> record;
    try {
        record = database_->frame(frameID);
    } catch (const std::exception&) {
        return;
    }
    if (record) pinCoordinator_->pin(*record, std::nullopt);
}

void TavorinAppDelegate::openURLs(const std::vector<std::string>& urls) {
    for (const std::string& url : urls) routeDeepLinkIdentifier(url);
}

bool TavorinAppDelegate::continueSearchResult(const std::string& identifier) {
    if (identifier.empty()) return false;
    routeDeepLinkIdentifier(identifier);
    return true;
}

bool TavorinAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows || terminated_) return true;
    if (captureEngine_ && captureEngine_->hasScreenRecordingPermission()) {
        if (timelineController_) timelineController_->show(std::nullopt);
    } else if (settingsController_) {
        settingsController_->show(shell::SettingsTab::general);
    }
    return true;
}

// ---- Shut-down ----

void TavorinAppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    if (becomeActiveObserver_) {
        disconnect(becomeActiveObserver_);
        becomeActiveObserver_ = {};
    }
    trayWatch_.stop();
    // A notice or mark saying that Tavorin records must not outlive it.
    if (notice_) notice_->close();
    if (indicator_) indicator_->hide();
    // Outside-facing servers first, so no agent or desktop search reaches a half-stopped application.
    if (mcpSocketBridge_) mcpSocketBridge_->stop();
    if (desktopSearch_) desktopSearch_->stop();
    if (doubleTapDetector_) doubleTapDetector_->stop();
    if (hotKeyManager_) hotKeyManager_->unregister();
    if (shelfController_) shelfController_->shutdown();
    if (pinCoordinator_) pinCoordinator_->shutdown();
    if (captureEngine_) captureEngine_->shutdown();
    // The engine has finished or dropped its last frame: nothing writes any more. Closing commits the
    // search index's last frames, so the next launch finds it caught up.
    statusReader_.reset();
    if (database_) database_->close();
    // A build still running notices the closed vault when it returns.
    if (indexBuild_.joinable()) indexBuild_.join();
    if (options_.demoVaultMode) removeDemoVaultDirectory();
    // The tray icon goes with the delegate; touching it here could reach a display that is already gone.
}

// The demo vault's folder is this instance's own private one; still, remove it only when it is a real folder
// of ours (not a link, not another user's), so nothing planted there makes us delete what is not ours.
void TavorinAppDelegate::removeDemoVaultDirectory() {
    const fs::path& dir = options_.demoVaultDirectory;
    if (dir.empty()) return;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace tavorin::app
