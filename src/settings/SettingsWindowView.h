#pragma once

// The content of the settings window: the four tabs' forms, the application's components they change, the
// state the tabs share while the window lives, and the refresh that re-reads what lives outside the
// application (the login item, the vault's figures, the coding agents' configuration files).
//
// The view stores no setting itself: every control reads its owner's current value and writes through the
// owner, which stores it (capture engine, hot-key manager, double-tap detector, shelf, login item).
//
// Threads: GUI thread only; the engine's completions come back on it. Ownership: the view keeps every
// collaborator it is given (shared). Errors: none leave the view; only the agent connection shows a notice.

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "recall/MCPClientInstaller.h"
#include "settings/SettingsTabs.h"
#include "vault/Records.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace tavorin::capture {
class AdaptiveScreenCaptureEngine;
}
namespace tavorin::shell {
class GlobalHotKeyManager;
class ModifierDoubleTapDetector;
class ShelfPresenter;
class PinPresenter;
}  // namespace tavorin::shell
namespace tavorin::vault {
class VaultDatabase;
}

namespace tavorin::settings {

class FormPage;
class FormSection;
class LoginItem;
class SwitchButton;

// The application's components the tabs change. The engine and the vault are required; a component this
// build does not have (null) leaves its controls disabled.
struct SettingsCollaborators {
    std::shared_ptr<capture::AdaptiveScreenCaptureEngine> captureEngine;
    std::shared_ptr<shell::GlobalHotKeyManager> hotKeyManager;
    std::shared_ptr<shell::ModifierDoubleTapDetector> doubleTapDetector;
    std::shared_ptr<shell::ShelfPresenter> shelfController;
    std::shared_ptr<shell::PinPresenter> pinCoordinator;  // kept with the others; no tab calls it
    std::shared_ptr<vault::VaultDatabase> database;
};

// What the view needs of the desktop. desktop() gives the real services; tests replace single members.
struct SettingsServices {
    std::shared_ptr<LoginItem> loginItem;  // null: the login switch stays off and disabled
    std::function<void(const std::filesystem::path&)> revealFile;
    std::function<std::filesystem::path()> homeDirectory;
    // The executable coding agents are told to start with "--mcp".
    std::function<std::string()> mcpExecutablePath;
    // Lets the user choose an installed application; its desktop-file id, or nothing when cancelled.
    std::function<std::optional<std::string>(QWidget* parent)> pickApplication;
    std::function<void(const QString&)> copyToClipboard;
    // Starts a new instance and quits this one once it has started; empty: no relaunch offered.
    std::function<void()> relaunch;
    // Runs `job` on the GUI thread after `delay` (the feedback labels); tests run the jobs themselves.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> job)> after;
    // A Wayland session: no global keys for applications, and the window in front is known only where
    // the application tells the accessibility bus. The tabs say what that changes.
    bool waylandSession = false;

    static SettingsServices desktop();
};

class SettingsWindowView final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 540;
    static constexpr int kHeight = 480;
    static constexpr std::chrono::milliseconds kCopiedFeedback{1500};
    static constexpr std::chrono::milliseconds kClearedFeedback{2000};

    SettingsWindowView(SettingsNavigationModel* navigation, SettingsCollaborators collaborators,
                       std::function<void()> onOpenTimeline, SettingsServices services, QWidget* parent = nullptr);
    ~SettingsWindowView() override;

    // ---- The state the tabs share ----
    const QString& newDomainPattern() const { return newDomainPattern_; }
    const std::optional<vault::VaultStatusSnapshot>& statusSnapshot() const { return statusSnapshot_; }
    const std::map<recall::MCPClientApp, bool>& mcpConnectionState() const { return mcpConnectionState_; }
    const std::optional<std::string>& mcpStatusNotice() const { return mcpStatusNotice_; }
    bool copiedMCPSnippet() const { return copiedMCPSnippet_; }
    bool desktopSearchClearedNotice() const { return desktopSearchClearedNotice_; }
    bool launchAtLogin() const { return launchAtLogin_; }

    // Re-reads the login item, the vault's figures (asked with the storage cap in decimal gigabytes) and
    // each agent's connection from its file. Never fails outward.
    void refreshDerivedState();
    // Re-tests screen recording through the engine (which starts capture when allowed and not paused),
    // then refreshes.
    void startPermissionTask();

    // ---- The tabs' actions (also reachable through their controls) ----
    void relaunchApp();
    void setLaunchAtLogin(bool on);
    void setRememberMyScreen(bool on);
    void showVaultInFileManager();
    void clearDesktopSearchHistory();
    void pickAppToExclude();
    void addCustomDomain();
    void setNewDomainPattern(const QString& text);
    void installMCP(recall::MCPClientApp client);
    void copyMCPConfig();

    // The name an excluded application is listed under: its desktop entry's Name=, else the id itself.
    static QString displayName(const std::string& appID);

  signals:
    // After every refresh of the derived state.
    void derivedStateRefreshed();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* buildGeneralTab();
    QWidget* buildShortcutsTab();
    QWidget* buildPrivacyTab();
    QWidget* buildMcpTab();
    void syncGeneral();
    void syncShortcuts();
    void syncPrivacy();
    void syncMcp();
    void syncAll();
    void showSelectedTab();
    void commitStorageCap(int sliderPosition);

    QPointer<SettingsNavigationModel> navigation_;
    SettingsCollaborators collaborators_;
    std::function<void()> onOpenTimeline_;
    SettingsServices services_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);

    QString newDomainPattern_;
    std::optional<vault::VaultStatusSnapshot> statusSnapshot_;
    std::map<recall::MCPClientApp, bool> mcpConnectionState_;
    std::optional<std::string> mcpStatusNotice_;
    bool copiedMCPSnippet_ = false;
    bool desktopSearchClearedNotice_ = false;
    bool launchAtLogin_ = false;
    bool appeared_ = false;

    QStackedWidget* stack_ = nullptr;

    struct General {
        FormPage* page = nullptr;
        FormSection* banner = nullptr;
        QLabel* bannerTitle = nullptr;
        QLabel* bannerDetail = nullptr;
        QPushButton* openSettings = nullptr;
        QPushButton* relaunch = nullptr;
        SwitchButton* login = nullptr;
        SwitchButton* capture = nullptr;
        SwitchButton* topShelf = nullptr;
        QLabel* capValue = nullptr;
        QSlider* slider = nullptr;
        QLabel* history = nullptr;
    } general_;
    struct Shortcuts {
        SwitchButton* doubleTap = nullptr;
        QComboBox* preset = nullptr;
        QLabel* refusedNote = nullptr;  // the chosen chord is another program's
        SwitchButton* desktopSearch = nullptr;
        SwitchButton* fullText = nullptr;
        QLabel* clearLabel = nullptr;
    } shortcuts_;
    struct Privacy {
        FormSection* apps = nullptr;
        FormSection* protection = nullptr;
        QLineEdit* domainField = nullptr;
        QPushButton* addDomain = nullptr;
        SwitchButton* banking = nullptr;
        SwitchButton* masking = nullptr;
        std::vector<std::string> shownApps;
        std::vector<std::string> shownDomains;
        bool built = false;
    } privacy_;
    struct Mcp {
        std::map<recall::MCPClientApp, QPushButton*> buttons;
        QLabel* notice = nullptr;
        QPushButton* copy = nullptr;
    } mcp_;
};

}  // namespace tavorin::settings
