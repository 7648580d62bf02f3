#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavorin::app {

// Everything Tavorin tells the desktop's notification service (org.freedesktop.Notifications on the
// session bus) goes through here, under one name and desktop entry; nothing is sent without a session bus.
//
// A DesktopNotice is one notification that stays until it is replaced, closed or dismissed: how a tray
// application tells the user that it runs where no tray shows its icon. Showing again replaces the one on
// screen. The two free functions below send passing messages (a full disk, a launch that failed).
//
// Threads: the GUI thread (QtDBus). Every call to the service is asynchronous with a bounded wait, or
// waits at most the time given: a service that hangs or is missing never holds up the application; the
// message then simply does not show.
class DesktopNotice : public QObject {
    Q_OBJECT

  public:
    struct Content {
        QString summary;
        QString body;
        // (key, label) pairs, in order; the key "default" is the click on the notification itself.
        std::vector<std::pair<QString, QString>> actions;
        bool operator==(const Content&) const = default;
    };

    static constexpr int callTimeoutMilliseconds = 2000;

    explicit DesktopNotice(QObject* parent = nullptr);
    ~DesktopNotice() override;

    // Shows `content`, replacing what this notice shows. A call while the previous one is still on its
    // way is sent once that one has answered (so that it replaces rather than adds).
    void show(const Content& content);
    // Takes the notification away, if one is shown.
    void close();

    // The content last asked for and not closed since (the user may have dismissed it meanwhile).
    const std::optional<Content>& content() const { return content_; }
    // True while the service shows it, as far as its answers and signals tell.
    bool isShown() const { return id_ != 0; }
    // True while it is shown by a service that keeps it on screen until it is closed and offers its
    // buttons: one without "persistence" (such a service moves notifications into a list out of sight, as
    // GNOME Shell does) and with "actions". Unknown capabilities count as not on screen.
    bool staysOnScreen() const;

  signals:
    // The user chose one of the actions (or "default", the notification itself).
    void actionInvoked(const QString& key);
    // isShown() or staysOnScreen() may have changed (shown, closed or dismissed, capabilities learnt).
    void presenceChanged();

  private slots:
    void onActionInvoked(uint id, const QString& key);
    void onNotificationClosed(uint id, uint reason);

  private:
    void send();
    void queryCapabilities();

    std::optional<Content> content_;
    std::optional<QStringList> capabilities_;  // the service's GetCapabilities, once it answered
    bool capabilitiesAsked_ = false;
    uint id_ = 0;
    bool inFlight_ = false;
    bool resend_ = false;
    bool connected_ = false;
};

// A passing notification from "Tavorin", sent without waiting for an answer (a daemon the bus starts for
// it may take its time, and nothing depends on the answer).
void sendDesktopNotification(const std::string& summary, const std::string& body);

// The same, waiting (at most `timeoutMilliseconds`) for the daemon to take it: for a process about to end,
// whose queued message would otherwise go with it. True when a notification daemon accepted it.
bool sendDesktopNotificationAndWait(const std::string& summary, const std::string& body, int timeoutMilliseconds);

// How the delegate tells the user of a state they would otherwise not see (a full disk, settings set
// aside); tests hand in a recorder.
using Notifier = std::function<void(const std::string& summary, const std::string& body)>;

}  // namespace tavorin::app
