#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/SettingsStore.h"

// The screen-sharing request of a Wayland session: the ScreenCast interface of xdg-desktop-portal
// (CreateSession, SelectSources, Start, OpenPipeWireRemote). The desktop asks the person once which
// monitor to share; the restore token it hands back is kept in the settings so that later starts are not
// asked again (persist mode 2: until the person revokes it). The frames themselves come through PipeWire
// (PipeWireVideoStream.h) from the remote this hands out.
//
// Threads: main thread (the thread of the QDBusConnection's Qt event loop). start() waits for the
// desktop's answers in a local event loop, bounded by its deadlines; the first start may wait for a person
// to answer a dialog, so its deadline is long. Errors: PortalError, never a hang.
namespace tavorin::platform::wayland {

class PortalError : public std::runtime_error {
  public:
    enum class Kind {
        unavailable,  // no xdg-desktop-portal on the session bus, or it has no ScreenCast
        declined,     // the person (or the desktop's policy) refused to share the screen
        failed,       // the portal or its backend failed, or did not answer within the deadline
    };
    PortalError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// One shared monitor: a PipeWire node and, where the desktop says, its place and size in the layout.
struct PortalStream {
    std::uint32_t nodeID = 0;
    int x = 0, y = 0;
    int width = 0, height = 0;  // 0 when the desktop did not say
    bool operator==(const PortalStream&) const = default;
};

struct PortalDeadlines {
    std::chrono::milliseconds call{5000};      // each D-Bus call and each request without a dialog
    std::chrono::milliseconds dialog{120000};  // SelectSources and Start, which may show the person a dialog
};

class PortalScreenCast final : public QObject {
    Q_OBJECT
  public:
    // The settings key of the restore token. Its value lets this user's later starts share the screen
    // without asking, so it is kept in the owner-only settings file only.
    static constexpr const char* kRestoreTokenKey = "com.tavorin.mac.screenCastRestoreToken";

    // `settings` keeps the restore token; it must outlive this object.
    PortalScreenCast(SettingsStore& settings, QDBusConnection bus = QDBusConnection::sessionBus(),
                     PortalDeadlines deadlines = PortalDeadlines());
    ~PortalScreenCast() override;  // closes the session

    // Opens a session sharing monitors with the cursor hidden and returns its streams (at least one).
    // A session that is already open is returned as it is. Throws PortalError.
    const std::vector<PortalStream>& start();
    bool isStarted() const { return !sessionHandle_.isEmpty(); }
    // A PipeWire remote that sees only the shared streams: a new descriptor the caller owns. Throws
    // PortalError (failed) without a started session.
    int openPipeWireRemote();
    // Ends the session; the desktop stops the streams. Safe to call twice.
    void close();

    // Called (main thread) when the desktop ends the session by itself: the person stopped sharing or
    // revoked the permission. The session is closed by then, and the stored token is forgotten.
    std::function<void()> onRevoked;

  private slots:
    void onResponse(const QDBusMessage& message);
    void onSessionClosed(const QDBusMessage& message);

  private:
    QVariantMap request(const QString& method, const QList<QVariant>& leadingArgs, QVariantMap options,
                        std::chrono::milliseconds deadline);
    QString requestPath(const QString& token) const;
    QString nextToken();

    SettingsStore& settings_;
    QDBusConnection bus_;
    PortalDeadlines deadlines_;
    QString sessionHandle_;
    std::vector<PortalStream> streams_;
    int tokenCounter_ = 0;
    // The one request being waited for.
    QString pendingPath_;
    std::optional<std::pair<std::uint32_t, QVariantMap>> pendingResponse_;
    std::function<void()> wake_;
};

}  // namespace tavorin::platform::wayland
