#include "shelf/TopShelfController.h"

#include <QPointer>

#include <cmath>
#include <utility>

#include "util/SettingsStore.h"
#include "vault/VaultDatabase.h"

namespace tavorin::shelf {

TopShelfController::TopShelfController(std::shared_ptr<vault::VaultDatabase> database,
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
    isEnabled_ = defaults_->getBool(kTopShelfEnabledKey).value_or(true);
    QPointer<TopShelfController> self(this);
    screenObserver_ = platform_->watchScreens([self] {
        if (self) self->screensChanged();
    });
    if (isEnabled_) installOrUpdatePanel();
}

TopShelfController::~TopShelfController() {
    // Pending delays hold us weakly, but cancelling them keeps the platform's timers from firing at all.
    cancel(entryDwellTask_);
    cancel(exitCollapseTask_);
    cancel(shrinkFrameTask_);
}

void TopShelfController::cancel(ShelfTaskHandle& task) {
    if (task) task->cancel();
    task.reset();
}

void TopShelfController::setEnabled(bool enabled) {
    const bool changed = enabled != isEnabled_;
    isEnabled_ = enabled;
    defaults_->setBool(kTopShelfEnabledKey, enabled);
    if (enabled)
        installOrUpdatePanel();
    else
        teardownPanel();
    if (changed) emit isEnabledChanged();
}

void TopShelfController::observeEnabled(QObject* context, std::function<void()> onChange) {
    if (!context || !onChange) return;
    connect(this, &TopShelfController::isEnabledChanged, context, [onChange = std::move(onChange)] { onChange(); });
}

void TopShelfController::toggleExplicitly() {
    if (!isEnabled_) return;
    if (viewModel_.isExpanded())
        collapseWithSpring();
    else
        expandExplicitly();
}

void TopShelfController::expandExplicitly() {
    if (!isEnabled_) return;
    if (!panel_) installOrUpdatePanel();
    recomputeMetricsAndFrame();
    triggerExpand(false);
}

void TopShelfController::shutdown() {
    screenObserver_.reset();
    teardownPanel();
}

// ---- geometry ----

bool TopShelfController::resolveStep() {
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

void TopShelfController::applyMetrics(const ShelfMetrics& metrics) {
    currentMetrics_ = metrics;
    viewModel_.setHasCameraHousing(metrics.hasCameraHousing);
    viewModel_.setShelfClosedWidth(metrics.closedFrame.width);
    viewModel_.setShelfHeight(metrics.closedFrame.height);
}

void TopShelfController::installOrUpdatePanel() {
    if (!resolveStep()) return;
    if (panel_) {
        if (viewModel_.isExpanded()) panel_->setFrame(currentMetrics_->expandedFrame, true);
    } else {
        QPointer<TopShelfController> self(this);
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

void TopShelfController::teardownPanel() {
    removePointerMonitors();
    cancel(entryDwellTask_);
    cancel(exitCollapseTask_);
    cancel(shrinkFrameTask_);
    viewModel_.setExpanded(false, TopShelfViewModel::Animation::none);
    if (panel_) {
        panel_->setIgnoresMouseEvents(true);
        panel_->orderOut();
    }
    panel_.reset();
}

void TopShelfController::recomputeMetricsAndFrame() {
    if (!isEnabled_) return;
    if (!resolveStep()) return;
    if (viewModel_.isExpanded() && panel_) panel_->setFrame(currentMetrics_->expandedFrame, true);
}

void TopShelfController::screensChanged() {
    // A shelf switched on while no screen existed has no window and no monitors yet: a screen that
    // appears later gets them, instead of leaving the shelf dead until it is switched off and on.
    if (isEnabled_ && (!panel_ || !pointerMonitor_))
        installOrUpdatePanel();
    else
        recomputeMetricsAndFrame();
}

// ---- pointer ----

void TopShelfController::installPointerMonitors() {
    if (pointerMonitor_) return;
    QPointer<TopShelfController> self(this);
    pointerMonitor_ = platform_->watchPointer([self](bool isClick) {
        if (self) self->handlePointerUpdate(isClick);
    });
}

void TopShelfController::removePointerMonitors() { pointerMonitor_.reset(); }

void TopShelfController::handlePointerUpdate(bool isClick) {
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
        if (zones.shelfClick && zones.shelfClick->contains(pointer->x(), pointer->y())) {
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

bool TopShelfController::atRest(const QPointF& pointer, const QPointF& anchor) {
    return std::hypot(pointer.x() - anchor.x(), pointer.y() - anchor.y()) <= kDwellRestTolerance;
}

void TopShelfController::startDwell(const QPointF& anchor) {
    cancel(entryDwellTask_);
    dwellAnchor_ = anchor;
    QPointer<TopShelfController> self(this);
    entryDwellTask_ = platform_->after(kEntryDwellSeconds, [self] {
        if (self) self->dwellElapsed();
    });
}

void TopShelfController::dwellElapsed() {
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

void TopShelfController::handlePointerExited() {
    cancel(entryDwellTask_);
    if (!viewModel_.isExpanded()) return;
    cancel(exitCollapseTask_);
    QPointer<TopShelfController> self(this);
    exitCollapseTask_ = platform_->after(kExitCollapseSeconds, [self] {
        if (self) self->exitElapsed();
    });
}

void TopShelfController::exitElapsed() {
    exitCollapseTask_.reset();
    if (currentMetrics_) {
        const auto pointer = platform_->pointerLocation();
        if (pointer && shelfZones(*currentMetrics_).stay.contains(pointer->x(), pointer->y())) return;
    }
    collapseWithSpring();
}

// ---- opening and closing ----

void TopShelfController::triggerExpand(bool playHaptic) {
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
    QPointer<TopShelfController> self(this);
    platform_->post([self] {
        if (self) self->viewModel_.setExpanded(true, TopShelfViewModel::Animation::open);
    });
}

void TopShelfController::fetchRecentFrames() {
    QPointer<TopShelfController> self(this);
    platform_->fetchRecentFrames(database_, [self](std::vector<vault::FrameRecord> records) {
        if (self) self->viewModel_.setRecentRecords(std::move(records));
    });
}

void TopShelfController::collapseWithSpring() {
    cancel(exitCollapseTask_);
    if (!viewModel_.isExpanded()) return;
    viewModel_.setExpanded(false, TopShelfViewModel::Animation::close);
    cancel(shrinkFrameTask_);
    QPointer<TopShelfController> self(this);
    shrinkFrameTask_ = platform_->after(kShrinkFrameSeconds, [self] {
        // The finished hide stays in its field (only the next opening or teardown clears it).
        if (!self || self->viewModel_.isExpanded()) return;
        self->hidePanel();
    });
}

void TopShelfController::collapseImmediately() {
    cancel(entryDwellTask_);
    cancel(exitCollapseTask_);
    cancel(shrinkFrameTask_);
    viewModel_.setExpanded(false, TopShelfViewModel::Animation::none);
    hidePanel();
}

void TopShelfController::hidePanel() {
    if (!panel_) return;
    panel_->setHasShadow(false);
    panel_->setIgnoresMouseEvents(true);
    panel_->orderOut();
}

// ---- card actions ----

void TopShelfController::selectFrame(std::int64_t frameID) {
    collapseImmediately();
    if (onOpenInTimeline_) onOpenInTimeline_(frameID);
}

void TopShelfController::openSearch() {
    collapseImmediately();
    if (onOpenInTimeline_) onOpenInTimeline_(std::nullopt);
}

void TopShelfController::pinFrame(const vault::FrameRecord& record, std::optional<QPointF> near) {
    // The record is copied first: closing the shelf may replace the list it came from.
    const vault::FrameRecord pinned = record;
    collapseImmediately();
    if (pinCoordinator_) pinCoordinator_->pin(pinned, near);
}

void TopShelfController::copyFrameText(const vault::FrameRecord& record) {
    const std::string text = record.ocrText.empty() ? record.appName + ": " + record.windowTitle : record.ocrText;
    platform_->writeClipboardText(text);
    collapseImmediately();
}

}  // namespace tavorin::shelf
