// The Shortcuts tab: how the timeline is called up (Alt double tap, global hot-key preset), what goes to the
// desktop's search, and a button that opens the timeline.

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "capture/AdaptiveScreenCaptureEngine.h"
#include "settings/FormWidgets.h"
#include "settings/SettingsWindowView.h"
#include "shell/GlobalHotKeyManager.h"
#include "shell/ModifierDoubleTapDetector.h"
#include "shell/ShortcutPreset.h"

namespace tavorin::settings {

using Engine = capture::AdaptiveScreenCaptureEngine;

QWidget* SettingsWindowView::buildShortcutsTab() {
    auto* page = new FormPage;
    page->setObjectName(QStringLiteral("shortcutsTab"));
    Engine& engine = *collaborators_.captureEngine;

    auto* open = new FormSection(QStringLiteral("Open Timeline"));
    QWidget* doubleTapRow = switchRow(QStringLiteral("Double-tap Alt"), &shortcuts_.doubleTap);
    shortcuts_.doubleTap->setObjectName(QStringLiteral("doubleTapSwitch"));
    // Wayland gives an application no keys but its own: the double tap cannot be seen there, so it is not
    // offered, and a key of the desktop's own stands in for the hot key elsewhere.
    if (services_.waylandSession) doubleTapRow->hide();
    open->addRow(doubleTapRow);
    shortcuts_.preset = new QComboBox;
    shortcuts_.preset->setObjectName(QStringLiteral("shortcutPicker"));
    shortcuts_.preset->setAccessibleName(QStringLiteral("Keyboard shortcut"));
    // The chords as this desktop names them (Super, Alt); the stored values stay the presets' raw names.
    for (shell::ShortcutPreset preset : shell::kAllShortcutPresets)
        shortcuts_.preset->addItem(QString::fromUtf8(shell::x11Title(preset).data(),
                                                     static_cast<int>(shell::x11Title(preset).size())),
                                   static_cast<int>(preset));
    open->addRow(labelledRow(QStringLiteral("Keyboard shortcut"), shortcuts_.preset));
    // A grab the desktop refused is said here, beside the chord, with the other presets one click away in
    // the picker above.
    shortcuts_.refusedNote = plainLabel(QString());
    shortcuts_.refusedNote->setObjectName(QStringLiteral("hotKeyRefusedNote"));
    shortcuts_.refusedNote->setWordWrap(true);
    makeCaption(shortcuts_.refusedNote);
    shortcuts_.refusedNote->hide();
    open->addRow(shortcuts_.refusedNote);
    if (services_.waylandSession) {
        QLabel* note = plainLabel(QStringLiteral(
            "Wayland gives applications no keys of their own: this shortcut works only while a Tavorin window is "
            "in front, and double-tapping Alt cannot be seen at all. To open the timeline from anywhere, bind the "
            "command \u201Ctavorin --toggle-timeline\u201D to a key in your desktop's keyboard settings \u2014 "
            "GNOME: Settings \u203A Keyboard \u203A View and Customise Shortcuts \u203A Custom Shortcuts \u203A +; "
            "KDE Plasma: System Settings \u203A Shortcuts \u203A Add New \u203A Command or Script."));
        note->setObjectName(QStringLiteral("waylandShortcutNote"));
        note->setWordWrap(true);
        note->setTextInteractionFlags(Qt::TextSelectableByMouse);
        makeCaption(note);
        makeSecondary(note);
        open->addRow(note);
    }
    page->addSection(open);

    auto* desktopSearch = new FormSection(QStringLiteral("Desktop Search"));
    desktopSearch->addRow(switchRow(QStringLiteral("Show in desktop search"), &shortcuts_.desktopSearch));
    desktopSearch->addRow(switchRow(QStringLiteral("Include text from screen"), &shortcuts_.fullText));
    {
        // Off is a promise about what is there already, not only about what comes next.
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 6);
        QLabel* caption = plainLabel(QStringLiteral(
            "Lets the desktop's search find frames by the words on screen. Turning it off also removes those "
            "words from frames already in the search."));
        caption->setObjectName(QStringLiteral("fullTextCaption"));
        makeCaption(caption);
        makeSecondary(caption);
        caption->setWordWrap(true);
        layout->addWidget(caption, 1);
        desktopSearch->addRow(row);
    }
    shortcuts_.desktopSearch->setObjectName(QStringLiteral("desktopSearchSwitch"));
    shortcuts_.fullText->setObjectName(QStringLiteral("fullTextSwitch"));
    auto* clear = formButton(QStringLiteral("Clear"), true, false);
    clear->setObjectName(QStringLiteral("clearDesktopSearchButton"));
    desktopSearch->addRow(labelledRow(QString(), clear, &shortcuts_.clearLabel));
    shortcuts_.clearLabel->setObjectName(QStringLiteral("clearDesktopSearchLabel"));
    page->addSection(desktopSearch);

