#include "settings/FormWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace tavorin::settings {

SwitchButton::SwitchButton(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const { return {34, 20}; }

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    const QPalette& pal = palette();
    QColor fill = isChecked() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid);
    if (!isEnabled()) fill.setAlphaF(0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(QColor(255, 255, 255, isEnabled() ? 255 : 200));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        QPen focus(pal.color(QPalette::Highlight));
        focus.setWidthF(1.5);
        p.setPen(focus);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
    }
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void makeSecondary(QLabel* label) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
    label->setPalette(pal);
}

void makeCaption(QLabel* label) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
}

void makeHeadline(QLabel* label) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

QString literalButtonText(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        header_ = plainLabel(header, this);
        header_->setObjectName(QStringLiteral("sectionHeader"));
        makeHeadline(header_);
        header_->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(header_);
    }
    box_ = new QFrame(this);
    box_->setObjectName(QStringLiteral("sectionBox"));
    // A rounded box one step off the window's own colour, with a hairline border.
    box_->setStyleSheet(QStringLiteral(
        "QFrame#sectionBox { background: palette(base); border: 1px solid palette(midlight); border-radius: 8px; }"
        "QFrame#rowSeparator { background: palette(midlight); border: none; }"));
    boxLayout_ = new QVBoxLayout(box_);
    boxLayout_->setContentsMargins(12, 4, 12, 4);
    boxLayout_->setSpacing(0);
    layout->addWidget(box_);
}

void FormSection::addRow(QWidget* row) {
    if (rows_ > 0) {
        auto* line = new QFrame(box_);
        line->setObjectName(QStringLiteral("rowSeparator"));
        line->setFixedHeight(1);
        boxLayout_->addWidget(line);
        line->setVisible(!(row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide)));
        separators_.insert(row, line);
        row->installEventFilter(this);
    }
    row->setParent(box_);
    row->setMinimumHeight(std::max(row->minimumHeight(), 34));
    boxLayout_->addWidget(row);
    // A row added while the form is on screen would otherwise appear only after the next event pass.
    if (!row->isHidden() || !row->testAttribute(Qt::WA_WState_ExplicitShowHide)) row->show();
    ++rows_;
}

bool FormSection::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
        if (QWidget* line = separators_.value(watched)) line->setVisible(event->type() == QEvent::ShowToParent);
    }
    return QWidget::eventFilter(watched, event);
}

void FormSection::removeRowsFrom(int first) {
    if (first >= rows_) return;
    // Row i sits at layout index 2i (with a separator before it at 2i-1 when i > 0).
    const int from = first == 0 ? 0 : 2 * first - 1;
    while (boxLayout_->count() > from) {
        QLayoutItem* item = boxLayout_->takeAt(from);
        if (QWidget* w = item->widget()) {
            separators_.remove(w);
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    rows_ = first;
}

QWidget* labelledRow(const QString& label, QWidget* trailing, QLabel** labelOut) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    QLabel* text = plainLabel(label, row);
    layout->addWidget(text);
    layout->addStretch(1);
    if (trailing) layout->addWidget(trailing);
    if (labelOut) *labelOut = text;
    return row;
}

QWidget* switchRow(const QString& label, SwitchButton** switchOut) {
    auto* toggle = new SwitchButton(label);
    if (switchOut) *switchOut = toggle;
    return labelledRow(label, toggle);
}

FormPage::FormPage(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(20, 16, 20, 16);
    column_->setSpacing(18);
    column_->addStretch(1);
    setWidget(content);
}

void FormPage::addSection(FormSection* section) { column_->insertWidget(column_->count() - 1, section); }

void FormPage::insertSection(int index, FormSection* section) { column_->insertWidget(index, section); }

}  // namespace tavorin::settings

#include <QPushButton>

namespace tavorin::settings {

QPushButton* formButton(const QString& title, bool small, bool prominent, QWidget* parent) {
    auto* button = new QPushButton(parent);
    setButtonTitle(button, title);
    if (small) {
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        button->setFont(font);
    }
    setProminent(button, prominent);
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

void setButtonTitle(QPushButton* button, const QString& title) {
    button->setText(literalButtonText(title));
    button->setAccessibleName(title);
}

void setProminent(QPushButton* button, bool prominent) {
    button->setProperty("prominent", prominent);
    button->setStyleSheet(prominent ? QStringLiteral("QPushButton { background: palette(highlight); color: "
                                                     "palette(highlighted-text); border: none; border-radius: 5px; "
                                                     "padding: 3px 10px; }"
                                                     "QPushButton:pressed { background: palette(dark); }")
                                    : QString());
}

}  // namespace tavorin::settings
