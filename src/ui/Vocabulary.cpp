#include "ui/Vocabulary.h"

#include <QCoreApplication>

namespace tavorin::ui {

namespace {

QString translated(const char* text) {
    return QCoreApplication::translate("tavorin::ui::Words", text);
}

}  // namespace

QString Symbols::search() {
    return QStringLiteral("edit-find");
}
QString Symbols::copy() {
    return QStringLiteral("edit-copy");
}
QString Symbols::pin() {
    return QStringLiteral("tavorin-pin");
}
QString Symbols::lock() {
    return QStringLiteral("tavorin-lock");
}
QString Symbols::clearField() {
    return QStringLiteral("tavorin-clear-field");
}
QString Symbols::done() {
    return QStringLiteral("object-select");
}
QString Symbols::save() {
    return QStringLiteral("tavorin-share");
}
QString Symbols::close() {
    return QStringLiteral("window-close");
}
QString Symbols::expand() {
    return QStringLiteral("view-fullscreen");
}
QString Symbols::restore() {
    return QStringLiteral("view-restore");
}
QString Symbols::clickThrough() {
    return QStringLiteral("tavorin-eye-slash");
}
QString Symbols::previous() {
    return QStringLiteral("go-previous");
}
QString Symbols::next() {
    return QStringLiteral("go-next");
}

QString KeyNames::copy() {
    return QStringLiteral("Ctrl+C");
}
QString KeyNames::pin() {
    return QStringLiteral("Ctrl+P");
}
QString KeyNames::savePNG() {
    return QStringLiteral("Ctrl+E");
}
QString KeyNames::clearField() {
    return QStringLiteral("Ctrl+Backspace");
}
QString KeyNames::close() {
    return QStringLiteral("Esc");
}
QString KeyNames::escapeChip() {
    return QStringLiteral("esc");
}
QString KeyNames::returnKey() {
    return QStringLiteral(u"\u21A9");
}
QString KeyNames::restoreClickThrough() {
    return QStringLiteral("Ctrl+Alt");
}
QString KeyNames::opacityWheel() {
    return QStringLiteral("Alt+Scroll");
}
QString KeyNames::doubleClick() {
    return QStringLiteral("Double-click");
}

QString Words::searchPlaceholder() {
    return translated("Search everything you saw…");
}
QString Words::clearSearchHelp() {
    return translated("Clear search (%1)").arg(KeyNames::clearField());
}
QString Words::closeHelp() {
    return translated("Close (%1)").arg(KeyNames::close());
}
QString Words::matches() {
    return translated("Matches");
}
QString Words::frameTextSaved() {
    return translated("Text saved for this frame");
}
QString Words::copyText() {
    return translated("Copy Text");
}
QString Words::copyTextLegend() {
    return translated("Copy text");
}
QString Words::copy() {
    return translated("Copy");
}
QString Words::copied() {
    return translated("Copied");
}
QString Words::pin() {
    return translated("Pin");
}
QString Words::pinned() {
    return translated("Pinned");
}
QString Words::savePNG() {
    return translated("Save PNG");
}
QString Words::allowScreenRecording() {
    return translated("Allow Screen Recording");
}
QString Words::allowScreenRecordingMessage() {
    return translated("Turn on Screen Recording in Settings so Tavorin can remember what you see.");
}
QString Words::noMatchingFrames() {
    return translated("No Matching Frames");
}
QString Words::noMatchingFramesMessage() {
    return translated("Try fewer words or check another spelling.");
}
QString Words::noFramesRecordedYet() {
    return translated("No Frames Recorded Yet");
}
QString Words::historyUnreadable() {
    return translated("Could Not Read Your History");
}
QString Words::historyUnreadableMessage() {
    return translated("The vault is busy or cannot be read just now. Tavorin tries again in a moment.");
}
QString Words::noFramesRecordedYetMessage() {
    return translated("Switch to any app window and Tavorin will capture and index it locally.");
}
QString Words::openSettings() {
    return translated("Open Settings");
}
QString Words::keyHidden() {
    return translated("Key hidden");
}
QString Words::recent() {
    return translated("Recent");
}
QString Words::searchHistoryHelp() {
    return translated("Search screen history");
}
QString Words::openSearch() {
    return translated("Open Search");
}
QString Words::noRecentFrames() {
    return translated("No recent screen frames yet.");
}
QString Words::closePin() {
    return translated("Close Pin");
}
QString Words::closePinHelp() {
    return translated("Close Pin (%1)").arg(KeyNames::close());
}
QString Words::restoreSize() {
    return translated("Restore Size");
}
QString Words::expandSize() {
    return translated("Expand Size");
}
QString Words::restoreSizeHelp() {
    return translated("Restore size (%1)").arg(KeyNames::doubleClick());
}
QString Words::expandSizeHelp() {
    return translated("Expand size (%1)").arg(KeyNames::doubleClick());
}
QString Words::noCompositorNote() {
    return translated("No compositor: opacity has no effect");
}
QString Words::copyFrameTextHelp() {
    return translated("Copy text from frame (%1)").arg(KeyNames::copy());
}
QString Words::opacityHelp() {
    return translated("Opacity (%1)").arg(KeyNames::opacityWheel());
}
QString Words::clickThrough() {
    return translated("Click-through mode");
}
QString Words::clickThroughHelp() {
    return translated("Click-through mode (press %1 to restore)").arg(KeyNames::restoreClickThrough());
}
QString Words::frameCount(qint64 count) {
    // Plain decimal, no grouping: the storage line shows 1234, not 1,234.
    return (count == 1 ? translated("%1 frame") : translated("%1 frames")).arg(count);
}
QString Words::matchCount(int count) {
    return (count == 1 ? translated("%1 match") : translated("%1 matches")).arg(count);
}
QString Words::secretsHidden(int count) {
    return translated("%1 secrets hidden").arg(count);
}

}  // namespace tavorin::ui
