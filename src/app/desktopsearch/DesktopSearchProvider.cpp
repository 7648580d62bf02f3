#include "app/desktopsearch/DesktopSearchProvider.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/desktopsearch/DesktopSearchAdaptors.h"
#include "privacy/PrivacyFilter.h"
#include "recall/SearchableIndex.h"
#include "recall/DesktopSearchIndexer.h"
#include "util/Text.h"

namespace tavorin::app {

using recall::SearchableIndex;
using recall::DesktopSearchIndexer;

namespace {

// org.freedesktop.DBus.RequestName: fail rather than wait in the queue; 1 = now the primary owner,
// 4 = already the owner.
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;
// KRunner's category relevance "low": our matches come from screen history, below exact matches such as
// applications and settings.
constexpr int kCategoryRelevance = 30;

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<RemoteMatch>();
        qDBusRegisterMetaType<RemoteMatches>();
        qDBusRegisterMetaType<RemoteAction>();
        qDBusRegisterMetaType<RemoteActions>();
        qDBusRegisterMetaType<QList<QVariantMap>>();
        return true;
    }();
    (void)registered;
}

std::vector<std::string> toStrings(const QStringList& list, int maxCount) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(std::min<qsizetype>(list.size(), maxCount)));
    for (const QString& s : list) {
        if (static_cast<int>(out.size()) >= maxCount) break;
        out.push_back(s.toStdString());
    }
    return out;
}

QStringList toQStrings(const std::vector<std::string>& list) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const std::string& s : list) out.push_back(QString::fromStdString(s));
    return out;
}

QString redacted(const std::string& text) {
    return QString::fromStdString(privacy::PrivacyFilter::redactSecrets(std::string_view(text)));
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const RemoteMatch& match) {
    argument.beginStructure();
    argument << match.id << match.text << match.iconName << match.categoryRelevance << match.relevance
             << match.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, RemoteMatch& match) {
    argument.beginStructure();
    argument >> match.id >> match.text >> match.iconName >> match.categoryRelevance >> match.relevance >>
        match.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const RemoteAction& action) {
    argument.beginStructure();
    argument << action.id << action.text << action.iconName;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, RemoteAction& action) {
    argument.beginStructure();
    argument >> action.id >> action.text >> action.iconName;
    argument.endStructure();
    return argument;
}

DesktopSearchProvider::DesktopSearchProvider(std::shared_ptr<SearchableIndex> index, QObject* parent)
    : DesktopSearchProvider(std::move(index), Limits{}, parent) {}

DesktopSearchProvider::DesktopSearchProvider(std::shared_ptr<SearchableIndex> index, Limits limits,
                                             QObject* parent)
    : QObject(parent), index_(std::move(index)), limits_(limits) {
    registerTypes();
    gnomeObject_ = new QObject(this);
    new GnomeShellSearchAdaptor(gnomeObject_, this);
    krunnerObject_ = new QObject(this);
    new KRunnerAdaptor(krunnerObject_, this);
}

DesktopSearchProvider::~DesktopSearchProvider() {
    stop();
}

// ---- On the bus ----

bool DesktopSearchProvider::start(const QDBusConnection& connection) {
    if (connection_) return true;
    if (!connection.isConnected()) return false;
    auto bus = std::make_unique<QDBusConnection>(connection);
    if (!bus->registerObject(searchProviderPath, gnomeObject_, QDBusConnection::ExportAdaptors)) return false;
    if (!bus->registerObject(krunnerPath, krunnerObject_, QDBusConnection::ExportAdaptors)) {
        bus->unregisterObject(searchProviderPath);
        return false;
    }
    // Asked directly rather than through the connection's interface object, whose calls wait 25 s: a bus
    // daemon that does not answer must not hold the application's start-up for long.
    QDBusMessage request = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName");
    request << QString::fromLatin1(busName) << kDoNotQueue;
    const QDBusMessage reply =
        bus->call(request, QDBus::Block, static_cast<int>(limits_.busCallTimeout.count()));
    const bool owner = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                       (reply.arguments().first().toUInt() == kPrimaryOwner ||
                        reply.arguments().first().toUInt() == kAlreadyOwner);
    if (!owner) {
        bus->unregisterObject(searchProviderPath);
        bus->unregisterObject(krunnerPath);
        return false;
    }
    connection_ = std::move(bus);
    return true;
}

void DesktopSearchProvider::stop() {
    if (!connection_) return;
    connection_->unregisterObject(searchProviderPath);
    connection_->unregisterObject(krunnerPath);
    QDBusMessage release = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "ReleaseName");
    release << QString::fromLatin1(busName);
    // Waited for (briefly), so that another instance can take the name the moment this returns.
    connection_->call(release, QDBus::Block, static_cast<int>(limits_.busCallTimeout.count()));
    connection_.reset();
}

// ---- Answers ----

bool DesktopSearchProvider::withinBounds(const QStringList& terms) const {
    if (terms.size() > limits_.maxTerms) return false;
    qsizetype bytes = 0;
    for (const QString& term : terms) bytes += term.toUtf8().size();
    return bytes <= limits_.maxQueryBytes;
}

QStringList DesktopSearchProvider::search(const QStringList& terms, const QStringList* within) const {
    if (!index_ || !withinBounds(terms)) return {};
    const auto deadline = SearchableIndex::Clock::now() + limits_.deadline;
    const std::vector<std::string> words = toStrings(terms, limits_.maxTerms);
    if (within) {
        const std::vector<std::string> previous = toStrings(*within, limits_.maxPreviousResults);
        return toQStrings(
            index_->search(words, static_cast<std::size_t>(limits_.maxResults), deadline, &previous).identifiers);
    }
    return toQStrings(index_->search(words, static_cast<std::size_t>(limits_.maxResults), deadline).identifiers);
}

