#include "rowsinsightmodel.h"

#include <algorithm>

namespace controls {

RowsInSightModel::RowsInSightModel(QAbstractItemModel *source, QObject *parent)
    : QAbstractTableModel(parent), source_(source)
{
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this,
            &RowsInSightModel::SourceAboutToReset);
    connect(source, &QAbstractItemModel::modelReset, this, &RowsInSightModel::SourceReset);
    connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
            &RowsInSightModel::SourceRowsAboutToBeInserted);
    connect(source, &QAbstractItemModel::rowsInserted, this, &RowsInSightModel::SourceRowsInserted);
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &RowsInSightModel::SourceRowsAboutToBeRemoved);
    connect(source, &QAbstractItemModel::rowsRemoved, this, &RowsInSightModel::SourceRowsRemoved);
    connect(source, &QAbstractItemModel::dataChanged, this, &RowsInSightModel::SourceDataChanged);
    connect(source, &QAbstractItemModel::headerDataChanged, this,
            &RowsInSightModel::SourceHeaderDataChanged);
    // The grid's model changes its columns only by a reset; other tables may change them one
    // by one, and a window holds all of the columns.
    connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (!parent.isValid())
                    beginInsertColumns(QModelIndex(), first, last);
            });
    connect(source, &QAbstractItemModel::columnsInserted, this, [this](const QModelIndex &parent) {
        if (!parent.isValid())
            endInsertColumns();
    });
    connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (!parent.isValid())
                    beginRemoveColumns(QModelIndex(), first, last);
            });
    connect(source, &QAbstractItemModel::columnsRemoved, this, [this](const QModelIndex &parent) {
        if (!parent.isValid())
            endRemoveColumns();
    });
    connect(source, &QAbstractItemModel::columnsAboutToBeMoved, this,
            [this](const QModelIndex &parent, int first, int last, const QModelIndex &, int to) {
                if (!parent.isValid())
                    beginMoveColumns(QModelIndex(), first, last, QModelIndex(), to);
            });
    connect(source, &QAbstractItemModel::columnsMoved, this, [this](const QModelIndex &parent) {
        if (!parent.isValid())
            endMoveColumns();
    });
    // A table sorted or its rows moved: the window stays where it is, showing the rows that
    // are there now; what views hold on a row follows that row, in sight or out of it.
    connect(
        source, &QAbstractItemModel::layoutAboutToBeChanged, this,
        [this](const QList<QPersistentModelIndex> &, QAbstractItemModel::LayoutChangeHint hint) {
            SourceLayoutAboutToBeChanged(hint);
        });
    connect(source, &QAbstractItemModel::layoutChanged, this,
            [this](const QList<QPersistentModelIndex> &,
                   QAbstractItemModel::LayoutChangeHint hint) { SourceLayoutChanged(hint); });
    connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this,
            [this] { SourceLayoutAboutToBeChanged(QAbstractItemModel::VerticalSortHint); });
    connect(source, &QAbstractItemModel::rowsMoved, this,
            [this] { SourceLayoutChanged(QAbstractItemModel::VerticalSortHint); });
    rows_ = FittingRows(top_);
}

int RowsInSightModel::SourceRows() const
{
    return source_ ? source_->rowCount() : 0;
}

int RowsInSightModel::FittingRows(int top) const
{
    return std::clamp(SourceRows() - top, 0, capacity_);
}

int RowsInSightModel::WindowRow(int sourceRow) const
{
    const int row = sourceRow - top_;
    return row >= 0 && row < rows_ ? row : -1;
}

void RowsInSightModel::SetTop(int top)
{
    Place(top, wantedCapacity_);
}

void RowsInSightModel::Place(int top, int capacity)
{
    wantedTop_ = top;
    wantedCapacity_ = std::max(1, capacity);
    if (busy_)
        askedWhileChanging_ = true;
    Settle();
}

