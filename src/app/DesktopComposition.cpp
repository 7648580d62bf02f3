#include "app/DesktopComposition.h"

#include <stdexcept>

#include "app/desktopsearch/DesktopSearchProvider.h"
#include "capture/AdaptiveScreenCaptureEngine.h"
#include "pins/DesktopPinCoordinator.h"
#include "pins/PinnedProofPanel.h"
#include "platform/capture/SessionType.h"
#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "platform/x11/RawInputMonitor.h"
#include "recall/SearchableIndex.h"
#include "recall/DesktopSearchIndexer.h"
#include "shelf/DesktopShelfPlatform.h"
#include "shelf/TopShelfController.h"
#include "settings/SettingsWindowController.h"
#include "shell/FrameImageCache.h"
#include "shell/GlobalHotKeyManager.h"
#include "shell/ModifierDoubleTapDetector.h"
#include "showcase/DemoVault.h"
#include "showcase/DemoVideo.h"
#include "showcase/WebScreenshotRenderer.h"
#include "timeline/TimelineSearchPanelController.h"
#include "ui/FrameText.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultLayout.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::app {

namespace {

std::shared_ptr<platform::KeychainVaultKeyProvider> vaultKeys() {
    return std::make_shared<platform::KeychainVaultKeyProvider>(platform::KeychainVaultKeyProvider::defaultService,
                                                             platform::KeychainVaultKeyProvider::defaultAccount);
}

// The capture engine as the delegate and its menu use it. The panels that need the engine itself reach it
// through engine().
class CaptureEngineAdapter final : public CaptureControl {
  public:
    // `demo`: the engine keeps capture off for good (the demo vault holds made-up frames that real screen
    // content must never join, whichever switch asks for capture); the display is not even probed.
    explicit CaptureEngineAdapter(std::shared_ptr<capture::AdaptiveScreenCaptureEngine> engine, bool demo = false)
        : engine_(std::move(engine)), demo_(demo) {
        if (demo_) engine_->keepCaptureOff();
    }
    bool hasScreenRecordingPermission() const override { return engine_->hasScreenRecordingPermission(); }
    bool isPausedByUser() const override { return engine_->isPausedByUser(); }
    std::optional<std::string> captureErrorMessage() const override {
        if (engine_->state().kind() != capture::ScreenCaptureState::Kind::error) return std::nullopt;
        return engine_->state().text();
    }
    bool isStorageFull() const override { return engine_->isStorageFull(); }
    void observeState(std::function<void()> onChange) override {
        QObject::disconnect(stateObserver_);
        stateObserver_ = QObject::connect(engine_.get(), &capture::AdaptiveScreenCaptureEngine::stateChanged,
                                          engine_.get(), [onChange = std::move(onChange)] {
                                              if (onChange) onChange();
                                          });
    }
    int storageCapGigabytes() const override { return engine_->storageCapGigabytes(); }
    void pauseCapture() override { engine_->pauseCapture(); }
    void startCapture() override { engine_->startCapture(); }
    void togglePause() override { engine_->togglePause(); }
    void checkPermissionAndAutoStart(std::function<void()> done) override {
        if (!demo_) {
            engine_->checkPermissionAndAutoStart(std::move(done));
        } else if (done) {
            done();
        }
    }
    void requestScreenRecordingPermission() override { engine_->requestScreenRecordingPermission(); }
    // The engine stops its stream and triggers; a frame still on its frame thread is stored whole before the
    // vault closes, or, reaching the vault after the close, refused whole (its rows are never written).
    void shutdown() override { engine_->shutdown(); }

    const std::shared_ptr<capture::AdaptiveScreenCaptureEngine>& engine() const { return engine_; }
    ~CaptureEngineAdapter() override { QObject::disconnect(stateObserver_); }