QStringList DesktopSearchProvider::initialResultSet(const QStringList& terms) const {
    return search(terms, nullptr);
}

QStringList DesktopSearchProvider::subsearchResultSet(const QStringList& previousResults,
                                                      const QStringList& terms) const {
    return search(terms, &previousResults);
}

QList<QVariantMap> DesktopSearchProvider::resultMetas(const QStringList& identifiers) const {
    QList<QVariantMap> metas;
    if (!index_) return metas;
    const auto deadline = SearchableIndex::Clock::now() + limits_.deadline;
    for (const recall::SearchableItem& item : index_->items(toStrings(identifiers, limits_.maxMetas), deadline)) {
        QVariantMap meta;
        meta.insert("id", QString::fromStdString(item.uniqueIdentifier));
        meta.insert("name", redacted(item.title));
        meta.insert("description", rowDescription(item.uniqueIdentifier, item.textContent, deadline));
        meta.insert("gicon", QString::fromLatin1(iconName));
        metas.push_back(meta);
    }
    return metas;
}

void DesktopSearchProvider::activateResult(const QString& identifier, const QStringList& /*terms*/,
                                           quint32 timestamp) {
    // Only what this provider hands out is passed on: never an address that would pin a frame.
    const QString id = identifier.trimmed();
    if (static_cast<std::size_t>(id.size()) > SearchableIndex::maxIdentifierBytes) return;
    if (!id.startsWith(QString::fromLatin1(DesktopSearchIndexer::identifierPrefix.data(),
                                           static_cast<qsizetype>(DesktopSearchIndexer::identifierPrefix.size()))))
        return;
    if (!DesktopSearchIndexer::parseFrameID(id.toStdString())) return;
    emit resultActivated(id, timestamp);
}

void DesktopSearchProvider::launchSearch(const QStringList& terms, quint32 timestamp) {
    if (!withinBounds(terms)) return;
    emit searchRequested(terms, timestamp);
}

RemoteMatches DesktopSearchProvider::match(const QString& query) const {
    RemoteMatches matches;
    if (!index_ || query.toUtf8().size() > limits_.maxQueryBytes) return matches;
    const QStringList terms = query.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (!withinBounds(terms)) return matches;
    const auto deadline = SearchableIndex::Clock::now() + limits_.deadline;
    const auto found = index_->search(toStrings(terms, limits_.maxTerms),
                                      static_cast<std::size_t>(limits_.maxMatches), deadline);
    const auto items = index_->items(found.identifiers, deadline);
    int rank = 0;
    for (const recall::SearchableItem& item : items) {
        RemoteMatch m;
        m.id = QString::fromStdString(item.uniqueIdentifier);
        m.text = redacted(item.title);
        m.iconName = QString::fromLatin1(iconName);
        m.categoryRelevance = kCategoryRelevance;
        // Falling with the rank, so KRunner keeps the newest first within our matches.
        m.relevance = std::max(0.1, 0.7 - 0.05 * rank++);
        m.properties.insert("subtext", rowDescription(item.uniqueIdentifier, item.textContent, deadline));
        m.properties.insert("actions", QStringList());
        matches.push_back(m);
    }
    return matches;
}

void DesktopSearchProvider::run(const QString& matchId, const QString& /*actionId*/) {
    activateResult(matchId, {}, 0);
}

QString DesktopSearchProvider::rowDescription(const std::string& identifier, const std::string& text,
                                              std::chrono::steady_clock::time_point deadline) const {
    QString description = describe(text, limits_.maxDescriptionCharacters);
    if (!captureTime_ || std::chrono::steady_clock::now() >= deadline) return description;
    const std::optional<std::int64_t> frameID = DesktopSearchIndexer::parseFrameID(identifier);
    if (!frameID) return description;
    std::optional<double> capturedAt;
    try {
        capturedAt = captureTime_(*frameID);
    } catch (const std::exception&) {
        // A vault that cannot answer now: the row goes without its time.
    }
    if (!capturedAt) return description;
    const QString time = captureTimeLabel(*capturedAt, QDateTime::currentDateTime());
    return description.isEmpty() ? time : time + QString::fromUtf8(" · ") + description;
}

QString DesktopSearchProvider::captureTimeLabel(double capturedAt, const QDateTime& now) {
    const QDateTime at =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(capturedAt * 1000.0))).toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString clock = at.toString(QStringLiteral("HH:mm"));
    // Month names in English like the rest of the application's words, whatever the locale.
    const QLocale c = QLocale::c();
    if (at.date() == today) return QStringLiteral("Today ") + clock;
    if (at.date() == today.addDays(-1)) return QStringLiteral("Yesterday ") + clock;
    if (at.date().year() == today.year()) return c.toString(at.date(), QStringLiteral("d MMM")) + ' ' + clock;
    return c.toString(at.date(), QStringLiteral("d MMM yyyy")) + ' ' + clock;
}

QString DesktopSearchProvider::describe(const std::string& text, int maxCharacters) {
    // simplified(): every run of white space of any kind becomes one space, and none is left at the ends.
    const std::string line = redacted(text).simplified().toStdString();
    const std::size_t limit = static_cast<std::size_t>(std::max(1, maxCharacters));
    if (text::graphemeCount(line) <= limit) return QString::fromStdString(line);
    return QString::fromStdString(line.substr(0, text::graphemePrefixLength(line, limit - 1))) + QChar(0x2026);
}

}  // namespace tavorin::app
