#pragma once

// The owner of the timeline search panel and its view model: creates the panel on first use, shows it
// centred on the screen under the pointer with the caret in the search field, hides it (Escape, the esc
// chip, the hot key again, or a click elsewhere), steps the selection for the wheel, and pins and exports
// the selected frame.
//
// Threads: GUI thread only. Ownership: the application keeps one controller for the life of the process;
// it holds the vault, the view model, the panel and the pin presenter strongly; every callback it hands to
// the panel or the view holds it weakly (QPointer). Errors: a failed export is reported to the user in a
// message box (tests replace the reporter); pinning without a pin presenter does nothing.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "shell/Presenters.h"
#include "timeline/PanelWindowSystem.h"
#include "timeline/TimelineLogic.h"
#include "timeline/TimelineSearchViewModel.h"

namespace tavorin::vault {
class VaultDatabase;
}

namespace tavorin::timeline {

class NonActivatingTimelinePanel;

class TimelineSearchPanelController : public QObject, public shell::TimelinePresenter {
    Q_OBJECT
    Q_PROPERTY(tavorin::timeline::TimelineSearchViewModel* viewModel READ viewModelPointer CONSTANT)

  public:
    // Where the PNG goes: the suggested file name in, the chosen path out (nothing: cancelled).
    using SaveLocationChooser = std::function<std::optional<std::filesystem::path>(const QString& suggestedName)>;
    using ExportFailureReporter = std::function<void(const QString& message)>;

    TimelineSearchPanelController(std::shared_ptr<vault::VaultDatabase> database,
                                  std::shared_ptr<shell::PinPresenter> pinCoordinator,
                                  std::function<void()> onOpenSettings,
                                  std::unique_ptr<TimelineSearchViewModel> viewModel = nullptr,
                                  std::unique_ptr<PanelWindowSystem> windowSystem = nullptr);
    ~TimelineSearchPanelController() override;

    // shell::TimelinePresenter
    void show(std::optional<std::int64_t> focusingFrameID) override;
    void toggle() override;
    void hide() override;
    // Shows the panel searching for `query` (the desktop's search handing its terms over).
    void showSearching(const QString& query);

    bool isVisible() const;
    TimelineSearchViewModel& viewModel() const { return *viewModel_; }
    TimelineSearchViewModel* viewModelPointer() const { return viewModel_.get(); }
    // The panel, none before the first showing.
    NonActivatingTimelinePanel* panel() const { return panel_.get(); }
    double horizontalScrollRemainder() const { return wheel_.remainder(); }

    void setSaveLocationChooser(SaveLocationChooser chooser) { chooseSaveLocation_ = std::move(chooser); }
    void setExportFailureReporter(ExportFailureReporter reporter) { reportExportFailure_ = std::move(reporter); }
    // The pins may be built after the timeline; the coordinator can be handed in later.
    void setPinCoordinator(std::shared_ptr<shell::PinPresenter> pins) { pinCoordinator_ = std::move(pins); }

    void handleHorizontalScroll(double delta);

  public slots:
    // The actions of the view (its signals) and of the panel's keys.
    void closePanel() { hide(); }
    void copyCurrentSelection();
    void pinCurrentSelection();
    void exportCurrentSelectionPNG();
    void openSettings();

  signals:
    // An export finished writing (tests wait for it); `ok` false when it failed.
    void exportFinished(bool ok);

  private:
    void createPanel();
    void positionOnActiveScreen();
    // Hides the panel; with `restoreFocus` the keyboard goes back to the window that had it before.
    void hidePanel(bool restoreFocus);
    // One turn of asking again for the keyboard after a showing (see show()).
    void askAgainForTheKeyboard();

    std::shared_ptr<vault::VaultDatabase> database_;
    std::shared_ptr<shell::PinPresenter> pinCoordinator_;
    std::function<void()> onOpenSettings_;
    std::unique_ptr<TimelineSearchViewModel> viewModel_;
    std::unique_ptr<PanelWindowSystem> windowSystem_;
    std::unique_ptr<NonActivatingTimelinePanel> panel_;
    WheelStepAccumulator wheel_;
    std::uint32_t previousActiveWindow_ = 0;
    bool hiding_ = false;
    // The panel had the keyboard since it was last shown: only then does losing it put the panel away.
    bool activeSinceShown_ = false;
    QTimer activationRetry_;
    std::uint32_t activeAtShow_ = 0;
    int activationTurns_ = 0;
    SaveLocationChooser chooseSaveLocation_;
    ExportFailureReporter reportExportFailure_;
};

}  // namespace tavorin::timeline
