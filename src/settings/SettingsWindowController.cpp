#include "settings/SettingsWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QScreen>
#include <QToolBar>

#include "settings/FormWidgets.h"
#include "ui/Symbols.h"

namespace tavorin::settings {

namespace {
QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Escape closes the window as it closes the desktop's dialogs. The window hears an Escape only when no
// control of the form has used it: Qt offers a key to the control with the keyboard first and passes it
// up to the window only when that control ignores it, and an open list or menu is a window of its own
// that keeps its Escape for itself.
class EscapeClosesWindow final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window) return false;
        window->close();
        return true;
    }
};

QIcon tabIcon(SettingsTab tab, const QColor& color) {
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        const QImage image = ui::renderSymbol(qstr(symbolName(tab)), size, color);
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
}  // namespace

SettingsWindowController::SettingsWindowController(SettingsCollaborators collaborators,
                                                   std::function<void()> onOpenTimeline, SettingsServices services)
    : navigation_(new SettingsNavigationModel(this)) {
    window_ = new QMainWindow;
    window_->setObjectName(QString::fromLatin1(kWindowObjectName));
    window_->setWindowTitle(QString::fromStdString(windowTitle(SettingsTab::general)));
    // Titled, closable and minimisable; never maximised or resized.
    window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::WindowMinimizeButtonHint);

    toolbar_ = new QToolBar(window_);
    toolbar_->setObjectName(qstr(kToolbarIdentifier));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(24, 24));
    toolbar_->toggleViewAction()->setEnabled(false);
    // The bar is fixed: no menu to hide it or change what it holds.
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    window_->setContextMenuPolicy(Qt::NoContextMenu);
    window_->addToolBar(Qt::TopToolBarArea, toolbar_);

    auto* group = new QActionGroup(window_);
    group->setExclusive(true);
    const QColor iconColor = window_->palette().color(QPalette::WindowText);
    for (SettingsTab tab : kAllSettingsTabs) {
        auto* action = new QAction(tabIcon(tab, iconColor), literalButtonText(qstr(rawValue(tab))), group);
        action->setObjectName(QString::fromStdString(toolbarIdentifier(tab)));
        action->setIconText(literalButtonText(qstr(rawValue(tab))));
        action->setCheckable(true);
        toolbar_->addAction(action);
        actions_[tab] = action;
        const QString identifier = QString::fromStdString(toolbarIdentifier(tab));
        connect(action, &QAction::triggered, this, [this, identifier] { handleToolbarTabClick(identifier); });
    }

    // The view's timeline button hides this window first; it still opens the timeline once the
    // controller is gone.
    QPointer<QMainWindow> weakWindow = window_;
    auto openTimeline = [weakWindow, onOpenTimeline = std::move(onOpenTimeline)] {
        if (weakWindow) weakWindow->hide();
        if (onOpenTimeline) onOpenTimeline();
    };
    // The desktop's close-window keys (Ctrl+W, Ctrl+F4), and Escape when no control uses it, close it as
    // the title bar's button does: hidden, kept for the next opening.
    auto* closeWindow = new QAction(window_);
    closeWindow->setShortcuts(QKeySequence::Close);
    closeWindow->setShortcutContext(Qt::WindowShortcut);
    window_->addAction(closeWindow);
    connect(closeWindow, &QAction::triggered, window_, &QWidget::close);
    window_->installEventFilter(new EscapeClosesWindow(window_));

    view_ = new SettingsWindowView(navigation_, std::move(collaborators), std::move(openTimeline), std::move(services));
    window_->setCentralWidget(view_);
    window_->adjustSize();
    window_->setFixedSize(window_->sizeHint());
    // Centred once, here; later openings leave it where the user put it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    selectToolbarItem(SettingsTab::general);
}

SettingsWindowController::~SettingsWindowController() { delete window_.data(); }

void SettingsWindowController::selectToolbarItem(SettingsTab tab) {
    if (QAction* action = actions_[tab]) action->setChecked(true);
}

void SettingsWindowController::show(SettingsTab tab) {
    navigation_->setSelectedTab(tab);
    navigation_->setOpenCount(navigation_->openCount() + 1);
    selectToolbarItem(tab);
    window_->setWindowTitle(QString::fromStdString(windowTitle(tab)));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SettingsWindowController::handleToolbarTabClick(const QString& identifier) {
    const std::optional<SettingsTab> tab = settingsTabFromIdentifier(identifier.toStdString());
    if (!tab) return;
    navigation_->setSelectedTab(*tab);
    selectToolbarItem(*tab);
    window_->setWindowTitle(QString::fromStdString(windowTitle(*tab)));
}

}  // namespace tavorin::settings
