// The General tab: the banner while recording cannot run, the capture, login item and shelf switches, the
// storage cap and the vault's figures.

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <filesystem>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "settings/FormWidgets.h"
#include "settings/LoginItem.h"
#include "settings/SettingsWindowView.h"
#include "shell/Presenters.h"
#include "ui/Palette.h"
#include "ui/Symbols.h"
#include "ui/Vocabulary.h"
#include "vault/VaultDatabase.h"

namespace tavorin::settings {

namespace {

using Engine = capture::AdaptiveScreenCaptureEngine;

constexpr int kCapStep = 5;

int capForPosition(int position) { return Engine::kLowestStorageCapGigabytes + kCapStep * position; }
int positionForCap(int gigabytes) {
    const double steps = static_cast<double>(gigabytes - Engine::kLowestStorageCapGigabytes) / kCapStep;
    return static_cast<int>(std::lround(steps));
}
QString capText(int gigabytes) { return QStringLiteral("%1 GB").arg(gigabytes); }

QLabel* symbolLabel(const QString& name, int size, const QColor& color) {
    auto* label = new QLabel;
    label->setPixmap(QPixmap::fromImage(ui::renderSymbol(name, size, color)));
    label->setFixedSize(size, size);
    return label;
}

}  // namespace

QWidget* SettingsWindowView::buildGeneralTab() {
    auto* page = new FormPage;
    page->setObjectName(QStringLiteral("generalTab"));
    general_.page = page;
    Engine& engine = *collaborators_.captureEngine;

    // The banner: shown while capture cannot run (no permission, or the engine failing).
    general_.banner = new FormSection(QString());
    general_.banner->setObjectName(QStringLiteral("permissionBanner"));
    {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(12);
        layout->addWidget(symbolLabel(QStringLiteral("media-record"), 18, palette().color(QPalette::Highlight)));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        general_.bannerTitle = plainLabel(QStringLiteral("Allow Screen Recording"));
        general_.bannerTitle->setObjectName(QStringLiteral("permissionBannerTitle"));
        makeHeadline(general_.bannerTitle);
        general_.bannerDetail = plainLabel(QString());
        general_.bannerDetail->setObjectName(QStringLiteral("permissionBannerDetail"));
        general_.bannerDetail->setWordWrap(true);
        makeCaption(general_.bannerDetail);
        makeSecondary(general_.bannerDetail);
        texts->addWidget(general_.bannerTitle);
        texts->addWidget(general_.bannerDetail);
        layout->addLayout(texts, 1);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(6);
        general_.openSettings = formButton(QStringLiteral("Open Settings"), true, true);
        general_.openSettings->setObjectName(QStringLiteral("openSettingsButton"));
        general_.relaunch = formButton(QStringLiteral("Relaunch"), true, false);
        general_.relaunch->setObjectName(QStringLiteral("relaunchButton"));
        buttons->addWidget(general_.openSettings);
        buttons->addWidget(general_.relaunch);
        layout->addLayout(buttons);
        general_.banner->addRow(row);
    }
    page->addSection(general_.banner);
    connect(general_.openSettings, &QPushButton::clicked, this, [this] {
        collaborators_.captureEngine->requestScreenRecordingPermission();
    });
    connect(general_.relaunch, &QPushButton::clicked, this, [this] { relaunchApp(); });

    auto* capture = new FormSection(QStringLiteral("Capture"));
    capture->addRow(switchRow(QStringLiteral("Start Tavorin at login"), &general_.login));
    capture->addRow(switchRow(QStringLiteral("Remember my screen"), &general_.capture));
    capture->addRow(switchRow(QStringLiteral("Enable Top Shelf"), &general_.topShelf));
    general_.login->setObjectName(QStringLiteral("loginSwitch"));
    general_.capture->setObjectName(QStringLiteral("captureSwitch"));
    general_.topShelf->setObjectName(QStringLiteral("topShelfSwitch"));
    page->addSection(capture);
    connect(general_.login, &SwitchButton::clicked, this, [this](bool on) { setLaunchAtLogin(on); });
    connect(general_.capture, &SwitchButton::clicked, this, [this](bool on) { setRememberMyScreen(on); });
    connect(general_.topShelf, &SwitchButton::clicked, this, [this](bool on) {
        if (collaborators_.shelfController) collaborators_.shelfController->setEnabled(on);
        syncGeneral();
    });

    auto* storage = new FormSection(QStringLiteral("Storage"));
    {
        auto* row = new QWidget;
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 8, 0, 8);
        column->setSpacing(6);
        auto* line = new QHBoxLayout;
        line->addWidget(plainLabel(QStringLiteral("Keep up to")));
        line->addStretch(1);
        general_.capValue = plainLabel(QString());
        general_.capValue->setObjectName(QStringLiteral("storageCapValue"));
        makeSecondary(general_.capValue);
        line->addWidget(general_.capValue);
        column->addLayout(line);
        general_.slider = new QSlider(Qt::Horizontal);
        general_.slider->setObjectName(QStringLiteral("storageCapSlider"));
        general_.slider->setAccessibleName(QStringLiteral("Keep up to"));
        general_.slider->setRange(0, positionForCap(Engine::kHighestStorageCapGigabytes));
        general_.slider->setSingleStep(1);
        general_.slider->setPageStep(1);
        general_.slider->setTickPosition(QSlider::TicksBelow);
        general_.slider->setTickInterval(1);
        // Eviction runs when the cap is assigned: only once the user lets go, never for a value passed
        // on the way (dragging below the stored size and back must not delete history).
        general_.slider->setTracking(false);
        column->addWidget(general_.slider);
        storage->addRow(row);
    }
    {
        auto* trailing = new QWidget;
        auto* layout = new QHBoxLayout(trailing);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        general_.history = plainLabel(QString());
        general_.history->setObjectName(QStringLiteral("localHistory"));
        makeSecondary(general_.history);
        auto* reveal = formButton(QStringLiteral("Show in Files"), true, false);
        reveal->setObjectName(QStringLiteral("showInFilesButton"));
        layout->addWidget(general_.history);
        layout->addWidget(reveal);
        storage->addRow(labelledRow(QStringLiteral("Local history"), trailing));
        connect(reveal, &QPushButton::clicked, this, [this] { showVaultInFileManager(); });
    }
    page->addSection(storage);

