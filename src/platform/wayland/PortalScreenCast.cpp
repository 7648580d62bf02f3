#include "platform/wayland/PortalScreenCast.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

namespace tavorin::platform::wayland {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

constexpr std::uint32_t kSourceMonitor = 1;
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;

// a(ua{sv}): each stream's node and its properties.
std::vector<PortalStream> parseStreams(const QVariant& value) {
    std::vector<PortalStream> out;
    if (!value.canConvert<QDBusArgument>()) return out;
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::ArrayType) return out;
    arg.beginArray();
    while (!arg.atEnd()) {
        PortalStream stream;
        QVariantMap props;
        arg.beginStructure();
        arg >> stream.nodeID >> props;
        arg.endStructure();
        auto pair = [&](const char* key, int& a, int& b) {
            const QVariant v = props.value(QString::fromLatin1(key));
            if (!v.canConvert<QDBusArgument>()) return;
            const QDBusArgument p = v.value<QDBusArgument>();
            p.beginStructure();
            p >> a >> b;
            p.endStructure();
        };
        pair("position", stream.x, stream.y);
        pair("size", stream.width, stream.height);
        out.push_back(stream);
    }
    arg.endArray();
    return out;
}

}  // namespace

PortalScreenCast::PortalScreenCast(SettingsStore& settings, QDBusConnection bus, PortalDeadlines deadlines)
    : settings_(settings), bus_(std::move(bus)), deadlines_(deadlines) {}

PortalScreenCast::~PortalScreenCast() { close(); }

QString PortalScreenCast::nextToken() {
    // Unique among this connection's requests; the random part keeps two objects on one connection apart.
    return QStringLiteral("tavorin%1_%2").arg(QRandomGenerator::global()->generate()).arg(++tokenCounter_);
}

QString PortalScreenCast::requestPath(const QString& token) const {
    QString sender = bus_.baseService();
    sender.remove(0, 1);  // ':'
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalScreenCast::onResponse(const QDBusMessage& message) {
    if (message.path() != pendingPath_ || message.arguments().size() < 2) return;
    pendingResponse_ = std::make_pair(message.arguments().at(0).toUInt(),
                                      qdbus_cast<QVariantMap>(message.arguments().at(1)));
    if (wake_) wake_();
}

QVariantMap PortalScreenCast::request(const QString& method, const QList<QVariant>& leadingArgs, QVariantMap options,
                                      std::chrono::milliseconds deadline) {
    if (!bus_.isConnected()) throw PortalError(PortalError::Kind::unavailable, "There is no session bus to ask the desktop on.");
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    pendingPath_ = requestPath(token);
    pendingResponse_.reset();
    // Subscribe before calling: the answer may come before the call's own reply.
    bus_.connect(kPortal, pendingPath_, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    struct Unsubscribe {
        PortalScreenCast* self;
        QString path;
        ~Unsubscribe() {
            self->bus_.disconnect(kPortal, path, kRequest, QStringLiteral("Response"), self,
                                  SLOT(onResponse(QDBusMessage)));
            self->pendingPath_.clear();
        }
    } unsubscribe{this, pendingPath_};

    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kScreenCast, method);
    QList<QVariant> args = leadingArgs;
    args.push_back(options);
    call.setArguments(args);
    const QDBusMessage reply = bus_.call(call, QDBus::Block, static_cast<int>(deadlines_.call.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString name = reply.errorName();
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
            name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
            throw PortalError(PortalError::Kind::unavailable,
                              "The desktop offers no screen sharing (xdg-desktop-portal with ScreenCast).");
        if (name == QLatin1String("org.freedesktop.portal.Error.NotAllowed"))
            throw PortalError(PortalError::Kind::declined, "The desktop does not allow this application to share the screen.");
        throw PortalError(PortalError::Kind::failed,
                          "The desktop's screen sharing failed: " + reply.errorMessage().toStdString());
    }
    // The portal may answer with another request path (old portals ignore handle_token): follow it.
    if (!reply.arguments().isEmpty()) {
        const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().at(0)).path();
        if (!path.isEmpty() && path != pendingPath_ && !pendingResponse_) {
            bus_.disconnect(kPortal, pendingPath_, kRequest, QStringLiteral("Response"), this,
                            SLOT(onResponse(QDBusMessage)));
            pendingPath_ = path;
            unsubscribe.path = path;
            bus_.connect(kPortal, pendingPath_, kRequest, QStringLiteral("Response"), this,
                         SLOT(onResponse(QDBusMessage)));
        }
    }
    if (!pendingResponse_) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        wake_ = [&loop] { loop.quit(); };
        timer.start(deadline);
        loop.exec();
        wake_ = nullptr;
    }
    if (!pendingResponse_) {
        // Withdraw the request so that a dialog still open does not start a session nobody waits for.
        QDBusMessage cancel = QDBusMessage::createMethodCall(kPortal, pendingPath_, kRequest, QStringLiteral("Close"));
        bus_.call(cancel, QDBus::Block, static_cast<int>(deadlines_.call.count()));
        throw PortalError(PortalError::Kind::failed, "The desktop did not answer the screen-sharing request in time.");
    }
    const auto [code, results] = *pendingResponse_;
    if (code == 1) throw PortalError(PortalError::Kind::declined, "Screen sharing was declined.");
    if (code != 0) throw PortalError(PortalError::Kind::failed, "The desktop could not share the screen.");
    return results;
}

