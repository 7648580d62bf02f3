#include "ui/SaveDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QWindow>

namespace tavorin::ui {

namespace {

// Only ever touched on the GUI thread.
QString& lastSaveFolder() {
    static QString folder;
    return folder;
}

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// Our pins float above every other window. A dialog of ours is kept in that same top layer (mapped after
// them, it comes above them) and blocks only the window it belongs to: a pin in the way can still be
// moved aside, and with no owner (the timeline puts itself away when the dialog takes the keyboard)
// nothing else is blocked.
void keepAboveOurPins(QWidget& dialog, QWindow* over) {
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.winId();  // gives the dialog its native window, whose owner can then be set
    if (over)
        if (QWindow* own = dialog.windowHandle()) own->setTransientParent(over);
}

}  // namespace

QString pngSaveStartFolder() {
    if (isFolder(lastSaveFolder())) return lastSaveFolder();
    // Qt names the XDG pictures folder (or ~/Pictures) whether or not it exists; a folder that does not
    // exist would make the dialog fall back to the process's working folder.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (isFolder(pictures)) return QDir::cleanPath(pictures);
    return QDir::homePath();
}

void rememberPngSaveFolder(const std::filesystem::path& savedFile) {
    const QString folder = QFileInfo(QString::fromStdString(savedFile.string())).absolutePath();
    if (!folder.isEmpty()) lastSaveFolder() = folder;
}

std::optional<std::filesystem::path> askWhereToSavePNG(const QString& suggestedName, QWindow* over) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return std::nullopt;
    QFileDialog dialog(nullptr, QObject::tr("Save PNG"), pngSaveStartFolder() + QLatin1Char('/') + suggestedName,
                       QObject::tr("PNG image (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    keepAboveOurPins(dialog, over);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QString chosen = dialog.selectedFiles().value(0);
    if (chosen.isEmpty()) return std::nullopt;
    std::filesystem::path path = chosen.toStdString();
    if (!path.has_extension()) path += ".png";
    rememberPngSaveFolder(path);
    return path;
}

void tellPngNotSaved(const QString& message, QWindow* over) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QObject::tr("The PNG could not be saved"), message,
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    keepAboveOurPins(*box, over);
    box->show();
}

}  // namespace tavorin::ui
