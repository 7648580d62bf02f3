#include "platform/x11/X11SessionSignals.h"

#include <unistd.h>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <cstdlib>

namespace tavorin::platform::x11 {

namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

std::optional<QVariant> logindProperty(QDBusConnection& bus, const QString& path, const QString& interface, const QString& name) {
    if (!bus.isConnected() || path.isEmpty()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kLogind, path, kProperties, QStringLiteral("Get"));
    call << interface << name;
    QDBusMessage reply = bus.call(call, QDBus::Block, X11SessionSignals::kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().first().value<QDBusVariant>().variant();
}
}  // namespace

X11SessionSignals::X11SessionSignals(QDBusConnection logindBus, QString sessionPath)
    : bus_(std::move(logindBus)), sessionPath_(std::move(sessionPath)) {
    x_ = XConnection::tryOpen();
    if (bus_.isConnected()) {
        if (sessionPath_.isEmpty()) sessionPath_ = findSession();
        bus_.connect(kLogind, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), this,
                     SLOT(onPrepareForSleep(bool)));
        if (!sessionPath_.isEmpty()) {
            bus_.connect(kLogind, sessionPath_, kSession, QStringLiteral("Lock"), this, SLOT(onLock()));
            bus_.connect(kLogind, sessionPath_, kSession, QStringLiteral("Unlock"), this, SLOT(onUnlock()));
            bus_.connect(kLogind, sessionPath_, kProperties, QStringLiteral("PropertiesChanged"), this,
                         SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
            if (auto hint = logindProperty(bus_, sessionPath_, kSession, QStringLiteral("LockedHint")))
                locked_.store(hint->toBool() ? 1 : 0);
        }
    }
    QObject::connect(&dpmsTimer_, &QTimer::timeout, this, [this] { pollDisplayPower(); });
    dpmsTimer_.start(2000);
}

X11SessionSignals::~X11SessionSignals() = default;

QString X11SessionSignals::findSession() {
    QDBusMessage call;
    if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) {
        call = QDBusMessage::createMethodCall(kLogind, kManagerPath, kManager, QStringLiteral("GetSession"));
        call << QString::fromUtf8(id);
    } else {
        call = QDBusMessage::createMethodCall(kLogind, kManagerPath, kManager, QStringLiteral("GetSessionByPID"));
        call << static_cast<quint32>(::getpid());
    }
    QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusObjectPath>().path();
}

std::optional<double> X11SessionSignals::secondsSinceUserInput() {
    UniqueLock lock(xMutex_);
    if (!x_ || !x_->isAlive()) return std::nullopt;
    if (!x_->hasExtension(&xcb_screensaver_id)) return std::nullopt;
    auto info = x_->reply<xcb_screensaver_query_info_reply_t>(xcb_screensaver_query_info(x_->get(), x_->root()),
                                                              std::chrono::milliseconds(kCallTimeoutMs));
    if (!info) return std::nullopt;
    return info->ms_since_user_input / 1000.0;
}

std::optional<bool> X11SessionSignals::isDisplayKeptAwake() {
    // QtDBus may be called from any thread; the connection object is copied for this call.
    QDBusConnection bus = bus_;
    auto blocked = logindProperty(bus, kManagerPath, kManager, QStringLiteral("BlockInhibited"));
    if (!blocked) return std::nullopt;
    for (const QString& what : blocked->toString().split(u':'))
        if (what == QStringLiteral("idle")) return true;
    return false;
}

std::optional<bool> X11SessionSignals::isScreenLocked() {
    const int locked = locked_.load();
    if (locked < 0) return std::nullopt;
    return locked == 1;
}

int X11SessionSignals::addObserver(SessionEvent event, std::function<void()> observer) {
    return observers_.add(event, std::move(observer));
}

void X11SessionSignals::removeObserver(int token) { observers_.remove(token); }

std::unique_ptr<SessionObservation> X11SessionSignals::observe(SessionEvent event, std::function<void()> callback) {
    return observers_.observe(event, std::move(callback));
}

void X11SessionSignals::emitEvent(SessionEvent event) { observers_.notify(event); }

void X11SessionSignals::setLocked(bool locked) {
    const int before = locked_.exchange(locked ? 1 : 0);
    if (before != (locked ? 1 : 0)) emitEvent(locked ? SessionEvent::screenLocked : SessionEvent::screenUnlocked);
}

void X11SessionSignals::onLock() { setLocked(true); }
void X11SessionSignals::onUnlock() { setLocked(false); }

void X11SessionSignals::onPrepareForSleep(bool start) {
    emitEvent(start ? SessionEvent::systemWillSleep : SessionEvent::systemDidWake);
}

void X11SessionSignals::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                   const QStringList&) {
    if (interface != kSession) return;
    if (auto it = changed.find(QStringLiteral("LockedHint")); it != changed.end()) setLocked(it->toBool());
}

void X11SessionSignals::pollDisplayPower() {
    std::optional<bool> asleep;
    {
        UniqueLock lock(xMutex_);
        if (!x_ || !x_->isAlive() || !x_->hasExtension(&xcb_dpms_id)) return;
        auto info = x_->reply<xcb_dpms_info_reply_t>(xcb_dpms_info(x_->get()), std::chrono::milliseconds(kCallTimeoutMs));
        if (!info) return;
        asleep = info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON;
    }
    if (displaysAsleep_ && *displaysAsleep_ != *asleep)
        emitEvent(*asleep ? SessionEvent::screensDidSleep : SessionEvent::screensDidWake);
    displaysAsleep_ = asleep;
}

}  // namespace tavorin::platform::x11
