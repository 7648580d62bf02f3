#pragma once

// The "Save PNG" dialog that the timeline and the pins share, and where it opens.
//
// It opens in the folder the person last saved a PNG to through it during this run (while that folder
// still exists), else in their Pictures folder (the desktop's XDG pictures directory), else in their home
// folder: never in whatever folder the process happened to be started from.
//
// Thread: GUI thread only. Errors: nothing here throws; a dialog that cannot be shown counts as cancelled.

#include <QString>

class QWindow;

#include <filesystem>
#include <optional>

namespace tavorin::ui {

// The folder the next "Save PNG" dialog opens in (absolute; never empty).
QString pngSaveStartFolder();

// Remembers the folder of `savedFile` as the next starting folder, for the rest of this run.
void rememberPngSaveFolder(const std::filesystem::path& savedFile);

// Asks where to save a PNG with the desktop's save dialog (title "Save PNG", PNG files only), opening in
// pngSaveStartFolder() with `suggestedName` in its name field. With `over`, the dialog belongs to that
// window: the window manager keeps it above it (also above a window that stays on top of others) and
// hands the keyboard back to it. The chosen file gets ".png" when its name has no extension, and its
// folder becomes the next starting folder. Nothing when the person cancels, or when the process has no
// widgets application (a bare Qt Quick host) to show the dialog with. Runs the dialog (a nested event
// loop) above our pins, blocking only `over`: a pin in the way can still be moved; `over` may go away
// meanwhile.
std::optional<std::filesystem::path> askWhereToSavePNG(const QString& suggestedName, QWindow* over = nullptr);

// Says that a PNG could not be saved and why, in a message box above our pins (belonging to `over` when
// given) that does not wait for its answer. Nothing without a widgets application.
void tellPngNotSaved(const QString& message, QWindow* over = nullptr);

}  // namespace tavorin::ui
