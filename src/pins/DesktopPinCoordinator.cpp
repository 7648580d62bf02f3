#include "pins/DesktopPinCoordinator.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "pins/PinGeometry.h"
#include "shell/FrameImageCache.h"
#include "shell/FramePNGExporter.h"
#include "vault/VaultDatabase.h"

namespace tavorin::pins {

namespace m = pin_metrics;

namespace {

// Where pins go when the desktop reports no screen at all.
constexpr QRect kNoScreenVisibleArea(100, 100, 1280, 800);
constexpr QRect kNoScreenZoomArea(0, 0, 1280, 800);

bool isRestoreChord(const platform::x11::RawInputEvent& event) {
    return event.kind == platform::x11::RawInputKind::keyPress && event.isModifierKey() && event.modifiers.control &&
           event.modifiers.alt;
}

}  // namespace

DesktopPinCoordinator::DesktopPinCoordinator(std::shared_ptr<vault::VaultDatabase> database,
                                             Collaborators collaborators)
    : database_(std::move(database)), collaborators_(std::move(collaborators)) {
    if (!collaborators_.delays) collaborators_.delays = ui::timerDelayScheduler();
    if (collaborators_.rawInput) {
        QPointer<DesktopPinCoordinator> self(this);
        rawInput_ = collaborators_.rawInput->subscribe(
            platform::x11::raw_input_kinds::keys | platform::x11::raw_input_kinds::buttons,
            [self](const platform::x11::RawInputEvent& event) {
                if (self) self->handleRawInput(event);
            });
    }
}

void DesktopPinCoordinator::handleRawInput(const platform::x11::RawInputEvent& event) {
    if (isRestoreChord(event)) {
        QPointer<DesktopPinCoordinator> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->restoreAllGhostPrints();
        });
        return;
    }
    if (event.kind != platform::x11::RawInputKind::buttonPress || !event.isScroll() || !event.modifiers.alt) return;
    if (entries_.empty()) return;
    const auto pointer = collaborators_.rawInput->pointerPosition();
    if (!pointer) return;
    const QPointF at(pointer->x, pointer->y);
    // The newest pin under the pointer; a ghost lets the wheel through to what is below.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        const auto window = (*it)->window();
        if (!window || (*it)->isGhostMode() || !window->frame().contains(at)) continue;
        // Up and left (buttons 4 and 6) make the pin more opaque, whichever axis the wheel reports.
        const double steps = (event.code == 4 || event.code == 6) ? 1 : -1;
        (*it)->setOpacity(opacityAfterScroll(window->alpha(), steps, /*precise=*/false));
        return;
    }
}

DesktopPinCoordinator::~DesktopPinCoordinator() { shutdown(); }

void DesktopPinCoordinator::pin(const vault::FrameRecord& record, std::optional<QPointF> near) {
    if (shutDown_) return;
    if (auto found = panelsByID_.find(record.id); found != panelsByID_.end()) {
        const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                        [&](const auto& candidate) { return candidate->id() == record.id; });
        if (entry != entries_.end() && (*entry)->isGhostMode()) setGhostMode(false, **entry);
        found->second->raiseAndFocus();
        return;
    }
    // Its picture is on the way: that pin comes up in front when it arrives; a second one would be a
    // window no close could reach.
    if (std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.frameID == record.id; }))
        return;
    if (static_cast<int>(entries_.size() + pending_.size()) >= m::pinLimit) {
        if (!entries_.empty()) {
            close(entries_.front()->id());
        } else {
            pending_.erase(pending_.begin());
        }
    }
    const std::uint64_t token = nextToken_++;
    pending_.push_back({record.id, token});
    shell::FrameImageCache& cache = collaborators_.imageCache ? *collaborators_.imageCache : shell::FrameImageCache::shared();
    QPointer<DesktopPinCoordinator> self(this);
    cache.image(record, database_, std::nullopt, this, [self, token, record, near](std::optional<QImage> image) {
        if (!self) return;
        auto& pending = self->pending_;
        const auto request =
            std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.token == token; });
        if (request == pending.end()) return;  // dropped by closeAll(), shutdown() or the limit
        pending.erase(request);
        if (!image || image->isNull() || self->shutDown_) return;
        self->mountPanel(record, *image, near);
    });
}

QRect DesktopPinCoordinator::primaryGeometry() const {
    const auto screens = collaborators_.platform->screens();
    return screens.empty() ? kNoScreenZoomArea : screens.front().geometry;
}