  private:
    QMetaObject::Connection stateObserver_;
    std::shared_ptr<capture::AdaptiveScreenCaptureEngine> engine_;
    bool demo_ = false;
};

// The hot key as the tray menu names it and the delegate releases it.
class HotKeyAdapter final : public shell::HotKeyRegistration {
  public:
    HotKeyAdapter(std::shared_ptr<SettingsStore> settings, std::function<void()> onTrigger)
        : manager_(std::make_shared<shell::GlobalHotKeyManager>(std::move(settings), std::move(onTrigger),
                                                               shell::makeX11HotKeyRegistrar())) {}
    std::string currentPresetName() const override { return std::string(shell::rawValue(manager_->currentPreset())); }
    bool isRefused() const override { return manager_->isRefused(); }
    void choosePreset(const std::string& name) override {
        if (const auto preset = shell::shortcutPresetFromRawValue(name)) manager_->setPreset(*preset);
    }
    void unregister() override { manager_->unregister(); }
    const std::shared_ptr<shell::GlobalHotKeyManager>& manager() const { return manager_; }

  private:
    std::shared_ptr<shell::GlobalHotKeyManager> manager_;
};

// The Alt double tap over the process's one raw-input monitor.
class DoubleTapAdapter final : public shell::DoubleTapMonitor {
  public:
    DoubleTapAdapter(std::shared_ptr<SettingsStore> settings, std::function<void()> onDoubleTap)
        : detector_(std::make_shared<shell::ModifierDoubleTapDetector>(
              std::move(settings), platform::x11::RawInputMonitor::shared(), std::move(onDoubleTap))) {}
    bool isEnabled() const override { return detector_->isEnabled(); }
    void stop() override { detector_->stop(); }
    const std::shared_ptr<shell::ModifierDoubleTapDetector>& detector() const { return detector_; }

  private:
    std::shared_ptr<shell::ModifierDoubleTapDetector> detector_;
};

// The desktop's search (GNOME Shell, KRunner) answered on the session bus from the index the engine's
// indexer fills. A chosen result's identifier goes to the delegate, which routes it as a deep link.
class DesktopSearchAdapter final : public DesktopSearchService {
  public:
    DesktopSearchAdapter(std::shared_ptr<recall::SearchableIndex> index, std::weak_ptr<vault::VaultDatabase> database,
                         std::function<void(const std::string&)> activate,
                         std::function<void(const QString&)> continueSearch)
        : provider_(std::make_unique<DesktopSearchProvider>(std::move(index))) {
        // Each row shows when it was seen: a window's frames share its title.
        provider_->setCaptureTimeLookup([database](std::int64_t frameID) -> std::optional<double> {
            auto vault = database.lock();
            if (!vault) return std::nullopt;
            const std::optional<vault::FrameRecord> frame = vault->frame(frameID);
            if (!frame) return std::nullopt;
            return frame->capturedAt;
        });
        // "Search in the application": the timeline panel opens with the desktop's terms.
        QObject::connect(provider_.get(), &DesktopSearchProvider::searchRequested, provider_.get(),
                         [continueSearch = std::move(continueSearch)](const QStringList& terms, quint32) {
                             if (continueSearch) continueSearch(terms.join(QLatin1Char(' ')));
                         });
        QObject::connect(provider_.get(), &DesktopSearchProvider::resultActivated, provider_.get(),
                         [activate = std::move(activate)](const QString& identifier, quint32) {
                             activate(identifier.toStdString());
                         });
        // No session bus, or another instance answering already: the desktop's search simply has no
        // results from us; nothing else depends on it.
        provider_->start();
    }
    ~DesktopSearchAdapter() override { stop(); }
    void stop() override { provider_->stop(); }

  private:
    std::unique_ptr<DesktopSearchProvider> provider_;
};

}  // namespace

