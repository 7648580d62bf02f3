#include "timeline/TimelineSearchPanelController.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>

#include "shell/FramePNGExporter.h"
#include "timeline/NonActivatingTimelinePanel.h"
#include "timeline/TimelineItems.h"
#include "ui/Glass.h"
#include "ui/QuickRenderer.h"
#include "ui/SaveDialog.h"
#include "vault/VaultDatabase.h"

namespace tavorin::timeline {

TimelineSearchPanelController::TimelineSearchPanelController(std::shared_ptr<vault::VaultDatabase> database,
                                                             std::shared_ptr<shell::PinPresenter> pinCoordinator,
                                                             std::function<void()> onOpenSettings,
                                                             std::unique_ptr<TimelineSearchViewModel> viewModel,
                                                             std::unique_ptr<PanelWindowSystem> windowSystem)
    : database_(std::move(database)),
      pinCoordinator_(std::move(pinCoordinator)),
      onOpenSettings_(std::move(onOpenSettings)),
      viewModel_(viewModel ? std::move(viewModel) : std::make_unique<TimelineSearchViewModel>(database_)),
      windowSystem_(windowSystem ? std::move(windowSystem) : makePanelWindowSystem()),
      chooseSaveLocation_([](const QString& name) { return ui::askWhereToSavePNG(name); }),
      reportExportFailure_([](const QString& message) { ui::tellPngNotSaved(message); }) {
    activationRetry_.setInterval(100);
    connect(&activationRetry_, &QTimer::timeout, this, &TimelineSearchPanelController::askAgainForTheKeyboard);
}

TimelineSearchPanelController::~TimelineSearchPanelController() {
    // The panel's view reads the model: the window goes first.
    panel_.reset();
}

bool TimelineSearchPanelController::isVisible() const { return panel_ && panel_->isVisible(); }

void TimelineSearchPanelController::createPanel() {
    ui::chooseQuickRenderer();
    panel_ = std::make_unique<NonActivatingTimelinePanel>();
    prepareTimelineQml(*panel_->engine());
    QPointer<TimelineSearchPanelController> self(this);
    panel_->onEscapePressed = [self] {
        if (self) self->hidePanel(true);
    };
    panel_->onStepSelection = [self](int delta) {
        if (self) self->viewModel_->stepSelection(delta);
    };
    panel_->onHorizontalScrollDelta = [self](double delta) {
        if (self) self->handleHorizontalScroll(delta);
    };
    panel_->onPinRequested = [self] {
        if (self) self->pinCurrentSelection();
    };
    panel_->onCopyRequested = [self] {
        if (self) self->copyCurrentSelection();
    };
    panel_->onExportRequested = [self] {
        if (self) self->exportCurrentSelectionPNG();
    };
    panel_->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel_.get())},
                                  {QStringLiteral("fieldCommands"), QVariant::fromValue(&panel_->fieldCommands())}});
    panel_->setSource(QUrl(QString::fromLatin1(kTimelineViewUrl)));
    if (QQuickItem* view = panel_->rootObject()) {
        connect(view, SIGNAL(closeRequested()), this, SLOT(closePanel()));
        connect(view, SIGNAL(settingsRequested()), this, SLOT(openSettings()));
        connect(view, SIGNAL(copyRequested()), this, SLOT(copyCurrentSelection()));
        connect(view, SIGNAL(pinRequested()), this, SLOT(pinCurrentSelection()));
        connect(view, SIGNAL(exportRequested()), this, SLOT(exportCurrentSelectionPNG()));
    }
    ui::makeWindowTranslucent(panel_.get());
    panel_->create();
    windowSystem_->showOnAllWorkspaces(*panel_);
    // Clicking into another window, or another window taking the keyboard, puts the panel away. Only
    // once the panel had the keyboard in this showing: the news that it lost the keyboard when it was
    // last put away can arrive after it is shown again (the hot key pressed right after Escape), and
    // would put it away at once.
    connect(panel_.get(), &QWindow::activeChanged, this, [this] {
        if (!panel_) return;
        if (panel_->isActive()) {
            activeSinceShown_ = true;
            return;
        }
        if (panel_->isVisible() && !hiding_ && activeSinceShown_) hidePanel(false);
    });
}

