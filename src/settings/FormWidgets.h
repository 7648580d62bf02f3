#pragma once

// The pieces of the settings window's grouped form: a scrollable page of sections, each an optional
// header over a rounded box of rows separated by hairlines, and the on/off switch used by its rows.
// Colours come from the widget palette, so the form follows the desktop's light or dark look.
//
// Threads: GUI thread only. Ownership: Qt parent/child.

#include <QAbstractButton>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>

namespace tavorin::settings {

// An on/off switch (a pill with a knob), checkable; clicking or Space toggles it.
class SwitchButton final : public QAbstractButton {
    Q_OBJECT
  public:
    explicit SwitchButton(const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label that shows its text as it is: never a mnemonic, never rich text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// Text in the secondary style (smaller or muted).
void makeSecondary(QLabel* label);
void makeCaption(QLabel* label);
void makeHeadline(QLabel* label);
// A button title with "&" kept as text (Qt reads a single "&" as a mnemonic marker).
QString literalButtonText(const QString& text);

// One section of the form: an optional header and a box of rows.
class FormSection final : public QWidget {
    Q_OBJECT
  public:
    FormSection(const QString& header, QWidget* parent = nullptr);
    // Appends a row (with a hairline above every row but the first). The hairline comes and goes with its
    // row, so a row shown only at times (a notice) leaves no stray line while hidden.
    void addRow(QWidget* row);
    // Removes every row from `first` on.
    void removeRowsFrom(int first);
    int rowCount() const { return rows_; }
    QLabel* header() const { return header_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLabel* header_ = nullptr;
    QFrame* box_ = nullptr;
    QVBoxLayout* boxLayout_ = nullptr;
    int rows_ = 0;
    QHash<const QObject*, QPointer<QWidget>> separators_;  // row -> the hairline above it
};

// A row: the label on the left, `trailing` on the right.
QWidget* labelledRow(const QString& label, QWidget* trailing, QLabel** labelOut = nullptr);
// A row holding a switch; the label names it for accessibility too.
QWidget* switchRow(const QString& label, SwitchButton** switchOut);

// A tab's page: a scroll area (no frame) whose content is a column of sections.
class FormPage final : public QScrollArea {
    Q_OBJECT
  public:
    explicit FormPage(QWidget* parent = nullptr);
    void addSection(FormSection* section);
    // Places a section at `index` among the sections (0 = top).
    void insertSection(int index, FormSection* section);

  private:
    QVBoxLayout* column_ = nullptr;
};

}  // namespace tavorin::settings

class QPushButton;
namespace tavorin::settings {
// A push button whose title keeps "&" as text. `small` uses the smaller control size; `prominent` fills it
// with the accent colour (the one action a row or banner leads to).
QPushButton* formButton(const QString& title, bool small, bool prominent, QWidget* parent = nullptr);
void setButtonTitle(QPushButton* button, const QString& title);
void setProminent(QPushButton* button, bool prominent);
}  // namespace tavorin::settings
