#include "app/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace tavorin::app {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";

}  // namespace

DesktopNotice::DesktopNotice(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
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

void DesktopNotice::send() {
    if (!content_) return;
    QStringList actions;
    for (const auto& [key, label] : content_->actions) actions << key << label;
    QVariantMap hints;
    // Kept on screen (and in the list) until we replace or close it: it stands in for the tray icon.
    hints.insert("resident", true);
    hints.insert("urgency", QVariant::fromValue<uchar>(1));
    hints.insert("desktop-entry", QString("com.tavorin.Tavorin"));
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
    call << QString("Tavorin") << id_ << QString("com.tavorin.Tavorin") << content_->summary << content_->body
         << actions << hints << qint32(0);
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
        if (!reply.isError()) id_ = reply.value();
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
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, callTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}

void DesktopNotice::onActionInvoked(uint id, const QString& key) {
    if (id != 0 && id == id_) emit actionInvoked(key);
}

void DesktopNotice::onNotificationClosed(uint id, uint) {
    if (id != 0 && id == id_) id_ = 0;
}

}  // namespace tavorin::app
