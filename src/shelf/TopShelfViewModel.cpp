#include "shelf/TopShelfViewModel.h"

#include <QDateTime>

#include <cmath>

namespace tavorin::shelf {

QString shelfClockTime(double capturedAt) {
    const auto msecs = static_cast<qint64>(std::floor(capturedAt * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime().toString(QStringLiteral("HH:mm"));
}

QVariant ShelfRecordsModel::data(const QModelIndex& index, int role) const {
    const vault::FrameRecord* frame = frameAt(index);
    if (!frame) return {};
    const vault::FrameRecord& r = *frame;
    const QString appName = QString::fromStdString(r.appName);
    switch (role) {
        case frameIDRole: return QVariant::fromValue<qint64>(r.id);
        case appNameRole: return appName;
        case appIDRole: return QString::fromStdString(r.appID);
        case titleRole: return r.windowTitle.empty() ? appName : QString::fromStdString(r.windowTitle);
        case secondLineRole: return appName + QStringLiteral(", ") + shelfClockTime(r.capturedAt);
        default: return {};
    }
}

QHash<int, QByteArray> ShelfRecordsModel::roleNames() const {
    return {{frameIDRole, "frameID"},
            {appNameRole, "appName"},
            {appIDRole, "appBundleID"},
            {titleRole, "title"},
            {secondLineRole, "secondLine"}};
}

TopShelfViewModel::TopShelfViewModel(QObject* parent) : QObject(parent), records_(this) {}

QString TopShelfViewModel::expansionAnimation() const {
    switch (animation_) {
        case Animation::open: return QStringLiteral("open");
        case Animation::close: return QStringLiteral("close");
        case Animation::none: break;
    }
    return QStringLiteral("none");
}

const vault::FrameRecord* TopShelfViewModel::record(std::int64_t frameID) const {
    for (const auto& r : records_.rows())
        if (r.id == frameID) return &r;
    return nullptr;
}

void TopShelfViewModel::setExpanded(bool expanded, Animation animation) {
    if (animation != animation_) {
        animation_ = animation;
        emit expansionAnimationChanged();
    }
    if (expanded == isExpanded_) return;
    isExpanded_ = expanded;
    emit isExpandedChanged();
}

void TopShelfViewModel::setHasCameraHousing(bool value) {
    if (value == hasCameraHousing_) return;
    hasCameraHousing_ = value;
    emit hasCameraHousingChanged();
}

void TopShelfViewModel::setShelfClosedWidth(qreal value) {
    if (value == shelfClosedWidth_) return;
    shelfClosedWidth_ = value;
    emit shelfClosedWidthChanged();
}

void TopShelfViewModel::setShelfHeight(qreal value) {
    if (value == shelfHeight_) return;
    shelfHeight_ = value;
    emit shelfHeightChanged();
}

void TopShelfViewModel::setRecentRecords(std::vector<vault::FrameRecord> records) {
    if (!records_.replaceRows(std::move(records))) return;
    emit recentRecordsChanged();
}

}  // namespace tavorin::shelf
