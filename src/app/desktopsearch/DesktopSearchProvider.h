#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavorin::recall {
class SearchableIndex;
}

namespace tavorin::app {

// One KRunner match, as org.kde.krunner1 carries it: (sssida{sv}).
struct RemoteMatch {
    QString id;
    QString text;
    QString iconName;
    int categoryRelevance = 0;
    double relevance = 0;
    QVariantMap properties;
    bool operator==(const RemoteMatch&) const = default;
};
using RemoteMatches = QList<RemoteMatch>;

// One KRunner action: (sss).
struct RemoteAction {
    QString id;
    QString text;
    QString iconName;
};
using RemoteActions = QList<RemoteAction>;

QDBusArgument& operator<<(QDBusArgument& argument, const RemoteMatch& match);
const QDBusArgument& operator>>(const QDBusArgument& argument, RemoteMatch& match);
QDBusArgument& operator<<(QDBusArgument& argument, const RemoteAction& action);
const QDBusArgument& operator>>(const QDBusArgument& argument, RemoteAction& action);

// Answers the desktop's search from the frames' sealed index, on the session bus of the running
// application: as a GNOME Shell search provider (org.gnome.Shell.SearchProvider2 at
// searchProviderPath) and as a KRunner runner (org.kde.krunner1 at krunnerPath), under the bus name
// com.tavorin.Tavorin. The files that make the desktops ask us are installed with the application
// (data/: the search-provider .ini and the KRunner .desktop file, which name the application's desktop
// entry com.tavorin.Tavorin.desktop).
//
// What the desktop gets: the identifiers "frame-<id>" of matching items, newest first, and for each the
// item's title and a one-line description from its text, both passed through the secret redaction once
// more (so that items stored before a pattern was added do not show what it now catches). An item carries
// the recognised text of its frame only when full-text indexing was on when it was stored.
//
// Bounds: a query of more than maxTerms terms or maxQueryBytes bytes is answered with nothing; every
// answer is cut to its maximum count; the index is given `deadline` for each call, and a search the
// deadline ends early answers nothing rather than something half-checked.
//
// Choosing a result emits resultActivated with its identifier, for the application to hand to
// DesktopSearchIndexer::parseDeepLink and route. Only identifiers of the form "frame-<id>" are passed on.
//
// Threads: create, start, stop and destroy on the thread that runs the connection's event loop (the
// application's main thread); calls from the bus are answered there, each within the deadline, and the
// signals are emitted there.
class DesktopSearchProvider : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* busName = "com.tavorin.Tavorin";
    static constexpr const char* searchProviderPath = "/com/tavorin/Tavorin/SearchProvider";
    static constexpr const char* krunnerPath = "/com/tavorin/Tavorin/KRunner";
    static constexpr const char* iconName = "com.tavorin.Tavorin";

    struct Limits {
        int maxTerms = 16;
        int maxQueryBytes = 512;
        int maxResults = 20;             // identifiers in one result set
        int maxPreviousResults = 1000;   // previous results a refined search looks at
        int maxMetas = 64;               // items described in one call
        int maxMatches = 10;             // KRunner matches in one answer
        int maxDescriptionCharacters = 160;
        std::chrono::milliseconds deadline{250};
        std::chrono::milliseconds busCallTimeout{2000};  // our own calls to the bus daemon
    };

    // `index` may be null (the index could not be opened): every search then answers nothing.
    explicit DesktopSearchProvider(std::shared_ptr<recall::SearchableIndex> index, QObject* parent = nullptr);
    DesktopSearchProvider(std::shared_ptr<recall::SearchableIndex> index, Limits limits,
                          QObject* parent = nullptr);
    ~DesktopSearchProvider() override;

    // Exports both objects on `connection` and takes the bus name. False when the bus is not connected,
    // an object path is taken, or another connection owns the name (another instance answers already);
    // nothing stays exported then.
    bool start(const QDBusConnection& connection = QDBusConnection::sessionBus());
    // Withdraws the objects and gives the name back. Any number of calls.
    void stop();
    bool isRunning() const { return connection_ != nullptr; }

    // What the bus methods answer; public so that the answers can be checked without a bus too.
    QStringList initialResultSet(const QStringList& terms) const;
    QStringList subsearchResultSet(const QStringList& previousResults, const QStringList& terms) const;
    QList<QVariantMap> resultMetas(const QStringList& identifiers) const;
    void activateResult(const QString& identifier, const QStringList& terms, quint32 timestamp);
    void launchSearch(const QStringList& terms, quint32 timestamp);
    RemoteMatches match(const QString& query) const;
    void run(const QString& matchId, const QString& actionId);

    // The one-line description of an item's text: secrets redacted, runs of white space made one space,
    // cut to `maxCharacters` user-perceived characters with "…" when anything was cut.
    static QString describe(const std::string& text, int maxCharacters);

    // When a frame was captured (seconds since 1970), by its id; nothing when unknown. Set, each row's
    // description begins with its time, so that rows of one window (same title) can be told apart.
    // Called on this object's thread, within the answer's deadline.
    using CaptureTimeLookup = std::function<std::optional<double>(std::int64_t frameID)>;
    void setCaptureTimeLookup(CaptureTimeLookup lookup) { captureTime_ = std::move(lookup); }
    // "Today 14:32", "Yesterday 09:05", "3 Dec 17:40", "3 Dec 2025 17:40" (another year): local time,
    // 24-hour clock, relative to `now`.
    static QString captureTimeLabel(double capturedAt, const QDateTime& now);

  signals:
    // The user chose a result: its identifier ("frame-<id>") and the desktop's event time (0 from KRunner).
    void resultActivated(const QString& identifier, quint32 timestamp);
    // The user asked to continue the search in the application.
    void searchRequested(const QStringList& terms, quint32 timestamp);

  private:
    QStringList search(const QStringList& terms, const QStringList* within) const;
    bool withinBounds(const QStringList& terms) const;

    // The row's description, its capture time first when known and there is time left to look it up.
    QString rowDescription(const std::string& identifier, const std::string& text,
                           std::chrono::steady_clock::time_point deadline) const;

    std::shared_ptr<recall::SearchableIndex> index_;
    Limits limits_;
    CaptureTimeLookup captureTime_;
    std::unique_ptr<QDBusConnection> connection_;
    QObject* gnomeObject_ = nullptr;    // carries the SearchProvider2 adaptor
    QObject* krunnerObject_ = nullptr;  // carries the krunner1 adaptor
};

}  // namespace tavorin::app

Q_DECLARE_METATYPE(tavorin::app::RemoteMatch)
Q_DECLARE_METATYPE(tavorin::app::RemoteAction)
