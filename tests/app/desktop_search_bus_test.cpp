// The desktop's search over a real session bus: a private dbus-daemon (dbus-run-session), the provider
// exported by this process, and gdbus as the desktop, calling the very methods GNOME Shell and KRunner
// call. The items come from frame records through the real indexer and the real sealed index.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <map>

#include "app/desktopsearch/DesktopSearchProvider.h"
#include "recall/RecallTestSupport.h"
#include "recall/DesktopSearchIndexer.h"
#include "support/PrivateSessionBus.h"

namespace tavorin::app {
namespace {

using recall::SearchableIndex;
using recall::DesktopSearchIndexer;

// What the provider's signals carried, in order.
struct Recorded {
    QString identifierOrTerms;
    QStringList terms;
    quint32 timestamp = 0;
};

class SignalLog {
  public:
    explicit SignalLog(DesktopSearchProvider& provider) {
        QObject::connect(&provider, &DesktopSearchProvider::resultActivated, &context_,
                         [this](const QString& id, quint32 timestamp) { activated.push_back({id, {}, timestamp}); });
        QObject::connect(&provider, &DesktopSearchProvider::searchRequested, &context_,
                         [this](const QStringList& terms, quint32 timestamp) {
                             requested.push_back({{}, terms, timestamp});
                         });
    }
    std::vector<Recorded> activated;
    std::vector<Recorded> requested;

  private:
    QObject context_;
};

struct Call {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs gdbus while this thread keeps serving the bus (the provider answers on it), for at most 20 s.
Call gdbus(const QStringList& args) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    process.start("gdbus", args);
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

Call callMethod(const char* path, const QString& method, const QStringList& arguments) {
    QStringList args = {"call", "--session", "--timeout", "10", "--dest", DesktopSearchProvider::busName,
                        "--object-path", path, "--method", method};
    args += arguments;
    return gdbus(args);
}

Call gnome(const QString& method, const QStringList& arguments) {
    return callMethod(DesktopSearchProvider::searchProviderPath, "org.gnome.Shell.SearchProvider2." + method,
                      arguments);
}

Call krunner(const QString& method, const QStringList& arguments) {
    return callMethod(DesktopSearchProvider::krunnerPath, "org.kde.krunner1." + method, arguments);
}

vault::FrameRecord frameOf(std::int64_t id, std::string appName, std::string windowTitle, std::string ocrText = "") {
    vault::FrameRecord frame;
    frame.id = id;
    frame.appID = "org.gnome.Evolution";
    frame.appName = std::move(appName);
    frame.windowTitle = std::move(windowTitle);
    frame.ocrText = std::move(ocrText);
    return frame;
}

class DesktopSearchBus : public ::testing::Test {
  protected:
    void SetUp() override {
        index_ = SearchableIndex::open(dir_.path(), vault::SymmetricKey::random());
        index_->waitUntilLoaded();
        DesktopSearchIndexer indexer(index_);
        indexer.indexFrame(frameOf(1, "Mail", "Inbox"), true, false).get();
        indexer.indexFrame(frameOf(2, "Terminal", "make test", "ninja: build stopped\n  subcommand failed"), true,
                           true)
            .get();
        indexer.indexFrame(frameOf(3, "Mail", "Inbox (3 unread)"), true, false).get();
        provider_ = std::make_unique<DesktopSearchProvider>(index_);
        ASSERT_TRUE(provider_->start());
    }

