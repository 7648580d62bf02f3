#include "app/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <cstdlib>

namespace tavorin::app {

namespace {

QDBusMessage notifyCall(const std::string& summary, const std::string& body) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStringLiteral("Tavorin") << 0u << QStringLiteral("com.tavorin.Tavorin")
         << QString::fromStdString(summary) << QString::fromStdString(body) << QStringList()
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("com.tavorin.Tavorin")}} << -1;
    call.setAutoStartService(true);
    return call;
}

}  // namespace

void sendDesktopNotification(const std::string& summary, const std::string& body) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // No reply is awaited: a daemon the bus starts for this call may take its time, and nothing here
    // depends on the answer.
    bus.send(notifyCall(summary, body));
}

bool sendDesktopNotificationAndWait(const std::string& summary, const std::string& body, int timeoutMilliseconds) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QDBusMessage reply = bus.call(notifyCall(summary, body), QDBus::Block, timeoutMilliseconds);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace tavorin::app