    auto* timeline = new FormSection(QString());
    {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 6, 0, 6);
        layout->addStretch(1);
        auto* button = formButton(QStringLiteral("Open Timeline"), false, true);
        button->setObjectName(QStringLiteral("openTimelineButton"));
        layout->addWidget(button);
        timeline->addRow(row);
        connect(button, &QPushButton::clicked, this, [this] {
            if (onOpenTimeline_) onOpenTimeline_();
        });
    }
    page->addSection(timeline);

    connect(shortcuts_.doubleTap, &SwitchButton::clicked, this, [this](bool on) {
        if (collaborators_.doubleTapDetector) collaborators_.doubleTapDetector->setEnabled(on);
        syncShortcuts();
    });
    connect(shortcuts_.preset, &QComboBox::activated, this, [this](int index) {
        const auto preset = static_cast<shell::ShortcutPreset>(shortcuts_.preset->itemData(index).toInt());
        if (collaborators_.hotKeyManager) collaborators_.hotKeyManager->setPreset(preset);
        syncShortcuts();
    });
    connect(shortcuts_.desktopSearch, &SwitchButton::clicked, this, [this](bool on) {
        collaborators_.captureEngine->setDesktopSearchIndexingEnabled(on);
        syncShortcuts();
    });
    connect(shortcuts_.fullText, &SwitchButton::clicked, this, [this](bool on) {
        collaborators_.captureEngine->setDesktopSearchFullTextEnabled(on);
        syncShortcuts();
    });
    connect(clear, &QPushButton::clicked, this, [this] { clearDesktopSearchHistory(); });

    connect(&engine, &Engine::isDesktopSearchIndexingEnabledChanged, this, [this] { syncShortcuts(); });
    connect(&engine, &Engine::isDesktopSearchFullTextEnabledChanged, this, [this] { syncShortcuts(); });
    if (collaborators_.hotKeyManager) {
        connect(collaborators_.hotKeyManager.get(), &shell::GlobalHotKeyManager::currentPresetChanged, this,
                [this] { syncShortcuts(); });
        connect(collaborators_.hotKeyManager.get(), &shell::GlobalHotKeyManager::registrationChanged, this,
                [this] { syncShortcuts(); });
    }
    if (collaborators_.doubleTapDetector)
        connect(collaborators_.doubleTapDetector.get(), &shell::ModifierDoubleTapDetector::isEnabledChanged, this,
                [this] { syncShortcuts(); });
    return page;
}

void SettingsWindowView::syncShortcuts() {
    if (!shortcuts_.preset) return;
    const Engine& engine = *collaborators_.captureEngine;
    shortcuts_.doubleTap->setEnabled(static_cast<bool>(collaborators_.doubleTapDetector));
    shortcuts_.doubleTap->setChecked(collaborators_.doubleTapDetector && collaborators_.doubleTapDetector->isEnabled());
    shortcuts_.preset->setEnabled(static_cast<bool>(collaborators_.hotKeyManager));
    const auto& hotKeys = collaborators_.hotKeyManager;
    const bool refused = hotKeys && hotKeys->isRefused();
    // A refused chord is not offered as working: its entry says it is taken while it is the one chosen.
    for (int i = 0; i < shortcuts_.preset->count(); ++i) {
        const auto preset = static_cast<shell::ShortcutPreset>(shortcuts_.preset->itemData(i).toInt());
        const std::string_view title = shell::x11Title(preset);
        QString text = QString::fromUtf8(title.data(), static_cast<int>(title.size()));
        if (refused && preset == hotKeys->currentPreset()) text += QStringLiteral(" (taken)");
        shortcuts_.preset->setItemText(i, text);
    }
    if (hotKeys) {
        const QSignalBlocker block(shortcuts_.preset);
        shortcuts_.preset->setCurrentIndex(shortcuts_.preset->findData(static_cast<int>(hotKeys->currentPreset())));
    }
    if (refused) {
        const std::string_view chord = shell::x11Title(hotKeys->currentPreset());
        shortcuts_.refusedNote->setText(
            QString::fromUtf8(chord.data(), static_cast<int>(chord.size())) +
            QStringLiteral(" is used by another program (the window manager or an input method), so it does not "
                           "open the timeline. Choose another shortcut."));
    }
    shortcuts_.refusedNote->setVisible(refused);
    shortcuts_.desktopSearch->setChecked(engine.isDesktopSearchIndexingEnabled());
    // Stays usable while indexing is off: the choice is kept for when it is on again.
    shortcuts_.fullText->setChecked(engine.isDesktopSearchFullTextEnabled());
    shortcuts_.clearLabel->setText(desktopSearchClearedNotice_ ? QStringLiteral("Desktop search history cleared")
                                                           : QStringLiteral("Clear desktop search history"));
}

void SettingsWindowView::clearDesktopSearchHistory() {
    QPointer<SettingsWindowView> self(this);
    // The confirmation shows only once the items are really gone.
    collaborators_.captureEngine->purgeDesktopSearchIndex([self] {
        if (!self) return;
        self->desktopSearchClearedNotice_ = true;
        self->syncShortcuts();
        self->services_.after(kClearedFeedback, [self] {
            if (!self) return;
            self->desktopSearchClearedNotice_ = false;
            self->syncShortcuts();
        });
    });
}

}  // namespace tavorin::settings