    recall::testing::TempDir dir_;
    std::shared_ptr<SearchableIndex> index_;
    std::unique_ptr<DesktopSearchProvider> provider_;
};

TEST_F(DesktopSearchBus, GnomeShellFindsDescribesAndOpensFrames) {
    const Call initial = gnome("GetInitialResultSet", {"['inbox']"});
    ASSERT_EQ(initial.exitCode, 0) << initial.err.toStdString();
    EXPECT_EQ(initial.out, "(['frame-3', 'frame-1'],)");

    const Call refined = gnome("GetSubsearchResultSet", {"['frame-3', 'frame-1']", "['inbox', 'unr']"});
    ASSERT_EQ(refined.exitCode, 0) << refined.err.toStdString();
    EXPECT_EQ(refined.out, "(['frame-3'],)");

    // Full text only where it was on when the frame was stored; runs of white space made one.
    const Call metas = gnome("GetResultMetas", {"['frame-3', 'frame-2', 'frame-404']"});
    ASSERT_EQ(metas.exitCode, 0) << metas.err.toStdString();
    EXPECT_EQ(metas.out,
              "([{'description': <'Mail Inbox (3 unread)'>, 'gicon': <'com.tavorin.Tavorin'>, 'id': <'frame-3'>, "
              "'name': <'Mail - Inbox (3 unread)'>}, "
              "{'description': <'ninja: build stopped subcommand failed'>, 'gicon': <'com.tavorin.Tavorin'>, "
              "'id': <'frame-2'>, 'name': <'Terminal - make test'>}],)");

    SignalLog log(*provider_);
    const Call activate = gnome("ActivateResult", {"frame-3", "['inbox']", "1234"});
    ASSERT_EQ(activate.exitCode, 0) << activate.err.toStdString();
    ASSERT_EQ(log.activated.size(), 1u);
    EXPECT_EQ(log.activated[0].identifierOrTerms, "frame-3");
    EXPECT_EQ(log.activated[0].timestamp, 1234u);
    // What the application then does with it.
    EXPECT_EQ(DesktopSearchIndexer::parseDeepLink(log.activated[0].identifierOrTerms.toStdString()),
              std::pair(std::int64_t(3), DesktopSearchIndexer::DeepLinkAction::openInTimeline));

    ASSERT_EQ(gnome("LaunchSearch", {"['inbox', 'unread']", "77"}).exitCode, 0);
    ASSERT_EQ(log.requested.size(), 1u);
    EXPECT_EQ(log.requested[0].terms, (QStringList{"inbox", "unread"}));
    EXPECT_EQ(log.requested[0].timestamp, 77u);
}

TEST_F(DesktopSearchBus, KRunnerMatchesAndRuns) {
    const Call matched = krunner("Match", {"inbox"});
    ASSERT_EQ(matched.exitCode, 0) << matched.err.toStdString();
    const QRegularExpression shape(
        "^\\(\\[\\('frame-3', 'Mail - Inbox \\(3 unread\\)', 'com.tavorin.Tavorin', 30, ([0-9.]+), "
        "\\{'actions': <@as \\[\\]>, 'subtext': <'Mail Inbox \\(3 unread\\)'>\\}\\), "
        "\\('frame-1', 'Mail - Inbox', 'com.tavorin.Tavorin', 30, ([0-9.]+), "
        "\\{'actions': <@as \\[\\]>, 'subtext': <'Mail Inbox'>\\}\\)\\],\\)$");
    const auto m = shape.match(matched.out);
    ASSERT_TRUE(m.hasMatch()) << matched.out.toStdString();
    EXPECT_GT(m.captured(1).toDouble(), m.captured(2).toDouble());  // newest ranks first

    const Call actions = krunner("Actions", {});
    ASSERT_EQ(actions.exitCode, 0) << actions.err.toStdString();
    EXPECT_EQ(actions.out, "(@a(sss) [],)");

    SignalLog log(*provider_);
    ASSERT_EQ(krunner("Run", {"frame-1", ""}).exitCode, 0);
    ASSERT_EQ(log.activated.size(), 1u);
    EXPECT_EQ(log.activated[0].identifierOrTerms, "frame-1");
    EXPECT_EQ(log.activated[0].timestamp, 0u);
    EXPECT_EQ(krunner("Teardown", {}).exitCode, 0);
}

TEST_F(DesktopSearchBus, EachPathCarriesOnlyItsOwnInterface) {
    const Call gnomeSide = gdbus({"introspect", "--session", "--dest", DesktopSearchProvider::busName,
                                  "--object-path", DesktopSearchProvider::searchProviderPath});
    ASSERT_EQ(gnomeSide.exitCode, 0) << gnomeSide.err.toStdString();
    EXPECT_TRUE(gnomeSide.out.contains("interface org.gnome.Shell.SearchProvider2"));
    EXPECT_TRUE(gnomeSide.out.contains("GetResultMetas("));
    EXPECT_TRUE(gnomeSide.out.contains("out aa{sv}"));
    EXPECT_FALSE(gnomeSide.out.contains("org.kde.krunner1"));
    const Call kdeSide = gdbus({"introspect", "--session", "--dest", DesktopSearchProvider::busName,
                                "--object-path", DesktopSearchProvider::krunnerPath});
    ASSERT_EQ(kdeSide.exitCode, 0) << kdeSide.err.toStdString();
    EXPECT_TRUE(kdeSide.out.contains("interface org.kde.krunner1"));
    EXPECT_TRUE(kdeSide.out.contains("out a(sssida{sv})"));
    EXPECT_FALSE(kdeSide.out.contains("org.gnome.Shell.SearchProvider2"));
}

TEST_F(DesktopSearchBus, OutsizedQueriesAndForeignIdentifiersGetNothing) {
    QStringList manyTerms;
    for (int i = 0; i < 17; ++i) manyTerms << "'inbox'";
    EXPECT_EQ(gnome("GetInitialResultSet", {"[" + manyTerms.join(", ") + "]"}).out, "(@as [],)");
    const QString longTerm = "'inbox" + QString(600, 'x') + "'";
    EXPECT_EQ(gnome("GetInitialResultSet", {"[" + longTerm + "]"}).out, "(@as [],)");
    EXPECT_EQ(krunner("Match", {"inbox " + QString(600, 'x')}).out, "(@a(sssida{sv}) [],)");
    EXPECT_EQ(gnome("GetInitialResultSet", {"['--']"}).out, "(@as [],)");

    // Only identifiers of our own results are passed on: not an address that would pin a frame, not an
    // identifier without a valid id.
    SignalLog log(*provider_);
    for (const char* id : {"tavorin://pin/3", "frame-0", "frame-x", "", "FRAME-3"})
        EXPECT_EQ(gnome("ActivateResult", {id, "[]", "1"}).exitCode, 0) << id;
    EXPECT_EQ(krunner("Run", {"tavorin://frame/3", ""}).exitCode, 0);
    EXPECT_TRUE(log.activated.empty());
    // A well-formed one still goes through afterwards.
    EXPECT_EQ(gnome("ActivateResult", {"frame-2", "[]", "1"}).exitCode, 0);
    EXPECT_EQ(log.activated.size(), 1u);
}

TEST_F(DesktopSearchBus, ResultTextsAreRedactedAgainWhenShown) {
    // An item stored before its secret's pattern existed (written to the index directly).
    index_->indexItem(recall::SearchableItem{.uniqueIdentifier = "frame-9",
                                             .domainIdentifier = "org.gnome.Terminal",
                                             .title = "Terminal - export KEY=AKIAIOSFODNN7EXAMPLE",
                                             .textContent = "token ghp_R2d2C3poBB8xYzW9 here",
                                             .contentDescription = "Terminal",
                                             .keywords = {"Terminal"}});
    const Call metas = gnome("GetResultMetas", {"['frame-9']"});
    ASSERT_EQ(metas.exitCode, 0) << metas.err.toStdString();
    EXPECT_EQ(metas.out,
              "([{'description': <'token [REDACTED] here'>, 'gicon': <'com.tavorin.Tavorin'>, 'id': <'frame-9'>, "
              "'name': <'Terminal - export KEY=[REDACTED]'>}],)");
    const Call matched = krunner("Match", {"terminal export"});
    EXPECT_TRUE(matched.out.contains("'Terminal - export KEY=[REDACTED]'")) << matched.out.toStdString();
    EXPECT_FALSE(matched.out.contains("AKIA")) << matched.out.toStdString();
}

TEST_F(DesktopSearchBus, ASecondInstanceDoesNotTakeTheName) {
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second-instance");
    ASSERT_TRUE(other.isConnected());
    DesktopSearchProvider second(index_);
    EXPECT_FALSE(second.start(other));
    EXPECT_FALSE(second.isRunning());
    // The first one still answers.
    EXPECT_EQ(gnome("GetInitialResultSet", {"['inbox']"}).out, "(['frame-3', 'frame-1'],)");

    // Once the first stops, the name is free again.
    provider_->stop();
    EXPECT_TRUE(second.start(other));
    EXPECT_EQ(gnome("GetInitialResultSet", {"['ninja']"}).out, "(['frame-2'],)");
    second.stop();
    QDBusConnection::disconnectFromBus("second-instance");
}

// Frames of one window share its title: each row says when it was seen, in GNOME Shell and KRunner alike;
// a frame whose time cannot be found keeps its plain description.
TEST_F(DesktopSearchBus, RowsOfOneWindowEachCarryTheirTime) {
    DesktopSearchIndexer indexer(index_);
    indexer.indexFrame(frameOf(4, "Notes", "Groceries", "milk eggs"), true, true).get();
    indexer.indexFrame(frameOf(5, "Notes", "Groceries", "milk bread"), true, true).get();
    const QDate today = QDate::currentDate();
    const std::map<std::int64_t, double> seen = {
        {4, double(QDateTime(today, QTime(9, 5)).toSecsSinceEpoch())},
        {5, double(QDateTime(today.addDays(-1), QTime(17, 40)).toSecsSinceEpoch())},
    };
    provider_->setCaptureTimeLookup([&](std::int64_t id) -> std::optional<double> {
        if (id == 2) throw std::runtime_error("vault busy");
        const auto it = seen.find(id);
        return it == seen.end() ? std::nullopt : std::optional<double>(it->second);
    });

    const Call metas = gnome("GetResultMetas", {"['frame-4', 'frame-5', 'frame-1', 'frame-2']"});
    ASSERT_EQ(metas.exitCode, 0) << metas.err.toStdString();
    EXPECT_EQ(metas.out,
              "([{'description': <'Today 09:05 · milk eggs'>, 'gicon': <'com.tavorin.Tavorin'>, 'id': <'frame-4'>, "
              "'name': <'Notes - Groceries'>}, "
              "{'description': <'Yesterday 17:40 · milk bread'>, 'gicon': <'com.tavorin.Tavorin'>, 'id': <'frame-5'>, "
              "'name': <'Notes - Groceries'>}, "
              "{'description': <'Mail Inbox'>, 'gicon': <'com.tavorin.Tavorin'>, 'id': <'frame-1'>, "
              "'name': <'Mail - Inbox'>}, "
              "{'description': <'ninja: build stopped subcommand failed'>, 'gicon': <'com.tavorin.Tavorin'>, "
              "'id': <'frame-2'>, 'name': <'Terminal - make test'>}],)");

    const RemoteMatches matches = provider_->match("groceries");
    ASSERT_EQ(matches.size(), 2);
    QStringList subtexts;
    for (const RemoteMatch& m : matches) subtexts << m.properties.value("subtext").toString();
    subtexts.sort();
    EXPECT_EQ(subtexts, (QStringList{"Today 09:05 · milk eggs", "Yesterday 17:40 · milk bread"}));
}

TEST(DesktopSearchAnswers, CaptureTimesReadRelativeToNow) {
    const QDateTime now(QDate(2026, 12, 15), QTime(16, 30));
    const auto at = [](QDate date, QTime time) { return double(QDateTime(date, time).toMSecsSinceEpoch()) / 1000.0; };
    struct Case {
        double capturedAt;
        QString label;
    };
    const Case cases[] = {
        {at(QDate(2026, 12, 15), QTime(0, 0)), "Today 00:00"},
        {at(QDate(2026, 12, 15), QTime(14, 32, 59)), "Today 14:32"},
        {at(QDate(2026, 12, 14), QTime(23, 59)), "Yesterday 23:59"},
        {at(QDate(2026, 12, 13), QTime(9, 5)), "13 Dec 09:05"},
        {at(QDate(2026, 1, 1), QTime(0, 1)), "1 Jan 00:01"},
        {at(QDate(2025, 12, 31), QTime(18, 0)), "31 Dec 2025 18:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopSearchProvider::captureTimeLabel(c.capturedAt, now), c.label);
}

TEST(DesktopSearchAnswers, WithoutAnIndexEverythingIsEmpty) {
    DesktopSearchProvider provider(nullptr);
    EXPECT_TRUE(provider.initialResultSet({"inbox"}).isEmpty());
    EXPECT_TRUE(provider.subsearchResultSet({"frame-1"}, {"inbox"}).isEmpty());
    EXPECT_TRUE(provider.resultMetas({"frame-1"}).isEmpty());
    EXPECT_TRUE(provider.match("inbox").isEmpty());
}

TEST(DesktopSearchAnswers, DescriptionsAreOneRedactedLineCutWithAnEllipsis) {
    struct Case {
        std::string text;
        int max;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"plain", 10, "plain"},
        {"  many\n\n lines\tand\u00a0spaces  ", 40, "many lines and spaces"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghijk", 10, QString("abcdefghi") + QChar(0x2026)},
        {"e\xCC\x81" "e\xCC\x81" "e\xCC\x81", 2, QString::fromUtf8("e\xCC\x81") + QChar(0x2026)},
        {"key AKIAIOSFODNN7EXAMPLE end", 40, "key [REDACTED] end"},
        {"", 10, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopSearchProvider::describe(c.text, c.max), c.expected) << c.text;
}

}  // namespace
}  // namespace tavorin::app

int main(int argc, char** argv) {
    tavorin::testing::runUnderPrivateSessionBus(argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
