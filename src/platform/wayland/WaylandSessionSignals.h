#pragma once

#include <QDBusConnection>
#include <QObject>
#include <atomic>
#include <map>
#include <memory>
#include <optional>

#include "platform/capture/SessionSignals.h"

// Session signals in a Wayland session, where no client may read global input or the X screen saver:
//   - the screen lock: logind's LockedHint (with its Lock and Unlock signals) on the system bus, or the
//     desktop's own screen saver on the session bus (org.gnome.ScreenSaver on GNOME,
//     org.freedesktop.ScreenSaver on KDE and others) being active; either one locks;
//   - time since input: mutter's org.gnome.Mutter.IdleMonitor where the desktop is GNOME, else logind's
//     IdleHint and IdleSinceHintMonotonic (coarse: only while the session is idle), else unknown;
//   - something keeps the display awake: a logind "idle" inhibitor;
//   - system sleep: logind's PrepareForSleep.
// Display power has no portable signal on Wayland; screensDidSleep and screensDidWake are not reported.
// See platform/capture/SessionSignals.h for the contract.
namespace tavorin::platform::wayland {

class WaylandSessionSignals final : public QObject, public SessionSignals {
    Q_OBJECT
  public:
    // `systemBus`: where logind answers; `sessionBus`: the desktop's. `sessionPath`: the logind session;
    // empty finds this process's ($XDG_SESSION_ID, else by process). Main thread; needs a QCoreApplication.
    explicit WaylandSessionSignals(QDBusConnection systemBus = QDBusConnection::systemBus(),
                                   QDBusConnection sessionBus = QDBusConnection::sessionBus(), QString sessionPath = {});
    ~WaylandSessionSignals() override;

    std::optional<double> secondsSinceUserInput() override;
    std::optional<bool> isDisplayKeptAwake() override;
    std::optional<bool> isScreenLocked() override;
    std::unique_ptr<SessionObservation> observe(SessionEvent event, std::function<void()> callback) override;
    // The same by token: addObserver's token ends the observation in removeObserver.
    int addObserver(SessionEvent event, std::function<void()> observer);
    void removeObserver(int token);

    static constexpr int kCallTimeoutMs = 500;

  private slots:
    void onLock();
    void onUnlock();
    void onPrepareForSleep(bool start);
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void onScreenSaverActiveChanged(bool active);

  private:
    void emitEvent(SessionEvent event);
    void update();
    QString findSession();

    QDBusConnection system_;
    QDBusConnection session_;
    QString sessionPath_;
    // -1: nobody answered; 0 or 1 otherwise.
    std::atomic<int> logindLocked_{-1};
    std::atomic<int> screenSaverActive_{-1};
    int reportedLocked_ = -1;
    SessionObservers observers_;
};

}  // namespace tavorin::platform::wayland
