#pragma once

#include <functional>

// What the desktop tells the trigger monitor: activations, focus and title changes of the active window,
// and raw user input. src/platform/x11 implements it from root-window properties and XInput2 raw events;
// tests implement it with a fake that calls the sink directly.
//
// What X11 can only approximate: raw input is every device event of the session, our own windows'
// included (a global monitor elsewhere sees other applications' events only); our own windows are
// frameless panels that take few clicks, and the engine never stores frames of them.
namespace tavorin::platform {

enum class InputRelease {
    primaryButton,    // button 1
    secondaryButton,  // button 3
    scroll,           // buttons 4 to 7 (wheel and horizontal scrolling)
    key,
};

struct TriggerSourceSink {
    std::function<void()> onActivation{};         // another window became active
    std::function<void()> onFocusOrTitleChanged{};  // the active window's title or focused child changed
    std::function<void(InputRelease)> onInputReleased{};
    std::function<void()> onPointerMoved{};       // every raw motion event; the monitor throttles
};

// Threads: start and stop on the main thread; the sink is called on the main thread only, never from
// inside start() or stop(), and never after stop() returned.
class TriggerSource {
  public:
    virtual ~TriggerSource() = default;
    // Begins reporting to `sink`; a second start replaces the sink. Without a display it reports nothing.
    virtual void start(TriggerSourceSink sink) = 0;
    virtual void stop() = 0;
};

}  // namespace tavorin::platform