AppBuilders makeDesktopBuilders(const DesktopConfig& config) {
    AppBuilders builders;
    const std::filesystem::path vaultDirectory = config.vaultDirectory;
    builders.openVault = [vaultDirectory] {
        auto keys = vaultKeys();
        // The search index is filled by the delegate in the background (restoring a large vault's index
        // takes seconds; the tray icon should not wait for it).
        return vault::VaultDatabase::open(vault::VaultLayout(vaultDirectory).databasePath(), std::nullopt,
                                          vault::VaultDatabase::OpenMode::readWriteCreate, *keys,
                                          /*enableSemanticEmbeddings=*/false, vault::VaultDatabase::IndexBuild::onFirstUse);
    };
    builders.makeKeyProvider = [] { return vaultKeys(); };
    if (config.demoVaultMode) {
        // The seeded vault, with a key that lives only in this process; it never touches the real vault,
        // its key or its desktop-search index.
        const std::filesystem::path demoDirectory = config.demoVaultDirectory;
        builders.openVault = [demoDirectory] { return showcase::createSeededDemoVault(demoDirectory); };
        builders.makeCaptureEngine = [](const std::shared_ptr<vault::VaultDatabase>& database,
                                        const std::shared_ptr<SettingsStore>& settings) {
            auto indexer = std::make_shared<recall::DesktopSearchIndexer>(nullptr);
            auto engine = std::make_shared<capture::AdaptiveScreenCaptureEngine>(database, std::move(indexer), settings);
            return std::make_shared<CaptureEngineAdapter>(std::move(engine), true);
        };
    }

    // The desktop-search index is shared by the indexer (inside the engine) and the search provider.
    auto searchIndex = std::make_shared<std::shared_ptr<recall::SearchableIndex>>();
    if (!config.demoVaultMode) builders.makeCaptureEngine = [vaultDirectory, searchIndex](const std::shared_ptr<vault::VaultDatabase>& database,
                                                               const std::shared_ptr<SettingsStore>& settings) {
        auto keys = vaultKeys();
        *searchIndex = recall::SearchableIndex::openForVault(vaultDirectory, *keys);
        auto indexer = std::make_shared<recall::DesktopSearchIndexer>(*searchIndex);
        auto engine = std::make_shared<capture::AdaptiveScreenCaptureEngine>(database, std::move(indexer), settings);
        // Each stored frame's picture goes straight into the panels' cache: the newest frames never need a
        // decode.
        engine->setFrameImageSink([](std::shared_ptr<const Image> image, std::int64_t frameID) {
            shell::FrameImageCache::shared().storePredecoded(std::move(image), frameID);
        });
        return std::make_shared<CaptureEngineAdapter>(std::move(engine));
    };
    // The timeline, for the desktop search's "continue in the application" (built before the search starts).
    auto timelinePanel = std::make_shared<std::weak_ptr<timeline::TimelineSearchPanelController>>();
    builders.startDesktopSearch = [searchIndex, timelinePanel](const std::shared_ptr<vault::VaultDatabase>& database,
                                                               std::function<void(const std::string&)> activate)
        -> std::shared_ptr<DesktopSearchService> {
        // Without an index (no engine, or the index could not be opened) there is nothing to answer from.
        if (!*searchIndex) return nullptr;
        return std::make_shared<DesktopSearchAdapter>(*searchIndex, database, std::move(activate),
                                                      [timelinePanel](const QString& query) {
                                                          if (auto panel = timelinePanel->lock()) panel->showSearching(query);
                                                      });
    };
    builders.makeTimeline = [timelinePanel](const PanelContext& context, std::function<void()> onOpenSettings) {
        // The stage's selectable text reads the frames' stored lines from the same vault.
        if (!ui::sharedFrameTextSource()) ui::setSharedFrameTextSource(std::make_shared<ui::VaultFrameTextSource>(context.database));
        auto timeline = std::make_shared<timeline::TimelineSearchPanelController>(
            context.database, context.pinCoordinator, std::move(onOpenSettings));
        if (auto adapter = std::dynamic_pointer_cast<CaptureEngineAdapter>(context.captureEngine)) {
            auto* model = &timeline->viewModel();
            model->setHasScreenRecordingPermission(adapter->engine()->hasScreenRecordingPermission());
            QObject::connect(adapter->engine().get(),
                             &capture::AdaptiveScreenCaptureEngine::hasScreenRecordingPermissionChanged, model,
                             &timeline::TimelineSearchViewModel::setHasScreenRecordingPermission);
        }
        *timelinePanel = timeline;
        return timeline;
    };
    // Pins on the desktop; Ctrl+Alt and Alt+wheel come from the process's one raw-input monitor.
    builders.makePinCoordinator = [](const PanelContext& context) -> std::shared_ptr<shell::PinPresenter> {
        // The words on a pinned frame are selectable from its stored lines (setting it again is harmless).
        if (context.database) ui::setSharedFrameTextSource(std::make_shared<ui::VaultFrameTextSource>(context.database));
        return std::make_shared<pins::DesktopPinCoordinator>(
            context.database, pins::DesktopPinCoordinator::Collaborators{std::make_shared<pins::QtPinPlatform>(), nullptr,
                                                                         platform::x11::RawInputMonitor::shared(), {}});
    };
    builders.makeHotKey = [](const PanelContext& context, std::function<void()> onTrigger) {
        return std::make_shared<HotKeyAdapter>(context.settings, std::move(onTrigger));
    };
    builders.makeDoubleTap = [](const PanelContext& context,
                                std::function<void()> onDoubleTap) -> std::shared_ptr<shell::DoubleTapMonitor> {
        // A double tap needs every key press of the session; Wayland hands applications only their own
        // (through Xwayland, only those of X11 windows), so there it would work now and then: it is off.
        if (platform::isWaylandSession()) return nullptr;
        return std::make_shared<DoubleTapAdapter>(context.settings, std::move(onDoubleTap));
    };
    // The shelf at the top centre, tracking the pointer through the process's one raw-input monitor.
    builders.makeShelf = [](const PanelContext& context,
                            std::function<void(std::optional<std::int64_t>)> onOpenInTimeline)
        -> std::shared_ptr<shell::ShelfPresenter> {
        return std::make_shared<shelf::TopShelfController>(
            context.database, context.pinCoordinator, context.settings, std::move(onOpenInTimeline),
            shelf::makeDesktopShelfPlatform(platform::x11::RawInputMonitor::shared()));
    };
    const bool demo = config.demoVaultMode;
    builders.makeSettingsWindow = [demo, relaunch = config.relaunch](const PanelContext& context,
                                                                      std::function<void()> onOpenTimeline)
        -> std::shared_ptr<shell::SettingsPresenter> {
        // The window changes the real components, not the delegate's narrow views of them.
        auto* capture = dynamic_cast<CaptureEngineAdapter*>(context.captureEngine.get());
        if (!capture || !context.database) return nullptr;
        settings::SettingsCollaborators collaborators;
        collaborators.captureEngine = capture->engine();
        if (auto* hotKey = dynamic_cast<HotKeyAdapter*>(context.hotKey.get()))
            collaborators.hotKeyManager = hotKey->manager();
        if (auto* doubleTap = dynamic_cast<DoubleTapAdapter*>(context.doubleTap.get()))
            collaborators.doubleTapDetector = doubleTap->detector();
        collaborators.shelfController = context.shelf;
        collaborators.pinCoordinator = context.pinCoordinator;
        collaborators.database = context.database;
        settings::SettingsServices services = settings::SettingsServices::desktop();
        // The demo changes nothing of the user's own setup: no autostart entry is written from it.
        if (demo) services.loginItem = nullptr;
        services.relaunch = relaunch;
        return std::make_shared<settings::SettingsWindowController>(std::move(collaborators), std::move(onOpenTimeline),
                                                                    std::move(services));
    };
    return builders;
}

bool demoVaultAvailable() { return true; }

ScreenshotRenderer showcaseScreenshotRenderer() {
    return [](const std::filesystem::path& directory) { return showcase::WebScreenshotRenderer::renderAll(directory); };
}

VideoRenderer showcaseVideoRenderer() {
    return [](const std::filesystem::path& file) { showcase::renderDemoVideo(file); };
}

}  // namespace tavorin::app