    connect(general_.slider, &QSlider::sliderMoved, this,
            [this](int position) { general_.capValue->setText(capText(capForPosition(position))); });
    connect(general_.slider, &QSlider::valueChanged, this, [this](int position) {
        if (!general_.slider->isSliderDown()) commitStorageCap(position);
    });
    connect(general_.slider, &QSlider::sliderReleased, this, [this] {
        // Released where it was picked up: no value change follows, but letting go still assigns.
        if (general_.slider->sliderPosition() == general_.slider->value()) commitStorageCap(general_.slider->value());
    });

    connect(&engine, &Engine::stateChanged, this, [this] { syncGeneral(); });
    connect(&engine, &Engine::hasScreenRecordingPermissionChanged, this, [this] { syncGeneral(); });
    connect(&engine, &Engine::isPausedByUserChanged, this, [this] { syncGeneral(); });
    connect(&engine, &Engine::permissionLeaseExpiredChanged, this, [this] { syncGeneral(); });
    connect(&engine, &Engine::storageCapGigabytesChanged, this, [this] { syncGeneral(); });
    // The tray menu switches the shelf too, while this window may be open.
    if (collaborators_.shelfController) collaborators_.shelfController->observeEnabled(this, [this] { syncGeneral(); });
    return page;
}

void SettingsWindowView::commitStorageCap(int sliderPosition) {
    collaborators_.captureEngine->setStorageCapGigabytes(capForPosition(sliderPosition));
    syncGeneral();
}

