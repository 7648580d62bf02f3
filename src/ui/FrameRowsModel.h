#pragma once

// A list of frames as rows for Qt Quick lists. A new list replaces the old one row by row: frames that
// are in both lists (by id, in the same order) keep their rows, so their delegates and loaded thumbnails
// stay; the others are removed or inserted where they belong, and a kept frame whose record changed is
// announced with dataChanged. Never a model reset, which would rebuild every delegate.
//
// Threads: GUI thread only. Subclasses add the roles.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include <vector>

#include "vault/Records.h"

namespace tavorin::ui {

class FrameRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    const std::vector<vault::FrameRecord>& rows() const { return rows_; }
    // The frame of a row, nothing for an index outside the list.
    const vault::FrameRecord* frameAt(const QModelIndex& index) const;

    // Brings the rows to `next` (see above); true when anything changed.
    bool replaceRows(std::vector<vault::FrameRecord> next);

  protected:
    // Every role of every row changed (e.g. a text derived from something outside the records).
    void announceAllRowsChanged(const QList<int>& roles = {});

  private:
    std::vector<vault::FrameRecord> rows_;
};

}  // namespace tavorin::ui
