#pragma once

// Fakes for every collaborator of the application delegate, all writing to one log so that tests can read
// the order of what happened, and a QApplication on the offscreen platform.

#include <stdlib.h>

#include <QApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppComponents.h"
#include "shell/Presenters.h"
#include "support/QtWait.h"

namespace tavorin::app::testing {

inline QApplication& widgetsApplication() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "tavorin-test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

// Waits that run the event loop are the shared ones.
using tavorin::testing::processEventsUntil;

using Log = std::shared_ptr<std::vector<std::string>>;

class FakeEngine final : public CaptureControl {
  public:
    explicit FakeEngine(Log log) : log(std::move(log)) {}
    bool hasScreenRecordingPermission() const override { return permission; }
    bool isPausedByUser() const override { return paused; }
    std::optional<std::string> captureErrorMessage() const override { return errorMessage; }
    bool isStorageFull() const override { return storageFull; }
    void observeState(std::function<void()> onChange) override { stateObserver = std::move(onChange); }
    int storageCapGigabytes() const override { return capGB; }
    void pauseCapture() override {
        log->push_back("engine.pause");
        paused = true;
    }
    void startCapture() override {
        log->push_back("engine.start");
        paused = false;
    }
    void togglePause() override {
        log->push_back("engine.toggle");
        paused = !paused;
    }
    void checkPermissionAndAutoStart(std::function<void()> done) override {
        log->push_back("engine.probe");
        if (permission && !paused) running = true;
        pendingProbes.push_back(std::move(done));
        if (answerProbesAtOnce) finishProbes();
    }
    void requestScreenRecordingPermission() override { log->push_back("engine.requestPermission"); }
    void shutdown() override { log->push_back("engine.shutdown"); }

    void finishProbes() {
        auto probes = std::move(pendingProbes);
        pendingProbes.clear();
        for (auto& done : probes) done();
    }

    Log log;
    bool permission = true;
    bool paused = false;
    bool running = false;
    int capGB = 25;
    std::optional<std::string> errorMessage;
    bool storageFull = false;
    std::function<void()> stateObserver;
    bool answerProbesAtOnce = true;
    std::vector<std::function<void()>> pendingProbes;
};

class FakeTimeline final : public shell::TimelinePresenter {
  public:
    explicit FakeTimeline(Log log) : log(std::move(log)) {}
    void show(std::optional<std::int64_t> id) override {
        log->push_back("timeline.show(" + (id ? std::to_string(*id) : std::string("none")) + ")");
    }
    void toggle() override { log->push_back("timeline.toggle"); }
    void hide() override { log->push_back("timeline.hide"); }
    Log log;
};

class FakePins final : public shell::PinPresenter {
  public:
    explicit FakePins(Log log) : log(std::move(log)) {}
    void pin(const vault::FrameRecord& record, std::optional<QPointF> near) override {
        log->push_back("pins.pin(" + std::to_string(record.id) + (near ? ",near" : "") + ")");
        ++count;
    }
    int pinnedCount() const override { return count; }
    bool hasGhostPrints() const override { return ghosts; }
    void restoreAllGhostPrints() override {
        log->push_back("pins.restoreGhosts");
        ghosts = false;
    }
    void closeAll() override {
        log->push_back("pins.closeAll");
        count = 0;
        ghosts = false;
    }
    void shutdown() override { log->push_back("pins.shutdown"); }
    Log log;
    int count = 0;
    bool ghosts = false;
};

class FakeShelf final : public shell::ShelfPresenter {
  public:
    explicit FakeShelf(Log log) : log(std::move(log)) {}
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override {
        log->push_back(on ? "shelf.enable" : "shelf.disable");
        enabled = on;
    }
    void observeEnabled(QObject*, std::function<void()>) override {}
    void toggleExplicitly() override { log->push_back("shelf.toggle"); }
    void shutdown() override { log->push_back("shelf.shutdown"); }
    Log log;
    bool enabled = true;
    std::function<void(std::optional<std::int64_t>)> onOpenInTimeline;
};

class FakeSettingsWindow final : public shell::SettingsPresenter {
  public:
    explicit FakeSettingsWindow(Log log) : log(std::move(log)) {}
    void show(shell::SettingsTab tab) override {
        log->push_back(std::string("settings.show(") + (tab == shell::SettingsTab::general   ? "general"
                                                         : tab == shell::SettingsTab::privacy ? "privacy"
                                                                                              : "other") +
                       ")");
    }
    Log log;
    std::function<void()> onOpenTimeline;
};

class FakeHotKey final : public shell::HotKeyRegistration {
  public:
    explicit FakeHotKey(Log log) : log(std::move(log)) {}
    std::string currentPresetName() const override { return preset; }
    bool isRefused() const override { return refused; }
    void choosePreset(const std::string& name) override {
        log->push_back("hotkey.choose(" + name + ")");
        preset = name;
    }
    void unregister() override { log->push_back("hotkey.unregister"); }
    Log log;
    std::string preset = "controlSpace";
    bool refused = false;
    std::function<void()> onTrigger;
};

class FakeDoubleTap final : public shell::DoubleTapMonitor {
  public:
    explicit FakeDoubleTap(Log log) : log(std::move(log)) {}
    bool isEnabled() const override { return enabled; }
    void stop() override { log->push_back("doubletap.stop"); }
    Log log;
    bool enabled = false;
    std::function<void()> onDoubleTap;
};

class FakeDesktopSearch final : public DesktopSearchService {
  public:
    explicit FakeDesktopSearch(Log log) : log(std::move(log)) {}
    void stop() override { log->push_back("search.stop"); }
    Log log;
    std::function<void(const std::string&)> activate;
};

// Every fake, built through the builders the way the application builds the real objects.
struct FakeParts {
    Log log = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(log);
    std::shared_ptr<FakePins> pins = std::make_shared<FakePins>(log);
    std::shared_ptr<FakeTimeline> timeline = std::make_shared<FakeTimeline>(log);
    std::shared_ptr<FakeShelf> shelf = std::make_shared<FakeShelf>(log);
    std::shared_ptr<FakeHotKey> hotKey = std::make_shared<FakeHotKey>(log);
    std::shared_ptr<FakeDoubleTap> doubleTap = std::make_shared<FakeDoubleTap>(log);
    std::shared_ptr<FakeSettingsWindow> settingsWindow = std::make_shared<FakeSettingsWindow>(log);
    std::shared_ptr<FakeDesktopSearch> search = std::make_shared<FakeDesktopSearch>(log);
    std::function<void()> timelineOnOpenSettings;
    PanelContext settingsContext;  // what the settings window was built with

