#include "settings/ApplicationPicker.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/AppBadge.h"
#include "ui/AppIconLookup.h"

namespace tavorin::settings {

namespace {
constexpr int kIDRole = Qt::UserRole + 1;
}

ApplicationPickerDialog::ApplicationPickerDialog(const std::vector<ui::DesktopEntry>& entries, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("applicationPicker"));
    setWindowTitle(QStringLiteral("Never Capture"));
    resize(380, 440);
    auto* layout = new QVBoxLayout(this);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("applicationFilter"));
    filter_->setPlaceholderText(QStringLiteral("Search applications"));
    filter_->setClearButtonEnabled(true);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("applicationList"));
    list_->setIconSize(QSize(24, 24));
    list_->setUniformItemSizes(true);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Never Capture"));
    layout->addWidget(filter_);
    layout->addWidget(list_, 1);
    layout->addWidget(buttons_);

    std::vector<const ui::DesktopEntry*> shown;
    for (const ui::DesktopEntry& entry : entries) {
        if (!entry.noDisplay && !entry.name.empty()) shown.push_back(&entry);
    }
    std::sort(shown.begin(), shown.end(), [](const ui::DesktopEntry* a, const ui::DesktopEntry* b) {
        return QString::fromStdString(a->name).compare(QString::fromStdString(b->name), Qt::CaseInsensitive) < 0;
    });
    for (const ui::DesktopEntry* entry : shown) {
        const QString id = QString::fromStdString(entry->id);
        const QString name = QString::fromStdString(entry->name);
        auto* item = new QListWidgetItem(name, list_);
        if (auto icon = ui::AppIconLookup::shared().icon(id, name)) {
            item->setIcon(*icon);
        } else {
            // The same generic badge the excluded-app rows show, so names stay aligned.
            QPixmap badge(48, 48);
            badge.fill(Qt::transparent);
            QPainter painter(&badge);
            painter.setRenderHint(QPainter::Antialiasing);
            ui::paintAppBadge(painter, QRectF(0, 0, 48, 48), std::nullopt);
            painter.end();
            item->setIcon(QIcon(badge));
        }
        item->setData(kIDRole, id);
        item->setToolTip(id);
    }
    if (list_->count() > 0) list_->setCurrentRow(0);

    connect(filter_, &QLineEdit::textChanged, this, &ApplicationPickerDialog::applyFilter);
    connect(filter_, &QLineEdit::returnPressed, this, [this] {
        if (list_->currentItem() && !list_->currentItem()->isHidden()) accept();
    });
    connect(list_, &QListWidget::itemActivated, this, [this] { accept(); });
    connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
        if (list_->currentItem() && !list_->currentItem()->isHidden()) accept();
    });
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    filter_->installEventFilter(this);
    filter_->setFocus();
}

bool ApplicationPickerDialog::eventFilter(QObject* watched, QEvent* event) {
    // The keyboard stays in the filter field while typing; the keys that move through a list move through
    // this one from there (a one-line field has no use for them), as in any launcher.
    if (watched == filter_ && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                QCoreApplication::sendEvent(list_, event);
                return true;
            default:
                break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ApplicationPickerDialog::applyFilter(const QString& text) {
    const QString needle = text.trimmed();
    QListWidgetItem* first = nullptr;
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        const bool match = needle.isEmpty() || item->text().contains(needle, Qt::CaseInsensitive) ||
                           item->data(kIDRole).toString().contains(needle, Qt::CaseInsensitive);
        item->setHidden(!match);
        if (match && !first) first = item;
    }
    list_->setCurrentItem(first);
}

std::optional<std::string> ApplicationPickerDialog::chosenID() const {
    if (result() != QDialog::Accepted || !list_->currentItem()) return std::nullopt;
    return list_->currentItem()->data(kIDRole).toString().toStdString();
}

std::optional<std::string> pickInstalledApplication(QWidget* parent) {
    static ui::DesktopEntryIndex index;
    ApplicationPickerDialog dialog(index.entries(), parent);
    dialog.exec();
    return dialog.chosenID();
}

}  // namespace tavorin::settings
