#include "settings/SettingsWindowView.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "platform/capture/SessionType.h"
#include "settings/ApplicationPicker.h"
#include "settings/FileReveal.h"
#include "settings/LoginItem.h"
#include "vault/chunks/StorageEvictionActor.h"
#include "vault/VaultDatabase.h"

namespace tavorin::settings {

SettingsServices SettingsServices::desktop() {
    SettingsServices services;
    services.loginItem = std::make_shared<XdgAutostartLoginItem>(XdgAutostartLoginItem::defaultDirectory(),
                                                                 recall::MCPClientInstaller::defaultExecutablePath());
    services.revealFile = [](const std::filesystem::path& file) { revealInFileManager(file); };
    services.homeDirectory = [] { return std::filesystem::path(QDir::homePath().toStdString()); };
    services.mcpExecutablePath = [] { return recall::MCPClientInstaller::defaultExecutablePath(); };
    services.pickApplication = [](QWidget* parent) { return pickInstalledApplication(parent); };
    services.copyToClipboard = [](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    };
    services.after = [](std::chrono::milliseconds delay, std::function<void()> job) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(job));
    };
    services.waylandSession = platform::isWaylandSession();
    return services;
}

SettingsWindowView::SettingsWindowView(SettingsNavigationModel* navigation, SettingsCollaborators collaborators,
                                       std::function<void()> onOpenTimeline, SettingsServices services,
                                       QWidget* parent)
    : QWidget(parent),
      navigation_(navigation),
      collaborators_(std::move(collaborators)),
      onOpenTimeline_(std::move(onOpenTimeline)),
      services_(std::move(services)) {
    if (!services_.after) services_.after = SettingsServices::desktop().after;
    if (!services_.homeDirectory) services_.homeDirectory = SettingsServices::desktop().homeDirectory;
    if (!services_.mcpExecutablePath) services_.mcpExecutablePath = SettingsServices::desktop().mcpExecutablePath;
    launchAtLogin_ = services_.loginItem && services_.loginItem->isEnabled();

    setObjectName(QStringLiteral("settingsWindowView"));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    stack_->addWidget(buildGeneralTab());
    stack_->addWidget(buildShortcutsTab());
    stack_->addWidget(buildPrivacyTab());
    stack_->addWidget(buildMcpTab());
    layout->addWidget(stack_);

    if (navigation_) {
        connect(navigation_, &SettingsNavigationModel::selectedTabChanged, this, [this] {
            showSelectedTab();
            refreshDerivedState();
        });
        connect(navigation_, &SettingsNavigationModel::openCountChanged, this, [this] {
            refreshDerivedState();
            startPermissionTask();
        });
    }
    showSelectedTab();
    syncAll();
}

SettingsWindowView::~SettingsWindowView() = default;

void SettingsWindowView::showSelectedTab() {
    const SettingsTab tab = navigation_ ? navigation_->selectedTab() : SettingsTab::general;
    for (std::size_t i = 0; i < kAllSettingsTabs.size(); ++i) {
        if (kAllSettingsTabs[i] == tab) stack_->setCurrentIndex(static_cast<int>(i));
    }
}

void SettingsWindowView::syncAll() {
    syncGeneral();
    syncShortcuts();
    syncPrivacy();
    syncMcp();
}

void SettingsWindowView::refreshDerivedState() {
    launchAtLogin_ = services_.loginItem && services_.loginItem->isEnabled();

    // The vault measures its cap in decimal gigabytes, as eviction does.
    const std::int64_t capBytes =
        static_cast<std::int64_t>(collaborators_.captureEngine->storageCapGigabytes()) *
        vault::StorageEvictionActor::bytesPerGigabyte;
    try {
        statusSnapshot_ = collaborators_.database->statusSnapshot(capBytes);
    } catch (const std::exception&) {
        statusSnapshot_.reset();
    }

    std::map<recall::MCPClientApp, bool> connection;
    const std::filesystem::path home = services_.homeDirectory();
    for (recall::MCPClientApp client : recall::allMCPClientApps)
        connection[client] = recall::MCPClientInstaller::isConnected(client, home);
    mcpConnectionState_ = std::move(connection);

    syncGeneral();
    syncMcp();
    emit derivedStateRefreshed();
}

void SettingsWindowView::startPermissionTask() {
    // A task of its own, after the current event: the opening's own refresh is done first, whether the
    // engine answers at once (capture running) or later (a probe).
    QPointer<SettingsWindowView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->collaborators_.captureEngine->checkPermissionAndAutoStart([self] {
                if (self) self->refreshDerivedState();
            });
        },
        Qt::QueuedConnection);
}

void SettingsWindowView::relaunchApp() {
    if (services_.relaunch) services_.relaunch();
}

void SettingsWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    refreshDerivedState();
    startPermissionTask();
}

}  // namespace tavorin::settings
