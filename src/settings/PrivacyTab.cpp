// The Privacy tab: what capture never records. Every change reads the engine's current privacy filter,
// applies one edit to that copy and assigns the whole value back; the engine stores it and refreshes the
// running stream's exclusions.

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "privacy/PrivacyFilter.h"
#include "settings/FormWidgets.h"
#include "settings/SettingsWindowView.h"
#include "ui/DesktopEntries.h"
#include "ui/Shapes.h"
#include "ui/Symbols.h"
#include "ui/Widgets.h"

namespace tavorin::settings {

namespace {

using Engine = capture::AdaptiveScreenCaptureEngine;

// An 18-point rounded badge in a colour with a white symbol on it.
class BuiltInBadge final : public QWidget {
  public:
    BuiltInBadge(QString symbol, QColor color) : symbol_(std::move(symbol)), color_(std::move(color)) {
        setFixedSize(18, 18);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(ui::continuousRoundedRect(QRectF(0, 0, 18, 18), 5), color_);
        ui::paintSymbol(p, QRectF(4, 4, 10, 10), symbol_, Qt::white);
    }

  private:
    QString symbol_;
    QColor color_;
};

QWidget* builtInPrivacyRow(const QString& symbol, const QColor& color, const QString& label) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(9);
    layout->addWidget(new BuiltInBadge(symbol, color));
    layout->addWidget(plainLabel(label));
    layout->addStretch(1);
    return row;
}

QToolButton* removeButton(const QString& help, const QColor& color) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(QIcon(QPixmap::fromImage(ui::renderSymbol(QStringLiteral("tavorin-minus-circle-fill"), 16, color))));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

// What the user typed in the website field as the host pattern to store: an address
// ("https://bank.example/login") becomes its host, so that it can match; a plain pattern stays as typed.
std::string domainPatternFromInput(const std::string& trimmed) {
    if (trimmed.find("://") != std::string::npos || trimmed.find('/') != std::string::npos ||
        trimmed.find('?') != std::string::npos || trimmed.find('#') != std::string::npos) {
        if (auto host = privacy::PrivacyFilter::extractHost(trimmed)) return *host;
    }
    return trimmed;
}

}  // namespace

QString SettingsWindowView::displayName(const std::string& appID) {
    static ui::DesktopEntryIndex index;
    if (const ui::DesktopEntry* entry = index.byID(appID); entry && !entry->name.empty())
        return QString::fromStdString(entry->name);
    return QString::fromStdString(appID);
}

QWidget* SettingsWindowView::buildPrivacyTab() {
    auto* page = new FormPage;
    page->setObjectName(QStringLiteral("privacyTab"));
    Engine& engine = *collaborators_.captureEngine;

    privacy_.apps = new FormSection(QStringLiteral("Never Capture"));
    privacy_.apps->setObjectName(QStringLiteral("neverCaptureSection"));
    page->addSection(privacy_.apps);
    if (services_.waylandSession) {
        // What this desktop cannot tell: said here, next to the choices it weakens, rather than guessed.
        auto* limits = new FormSection(QString());
        QLabel* note = plainLabel(QStringLiteral(
            "On Wayland, Tavorin knows which app is in front only when that app tells the accessibility service; "
            "for other apps, Never Capture cannot apply and their frames are stored without an app name. Windows "
            "of apps you never capture are not painted out when they show behind other windows: Wayland does not "
            "say where they are. Hiding API keys and passwords works as always."));
        note->setObjectName(QStringLiteral("waylandPrivacyNote"));
        note->setWordWrap(true);
        makeCaption(note);
        makeSecondary(note);
        limits->addRow(note);
        page->addSection(limits);
    }

    privacy_.protection = new FormSection(QStringLiteral("Automatic Protection"));
    privacy_.protection->addRow(switchRow(QStringLiteral("Skip banking and sign-in pages"), &privacy_.banking));
    privacy_.protection->addRow(switchRow(QStringLiteral("Hide API keys and passwords"), &privacy_.masking));
    privacy_.banking->setObjectName(QStringLiteral("bankingSwitch"));
    privacy_.masking->setObjectName(QStringLiteral("maskingSwitch"));
    {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 6, 0, 6);
        layout->setSpacing(8);
        privacy_.domainField = new QLineEdit;
        privacy_.domainField->setObjectName(QStringLiteral("domainField"));
        privacy_.domainField->setPlaceholderText(QStringLiteral("Ignore website (e.g. bank.com)"));
        privacy_.addDomain = formButton(QStringLiteral("Add"), false, false);
        privacy_.addDomain->setObjectName(QStringLiteral("addDomainButton"));
        layout->addWidget(privacy_.domainField, 1);
        layout->addWidget(privacy_.addDomain);
        privacy_.protection->addRow(row);
    }
    page->addSection(privacy_.protection);

    connect(privacy_.banking, &SwitchButton::clicked, this, [this](bool on) {
        collaborators_.captureEngine->modifyPrivacyFilter([on](privacy::PrivacyFilter& f) {
            f.isBankingURLFirewallEnabled = on;
        });
        syncPrivacy();
    });
    connect(privacy_.masking, &SwitchButton::clicked, this, [this](bool on) {
        collaborators_.captureEngine->modifyPrivacyFilter([on](privacy::PrivacyFilter& f) {
            f.isOnFrameSecretMaskingEnabled = on;
        });
        syncPrivacy();
    });
    connect(privacy_.domainField, &QLineEdit::textChanged, this, [this](const QString& text) {
        newDomainPattern_ = text;
        privacy_.addDomain->setEnabled(!text.trimmed().isEmpty());
    });
    connect(privacy_.domainField, &QLineEdit::returnPressed, this, [this] { addCustomDomain(); });
    connect(privacy_.addDomain, &QPushButton::clicked, this, [this] { addCustomDomain(); });
    connect(&engine, &Engine::privacyFilterChanged, this, [this] { syncPrivacy(); });
    return page;
}