void DesktopPinCoordinator::mountPanel(const vault::FrameRecord& record, const QImage& image,
                                       std::optional<QPointF> near) {
    auto entry = std::make_shared<PinnedProofEntry>(record, image);
    const double aspect = frameAspectRatio(image.width(), image.height());

    const auto screens = collaborators_.platform->screens();
    const QRect primary = primaryGeometry();
    const QPointF where = near ? *near : collaborators_.platform->pointerPosition();
    QRect visible = kNoScreenVisibleArea;
    if (!screens.empty()) {
        const auto under = std::find_if(screens.begin(), screens.end(), [&](const PinScreen& screen) {
            return QRectF(screen.geometry).contains(where);
        });
        visible = (under != screens.end() ? *under : screens.front()).visible;
    }
    std::optional<std::pair<double, double>> point;
    if (near) {
        const QPointF up = shell::fromQt(*near, primary);
        point = std::make_pair(up.x(), up.y());
    }
    const PinPlacement placement =
        placeNewPin(aspect, shell::fromQt(QRectF(visible), primary), static_cast<int>(entries_.size()), point);

    // The window manager keeps the shape the pin is shown at: the picture's own, or for an extreme
    // picture the limited ratio (the picture's would fight the size the pin opened with).
    const double imageAspect = image.height() >= 1 ? double(image.width()) / image.height() : image.width();
    const QSizeF aspectSize = std::abs(imageAspect - aspect) < 1e-9 ? QSizeF(image.size()) : QSizeF(whole(aspect * 1000), 1000);
    auto window = collaborators_.platform->createWindow(entry, shell::toQt(placement.frame, primary),
                                                        placement.minimumSize, aspectSize, requestsFor(entry));
    if (!window) return;
    entry->setWindow(window);
    entries_.push_back(entry);
    panelsByID_[record.id] = window;
    emit entriesChanged();
    window->showFadingIn(entry->opacity());
}

PinWindowRequests DesktopPinCoordinator::requestsFor(const std::shared_ptr<PinnedProofEntry>& entry) {
    QPointer<DesktopPinCoordinator> self(this);
    std::weak_ptr<PinnedProofEntry> weak = entry;
    const std::int64_t id = entry->id();
    // Each request does nothing once the coordinator or the entry is gone.
    auto withEntry = [self, weak](void (DesktopPinCoordinator::*action)(PinnedProofEntry&)) {
        return [self, weak, action] {
            auto strong = weak.lock();
            if (self && strong) (self.data()->*action)(*strong);
        };
    };
    PinWindowRequests requests;
    requests.close = [self, id] {
        if (self) self->close(id);
    };
    requests.opacityChanged = [weak](double alpha) {
        if (auto strong = weak.lock()) strong->setOpacity(alpha);
    };
    requests.copyText = withEntry(&DesktopPinCoordinator::copyText);
    requests.copyImage = withEntry(&DesktopPinCoordinator::copyImage);
    requests.savePNG = withEntry(&DesktopPinCoordinator::savePNG);
    requests.toggleZoom = withEntry(&DesktopPinCoordinator::toggleZoom);
    requests.altWheelReadElsewhere = collaborators_.rawInput && collaborators_.rawInput->isAvailable();
    requests.enableGhost = [self, weak] {
        auto strong = weak.lock();
        if (self && strong) self->setGhostMode(true, *strong);
    };
    return requests;
}

std::shared_ptr<PinWindow> DesktopPinCoordinator::windowFor(std::int64_t frameID) const {
    const auto found = panelsByID_.find(frameID);
    return found == panelsByID_.end() ? nullptr : found->second;
}

bool DesktopPinCoordinator::hasGhostPrints() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const auto& entry) { return entry->isGhostMode(); });
}

void DesktopPinCoordinator::toggleZoom(PinnedProofEntry& entry) {
    const auto window = entry.window();
    if (!window) return;
    entry.setZoomed(!entry.isZoomed());
    const double aspect = frameAspectRatio(entry.image().width(), entry.image().height());
    const auto screens = collaborators_.platform->screens();
    const QRect primary = primaryGeometry();
    QRect visible = kNoScreenZoomArea;
    if (const auto own = window->screenVisibleArea()) {
        visible = *own;
    } else if (!screens.empty()) {
        visible = screens.front().visible;
    }
    const YUpRect frame = zoomedFrame(aspect, entry.isZoomed(), shell::fromQt(window->frame(), primary),
                                      shell::fromQt(QRectF(visible), primary));
    window->setFrame(shell::toQt(frame, primary));
}

void DesktopPinCoordinator::copyText(PinnedProofEntry& entry) {
    collaborators_.platform->copyText(QString::fromStdString(pinCopyText(entry.record())));
    showCopiedFeedback(entry);
}