const std::vector<PortalStream>& PortalScreenCast::start() {
    if (isStarted()) return streams_;
    const QVariantMap created =
        request(QStringLiteral("CreateSession"), {},
                {{QStringLiteral("session_handle_token"), nextToken()}}, deadlines_.call);
    const QString session = created.value(QStringLiteral("session_handle")).toString();
    if (session.isEmpty()) throw PortalError(PortalError::Kind::failed, "The desktop opened no screen-sharing session.");
    sessionHandle_ = session;
    bus_.connect(kPortal, sessionHandle_, kSession, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    try {
        QVariantMap select{{QStringLiteral("types"), QVariant::fromValue(kSourceMonitor)},
                           {QStringLiteral("multiple"), false},
                           {QStringLiteral("cursor_mode"), QVariant::fromValue(kCursorHidden)},
                           {QStringLiteral("persist_mode"), QVariant::fromValue(kPersistUntilRevoked)}};
        const auto token = settings_.getString(kRestoreTokenKey);
        const QList<QVariant> session{QVariant::fromValue(QDBusObjectPath(sessionHandle_))};
        if (token && !token->empty()) {
            select.insert(QStringLiteral("restore_token"), QString::fromStdString(*token));
            try {
                request(QStringLiteral("SelectSources"), session, select, deadlines_.dialog);
            } catch (const PortalError& e) {
                if (e.kind() != PortalError::Kind::failed) throw;
                // A token the portal cannot read (damaged settings, another portal's format) must not
                // block sharing for good: forget it and ask the person as on a first start.
                settings_.remove(kRestoreTokenKey);
                select.remove(QStringLiteral("restore_token"));
                request(QStringLiteral("SelectSources"), session, select, deadlines_.dialog);
            }
        } else {
            request(QStringLiteral("SelectSources"), session, select, deadlines_.dialog);
        }
        const QVariantMap started = request(
            QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(sessionHandle_)), QString()}, {}, deadlines_.dialog);
        streams_ = parseStreams(started.value(QStringLiteral("streams")));
        if (streams_.empty()) throw PortalError(PortalError::Kind::failed, "The desktop shared no monitor.");
        // Each start hands out a new token and spends the old one.
        const QString restore = started.value(QStringLiteral("restore_token")).toString();
        if (!restore.isEmpty())
            settings_.setString(kRestoreTokenKey, restore.toStdString());
        else
            settings_.remove(kRestoreTokenKey);
    } catch (const PortalError& e) {
        // A refusal spends the token: keeping it would only be refused again without asking.
        if (e.kind() == PortalError::Kind::declined) settings_.remove(kRestoreTokenKey);
        close();
        throw;
    }
    return streams_;
}

int PortalScreenCast::openPipeWireRemote() {
    if (!isStarted()) throw PortalError(PortalError::Kind::failed, "There is no screen-sharing session.");
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(sessionHandle_)), QVariantMap{}});
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, static_cast<int>(deadlines_.call.count()));
    if (!reply.isValid() || !reply.value().isValid())
        throw PortalError(PortalError::Kind::failed, "The desktop handed out no PipeWire connection.");
    const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) throw PortalError(PortalError::Kind::failed, "The PipeWire connection could not be kept.");
    return fd;
}

void PortalScreenCast::close() {
    if (sessionHandle_.isEmpty()) return;
    const QString session = sessionHandle_;
    sessionHandle_.clear();
    streams_.clear();
    bus_.disconnect(kPortal, session, kSession, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, session, kSession, QStringLiteral("Close"));
    bus_.call(call, QDBus::Block, static_cast<int>(deadlines_.call.count()));
}

void PortalScreenCast::onSessionClosed(const QDBusMessage& message) {
    if (message.path() != sessionHandle_) return;
    bus_.disconnect(kPortal, sessionHandle_, kSession, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    sessionHandle_.clear();
    streams_.clear();
    // The person stopped sharing: the next start must ask again rather than restore silently.
    settings_.remove(kRestoreTokenKey);
    if (onRevoked) onRevoked();
}

}  // namespace tavorin::platform::wayland
