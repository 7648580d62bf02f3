#pragma once

// The two D-Bus faces of DesktopSearchProvider. Each lives on a small object of its own so that each
// object path exports exactly one interface. They only translate: every answer comes from the provider.

#include <QDBusAbstractAdaptor>

#include "app/desktopsearch/DesktopSearchProvider.h"

namespace tavorin::app {

class GnomeShellSearchAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")

  public:
    GnomeShellSearchAdaptor(QObject* carrier, DesktopSearchProvider* provider)
        : QDBusAbstractAdaptor(carrier), provider_(provider) {}

  public slots:
    QStringList GetInitialResultSet(const QStringList& terms) { return provider_->initialResultSet(terms); }
    QStringList GetSubsearchResultSet(const QStringList& previousResults, const QStringList& terms) {
        return provider_->subsearchResultSet(previousResults, terms);
    }
    QList<QVariantMap> GetResultMetas(const QStringList& identifiers) {
        return provider_->resultMetas(identifiers);
    }
    void ActivateResult(const QString& identifier, const QStringList& terms, uint timestamp) {
        provider_->activateResult(identifier, terms, timestamp);
    }
    void LaunchSearch(const QStringList& terms, uint timestamp) { provider_->launchSearch(terms, timestamp); }

  private:
    DesktopSearchProvider* provider_;
};

class KRunnerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.krunner1")

  public:
    KRunnerAdaptor(QObject* carrier, DesktopSearchProvider* provider)
        : QDBusAbstractAdaptor(carrier), provider_(provider) {}

  public slots:
    // No actions beyond opening a result.
    tavorin::app::RemoteActions Actions() { return {}; }
    tavorin::app::RemoteMatches Match(const QString& query) { return provider_->match(query); }
    void Run(const QString& matchId, const QString& actionId) { provider_->run(matchId, actionId); }
    // Nothing is kept between queries, so there is nothing to let go of at the end of a session.
    void Teardown() {}

  private:
    DesktopSearchProvider* provider_;
};

}  // namespace tavorin::app
