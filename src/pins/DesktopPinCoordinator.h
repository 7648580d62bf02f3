#pragma once

// The owner of every desktop pin: it loads a frame's full picture, opens and places the pin's window,
// answers the window's keys and the view's controls (zoom, copy, save, ghost mode, close) and closes pins
// again. Pins live only in memory: nothing about them is stored, and none comes back after a restart.
//
// One pin per frame, always: a request for a frame that is pinned brings that pin forward (and out of
// ghost mode); a request for a frame whose picture is still loading adds nothing, its pin comes up in
// front when the picture arrives. At most eight pins exist, counting those still loading: a ninth request
// closes the oldest. Nothing escapes closeAll() and shutdown(): pins fading out are hidden at once and
// loads still under way are dropped.
//
// Alt+wheel over a pin changes its opacity. It is read from the raw input too, since window managers
// commonly take Alt+wheel for themselves (openbox switches workspaces with it) and the window would
// never see it.
//
// Ghost mode makes a pin click-through and at most half opaque; Ctrl+Alt pressed anywhere on the desktop
// (read from the raw-input source, so it works whichever window has the keyboard) restores every ghost
// pin, as do the tray menu and pinning the frame again.
//
// Threads: GUI thread only; the picture decode and the PNG write run on Qt's thread pool.
// Ownership: the coordinator holds each pin's window; the window (through its view) holds the entry; all
// callbacks hold the coordinator and the entry weakly.
// Errors: a frame without a picture shows nothing; a failed PNG save is reported through the platform.

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "pins/PinWindow.h"
#include "pins/PinnedProofEntry.h"
#include "platform/x11/RawInput.h"
#include "shell/Presenters.h"
#include "ui/FrameText.h"

namespace tavorin::vault {
class VaultDatabase;
}
namespace tavorin::shell {
class FrameImageCache;
}

namespace tavorin::pins {

class DesktopPinCoordinator final : public QObject, public shell::PinPresenter {
    Q_OBJECT

  public:
    struct Collaborators {
        std::shared_ptr<PinPlatform> platform;
        shell::FrameImageCache* imageCache = nullptr;           // the shared cache when null
        platform::x11::RawInputSource* rawInput = nullptr;      // no restore chord when null
        ui::DelayScheduler delays;                              // QTimer when empty
    };

    DesktopPinCoordinator(std::shared_ptr<vault::VaultDatabase> database, Collaborators collaborators);
    ~DesktopPinCoordinator() override;

    // PinPresenter. `near` is in Qt's desktop coordinates.
    void pin(const vault::FrameRecord& record, std::optional<QPointF> near) override;
    int pinnedCount() const override { return static_cast<int>(entries_.size()); }
    bool hasGhostPrints() const override;
    void restoreAllGhostPrints() override;
    void closeAll() override;
    void shutdown() override;

    void toggleZoom(PinnedProofEntry& entry);
    void copyText(PinnedProofEntry& entry);
    void copyImage(PinnedProofEntry& entry);
    // Asks where to save, gives the keyboard back to the pin once the dialog has gone (saved or
    // cancelled), then writes the PNG in the background; savePNGFinished tells how it went.
    void savePNG(PinnedProofEntry& entry);
    void setGhostMode(bool on, PinnedProofEntry& entry);
    // Fades the pin of `frameID` out; an id without a pin changes nothing.
    void close(std::int64_t frameID);

    // The mounted pins, oldest first.
    const std::vector<std::shared_ptr<PinnedProofEntry>>& entries() const { return entries_; }
    // Requests whose picture is still loading.
    int pendingCount() const { return static_cast<int>(pending_.size()); }
    std::shared_ptr<PinWindow> windowFor(std::int64_t frameID) const;

    // How long "Copied" shows after a copy.
    static constexpr std::chrono::milliseconds copiedFeedbackDuration{1100};

  signals:
    void entriesChanged();
    void savePNGFinished(bool ok);

  private:
    struct Pending {
        std::int64_t frameID;
        std::uint64_t token;
    };
    void mountPanel(const vault::FrameRecord& record, const QImage& image, std::optional<QPointF> near);
    PinWindowRequests requestsFor(const std::shared_ptr<PinnedProofEntry>& entry);
    void showCopiedFeedback(PinnedProofEntry& entry);
    void handleRawInput(const platform::x11::RawInputEvent& event);
    QRect primaryGeometry() const;

    std::shared_ptr<vault::VaultDatabase> database_;
    Collaborators collaborators_;
    std::vector<std::shared_ptr<PinnedProofEntry>> entries_;
    std::map<std::int64_t, std::shared_ptr<PinWindow>> panelsByID_;
    std::vector<std::shared_ptr<PinWindow>> closing_;  // fading out; hidden at once by closeAll()
    std::vector<Pending> pending_;
    std::uint64_t nextToken_ = 1;
    std::map<std::int64_t, std::unique_ptr<ui::DelayedCall>> feedbackResets_;
    platform::x11::RawInputSource::Subscription rawInput_;
    bool shutDown_ = false;
};

}  // namespace tavorin::pins
