#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/capture/SessionSignals.h"
#include "platform/x11/XConnection.h"
#include "util/ThreadSafety.h"

// Session signals on Linux: idle time from the X screen saver extension, display power from DPMS (read
// every two seconds: the extension sends no events), and from systemd-logind the screen lock (the
// session's LockedHint, kept current by its Lock and Unlock signals and property changes), system sleep
// (PrepareForSleep) and idle inhibitors (BlockInhibited holding "idle"). See
// platform/capture/SessionSignals.h for the contract.
namespace tavorin::platform::x11 {

class X11SessionSignals final : public QObject, public SessionSignals {
    Q_OBJECT
  public:
    // `logindBus`: where logind answers (the system bus; tests pass a private bus with a scripted one).
    // `sessionPath`: the logind session object; empty finds this process's session ($XDG_SESSION_ID, else
    // the session of this process). Main thread; needs a QCoreApplication.
    explicit X11SessionSignals(QDBusConnection logindBus = QDBusConnection::systemBus(), QString sessionPath = {});
    ~X11SessionSignals() override;

    std::optional<double> secondsSinceUserInput() override;
    std::optional<bool> isDisplayKeptAwake() override;
    std::optional<bool> isScreenLocked() override;
    std::unique_ptr<SessionObservation> observe(SessionEvent event, std::function<void()> callback) override;
    // The same by token: addObserver's token ends the observation in removeObserver.
    int addObserver(SessionEvent event, std::function<void()> observer);
    void removeObserver(int token);

    // How long each logind call may take.
    static constexpr int kCallTimeoutMs = 500;

  private slots:
    void onLock();
    void onUnlock();
    void onPrepareForSleep(bool start);
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

  private:
    void emitEvent(SessionEvent event);
    void pollDisplayPower();
    void setLocked(bool locked);
    QString findSession();

    QDBusConnection bus_;
    QString sessionPath_;
    std::atomic<int> locked_{-1};  // -1 unknown
    // The X connection is asked one question at a time: replies are read on the asking thread.
    Mutex xMutex_;
    std::shared_ptr<XConnection> x_ GUARDED_BY(xMutex_);
    QTimer dpmsTimer_;
    std::optional<bool> displaysAsleep_;
    SessionObservers observers_;
};

}  // namespace tavorin::platform::x11
