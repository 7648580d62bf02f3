#pragma once

// The observable state of the shelf: written only by its controller, read by its Qt Quick views.
// Every property notifies only when the assigned value differs from the stored one (the record list is
// compared record by record).
//
// Threads: GUI thread only. The controller's background fetch hands its list back to that thread first.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

#include "ui/FrameRowsModel.h"
#include "vault/Records.h"

namespace tavorin::shelf {

// The records as rows for the card row: one row per frame, newest first.
class ShelfRecordsModel : public ui::FrameRowsModel {
    Q_OBJECT
    QML_ANONYMOUS
  public:
    enum Role {
        frameIDRole = Qt::UserRole + 1,
        appNameRole,
        appIDRole,
        titleRole,       // the window title, or the application name when the title is empty
        secondLineRole,  // the application name, ", " and the capture time as HH:mm in the local time zone
    };
    using FrameRowsModel::FrameRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// "HH:mm" of a capture time (seconds since 1970) in the user's time zone.
QString shelfClockTime(double capturedAt);

class TopShelfViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the controller")
    Q_PROPERTY(bool isExpanded READ isExpanded NOTIFY isExpandedChanged)
    // How the last change of isExpanded is to be animated: "open" (spring), "close" (spring) or "none".
    Q_PROPERTY(QString expansionAnimation READ expansionAnimation NOTIFY expansionAnimationChanged)
    Q_PROPERTY(bool hasCameraHousing READ hasCameraHousing NOTIFY hasCameraHousingChanged)
    Q_PROPERTY(qreal shelfClosedWidth READ shelfClosedWidth NOTIFY shelfClosedWidthChanged)
    Q_PROPERTY(qreal shelfHeight READ shelfHeight NOTIFY shelfHeightChanged)
    Q_PROPERTY(QAbstractListModel* records READ records CONSTANT)
    Q_PROPERTY(int recordCount READ recordCount NOTIFY recentRecordsChanged)

  public:
    enum class Animation { none, open, close };

    explicit TopShelfViewModel(QObject* parent = nullptr);

    bool isExpanded() const { return isExpanded_; }
    QString expansionAnimation() const;
    bool hasCameraHousing() const { return hasCameraHousing_; }
    qreal shelfClosedWidth() const { return shelfClosedWidth_; }
    qreal shelfHeight() const { return shelfHeight_; }
    const std::vector<vault::FrameRecord>& recentRecords() const { return records_.rows(); }
    QAbstractListModel* records() { return &records_; }
    int recordCount() const { return static_cast<int>(records_.rows().size()); }
    // The shown record with this id, or null.
    const vault::FrameRecord* record(std::int64_t frameID) const;

    // Writers (the controller). The animation is published before the flag, so views pick their timing
    // for the change they are about to see.
    void setExpanded(bool expanded, Animation animation);
    void setHasCameraHousing(bool value);
    void setShelfClosedWidth(qreal value);
    void setShelfHeight(qreal value);
    void setRecentRecords(std::vector<vault::FrameRecord> records);

  signals:
    void isExpandedChanged();
    void expansionAnimationChanged();
    void hasCameraHousingChanged();
    void shelfClosedWidthChanged();
    void shelfHeightChanged();
    void recentRecordsChanged();

  private:
    bool isExpanded_ = false;
    Animation animation_ = Animation::none;
    bool hasCameraHousing_ = false;
    qreal shelfClosedWidth_ = 185;
    qreal shelfHeight_ = 32;
    ShelfRecordsModel records_;
};

}  // namespace tavorin::shelf
