#pragma once

// Choosing one installed application: a modal dialog listing the desktop's application entries (name and
// icon, as the menus show them), with a filter field.
//
// Threads: GUI thread. Errors: none; cancelling gives nothing.

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "ui/DesktopEntries.h"

class QDialogButtonBox;
class QLineEdit;
class QListWidget;

namespace tavorin::settings {

class ApplicationPickerDialog final : public QDialog {
    Q_OBJECT
  public:
    // Lists `entries` that menus show (NoDisplay ones are left out), sorted by name.
    ApplicationPickerDialog(const std::vector<ui::DesktopEntry>& entries, QWidget* parent = nullptr);
    // The chosen entry's desktop-file id (without ".desktop"), once accepted.
    std::optional<std::string> chosenID() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void applyFilter(const QString& text);
    QLineEdit* filter_ = nullptr;
    QListWidget* list_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

// Runs the dialog over the installed applications; the chosen id, or nothing when cancelled.
std::optional<std::string> pickInstalledApplication(QWidget* parent);

}  // namespace tavorin::settings