void DesktopPinCoordinator::copyImage(PinnedProofEntry& entry) {
    collaborators_.platform->copyImage(entry.image());
    showCopiedFeedback(entry);
}

void DesktopPinCoordinator::showCopiedFeedback(PinnedProofEntry& entry) {
    entry.setCopiedFeedback(true);
    // One reset per pin, restarted by each copy: a second copy keeps "Copied" for its full time rather
    // than losing it to the first copy's reset.
    std::weak_ptr<PinnedProofEntry> weak;
    for (const auto& candidate : entries_)
        if (candidate.get() == &entry) weak = candidate;
    feedbackResets_[entry.id()] = collaborators_.delays(copiedFeedbackDuration, [weak] {
        if (auto strong = weak.lock()) strong->setCopiedFeedback(false);
    });
}

void DesktopPinCoordinator::savePNG(PinnedProofEntry& entry) {
    const vault::FrameRecord record = entry.record();
    const std::int64_t id = entry.id();
    QPointer<DesktopPinCoordinator> self(this);
    const auto platform = collaborators_.platform;  // kept for the dialog's whole run, whatever happens to us
    const auto destination = platform->chooseSaveLocation(
        QString::fromStdString(shell::FramePNGExporter::suggestedFilename(record)), entry.window().get());
    // The dialog ran an event loop of its own: the pin (or the coordinator) may be gone by now, so it is
    // looked up again rather than reached through `entry`.
    if (!self) return;
    // The dialog took the keyboard from the pin; however it ended, the keyboard goes back to the pin the
    // person was using, not to whichever window the window manager would pick.
    if (const auto window = windowFor(id)) window->raiseAndFocus();
    if (!destination) return;
    auto database = database_;
    auto* app = QCoreApplication::instance();
    // Decoding and writing a full frame takes a moment; the pin stays responsive meanwhile.
    QThreadPool::globalInstance()->start([self, app, database, record, path = *destination] {
        std::optional<QString> failure;
        try {
            if (!database) throw shell::FramePNGExportError(1, "Frame image is unavailable.");
            shell::FramePNGExporter::writePNG(record, *database, path);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        QMetaObject::invokeMethod(
            app,
            [self, failure] {
                if (!self) return;
                if (failure) self->collaborators_.platform->reportSaveFailure(*failure);
                emit self->savePNGFinished(!failure);
            },
            Qt::QueuedConnection);
    });
}

void DesktopPinCoordinator::setGhostMode(bool on, PinnedProofEntry& entry) {
    entry.setGhostMode(on);
    const auto window = entry.window();
    if (!window) return;
    window->setIgnoresInput(on);
    entry.setOpacity(on ? std::min(entry.opacity(), m::ghostOpacityCap) : m::normalOpacity);
}

void DesktopPinCoordinator::restoreAllGhostPrints() {
    const auto entries = entries_;
    for (const auto& entry : entries)
        if (entry->isGhostMode()) setGhostMode(false, *entry);
}

void DesktopPinCoordinator::close(std::int64_t frameID) {
    const auto removed = std::remove_if(entries_.begin(), entries_.end(),
                                        [&](const auto& entry) { return entry->id() == frameID; });
    const bool hadEntry = removed != entries_.end();
    entries_.erase(removed, entries_.end());
    feedbackResets_.erase(frameID);
    const auto found = panelsByID_.find(frameID);
    if (found == panelsByID_.end()) {
        if (hadEntry) emit entriesChanged();
        return;
    }
    std::shared_ptr<PinWindow> window = std::move(found->second);
    panelsByID_.erase(found);
    closing_.push_back(window);
    emit entriesChanged();
    QPointer<DesktopPinCoordinator> self(this);
    PinWindow* raw = window.get();
    window->fadeOutAndHide([self, raw] {
        if (!self) return;
        auto& closing = self->closing_;
        closing.erase(std::remove_if(closing.begin(), closing.end(), [&](const auto& w) { return w.get() == raw; }),
                      closing.end());
    });
}

void DesktopPinCoordinator::closeAll() {
    // Taken out first: hiding a window may run code that looks at the lists.
    auto panels = std::move(panelsByID_);
    auto closing = std::move(closing_);
    panelsByID_.clear();
    closing_.clear();
    pending_.clear();
    feedbackResets_.clear();
    const bool had = !entries_.empty();
    entries_.clear();
    for (auto& [id, window] : panels) window->hideNow();
    for (auto& window : closing) window->hideNow();
    if (had) emit entriesChanged();
}

void DesktopPinCoordinator::shutdown() {
    rawInput_.reset();
    shutDown_ = true;
    closeAll();
}

}  // namespace tavorin::pins