    AppBuilders builders(std::function<std::shared_ptr<vault::VaultDatabase>()> openVault) {
        AppBuilders b;
        b.openVault = [this, openVault] {
            log->push_back("build.vault");
            return openVault();
        };
        b.makeCaptureEngine = [this](const auto&, const auto&) {
            log->push_back("build.engine");
            return engine;
        };
        b.makePinCoordinator = [this](const PanelContext&) {
            log->push_back("build.pins");
            return pins;
        };
        b.makeTimeline = [this](const PanelContext&, std::function<void()> onOpenSettings) {
            log->push_back("build.timeline");
            timelineOnOpenSettings = std::move(onOpenSettings);
            return timeline;
        };
        b.makeShelf = [this](const PanelContext&, std::function<void(std::optional<std::int64_t>)> open) {
            log->push_back("build.shelf");
            shelf->onOpenInTimeline = std::move(open);
            return shelf;
        };
        b.makeHotKey = [this](const PanelContext&, std::function<void()> trigger) {
            log->push_back("build.hotkey");
            hotKey->onTrigger = std::move(trigger);
            return hotKey;
        };
        b.makeDoubleTap = [this](const PanelContext&, std::function<void()> tap) {
            log->push_back("build.doubletap");
            doubleTap->onDoubleTap = std::move(tap);
            return doubleTap;
        };
        b.makeSettingsWindow = [this](const PanelContext& context, std::function<void()> openTimeline) {
            log->push_back("build.settings");
            settingsContext = context;
            settingsWindow->onOpenTimeline = std::move(openTimeline);
            return settingsWindow;
        };
        b.startDesktopSearch = [this](const auto&, std::function<void(const std::string&)> activate) {
            log->push_back("build.search");
            search->activate = std::move(activate);
            return search;
        };
        return b;
    }

    // The log entries that start with `prefix`, in order.
    std::vector<std::string> entries(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : *log)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
};

}  // namespace tavorin::app::testing
