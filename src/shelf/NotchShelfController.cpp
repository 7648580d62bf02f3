#include "shelf/NotchShelfController.h"

#include <QPointer>

#include <cmath>
#include <utility>

#include "util/SettingsStore.h"
#include "vault/VaultDatabase.h"

namespace tavorin::shelf {

NotchShelfController::NotchShelfController(std::shared_ptr<vault::VaultDatabase> database,
                                           std::shared_ptr<shell::PinPresenter> pinCoordinator,
                                           std::shared_ptr<SettingsStore> defaults,
                                           std::function<void(std::optional<std::int64_t>)> onOpenInTimeline,
                                           std::shared_ptr<ShelfPlatform> platform, QObject* parent)
    : QObject(parent),
      database_(std::move(database)),
      pinCoordinator_(std::move(pinCoordinator)),
      defaults_(std::move(defaults)),
      onOpenInTimeline_(std::move(onOpenInTimeline)),
      platform_(std::move(platform)) {
    isEnabled_ = defaults_->getBool(kNotchShelfEnabledKey).value_or(true);
    QPointer<NotchShelfController> self(this);
    screenObserver_ = platform_->watchScreens([self] {
        if (self) self->screensChanged();
    });
    if (isEnabled_) installOrUpdatePanel();
}

NotchShelfController::~NotchShelfController() {
    // Pending delays hold us weakly, but cancelling them keeps the platform's timers from firing at all.
    cancel(entryDwellTask_);
    cancel(exitCollapseTask_);
    cancel(shrinkFrameTask_);
}

void NotchShelfController::cancel(ShelfTaskHandle& task) {
    if (task) task->cancel();
    task.reset();
}

void NotchShelfController::setEnabled(bool enabled) {
    const bool changed = enabled != isEnabled_;
    isEnabled_ = enabled;
    defaults_->setBool(kNotchShelfEnabledKey, enabled);
    if (enabled)
        installOrUpdatePanel();
    else
        teardownPanel();
    if (changed) emit isEnabledChanged();
}

void NotchShelfController::observeEnabled(QObject* context, std::function<void()> onChange) {
    if (!context || !onChange) return;
    connect(this, &NotchShelfController::isEnabledChanged, context, [onChange = std::move(onChange)] { onChange(); });
}

void NotchShelfController::toggleExplicitly() {
    if (!isEnabled_) return;
    if (viewModel_.isExpanded())
        collapseWithSpring();
    else
        expandExplicitly();
}

void NotchShelfController::expandExplicitly() {
    if (!isEnabled_) return;
    if (!panel_) installOrUpdatePanel();
    recomputeMetricsAndFrame();
    triggerExpand(false);
}

void NotchShelfController::shutdown() {
    screenObserver_.reset();
    teardownPanel();
}

// ---- geometry ----

bool NotchShelfController::resolveStep() {
    const auto screens = platform_->screens();
    const auto pointer = platform_->pointerLocation();
    std::optional<std::size_t> index;
    if (pointer) {
        index = activeTargetScreen(screens, platform_->mainScreen(), pointer->x(), pointer->y());
    } else {
        // Without a pointer position the main screen (else the first) is the best guess.
        index = activeTargetScreen(screens, platform_->mainScreen(), -1e12, -1e12);
    }
    if (!index) return false;
    applyMetrics(resolveShelfMetrics(screens[*index]));
    return true;
}

void NotchShelfController::applyMetrics(const NotchMetrics& metrics) {
    currentMetrics_ = metrics;
    viewModel_.setHasPhysicalNotch(metrics.hasPhysicalNotch);
    viewModel_.setNotchClosedWidth(metrics.closedFrame.width);
    viewModel_.setNotchHeight(metrics.closedFrame.height);
}

void NotchShelfController::installOrUpdatePanel() {
    if (!resolveStep()) return;
    if (panel_) {
        if (viewModel_.isExpanded()) panel_->setFrame(currentMetrics_->expandedFrame, true);
    } else {
        QPointer<NotchShelfController> self(this);
        ShelfActions actions;
        actions.selectFrame = [self](std::int64_t id) {
            if (self) self->selectFrame(id);
        };
        actions.openSearch = [self] {
            if (self) self->openSearch();
        };
        actions.pinFrame = [self](const vault::FrameRecord& record, std::optional<QPointF> near) {
            if (self) self->pinFrame(record, near);
        };
        actions.copyFrameText = [self](const vault::FrameRecord& record) {
            if (self) self->copyFrameText(record);
        };
        actions.mouseExitedZone = [self] {
            if (self) self->handlePointerExited();
        };
        panel_ = platform_->makePanel(currentMetrics_->expandedFrame, viewModel_, database_, std::move(actions));
    }
    installPointerMonitors();
}

void NotchShelfController::teardownPanel() {
    removePointerMonitors();
    cancel(entryDwellTask_);
    cancel(exitCollapseTask_);
    cancel(shrinkFrameTask_);
    viewModel_.setExpanded(false, NotchShelfViewModel::Animation::none);
    if (panel_) {
        panel_->setIgnoresMouseEvents(true);
        panel_->orderOut();
    }
    panel_.reset();
}

void NotchShelfController::recomputeMetricsAndFrame() {
    if (!isEnabled_) return;
    if (!resolveStep()) return;
    if (viewModel_.isExpanded() && panel_) panel_->setFrame(currentMetrics_->expandedFrame, true);
}

void NotchShelfController::screensChanged() {
    // A shelf switched on while no screen existed has no window and no monitors yet: a screen that
    // appears later gets them, instead of leaving the shelf dead until it is switched off and on.
    if (isEnabled_ && (!panel_ || !pointerMonitor_))
        installOrUpdatePanel();
    else
        recomputeMetricsAndFrame();
}

// ---- pointer ----

void NotchShelfController::installPointerMonitors() {
    if (pointerMonitor_) return;
    QPointer<NotchShelfController> self(this);
    pointerMonitor_ = platform_->watchPointer([self](bool isClick) {
        if (self) self->handlePointerUpdate(isClick);
    });
}

void NotchShelfController::removePointerMonitors() { pointerMonitor_.reset(); }

void NotchShelfController::handlePointerUpdate(bool isClick) {
    if (!isEnabled_) return;
    if (viewModel_.isExpanded()) {
        if (!currentMetrics_) return;
        const auto pointer = platform_->pointerLocation();
        if (!pointer) return;
        const ShelfZones zones = shelfZones(*currentMetrics_);
        if (isClick) {
            if (!zones.clickKeep.contains(pointer->x(), pointer->y())) collapseWithSpring();
            return;
        }
        if (zones.stay.contains(pointer->x(), pointer->y())) {
            cancel(exitCollapseTask_);
        } else if (!exitCollapseTask_) {
            handlePointerExited();
        }
        return;
    }
    if (!resolveStep()) return;
    const auto pointer = platform_->pointerLocation();
    if (!pointer) return;
    const ShelfZones zones = shelfZones(*currentMetrics_);
    if (isClick) {
        if (zones.notchClick && zones.notchClick->contains(pointer->x(), pointer->y())) {
            cancel(entryDwellTask_);
            triggerExpand(true);
        }
        return;
    }
    if (zones.dwell.contains(pointer->x(), pointer->y())) {
        // Only a pointer at rest opens the shelf: one still on its way (across the top, or overshooting
        // towards a tab bar) starts the wait again from where each of its moves leaves it.
        if (!entryDwellTask_ || (dwellAnchor_ && !atRest(*pointer, *dwellAnchor_))) startDwell(*pointer);
    } else {
        cancel(entryDwellTask_);
    }
}

bool NotchShelfController::atRest(const QPointF& pointer, const QPointF& anchor) {
    return std::hypot(pointer.x() - anchor.x(), pointer.y() - anchor.y()) <= kDwellRestTolerance;
}

void NotchShelfController::startDwell(const QPointF& anchor) {
    cancel(entryDwellTask_);
    dwellAnchor_ = anchor;
    QPointer<NotchShelfController> self(this);
    entryDwellTask_ = platform_->after(kEntryDwellSeconds, [self] {
        if (self) self->dwellElapsed();
    });
}

void NotchShelfController::dwellElapsed() {
    // Already open (the tray opened it meanwhile): the finished wait stays in its field until one of the
    // clearing moves, so it cannot start a second opening.
    if (viewModel_.isExpanded()) return;
    entryDwellTask_.reset();
    const std::optional<QPointF> anchor = std::exchange(dwellAnchor_, std::nullopt);
    if (!resolveStep()) return;
    const auto pointer = platform_->pointerLocation();
    if (!pointer) return;
    const ShelfZones zones = shelfZones(*currentMetrics_);
    // The pointer is asked where it is now, not where its last handled move put it: on a busy machine the
    // wait may end before the moves that took the pointer on have been handled. One that is no longer
    // where it rested was passing by; inside the strip its wait starts again from here.
    if (anchor && !atRest(*pointer, *anchor)) {
        if (zones.dwell.contains(pointer->x(), pointer->y())) startDwell(*pointer);
        return;
    }
    if (zones.dwellConfirmation.contains(pointer->x(), pointer->y())) triggerExpand(true);
}

void NotchShelfController::handlePointerExited() {
    cancel(entryDwellTask_);
    if (!viewModel_.isExpanded()) return;
    cancel(exitCollapseTask_);
    QPointer<NotchShelfController> self(this);
    exitCollapseTask_ = platform_->after(kExitCollapseSeconds, [self] {
        if (self) self->exitElapsed();
    });
}

void NotchShelfController::exitElapsed() {
    exitCollapseTask_.reset();
    if (currentMetrics_) {
        const auto pointer = platform_->pointerLocation();
        if (pointer && shelfZones(*currentMetrics_).stay.contains(pointer->x(), pointer->y())) return;
    }
    collapseWithSpring();
}

// ---- opening and closing ----

void NotchShelfController::triggerExpand(bool playHaptic) {
    if (!panel_) installOrUpdatePanel();
    if (!panel_ || !currentMetrics_) return;
    cancel(shrinkFrameTask_);
    cancel(exitCollapseTask_);
    fetchRecentFrames();
    if (!(panel_->frame() == currentMetrics_->expandedFrame)) panel_->setFrame(currentMetrics_->expandedFrame, false);
    panel_->setIgnoresMouseEvents(false);
    panel_->setHasShadow(true);
    panel_->orderFrontRegardless();
    if (playHaptic) platform_->performHaptic();
    // The window shows its closed look for one turn of the event loop before the shelf animates open.
    QPointer<NotchShelfController> self(this);
    platform_->post([self] {
        if (self) self->viewModel_.setExpanded(true, NotchShelfViewModel::Animation::open);
    });
}

void NotchShelfController::fetchRecentFrames() {
    QPointer<NotchShelfController> self(this);
    platform_->fetchRecentFrames(database_, [self](std::vector<vault::FrameRecord> records) {
        if (self) self->viewModel_.setRecentRecords(std::move(records));
    });
}

void NotchShelfController::collapseWithSpring() {
    cancel(exitCollapseTask_);
    if (!viewModel_.isExpanded()) return;
    viewModel_.setExpanded(false, NotchShelfViewModel::Animation::close);
    cancel(shrinkFrameTask_);
    QPointer<NotchShelfController> self(this);
    shrinkFrameTask_ = platform_->after(kShrinkFrameSeconds, [self] {
        // The finished hide stays in its field (only the next opening or teardown clears it).
        if (!self || self->viewModel_.isExpanded()) return;
        self->hidePanel();
    });
}

void NotchShelfController::collapseImmediately() {
    cancel(entryDwellTask_);
    cancel(exitCollapseTask_);
    cancel(shrinkFrameTask_);
    viewModel_.setExpanded(false, NotchShelfViewModel::Animation::none);
    hidePanel();
}

void NotchShelfController::hidePanel() {
    if (!panel_) return;
    panel_->setHasShadow(false);
    panel_->setIgnoresMouseEvents(true);
    panel_->orderOut();
}

// ---- card actions ----

void NotchShelfController::selectFrame(std::int64_t frameID) {
    collapseImmediately();
    if (onOpenInTimeline_) onOpenInTimeline_(frameID);
}

void NotchShelfController::openSearch() {
    collapseImmediately();
    if (onOpenInTimeline_) onOpenInTimeline_(std::nullopt);
}

void NotchShelfController::pinFrame(const vault::FrameRecord& record, std::optional<QPointF> near) {
    // The record is copied first: closing the shelf may replace the list it came from.
    const vault::FrameRecord pinned = record;
    collapseImmediately();
    if (pinCoordinator_) pinCoordinator_->pin(pinned, near);
}

void NotchShelfController::copyFrameText(const vault::FrameRecord& record) {
    const std::string text = record.ocrText.empty() ? record.appName + ": " + record.windowTitle : record.ocrText;
    platform_->writeClipboardText(text);
    collapseImmediately();
}

}  // namespace tavorin::shelf
