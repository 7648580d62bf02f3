#pragma once

// What the panels and the showcase's pictures of them call things, kept in one place so that a word, the
// name of a key or a symbol is changed once for both: the symbols by what they show, the keys the panels
// answer as a person reads them, and the panels' fixed words. C++ and the showcase call the functions; the
// Qt Quick panels read the same through the singletons `Symbols`, `KeyNames` and `Words` of the module
// Tavorin.Ui (`name: Symbols.copy`, `shortcutHint: KeyNames.copy`, `text: Words.copyText`). Where the
// showcase words a thing its own way on purpose ("Pin to Screen"), that copy stays in the showcase.
//
// The words pass through Qt's translation (context "tavorin::ui::Words") each time they are asked for.
// The functions may be called from any thread; the QML singletons belong to their engine's thread.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace tavorin::ui {

// Symbol names (Symbols.h) by what the symbol stands for.
struct Symbols {
    static QString search();        // "edit-find": the search field and search buttons
    static QString copy();          // "edit-copy": copying a frame's text
    static QString pin();           // "tavorin-pin": pinning a frame to the desktop
    static QString lock();          // "tavorin-lock": a secret hidden on the frame
    static QString clearField();    // "tavorin-clear-field": emptying the search field
    static QString done();          // "object-select": an action that just happened (Copied, Pinned)
    static QString save();          // "tavorin-share": saving a frame as PNG
    static QString close();         // "window-close": closing a pin
    static QString expand();        // "view-fullscreen": enlarging a pin
    static QString restore();       // "view-restore": a pin back to its size
    static QString clickThrough();  // "tavorin-eye-slash": a pin's click-through mode
    static QString previous();      // "go-previous": the earlier frame
    static QString next();          // "go-next": the later frame
};

// The keys and gestures the panels answer, written as a person reads them on a Linux desktop.
struct KeyNames {
    static QString copy();                 // "Ctrl+C": copies the frame's text (or the selected words)
    static QString pin();                  // "Ctrl+P": pins the frame
    static QString savePNG();              // "Ctrl+E": saves the frame as PNG
    static QString clearField();           // "Ctrl+Backspace": empties the search field
    static QString close();                // "Esc": closes a panel or a pin
    static QString escapeChip();           // "esc": the key cap on the search panel's close chip
    static QString returnKey();            // "↩": Return, as its key cap shows it
    static QString restoreClickThrough();  // "Ctrl+Alt": brings click-through pins back
    static QString opacityWheel();         // "Alt+Scroll": changes a pin's opacity
    static QString doubleClick();          // "Double-click": enlarges or restores a pin
};

// The panels' fixed words. A "…Help" is a tooltip that names its key.
struct Words {
    static QString searchPlaceholder();            // "Search everything you saw…"
    static QString clearSearchHelp();              // "Clear search (<KeyNames::clearField>)"
    static QString closeHelp();                    // "Close (<KeyNames::close>)"
    static QString matches();                      // "Matches"
    static QString frameTextSaved();               // "Text saved for this frame"
    static QString copyText();                     // "Copy Text"
    static QString copyTextLegend();               // "Copy text"
    static QString copy();                         // "Copy"
    static QString copied();                       // "Copied"
    static QString pin();                          // "Pin"
    static QString pinned();                       // "Pinned"
    static QString savePNG();                      // "Save PNG"
    static QString allowScreenRecording();         // "Allow Screen Recording"
    static QString allowScreenRecordingMessage();  // "Turn on Screen Recording in Settings so Tavorin can
                                                   // remember what you see."
    static QString noMatchingFrames();             // "No Matching Frames"
    static QString noMatchingFramesMessage();      // "Try fewer words or check another spelling."
    static QString noFramesRecordedYet();          // "No Frames Recorded Yet"
    // The panel's list when the vault could not be read (busy, closed, failing): not "no matches".
    static QString historyUnreadable();         // "Could Not Read Your History"
    static QString historyUnreadableMessage();  // "The vault is busy or cannot be read just now. …"
    static QString noFramesRecordedYetMessage();   // "Switch to any app window and Tavorin will capture and
                                                   // index it locally."
    static QString openSettings();                 // "Open Settings"
    static QString keyHidden();                    // "Key hidden"
    static QString recent();                       // "Recent"
    static QString searchHistoryHelp();            // "Search screen history"
    static QString openSearch();                   // "Open Search"
    static QString noRecentFrames();               // "No recent screen frames yet."
    static QString closePin();                     // "Close Pin"
    static QString closePinHelp();                 // "Close Pin (<KeyNames::close>)"
    static QString restoreSize();                  // "Restore Size"
    static QString expandSize();                   // "Expand Size"
    static QString restoreSizeHelp();              // "Restore size (<KeyNames::doubleClick>)"
    static QString expandSizeHelp();               // "Expand size (<KeyNames::doubleClick>)"
    static QString noCompositorNote();             // "No compositor: opacity has no effect"
    static QString copyFrameTextHelp();            // "Copy text from frame (<KeyNames::copy>)"
    static QString opacityHelp();                  // "Opacity (<KeyNames::opacityWheel>)"
    static QString clickThrough();                 // "Click-through mode"
    static QString
    clickThroughHelp();  // "Click-through mode (press <KeyNames::restoreClickThrough> to restore)"
    // "1 frame", "N frames": a count of stored frames (the shelf, the storage line, Settings' history).
    static QString frameCount(qint64 count);
    // "1 match", "N matches": the search panel's count of what a search found.
    static QString matchCount(int count);
    // "N secrets hidden" for more than one secret hidden on a frame (keyHidden for one).
    static QString secretsHidden(int count);
};

