#include "app/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <cstdlib>

namespace tavorin::app {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
constexpr const char* desktopEntry = "com.tavorin.Tavorin";

// The session bus, only when this session names one: without an address Qt would try to start a bus of
// its own for the call.
std::optional<QDBusConnection> sessionBus() {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    return bus;
}

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
QDBusMessage notifyCall(uint replacesId, const QString& summary, const QString& body, const QStringList& actions,
                        QVariantMap hints, qint32 expireTimeout) {
    hints.insert("desktop-entry", QString(desktopEntry));
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
    call << QString("Tavorin") << replacesId << QString(desktopEntry) << summary << body << actions << hints
         << expireTimeout;
    return call;
}

// A passing message: no actions, the daemon's own expiry, and a daemon started by the bus if none runs.
QDBusMessage passingCall(const std::string& summary, const std::string& body) {
    QDBusMessage call = notifyCall(0, QString::fromStdString(summary), QString::fromStdString(body), {}, {}, -1);
    call.setAutoStartService(true);
    return call;
}

}  // namespace

void sendDesktopNotification(const std::string& summary, const std::string& body) {
    if (auto bus = sessionBus()) bus->send(passingCall(summary, body));
}

bool sendDesktopNotificationAndWait(const std::string& summary, const std::string& body, int timeoutMilliseconds) {
    auto bus = sessionBus();
    if (!bus) return false;
    const QDBusMessage reply = bus->call(passingCall(summary, body), QDBus::Block, timeoutMilliseconds);
    return reply.type() == QDBusMessage::ReplyMessage;
}

DesktopNotice::DesktopNotice(QObject* parent) : QObject(parent) {
    auto found = sessionBus();
    if (!found) return;
    QDBusConnection& bus = *found;
    connected_ = true;
    bus.connect(service, path, interface, "ActionInvoked", this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(service, path, interface, "NotificationClosed", this, SLOT(onNotificationClosed(uint, uint)));
}

DesktopNotice::~DesktopNotice() = default;

void DesktopNotice::show(const Content& content) {
    content_ = content;
    if (!connected_) return;
    if (inFlight_) {
        resend_ = true;
        return;
    }
    send();
}

bool DesktopNotice::staysOnScreen() const {
    return isShown() && capabilities_ && capabilities_->contains("actions") && !capabilities_->contains("persistence");
}

void DesktopNotice::queryCapabilities() {
    if (capabilitiesAsked_ || capabilities_) return;
    capabilitiesAsked_ = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, callTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        capabilitiesAsked_ = false;
        const QDBusPendingReply<QStringList> reply = *w;
        // A service that did not answer is asked again with the next notification (it may start later).
        if (reply.isError()) return;
        capabilities_ = reply.value();
        emit presenceChanged();
    });
}

void DesktopNotice::send() {
    if (!content_) return;
    queryCapabilities();
    QStringList actions;
    for (const auto& [key, label] : content_->actions) actions << key << label;
    QVariantMap hints;
    // Kept on screen (and in the list) until we replace or close it: it stands in for the tray icon.
    hints.insert("resident", true);
    hints.insert("urgency", QVariant::fromValue<uchar>(1));
    const QDBusMessage call = notifyCall(id_, content_->summary, content_->body, actions, hints, 0);
    inFlight_ = true;
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, callTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        inFlight_ = false;
        const QDBusPendingReply<uint> reply = *w;
        if (!content_) {
            // Closed while the call was on its way: take the new one away as well.
            if (!reply.isError() && reply.value() != 0) {
                id_ = reply.value();
                close();
            }
            return;
        }
        if (!reply.isError() && reply.value() != id_) {
            id_ = reply.value();
            emit presenceChanged();
        }
        if (resend_) {
            resend_ = false;
            send();
        }
    });
}

void DesktopNotice::close() {
    content_.reset();
    resend_ = false;
    if (!connected_ || id_ == 0) return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "CloseNotification");
    call << id_;
    id_ = 0;
    emit presenceChanged();
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, callTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}

void DesktopNotice::onActionInvoked(uint id, const QString& key) {
    if (id != 0 && id == id_) emit actionInvoked(key);
}

void DesktopNotice::onNotificationClosed(uint id, uint) {
    if (id == 0 || id != id_) return;
    // Dismissed or expired: it says nothing on screen any more, though recording may go on.
    id_ = 0;
    emit presenceChanged();
}

}  // namespace tavorin::app
