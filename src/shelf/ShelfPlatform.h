#pragma once

// What the shelf's controller needs of the desktop, behind one interface so its state machine can be
// driven by a test with a fake clock, fake screens and a fake window. The X11 implementation is
// makeDesktopShelfPlatform() (DesktopShelfPlatform.h).
//
// Threads: every member is called on the GUI thread, and every callback it is given runs there.
// Ownership: the controller owns what these members return; destroying a returned object stops it.

#include <QPointF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shelf/ShelfGeometry.h"
#include "vault/Records.h"

namespace tavorin::vault {
class VaultDatabase;
}

namespace tavorin::shelf {

class TopShelfViewModel;

// The shelf's window: always the size of the open shelf, shown while open and hidden while closed.
class ShelfPanel {
  public:
    virtual ~ShelfPanel() = default;
    virtual YUpRect frame() const = 0;
    // `display`: redraw at once (a move of a shown window) rather than on the next frame.
    virtual void setFrame(const YUpRect& frame, bool display) = 0;
    // While set, the window takes no pointer input at all: clicks and moves reach what lies below.
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual void setHasShadow(bool hasShadow) = 0;
    // Shows the window above everything, the top panel included, without taking the keyboard.
    virtual void orderFrontRegardless() = 0;
    virtual void orderOut() = 0;
};

// What the shelf's views ask the controller to do; each runs on the GUI thread.
struct ShelfActions {
    std::function<void(std::int64_t frameID)> selectFrame;
    std::function<void()> openSearch;
    // `near` in Qt's y-down screen coordinates: where a card torn off the shelf was dropped.
    std::function<void(const vault::FrameRecord&, std::optional<QPointF> near)> pinFrame;
    std::function<void(const vault::FrameRecord&)> copyFrameText;
    std::function<void()> mouseExitedZone;  // the pointer left the shelf's window
};

// A pending delay; cancel() makes sure its work never runs, and so does dropping the last handle.
class ShelfTask {
  public:
    virtual ~ShelfTask() = default;
    virtual void cancel() = 0;
};
using ShelfTaskHandle = std::shared_ptr<ShelfTask>;

// A watch that stops when destroyed (a pointer monitor, a screen observer).
class ShelfWatch {
  public:
    virtual ~ShelfWatch() = default;
};

class ShelfPlatform {
  public:
    virtual ~ShelfPlatform() = default;

    // The pointer in the y-up space; nothing when the desktop does not say.
    virtual std::optional<QPointF> pointerLocation() = 0;
    virtual std::vector<ShelfScreen> screens() = 0;
    virtual std::optional<std::size_t> mainScreen() = 0;

    // A new window at `frame`, hidden, ignoring the mouse, without shadow, showing the shelf's views over
    // `viewModel` (which outlives it). It may build its views only when it is first shown.
    virtual std::unique_ptr<ShelfPanel> makePanel(const YUpRect& frame, TopShelfViewModel& viewModel,
                                                  std::shared_ptr<vault::VaultDatabase> database,
                                                  ShelfActions actions) = 0;

    // Calls `handler` for every pointer move and left-button press anywhere on the desktop, our own
    // windows included, once each. Null when the desktop offers no such events (the next install tries
    // again).
    virtual std::unique_ptr<ShelfWatch> watchPointer(std::function<void(bool isClick)> handler) = 0;
    // Calls `changed` after the screens were added, removed or changed their geometry.
    virtual std::unique_ptr<ShelfWatch> watchScreens(std::function<void()> changed) = 0;

    // Runs `work` after `seconds` on the monotonic clock, unless cancelled first.
    virtual ShelfTaskHandle after(double seconds, std::function<void()> work) = 0;
    // Runs `work` on a later turn of the event loop.
    virtual void post(std::function<void()> work) = 0;
    // Reads the newest frames off the GUI thread and hands them back to it (an empty list on an error).
    virtual void fetchRecentFrames(std::shared_ptr<vault::VaultDatabase> database,
                                   std::function<void(std::vector<vault::FrameRecord>)> done) = 0;

    virtual void writeClipboardText(const std::string& text) = 0;
    // A short tactile confirmation where the hardware has one (nothing on common Linux desktops).
    virtual void performHaptic() {}
};

}  // namespace tavorin::shelf