// QML singleton `Symbols`: every function of Symbols as a constant property.
class SymbolsObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Symbols)
    QML_SINGLETON
    Q_PROPERTY(QString search READ search CONSTANT)
    Q_PROPERTY(QString copy READ copy CONSTANT)
    Q_PROPERTY(QString pin READ pin CONSTANT)
    Q_PROPERTY(QString lock READ lock CONSTANT)
    Q_PROPERTY(QString clearField READ clearField CONSTANT)
    Q_PROPERTY(QString done READ done CONSTANT)
    Q_PROPERTY(QString save READ save CONSTANT)
    Q_PROPERTY(QString close READ close CONSTANT)
    Q_PROPERTY(QString expand READ expand CONSTANT)
    Q_PROPERTY(QString restore READ restore CONSTANT)
    Q_PROPERTY(QString clickThrough READ clickThrough CONSTANT)
    Q_PROPERTY(QString previous READ previous CONSTANT)
    Q_PROPERTY(QString next READ next CONSTANT)

  public:
    using QObject::QObject;

    QString search() const { return Symbols::search(); }
    QString copy() const { return Symbols::copy(); }
    QString pin() const { return Symbols::pin(); }
    QString lock() const { return Symbols::lock(); }
    QString clearField() const { return Symbols::clearField(); }
    QString done() const { return Symbols::done(); }
    QString save() const { return Symbols::save(); }
    QString close() const { return Symbols::close(); }
    QString expand() const { return Symbols::expand(); }
    QString restore() const { return Symbols::restore(); }
    QString clickThrough() const { return Symbols::clickThrough(); }
    QString previous() const { return Symbols::previous(); }
    QString next() const { return Symbols::next(); }
};

// QML singleton `KeyNames`: every function of KeyNames as a constant property.
class KeyNamesObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(KeyNames)
    QML_SINGLETON
    Q_PROPERTY(QString copy READ copy CONSTANT)
    Q_PROPERTY(QString pin READ pin CONSTANT)
    Q_PROPERTY(QString savePNG READ savePNG CONSTANT)
    Q_PROPERTY(QString clearField READ clearField CONSTANT)
    Q_PROPERTY(QString close READ close CONSTANT)
    Q_PROPERTY(QString escapeChip READ escapeChip CONSTANT)
    Q_PROPERTY(QString returnKey READ returnKey CONSTANT)
    Q_PROPERTY(QString restoreClickThrough READ restoreClickThrough CONSTANT)
    Q_PROPERTY(QString opacityWheel READ opacityWheel CONSTANT)
    Q_PROPERTY(QString doubleClick READ doubleClick CONSTANT)

  public:
    using QObject::QObject;

    QString copy() const { return KeyNames::copy(); }
    QString pin() const { return KeyNames::pin(); }
    QString savePNG() const { return KeyNames::savePNG(); }
    QString clearField() const { return KeyNames::clearField(); }
    QString close() const { return KeyNames::close(); }
    QString escapeChip() const { return KeyNames::escapeChip(); }
    QString returnKey() const { return KeyNames::returnKey(); }
    QString restoreClickThrough() const { return KeyNames::restoreClickThrough(); }
    QString opacityWheel() const { return KeyNames::opacityWheel(); }
    QString doubleClick() const { return KeyNames::doubleClick(); }
};