void TimelineSearchPanelController::show(std::optional<std::int64_t> focusingFrameID) {
    if (!panel_) createPanel();
    wheel_.reset();
    viewModel_->reloadAll(focusingFrameID);
    viewModel_->setFollowsNewFrames(true);
    viewModel_->raiseFocusTrigger();
    positionOnActiveScreen();

    const auto ownWindow = static_cast<std::uint32_t>(panel_->winId());
    const std::uint32_t active = windowSystem_->activeWindow();
    if (active != 0 && active != ownWindow) previousActiveWindow_ = active;

    activeSinceShown_ = panel_->isVisible() && panel_->isActive();
    panel_->show();
    panel_->raise();
    panel_->requestActivate();
    windowSystem_->showOnAllWorkspaces(*panel_);
    // A busy window manager may take the panel on only after activate() stopped waiting for it, and it
    // drops a request for a window it does not manage yet: the panel would be on screen without the
    // keyboard. Then the request goes out once the window is taken on, unless the person went to another
    // window meanwhile or 5 s pass.
    activationRetry_.stop();
    if (!windowSystem_->activate(ownWindow)) {
        activeAtShow_ = active;
        activationTurns_ = 0;
        activationRetry_.start();
    }

    if (!focusingFrameID) {
        // The previous query comes back selected, so typing replaces it.
        QPointer<NonActivatingTimelinePanel> panel(panel_.get());
        QPointer<TimelineSearchViewModel> model(viewModel_.get());
        QTimer::singleShot(0, this, [panel, model] {
            if (!panel || !model || model->searchQuery().isEmpty()) return;
            panel->fieldCommands().perform(SearchFieldCommands::SelectAll);
        });
    }
}

void TimelineSearchPanelController::showSearching(const QString& query) {
    // The showing runs the query at once; the debounce this assignment starts is superseded by it.
    viewModel_->setSearchQuery(query);
    show(std::nullopt);
}

void TimelineSearchPanelController::toggle() {
    if (isVisible()) {
        hidePanel(true);
    } else {
        show(std::nullopt);
    }
}

void TimelineSearchPanelController::hide() { hidePanel(true); }

void TimelineSearchPanelController::askAgainForTheKeyboard() {
    if (!panel_ || !panel_->isVisible() || ++activationTurns_ > 50) {
        activationRetry_.stop();
        return;
    }
    const auto ownWindow = static_cast<std::uint32_t>(panel_->winId());
    const std::uint32_t active = windowSystem_->activeWindow();
    // Ours, or another window the person went to meanwhile: either way nothing more to ask.
    if (active == ownWindow || (active != 0 && active != activeAtShow_)) {
        activationRetry_.stop();
        return;
    }
    if (windowSystem_->isViewable(ownWindow) && windowSystem_->activate(ownWindow)) activationRetry_.stop();
}

void TimelineSearchPanelController::hidePanel(bool restoreFocus) {
    activationRetry_.stop();
    viewModel_->setFollowsNewFrames(false);
    if (!panel_ || !panel_->isVisible()) return;
    hiding_ = true;
    panel_->hide();
    hiding_ = false;
    const std::uint32_t previous = previousActiveWindow_;
    previousActiveWindow_ = 0;
    if (restoreFocus && previous != 0 && windowSystem_->isViewable(previous)) windowSystem_->activate(previous);
}

void TimelineSearchPanelController::positionOnActiveScreen() {
    std::vector<ScreenArea> screens;
    int primaryIndex = -1;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (int i = 0; i < all.size(); ++i) {
        screens.push_back({all[i]->geometry(), all[i]->availableGeometry()});
        if (all[i] == QGuiApplication::primaryScreen()) primaryIndex = i;
    }
    if (auto origin = panelOrigin(QCursor::pos(), screens, primaryIndex, panel_->size())) panel_->setPosition(*origin);
}

void TimelineSearchPanelController::handleHorizontalScroll(double delta) {
    const int steps = wheel_.add(delta);
    if (steps != 0) viewModel_->stepSelection(steps);
}

void TimelineSearchPanelController::copyCurrentSelection() { viewModel_->copySelectedText(); }

void TimelineSearchPanelController::pinCurrentSelection() {
    const vault::FrameRecord* frame = viewModel_->selectedFrame();
    if (!frame || !pinCoordinator_) return;
    pinCoordinator_->pin(*frame, std::nullopt);
    viewModel_->triggerPinnedFeedback();
}

void TimelineSearchPanelController::exportCurrentSelectionPNG() {
    const vault::FrameRecord* selected = viewModel_->selectedFrame();
    if (!selected) return;
    const vault::FrameRecord record = *selected;
    const auto destination =
        chooseSaveLocation_(QString::fromStdString(shell::FramePNGExporter::suggestedFilename(record)));
    if (!destination) return;
    // Decoding and writing a full-size frame takes a moment: off the GUI thread, the answer back on it.
    std::shared_ptr<vault::VaultDatabase> database = database_;
    QPointer<TimelineSearchPanelController> self(this);
    QThreadPool::globalInstance()->start([self, database, record, destination = *destination] {
        std::optional<QString> failure;
        try {
            shell::FramePNGExporter::writePNG(record, *database, destination);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        QObject* context = QCoreApplication::instance();
        if (!context) return;
        QMetaObject::invokeMethod(
            context,
            [self, failure] {
                if (!self) return;
                if (failure && self->reportExportFailure_) self->reportExportFailure_(*failure);
                emit self->exportFinished(!failure.has_value());
            },
            Qt::QueuedConnection);
    });
}

void TimelineSearchPanelController::openSettings() {
    hidePanel(false);
    if (onOpenSettings_) onOpenSettings_();
}

}  // namespace tavorin::timeline
