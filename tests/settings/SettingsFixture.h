#pragma once

// The settings window over the application's real components: a real vault and real settings file in a
// private home (HOME and XDG_* point into a temporary folder), the real capture engine on the fake desktop
// of the engine's tests (virtual clock, fake screen), the real hot-key manager over a recording registrar,
// the real double-tap detector, the real login item and agent installer writing into the private home.
// The shelf is a small stand-in that stores its switch as the shelf does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "capture/FakeCapturePlatform.h"
#include "capture/FakeRecognizer.h"
#include "recall/DesktopSearchIndexer.h"
#include "settings/LoginItem.h"
#include "settings/SettingsWindowController.h"
#include "shell/GlobalHotKeyManager.h"
#include "shell/ModifierDoubleTapDetector.h"
#include "shell/QSettingsStore.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultDbTestSupport.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::testing {

inline QApplication& widgetApplication() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    static int argc = 1;
    static char name[] = "tavorin-settings-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's clean-up at process exit would run after other static objects are gone.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Records the hot keys the manager registers; chords can be refused.
class RecordingRegistrar final : public shell::HotKeyRegistrar {
  public:
    struct Log {
        std::vector<platform::x11::KeyChord> registered;  // in force now
        std::vector<platform::x11::KeyChord> refused;
    };
    explicit RecordingRegistrar(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    bool installHandler(Handler) override { return true; }
    void removeHandler() override {}
    std::optional<Registration> registerHotKey(const platform::x11::KeyChord& chord, shell::HotKeyID) override {
        for (const auto& r : log_->refused)
            if (r == chord) return std::nullopt;
        log_->registered.push_back(chord);
        return log_->registered.size();
    }
    void unregisterHotKey(Registration r) override {
        if (r >= 1 && r <= log_->registered.size()) log_->registered.erase(log_->registered.begin() + (r - 1));
    }

  private:
    std::shared_ptr<Log> log_;
};

// Stores its switch under the shelf's key, as the shelf does, and counts installs and removals.
class StandInShelf final : public shell::ShelfPresenter {
  public:
    explicit StandInShelf(std::shared_ptr<SettingsStore> store) : store_(std::move(store)) {}
    bool isEnabled() const override { return store_->getBool("com.tavorin.mac.notchShelfEnabled").value_or(true); }
    void setEnabled(bool enabled) override {
        const bool changed = enabled != isEnabled();
        store_->setBool("com.tavorin.mac.notchShelfEnabled", enabled);
        enabled ? ++installs : ++removals;
        if (!changed) return;
        for (auto& [context, onChange] : observers_)
            if (context) onChange();
    }
    void observeEnabled(QObject* context, std::function<void()> onChange) override {
        observers_.emplace_back(context, std::move(onChange));
    }
    void toggleExplicitly() override {}
    void shutdown() override {}
    int installs = 0, removals = 0;

  private:
    std::shared_ptr<SettingsStore> store_;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> observers_;
};

class SettingsFixture : public ::testing::Test {
  protected:
    SettingsFixture() { widgetApplication(); }

    VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<vault::VaultDatabase> database = openVault(sandbox.databasePath(), keys);
    std::shared_ptr<shell::QSettingsStore> store =
        std::make_shared<shell::QSettingsStore>(shell::QSettingsStore::defaultFile());

    std::shared_ptr<VirtualScheduler> scheduler = std::make_shared<VirtualScheduler>();
    std::shared_ptr<FakeScreenSource> screen = std::make_shared<FakeScreenSource>(scheduler);
    FakeTriggers triggers;
    std::shared_ptr<recall::DesktopSearchIndexer> indexer = std::make_shared<recall::DesktopSearchIndexer>(nullptr);
    std::shared_ptr<capture::AdaptiveScreenCaptureEngine> engine;

    std::shared_ptr<RecordingRegistrar::Log> hotKeyLog = std::make_shared<RecordingRegistrar::Log>();
    std::shared_ptr<shell::GlobalHotKeyManager> hotKeys;
    std::shared_ptr<shell::ModifierDoubleTapDetector> doubleTap;
    std::shared_ptr<StandInShelf> shelf = std::make_shared<StandInShelf>(store);