// QML singleton `Words`: every function of Words as a constant property.
class WordsObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Words)
    QML_SINGLETON
    Q_PROPERTY(QString searchPlaceholder READ searchPlaceholder CONSTANT)
    Q_PROPERTY(QString clearSearchHelp READ clearSearchHelp CONSTANT)
    Q_PROPERTY(QString closeHelp READ closeHelp CONSTANT)
    Q_PROPERTY(QString matches READ matches CONSTANT)
    Q_PROPERTY(QString frameTextSaved READ frameTextSaved CONSTANT)
    Q_PROPERTY(QString copyText READ copyText CONSTANT)
    Q_PROPERTY(QString copyTextLegend READ copyTextLegend CONSTANT)
    Q_PROPERTY(QString copy READ copy CONSTANT)
    Q_PROPERTY(QString copied READ copied CONSTANT)
    Q_PROPERTY(QString pin READ pin CONSTANT)
    Q_PROPERTY(QString pinned READ pinned CONSTANT)
    Q_PROPERTY(QString savePNG READ savePNG CONSTANT)
    Q_PROPERTY(QString allowScreenRecording READ allowScreenRecording CONSTANT)
    Q_PROPERTY(QString allowScreenRecordingMessage READ allowScreenRecordingMessage CONSTANT)
    Q_PROPERTY(QString noMatchingFrames READ noMatchingFrames CONSTANT)
    Q_PROPERTY(QString noMatchingFramesMessage READ noMatchingFramesMessage CONSTANT)
    Q_PROPERTY(QString noFramesRecordedYet READ noFramesRecordedYet CONSTANT)
    Q_PROPERTY(QString noFramesRecordedYetMessage READ noFramesRecordedYetMessage CONSTANT)
    Q_PROPERTY(QString historyUnreadable READ historyUnreadable CONSTANT)
    Q_PROPERTY(QString historyUnreadableMessage READ historyUnreadableMessage CONSTANT)
    Q_PROPERTY(QString openSettings READ openSettings CONSTANT)
    Q_PROPERTY(QString keyHidden READ keyHidden CONSTANT)
    Q_PROPERTY(QString recent READ recent CONSTANT)
    Q_PROPERTY(QString searchHistoryHelp READ searchHistoryHelp CONSTANT)
    Q_PROPERTY(QString openSearch READ openSearch CONSTANT)
    Q_PROPERTY(QString noRecentFrames READ noRecentFrames CONSTANT)
    Q_PROPERTY(QString closePin READ closePin CONSTANT)
    Q_PROPERTY(QString closePinHelp READ closePinHelp CONSTANT)
    Q_PROPERTY(QString restoreSize READ restoreSize CONSTANT)
    Q_PROPERTY(QString expandSize READ expandSize CONSTANT)
    Q_PROPERTY(QString restoreSizeHelp READ restoreSizeHelp CONSTANT)
    Q_PROPERTY(QString expandSizeHelp READ expandSizeHelp CONSTANT)
    Q_PROPERTY(QString noCompositorNote READ noCompositorNote CONSTANT)
    Q_PROPERTY(QString copyFrameTextHelp READ copyFrameTextHelp CONSTANT)
    Q_PROPERTY(QString opacityHelp READ opacityHelp CONSTANT)
    Q_PROPERTY(QString clickThrough READ clickThrough CONSTANT)
    Q_PROPERTY(QString clickThroughHelp READ clickThroughHelp CONSTANT)

  public:
    using QObject::QObject;

    QString searchPlaceholder() const { return Words::searchPlaceholder(); }
    QString clearSearchHelp() const { return Words::clearSearchHelp(); }
    QString closeHelp() const { return Words::closeHelp(); }
    QString matches() const { return Words::matches(); }
    QString frameTextSaved() const { return Words::frameTextSaved(); }
    QString copyText() const { return Words::copyText(); }
    QString copyTextLegend() const { return Words::copyTextLegend(); }
    QString copy() const { return Words::copy(); }
    QString copied() const { return Words::copied(); }
    QString pin() const { return Words::pin(); }
    QString pinned() const { return Words::pinned(); }
    QString savePNG() const { return Words::savePNG(); }
    QString allowScreenRecording() const { return Words::allowScreenRecording(); }
    QString allowScreenRecordingMessage() const { return Words::allowScreenRecordingMessage(); }
    QString noMatchingFrames() const { return Words::noMatchingFrames(); }
    QString noMatchingFramesMessage() const { return Words::noMatchingFramesMessage(); }
    QString noFramesRecordedYet() const { return Words::noFramesRecordedYet(); }
    QString noFramesRecordedYetMessage() const { return Words::noFramesRecordedYetMessage(); }
    QString historyUnreadable() const { return Words::historyUnreadable(); }
    QString historyUnreadableMessage() const { return Words::historyUnreadableMessage(); }
    QString openSettings() const { return Words::openSettings(); }
    QString keyHidden() const { return Words::keyHidden(); }
    QString recent() const { return Words::recent(); }
    QString searchHistoryHelp() const { return Words::searchHistoryHelp(); }
    QString openSearch() const { return Words::openSearch(); }
    QString noRecentFrames() const { return Words::noRecentFrames(); }
    QString closePin() const { return Words::closePin(); }
    QString closePinHelp() const { return Words::closePinHelp(); }
    QString restoreSize() const { return Words::restoreSize(); }
    QString expandSize() const { return Words::expandSize(); }
    QString restoreSizeHelp() const { return Words::restoreSizeHelp(); }
    QString expandSizeHelp() const { return Words::expandSizeHelp(); }
    QString noCompositorNote() const { return Words::noCompositorNote(); }
    QString copyFrameTextHelp() const { return Words::copyFrameTextHelp(); }
    QString opacityHelp() const { return Words::opacityHelp(); }
    QString clickThrough() const { return Words::clickThrough(); }
    QString clickThroughHelp() const { return Words::clickThroughHelp(); }
    Q_INVOKABLE QString frameCount(int count) const { return Words::frameCount(count); }
};

}  // namespace tavorin::ui
