#include "ui/FrameRowsModel.h"

#include <algorithm>
#include <cstddef>

namespace tavorin::ui {

namespace {

// For each old row, whether it stays, and for each new row, whether it was there: the longest common
// subsequence of the two id lists (the lists hold a few dozen frames, so the quadratic table is small).
struct KeptRows {
    std::vector<bool> oldKept;
    std::vector<bool> newKept;
};

KeptRows keptRows(const std::vector<vault::FrameRecord>& before, const std::vector<vault::FrameRecord>& after) {
    const std::size_t n = before.size();
    const std::size_t m = after.size();
    std::vector<std::size_t> table((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return table[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = before[i].id == after[j].id ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    KeptRows kept{std::vector<bool>(n, false), std::vector<bool>(m, false)};
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (before[i].id == after[j].id) {
            kept.oldKept[i++] = true;
            kept.newKept[j++] = true;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return kept;
}

}  // namespace

int FrameRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const vault::FrameRecord* FrameRowsModel::frameAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.row() >= rowCount()) return nullptr;
    return &rows_[static_cast<std::size_t>(index.row())];
}

bool FrameRowsModel::replaceRows(std::vector<vault::FrameRecord> next) {
    if (next == rows_) return false;
    const KeptRows kept = keptRows(rows_, next);

    // Removals from the end, one run of neighbouring rows at a time, so earlier row numbers stay valid.
    for (int last = static_cast<int>(rows_.size()) - 1; last >= 0;) {
        if (kept.oldKept[static_cast<std::size_t>(last)]) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !kept.oldKept[static_cast<std::size_t>(first - 1)]) --first;
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }

    // The kept rows now stand in the order they have in `next`; the new ones go in between, front to back.
    std::vector<std::size_t> changed;
    for (std::size_t j = 0; j < next.size();) {
        if (kept.newKept[j]) {
            if (!(rows_[j] == next[j])) changed.push_back(j);
            rows_[j] = next[j];
            ++j;
            continue;
        }
        std::size_t end = j;
        while (end < next.size() && !kept.newKept[end]) ++end;
        beginInsertRows({}, static_cast<int>(j), static_cast<int>(end - 1));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(j), next.begin() + static_cast<std::ptrdiff_t>(j),
                     next.begin() + static_cast<std::ptrdiff_t>(end));
        endInsertRows();
        j = end;
    }
    for (std::size_t row : changed) {
        const QModelIndex cell = index(static_cast<int>(row));
        emit dataChanged(cell, cell);
    }
    return true;
}

void FrameRowsModel::announceAllRowsChanged(const QList<int>& roles) {
    if (rows_.empty()) return;
    emit dataChanged(index(0), index(rowCount() - 1), roles);
}

}  // namespace tavorin::ui