void RowsInSightModel::Settle()
{
    if (busy_)
        return;
    bool changed = false;
    busy_ = true;
    // A view may ask for another place while the window moves; that one is taken next.
    for (;;) {
        const int top = std::clamp(wantedTop_, 0, std::max(0, SourceRows() - 1));
        if (top == top_ && wantedCapacity_ == capacity_)
            break;
        Relayout(top, wantedCapacity_);
        changed = true;
    }
    busy_ = false;
    if (changed)
        emit Changed();
}

void RowsInSightModel::Relayout(int top, int capacity)
{
    if (top == top_) {
        // Only the end of the window moves: rows are added or taken away there.
        capacity_ = capacity;
        const int wanted = FittingRows(top_);
        if (wanted > rows_) {
            beginInsertRows(QModelIndex(), rows_, wanted - 1);
            rows_ = wanted;
            endInsertRows();
        } else if (wanted < rows_) {
            beginRemoveRows(QModelIndex(), wanted, rows_ - 1);
            rows_ = wanted;
            endRemoveRows();
        }
        return;
    }
    // The window slides: the same kind of rows, other ones. Views keep their columns (the
    // hint), and what they hold on a row follows that row while it stays in sight.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const int oldTop = top_;
    top_ = top;
    capacity_ = capacity;
    rows_ = FittingRows(top_);
    const QModelIndexList held = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(held.size());
    for (const QModelIndex &index : held) {
        const int row = index.row() + oldTop - top_;
        moved << (row >= 0 && row < rows_ ? createIndex(row, index.column()) : QModelIndex());
    }
    changePersistentIndexList(held, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QModelIndex RowsInSightModel::SourceIndex(const QModelIndex &index) const
{
    if (!source_ || !index.isValid() || index.row() >= rows_)
        return {};
    return source_->index(index.row() + top_, index.column());
}

int RowsInSightModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int RowsInSightModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !source_ ? 0 : source_->columnCount();
}

QVariant RowsInSightModel::data(const QModelIndex &index, int role) const
{
    const QModelIndex source = SourceIndex(index);
    return source.isValid() ? source.data(role) : QVariant();
}

QVariant RowsInSightModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!source_)
        return {};
    if (orientation == Qt::Vertical)
        section += top_;
    return source_->headerData(section, orientation, role);
}

Qt::ItemFlags RowsInSightModel::flags(const QModelIndex &index) const
{
    const QModelIndex source = SourceIndex(index);
    return source.isValid() ? source_->flags(source) : Qt::NoItemFlags;
}

bool RowsInSightModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const QModelIndex source = SourceIndex(index);
    return source.isValid() && source_->setData(source, value, role);
}

void RowsInSightModel::SourceAboutToReset()
{
    busy_ = true;
    beginResetModel();
}

void RowsInSightModel::SourceReset()
{
    top_ = wantedTop_ = 0;
    capacity_ = wantedCapacity_;
    rows_ = FittingRows(top_);
    endResetModel();
    EndSourceChange();
}

void RowsInSightModel::EndSourceChange()
{
    busy_ = false;
    Settle();
    emit Changed();
}

void RowsInSightModel::SourceRowsAboutToBeInserted(const QModelIndex &parent, int first, int last)
{
    // Rows under a tree's row are not the table's: the window shows the top rows only.
    if (parent.isValid())
        return;
    busy_ = true;
    askedWhileChanging_ = false;
    // Rows inserted above the window push it down: it keeps showing the same rows.
    if (first < top_ || first >= top_ + capacity_)
        return;
    const int taken = std::min(last, top_ + capacity_ - 1) - first + 1;
    const int overflow = std::max(0, rows_ + taken - capacity_);
    if (overflow > 0) {
        beginRemoveRows(QModelIndex(), rows_ - overflow, rows_ - 1);
        rows_ -= overflow;
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), first - top_, first - top_ + taken - 1);
    pendingInsert_ = taken;
}