    // What the services were asked.
    int timelineOpened = 0;
    bool windowVisibleWhenTimelineOpened = false;
    std::vector<std::filesystem::path> revealed;
    std::optional<std::string> pickerAnswer;
    int pickerRuns = 0;
    QString clipboard;
    struct Delayed {
        std::chrono::milliseconds delay;
        std::function<void()> job;
    };
    std::vector<Delayed> delayed;

    std::unique_ptr<settings::SettingsWindowController> controller;
    // Lets a test put real desktop services in place of the recording ones.
    std::function<void(settings::SettingsServices&)> adjustServices;
    // The hot keys' registrar: the recording one unless a test gives the desktop's own.
    std::function<std::unique_ptr<shell::HotKeyRegistrar>()> makeRegistrar;

    std::filesystem::path home() const { return sandbox.root() / "home"; }
    std::filesystem::path autostartDirectory() const { return sandbox.root() / "config" / "autostart"; }

    // Builds the engine (its settings read from the store now) and the window.
    settings::SettingsWindowController& makeWindow(std::shared_ptr<recall::DesktopSearchIndexer> desktopSearch = nullptr) {
        if (desktopSearch) indexer = std::move(desktopSearch);
        capture::CapturePlatform platform;
        platform.scheduler = scheduler;
        platform.desktop.screen = screen;
        platform.desktop.windows = std::make_shared<FakeWindowContext>();
        platform.desktop.session = std::make_shared<FakeSessionSignals>(scheduler);
        platform.desktop.makeTriggerMonitor = triggers.factory();
        platform.recognizer = std::make_shared<testframes::FakeRecognizer>();
        platform.ownProcessID = 777;
        engine = std::make_shared<capture::AdaptiveScreenCaptureEngine>(database, indexer, store, std::move(platform));
        hotKeys = std::make_shared<shell::GlobalHotKeyManager>(
            store, [] {}, makeRegistrar ? makeRegistrar() : std::make_unique<RecordingRegistrar>(hotKeyLog));
        doubleTap = std::make_shared<shell::ModifierDoubleTapDetector>(store, nullptr, [] {});

        settings::SettingsCollaborators collaborators;
        collaborators.captureEngine = engine;
        collaborators.hotKeyManager = hotKeys;
        collaborators.doubleTapDetector = doubleTap;
        collaborators.shelfController = shelf;
        collaborators.database = database;
        settings::SettingsServices services;
        services.loginItem = std::make_shared<settings::XdgAutostartLoginItem>(autostartDirectory(), "/opt/Tavorin/bin/tavorin");
        services.revealFile = [this](const std::filesystem::path& file) { revealed.push_back(file); };
        services.homeDirectory = [this] { return home(); };
        services.mcpExecutablePath = [] { return std::string("/opt/Tavorin/bin/tavorin"); };
        services.pickApplication = [this](QWidget*) {
            ++pickerRuns;
            return pickerAnswer;
        };
        services.copyToClipboard = [this](const QString& text) { clipboard = text; };
        services.after = [this](std::chrono::milliseconds delay, std::function<void()> job) {
            delayed.push_back({delay, std::move(job)});
        };
        if (adjustServices) adjustServices(services);
        controller = std::make_unique<settings::SettingsWindowController>(
            std::move(collaborators),
            [this] {
                ++timelineOpened;
                windowVisibleWhenTimelineOpened = controller->window()->isVisible();
            },
            std::move(services));
        return *controller;
    }

    settings::SettingsWindowView& view() { return *controller->view(); }

    // Lets the engine's posted work (probe answers, stream starts) run.
    void settle() {
        scheduler->runPending();
        QCoreApplication::processEvents();
        scheduler->advance(0.5);
        QCoreApplication::processEvents();
    }

    // Runs the delayed jobs that were due by now, oldest first.
    void runDelayed() {
        auto jobs = std::move(delayed);
        delayed.clear();
        for (auto& d : jobs) d.job();
    }

    template <typename T>
    T* find(const QString& name) const {
        return controller->window()->findChild<T*>(name);
    }
};

}  // namespace tavorin::testing
