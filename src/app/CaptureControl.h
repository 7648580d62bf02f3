#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavorin::app {

// What the application delegate and its tray menu need of the capture engine: its commands and the three
// flags the menu reads. The real engine is adapted to it where the application is put together; tests use
// a fake. Every member is called on the main thread.
class CaptureControl {
  public:
    virtual ~CaptureControl() = default;

    // Whether screen recording is permitted, as the engine last determined it.
    virtual bool hasScreenRecordingPermission() const = 0;
    virtual bool isPausedByUser() const = 0;
    // The description of the engine's failure while it is in its error state (the screen cannot be read,
    // a session it cannot capture); nothing otherwise.
    virtual std::optional<std::string> captureErrorMessage() const = 0;
    // True while frames cannot be stored because the vault's disk is full (captureErrorMessage then says
    // so); capture resumes by itself when there is room again.
    virtual bool isStorageFull() const { return false; }
    // `onChange` runs on the main thread whenever the engine's state changes, so that the tray follows a
    // failure as it happens rather than at the menu's next opening. One observer; a later call replaces it.
    virtual void observeState(std::function<void()> onChange) { (void)onChange; }
    // The storage cap, 10 to 50 gigabytes.
    virtual int storageCapGigabytes() const = 0;

    virtual void pauseCapture() = 0;
    virtual void startCapture() = 0;
    // Paused by the user: start; else with the permission: pause; else start.
    virtual void togglePause() = 0;
    // Probes the permission and starts capture when it is allowed and capture is not paused by the user.
    // `done` runs afterwards on the main thread (possibly at once); it is called exactly once unless the
    // engine has been shut down meanwhile.
    virtual void checkPermissionAndAutoStart(std::function<void()> done) = 0;
    // Asks the system for access; on X11 it is always granted.
    virtual void requestScreenRecordingPermission() = 0;
    // At quit: stops capturing for good. When it returns, the frame that was in flight has been stored
    // completely or dropped completely, and the engine no longer touches the vault.
    virtual void shutdown() = 0;
};

}  // namespace tavorin::app
