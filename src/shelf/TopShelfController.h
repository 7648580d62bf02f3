#pragma once

// The owner of the shelf of recent frames at the top centre of the screen. While the shelf is switched on
// it watches the pointer on the whole desktop: resting it in the strip at the top centre for 0.09 s (or
// clicking a camera housing) opens the shelf with the 24 newest frames; moving more than 16 points away
// for 0.21 s, or clicking outside it, closes it. The tray's toggle opens and closes it explicitly. Its
// cards open a frame in the timeline, pin it (through the pin presenter), or copy its text.
//
// Threads: GUI thread only; the frame fetch runs in the background and comes back to it.
// Ownership: held through a std::shared_ptr by the application; every delay, callback and watch holds it
// weakly (QPointer) and does nothing once it is gone.
// Errors: none thrown; a failed fetch shows an empty shelf, a missing screen builds nothing until one
// appears.

#include <QObject>
#include <QPointF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "shelf/TopShelfViewModel.h"
#include "shelf/ShelfPlatform.h"
#include "shell/Presenters.h"

namespace tavorin {
class SettingsStore;
}

namespace tavorin::shelf {

inline constexpr const char* kTopShelfEnabledKey = "com.tavorin.mac.notchShelfEnabled";
inline constexpr int kRecentFrameLimit = 24;
inline constexpr double kEntryDwellSeconds = 0.09;
// How far a pointer at rest may still drift (points): a hand on a mouse is never perfectly still, a
// pointer passing by moves further than this between two of its events.
inline constexpr double kDwellRestTolerance = 4;
inline constexpr double kExitCollapseSeconds = 0.21;
inline constexpr double kShrinkFrameSeconds = 0.29;

class TopShelfController final : public QObject, public shell::ShelfPresenter {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)

  public:
    // Reads the switch (on when the key is absent) and, when on, installs the window (the desktop builds its
    // views on the first showing) and starts watching.
    // `pinCoordinator` may be null (the pin actions then only close the shelf).
    TopShelfController(std::shared_ptr<vault::VaultDatabase> database,
                         std::shared_ptr<shell::PinPresenter> pinCoordinator, std::shared_ptr<SettingsStore> defaults,
                         std::function<void(std::optional<std::int64_t>)> onOpenInTimeline,
                         std::shared_ptr<ShelfPlatform> platform, QObject* parent = nullptr);
    ~TopShelfController() override;

    bool isEnabled() const override { return isEnabled_; }
    // Every call stores the switch and installs (or tears down) again, also when nothing changed.
    void setEnabled(bool enabled) override;
    void observeEnabled(QObject* context, std::function<void()> onChange) override;
    void toggleExplicitly() override;
    void expandExplicitly();
    void shutdown() override;

    const TopShelfViewModel& viewModel() const { return viewModel_; }
    const std::optional<ShelfMetrics>& currentMetrics() const { return currentMetrics_; }
    bool hasPanel() const { return panel_ != nullptr; }
    // Which delays are pending (tests follow the state machine with these).
    bool isDwelling() const { return entryDwellTask_ != nullptr; }
    bool isLeaving() const { return exitCollapseTask_ != nullptr; }
    bool isShrinking() const { return shrinkFrameTask_ != nullptr; }

    // The views' actions (also what the panel hands its cards).
    void selectFrame(std::int64_t frameID);
    void openSearch();
    void pinFrame(const vault::FrameRecord& record, std::optional<QPointF> near);
    void copyFrameText(const vault::FrameRecord& record);
    void pointerExitedZone() { handlePointerExited(); }

  signals:
    void isEnabledChanged();

  private:
    bool resolveStep();
    void applyMetrics(const ShelfMetrics& metrics);
    void installOrUpdatePanel();
    void teardownPanel();
    void recomputeMetricsAndFrame();
    void screensChanged();
    void installPointerMonitors();
    void removePointerMonitors();
    void handlePointerUpdate(bool isClick);
    void handlePointerExited();
    void dwellElapsed();
    void startDwell(const QPointF& anchor);
    static bool atRest(const QPointF& pointer, const QPointF& anchor);
    void exitElapsed();
    void triggerExpand(bool playHaptic);
    void fetchRecentFrames();
    void collapseWithSpring();
    void collapseImmediately();
    void hidePanel();
    static void cancel(ShelfTaskHandle& task);

    bool isEnabled_ = true;
    std::shared_ptr<vault::VaultDatabase> database_;
    std::shared_ptr<shell::PinPresenter> pinCoordinator_;
    std::shared_ptr<SettingsStore> defaults_;
    std::function<void(std::optional<std::int64_t>)> onOpenInTimeline_;
    std::shared_ptr<ShelfPlatform> platform_;
    TopShelfViewModel viewModel_;
    std::unique_ptr<ShelfPanel> panel_;
    std::optional<ShelfMetrics> currentMetrics_;
    ShelfTaskHandle entryDwellTask_;
    std::optional<QPointF> dwellAnchor_;  // where the pointer came to rest when the pending dwell began
    ShelfTaskHandle exitCollapseTask_;
    ShelfTaskHandle shrinkFrameTask_;
    std::unique_ptr<ShelfWatch> pointerMonitor_;
    std::unique_ptr<ShelfWatch> screenObserver_;
};

}  // namespace tavorin::shelf
