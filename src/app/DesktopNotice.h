#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tavorin::app {

// One notification of the desktop's notification service (org.freedesktop.Notifications on the session
// bus) that stays until it is replaced, closed or dismissed: how a tray application tells the user that
// it runs where no tray shows its icon. Showing again replaces the one on screen.
//
// Threads: the GUI thread. Every call to the service is asynchronous with a bounded wait: a service that
// hangs or is missing never holds up the application; the notice then simply does not show.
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

  signals:
    // The user chose one of the actions (or "default", the notification itself).
    void actionInvoked(const QString& key);

  private slots:
    void onActionInvoked(uint id, const QString& key);
    void onNotificationClosed(uint id, uint reason);

  private:
    void send();

    std::optional<Content> content_;
    uint id_ = 0;
    bool inFlight_ = false;
    bool resend_ = false;
    bool connected_ = false;
};

}  // namespace tavorin::app