void SettingsWindowView::syncGeneral() {
    if (!general_.page) return;
    const Engine& engine = *collaborators_.captureEngine;
    const bool failing = engine.state().kind() == capture::ScreenCaptureState::Kind::error;
    const bool needsPermission = !engine.hasScreenRecordingPermission() || engine.permissionLeaseExpired();
    // A full disk is no matter of the screen: it is said in the tray's words, and neither asking again
    // nor relaunching frees a byte, so nothing is offered; the engine looks at the disk by itself and the
    // banner goes when it records again.
    const bool diskFull = !needsPermission && engine.isStorageFull();
    general_.banner->setVisible(needsPermission || failing);
    bool offersButtons = true;
    if (needsPermission) {
        general_.bannerTitle->setText(QStringLiteral("Allow Screen Recording"));
        general_.bannerDetail->setText(
            QStringLiteral("Allow Tavorin to record the screen when the desktop asks, then click Relaunch if it does not start."));
        setButtonTitle(general_.openSettings, QStringLiteral("Open Settings"));
    } else if (diskFull) {
        general_.bannerTitle->setText(QString::fromUtf8(Engine::kStorageFullMessage));
        general_.bannerDetail->setText(QString::fromStdString(
            Engine::storageFullAdvice(collaborators_.database ? collaborators_.database->databasePath().parent_path()
                                                              : std::filesystem::path())));
        offersButtons = false;
    } else if (failing) {
        // The desktop allows capture but the engine cannot do it (for example a session it cannot read):
        // say why, and offer to try again.
        general_.bannerTitle->setText(QStringLiteral("Screen Recording Unavailable"));
        general_.bannerDetail->setText(QString::fromStdString(engine.state().text()));
        setButtonTitle(general_.openSettings, QStringLiteral("Try Again"));
    }
    general_.openSettings->setVisible(offersButtons);
    general_.relaunch->setVisible(offersButtons && static_cast<bool>(services_.relaunch));

    general_.login->setEnabled(static_cast<bool>(services_.loginItem));
    general_.login->setChecked(launchAtLogin_);
    general_.capture->setChecked(!engine.isPausedByUser() &&
                                 (engine.hasScreenRecordingPermission() || engine.state().isActive()));
    general_.topShelf->setEnabled(static_cast<bool>(collaborators_.shelfController));
    general_.topShelf->setChecked(collaborators_.shelfController && collaborators_.shelfController->isEnabled());

    if (!general_.slider->isSliderDown()) {
        const QSignalBlocker block(general_.slider);
        general_.slider->setValue(positionForCap(engine.storageCapGigabytes()));
        general_.capValue->setText(capText(engine.storageCapGigabytes()));
    }
    if (statusSnapshot_) {
        general_.history->setText(
            QStringLiteral("%1 (%2)")
                .arg(ui::Words::frameCount(statusSnapshot_->frameCount))
                .arg(QLocale().formattedDataSize(statusSnapshot_->totalStorageBytes, 1, QLocale::DataSizeSIFormat)));
    } else {
        general_.history->setText(QStringLiteral("Stored on this computer"));
    }
}

void SettingsWindowView::setLaunchAtLogin(bool on) {
    if (services_.loginItem) {
        try {
            services_.loginItem->setEnabled(on);
        } catch (const std::exception&) {
            // The switch shows what is really there, below.
        }
    }
    launchAtLogin_ = services_.loginItem && services_.loginItem->isEnabled();
    syncGeneral();
}

void SettingsWindowView::setRememberMyScreen(bool on) {
    Engine& engine = *collaborators_.captureEngine;
    if (!on) {
        engine.pauseCapture();
        refreshDerivedState();
        return;
    }
    QPointer<SettingsWindowView> self(this);
    std::shared_ptr<Engine> strongEngine = collaborators_.captureEngine;
    engine.checkPermissionAndAutoStart([self, strongEngine] {
        if (!strongEngine->hasScreenRecordingPermission()) {
            strongEngine->requestScreenRecordingPermission();
        } else if (strongEngine->isPausedByUser()) {
            strongEngine->startCapture();
        }
        if (self) self->refreshDerivedState();
    });
    // Until the engine answers, the switch shows the engine's truth.
    syncGeneral();
}

void SettingsWindowView::showVaultInFileManager() {
    if (services_.revealFile) services_.revealFile(collaborators_.database->databasePath());
}

}  // namespace tavorin::settings