void RowsInSightModel::SourceRowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    if (pendingInsert_ > 0) {
        rows_ += pendingInsert_;
        pendingInsert_ = 0;
        endInsertRows();
    } else if (first < top_) {
        top_ += last - first + 1;
        if (!askedWhileChanging_)
            wantedTop_ = top_;
        RowsRenumbered();
    }
    EndSourceChange();
}

void RowsInSightModel::SourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    busy_ = true;
    askedWhileChanging_ = false;
    const int from = std::max(first, top_);
    const int to = std::min(last, top_ + rows_ - 1);
    if (from <= to) {
        beginRemoveRows(QModelIndex(), from - top_, to - top_);
        pendingRemove_ = to - from + 1;
    }
}

void RowsInSightModel::SourceRowsRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    // Rows removed above the window pull it up. A view told of the removal (its current cell
    // left a removed row) may have asked for another place meanwhile: that one is taken.
    const bool pulledUp = first < top_;
    if (pulledUp) {
        top_ -= std::min(last, top_ - 1) - first + 1;
        if (!askedWhileChanging_)
            wantedTop_ = top_;
    }
    if (pendingRemove_ > 0) {
        rows_ -= pendingRemove_;
        pendingRemove_ = 0;
        endRemoveRows();
    }
    // Rows below take the place of the removed ones.
    const int wanted = FittingRows(top_);
    if (wanted > rows_) {
        beginInsertRows(QModelIndex(), rows_, wanted - 1);
        rows_ = wanted;
        endInsertRows();
    }
    if (pulledUp)
        RowsRenumbered();
    EndSourceChange();
}

void RowsInSightModel::RowsRenumbered()
{
    // The rows in sight stay, at other places of the whole model: a table whose row headers
    // are the places (numbers) has other headers for them now.
    if (rows_ > 0)
        emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
}

void RowsInSightModel::SourceLayoutAboutToBeChanged(QAbstractItemModel::LayoutChangeHint hint)
{
    busy_ = true;
    emit layoutAboutToBeChanged({}, hint);
    layoutHeld_ = persistentIndexList();
    layoutHeldInSource_.clear();
    layoutHeldInSource_.reserve(layoutHeld_.size());
    for (const QModelIndex &index : std::as_const(layoutHeld_))
        layoutHeldInSource_ << QPersistentModelIndex(SourceIndex(index));
}

void RowsInSightModel::SourceLayoutChanged(QAbstractItemModel::LayoutChangeHint hint)
{
    QModelIndexList moved;
    moved.reserve(layoutHeldInSource_.size());
    for (const QPersistentModelIndex &source : std::as_const(layoutHeldInSource_)) {
        const int row = source.isValid() ? WindowRow(source.row()) : -1;
        moved << (row >= 0 ? createIndex(row, source.column()) : QModelIndex());
    }
    changePersistentIndexList(layoutHeld_, moved);
    layoutHeld_.clear();
    layoutHeldInSource_.clear();
    emit layoutChanged({}, hint);
    EndSourceChange();
}

void RowsInSightModel::SourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                         const QList<int> &roles)
{
    if (topLeft.parent().isValid())
        return;
    const int from = std::max(topLeft.row(), top_);
    const int to = std::min(bottomRight.row(), top_ + rows_ - 1);
    if (from <= to)
        emit dataChanged(index(from - top_, topLeft.column()),
                         index(to - top_, bottomRight.column()), roles);
}

void RowsInSightModel::SourceHeaderDataChanged(Qt::Orientation orientation, int first, int last)
{
    if (orientation == Qt::Horizontal) {
        emit headerDataChanged(orientation, first, last);
        return;
    }
    const int from = std::max(first, top_);
    const int to = std::min(last, top_ + rows_ - 1);
    if (from <= to)
        emit headerDataChanged(orientation, from - top_, to - top_);
}

} // namespace controls
