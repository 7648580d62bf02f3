#include "platform/wayland/WaylandSessionSignals.h"

#include <time.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <cstdlib>
#include <vector>

namespace tavorin::platform::wayland {

namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogindSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

struct ScreenSaver {
    QString service, path, interface;
};
// GNOME's first: GNOME Shell also answers the freedesktop name, but only its own says "locked" reliably.
const ScreenSaver kScreenSavers[] = {
    {QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")},
    {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
     QStringLiteral("org.freedesktop.ScreenSaver")},
};

std::optional<QVariant> callOne(QDBusConnection& bus, const QString& service, const QString& path,
                                const QString& interface, const QString& method, const QList<QVariant>& args = {}) {
    if (!bus.isConnected() || path.isEmpty()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(args);
    const QDBusMessage reply = bus.call(call, QDBus::Block, WaylandSessionSignals::kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().first();
}

std::optional<QVariant> busProperty(QDBusConnection& bus, const QString& service, const QString& path,
                                 const QString& interface, const QString& name) {
    auto v = callOne(bus, service, path, kProperties, QStringLiteral("Get"), {interface, name});
    if (!v) return std::nullopt;
    return v->value<QDBusVariant>().variant();
}

std::optional<bool> screenSaverActive(QDBusConnection& bus) {
    for (const auto& s : kScreenSavers)
        if (auto active = callOne(bus, s.service, s.path, s.interface, QStringLiteral("GetActive"))) return active->toBool();
    return std::nullopt;
}
}  // namespace

WaylandSessionSignals::WaylandSessionSignals(QDBusConnection systemBus, QDBusConnection sessionBus, QString sessionPath)
    : system_(std::move(systemBus)), session_(std::move(sessionBus)), sessionPath_(std::move(sessionPath)) {
    if (system_.isConnected()) {
        if (sessionPath_.isEmpty()) sessionPath_ = findSession();
        system_.connect(kLogind, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)));
        if (!sessionPath_.isEmpty()) {
            system_.connect(kLogind, sessionPath_, kLogindSession, QStringLiteral("Lock"), this, SLOT(onLock()));
            system_.connect(kLogind, sessionPath_, kLogindSession, QStringLiteral("Unlock"), this, SLOT(onUnlock()));
            system_.connect(kLogind, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                            SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
            if (auto hint = busProperty(system_, kLogind, sessionPath_, kLogindSession, QStringLiteral("LockedHint")))
                logindLocked_.store(hint->toBool() ? 1 : 0);
        }
    }
    if (session_.isConnected()) {
        // Subscribed by name so that a screen saver that starts later is heard too.
        for (const auto& s : kScreenSavers)
            session_.connect(s.service, s.path, s.interface, QStringLiteral("ActiveChanged"), this,
                             SLOT(onScreenSaverActiveChanged(bool)));
        if (auto active = screenSaverActive(session_)) screenSaverActive_.store(*active ? 1 : 0);
    }
    const auto locked = isScreenLocked();
    reportedLocked_ = locked ? int(*locked) : -1;
}

WaylandSessionSignals::~WaylandSessionSignals() = default;

QString WaylandSessionSignals::findSession() {
    QDBusMessage call;
    if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) {
        call = QDBusMessage::createMethodCall(kLogind, kManagerPath, kManager, QStringLiteral("GetSession"));
        call << QString::fromUtf8(id);
    } else {
        call = QDBusMessage::createMethodCall(kLogind, kManagerPath, kManager, QStringLiteral("GetSessionByPID"));
        call << static_cast<quint32>(::getpid());
    }
    const QDBusMessage reply = system_.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusObjectPath>().path();
}

std::optional<double> WaylandSessionSignals::secondsSinceUserInput() {
    // QtDBus may be called from any thread; each call works on its own copy of the connection object.
    QDBusConnection session = session_;
    if (auto ms = callOne(session, QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                          QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                          QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime")))
        return ms->toULongLong() / 1000.0;
    QDBusConnection system = system_;
    auto idle = busProperty(system, kLogind, sessionPath_, kLogindSession, QStringLiteral("IdleHint"));
    if (!idle) return std::nullopt;
    if (!idle->toBool()) return 0.0;
    auto since = busProperty(system, kLogind, sessionPath_, kLogindSession, QStringLiteral("IdleSinceHintMonotonic"));
    if (!since) return std::nullopt;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const double nowUs = double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
    const double sinceUs = double(since->toULongLong());
    return nowUs > sinceUs ? (nowUs - sinceUs) / 1e6 : 0.0;
}

std::optional<bool> WaylandSessionSignals::isDisplayKeptAwake() {
    QDBusConnection system = system_;
    auto blocked = busProperty(system, kLogind, kManagerPath, kManager, QStringLiteral("BlockInhibited"));
    if (!blocked) return std::nullopt;
    for (const QString& what : blocked->toString().split(u':'))
        if (what == QStringLiteral("idle")) return true;
    return false;
}

std::optional<bool> WaylandSessionSignals::isScreenLocked() {
    const int logind = logindLocked_.load(), saver = screenSaverActive_.load();
    if (logind == 1 || saver == 1) return true;
    if (logind < 0 && saver < 0) return std::nullopt;
    return false;
}

int WaylandSessionSignals::addObserver(SessionEvent event, std::function<void()> observer) {
    return observers_.add(event, std::move(observer));
}

void WaylandSessionSignals::removeObserver(int token) { observers_.remove(token); }

std::unique_ptr<SessionObservation> WaylandSessionSignals::observe(SessionEvent event, std::function<void()> callback) {
    return observers_.observe(event, std::move(callback));
}

void WaylandSessionSignals::emitEvent(SessionEvent event) { observers_.notify(event); }

void WaylandSessionSignals::update() {
    const auto locked = isScreenLocked();
    const int now = locked ? int(*locked) : -1;
    if (now < 0 || now == reportedLocked_) return;
    reportedLocked_ = now;
    emitEvent(now ? SessionEvent::screenLocked : SessionEvent::screenUnlocked);
}

void WaylandSessionSignals::onLock() {
    logindLocked_.store(1);
    update();
}

void WaylandSessionSignals::onUnlock() {
    logindLocked_.store(0);
    update();
}

void WaylandSessionSignals::onPrepareForSleep(bool start) {
    emitEvent(start ? SessionEvent::systemWillSleep : SessionEvent::systemDidWake);
}

void WaylandSessionSignals::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                       const QStringList&) {
    if (interface != kLogindSession) return;
    if (auto it = changed.find(QStringLiteral("LockedHint")); it != changed.end()) {
        logindLocked_.store(it->toBool() ? 1 : 0);
        update();
    }
}

void WaylandSessionSignals::onScreenSaverActiveChanged(bool active) {
    screenSaverActive_.store(active ? 1 : 0);
    update();
}

}  // namespace tavorin::platform::wayland