void SettingsWindowView::syncPrivacy() {
    if (!privacy_.apps) return;
    const privacy::PrivacyFilter& filter = collaborators_.captureEngine->privacyFilter();
    privacy_.banking->setChecked(filter.isBankingURLFirewallEnabled);
    privacy_.masking->setChecked(filter.isOnFrameSecretMaskingEnabled);
    privacy_.addDomain->setEnabled(!newDomainPattern_.trimmed().isEmpty());
    if (privacy_.domainField->text() != newDomainPattern_) privacy_.domainField->setText(newDomainPattern_);

    const QColor secondary = palette().color(QPalette::PlaceholderText);
    if (!privacy_.built || privacy_.shownApps != filter.userExcludedAppPatterns) {
        privacy_.apps->removeRowsFrom(0);
        privacy_.apps->addRow(builtInPrivacyRow(QStringLiteral("tavorin-shield-lock"), QColor(48, 176, 199),
                                                QStringLiteral("1Password & password managers")));
        privacy_.apps->addRow(builtInPrivacyRow(QStringLiteral("tavorin-key"), QColor(142, 142, 147),
                                                QStringLiteral("Keyrings, authenticators & system settings")));
        privacy_.apps->addRow(builtInPrivacyRow(QStringLiteral("tavorin-eye-slash-fill"), QColor(88, 86, 214),
                                                QStringLiteral("Private Browsing windows")));
        for (const std::string& pattern : filter.userExcludedAppPatterns) {
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("excludedApp:") + QString::fromStdString(pattern));
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 4, 0, 4);
            layout->setSpacing(10);
            const QString id = QString::fromStdString(pattern);
            layout->addWidget(new ui::AppBadgeWidget(id, id, 18));
            layout->addWidget(plainLabel(displayName(pattern)));
            layout->addStretch(1);
            auto* remove = removeButton(QStringLiteral("Remove excluded app"), secondary);
            layout->addWidget(remove);
            connect(remove, &QToolButton::clicked, this, [this, pattern] {
                collaborators_.captureEngine->modifyPrivacyFilter(
                    [&pattern](privacy::PrivacyFilter& f) { f.removeExcludedAppPattern(pattern); });
                syncPrivacy();
            });
            privacy_.apps->addRow(row);
        }
        auto* addRow = new QWidget;
        auto* addLayout = new QHBoxLayout(addRow);
        addLayout->setContentsMargins(0, 6, 0, 6);
        auto* add = formButton(QStringLiteral("Add App\u2026"), true, false);
        add->setObjectName(QStringLiteral("addAppButton"));
        addLayout->addWidget(add);
        addLayout->addStretch(1);
        connect(add, &QPushButton::clicked, this, [this] { pickAppToExclude(); });
        privacy_.apps->addRow(addRow);
        privacy_.shownApps = filter.userExcludedAppPatterns;
    }
    if (!privacy_.built || privacy_.shownDomains != filter.userExcludedDomainPatterns) {
        privacy_.protection->removeRowsFrom(3);
        for (const std::string& pattern : filter.userExcludedDomainPatterns) {
            auto* remove = removeButton(QStringLiteral("Remove ignored website"), secondary);
            QLabel* label = nullptr;
            QWidget* row = labelledRow(QString::fromStdString(pattern), remove, &label);
            row->setObjectName(QStringLiteral("ignoredSite:") + QString::fromStdString(pattern));
            makeSecondary(label);
            connect(remove, &QToolButton::clicked, this, [this, pattern] {
                collaborators_.captureEngine->modifyPrivacyFilter(
                    [&pattern](privacy::PrivacyFilter& f) { f.removeExcludedDomainPattern(pattern); });
                syncPrivacy();
            });
            privacy_.protection->addRow(row);
        }
        privacy_.shownDomains = filter.userExcludedDomainPatterns;
    }
    privacy_.built = true;
}

void SettingsWindowView::pickAppToExclude() {
    if (!services_.pickApplication) return;
    const std::optional<std::string> id = services_.pickApplication(window());
    if (!id || id->empty()) return;
    collaborators_.captureEngine->modifyPrivacyFilter(
        [&id](privacy::PrivacyFilter& f) { f.addExcludedAppPattern(*id); });
    syncPrivacy();
}

void SettingsWindowView::setNewDomainPattern(const QString& text) {
    newDomainPattern_ = text;
    syncPrivacy();
}

void SettingsWindowView::addCustomDomain() {
    const std::string trimmed = newDomainPattern_.trimmed().toStdString();
    if (trimmed.empty()) return;
    const std::string pattern = domainPatternFromInput(trimmed);
    collaborators_.captureEngine->modifyPrivacyFilter(
        [&pattern](privacy::PrivacyFilter& f) { f.addExcludedDomainPattern(pattern); });
    newDomainPattern_.clear();
    syncPrivacy();
}

}  // namespace tavorin::settings
