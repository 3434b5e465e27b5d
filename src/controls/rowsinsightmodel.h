#pragma once

#include <QAbstractTableModel>
#include <QPointer>

namespace controls {

// The rows of a table model that are in sight: a window of at most Capacity() rows starting
// at row Top() of the whole model (the grid's model; it asks nothing of it that any table
// model lacks, and of a tree it shows the top rows). The table view works on this window
// only, so what it keeps per row (its header's sections, the positions of the rows) stays as
// small as the screen, however many rows the data set holds and however fast a background
// fetch appends them.
// Rows appended below a full window change nothing in sight: only Changed is emitted.
class RowsInSightModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit RowsInSightModel(QAbstractItemModel *source, QObject *parent = nullptr);

    QAbstractItemModel *Source() const { return source_.data(); }
    int Top() const { return top_; }
    int Capacity() const { return capacity_; }
    // Rows of the whole model.
    int SourceRows() const;

    // The window's row of a row of the whole model, -1 when out of the window.
    int WindowRow(int sourceRow) const;
    int SourceRow(int windowRow) const { return windowRow + top_; }

    // Moves and sizes the window. Indexes held by views (the current cell, an open editor)
    // follow their rows, or become invalid when their rows leave the window. Asked for while
    // the window is changing (views react to its notifications), a move waits for the end of
    // the change, which Changed then announces.
    void SetTop(int top);
    void Place(int top, int capacity);
    bool Changing() const { return busy_; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

signals:
    // The window moved or changed its size, or the number of rows of the whole model changed.
    void Changed();

private:
    int FittingRows(int top) const;
    void Settle();
    void Relayout(int top, int capacity);
    QModelIndex SourceIndex(const QModelIndex &index) const;

    void EndSourceChange();
    void RowsRenumbered();
    void SourceAboutToReset();
    void SourceReset();
    void SourceRowsAboutToBeInserted(const QModelIndex &parent, int first, int last);
    void SourceRowsInserted(const QModelIndex &parent, int first, int last);
    void SourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void SourceRowsRemoved(const QModelIndex &parent, int first, int last);
    void SourceLayoutAboutToBeChanged(QAbstractItemModel::LayoutChangeHint hint);
    void SourceLayoutChanged(QAbstractItemModel::LayoutChangeHint hint);
    void SourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                           const QList<int> &roles);
    void SourceHeaderDataChanged(Qt::Orientation orientation, int first, int last);

    QPointer<QAbstractItemModel> source_;
    int top_ = 0;
    int capacity_ = 1;
    int rows_ = 0; // rows in the window
    // The place asked for; it differs from the actual one only while the window is changing.
    int wantedTop_ = 0;
    int wantedCapacity_ = 1;
    bool busy_ = false;
    // Whether a place was asked for during the source's change now under way.
    bool askedWhileChanging_ = false;
    // Rows of a source insertion that the window takes in, between its two notifications.
    int pendingInsert_ = 0;
    // The part of a source removal that lies in the window.
    int pendingRemove_ = 0;
    // What views held across a change of the source's layout, and where it is in the source.
    QModelIndexList layoutHeld_;
    QList<QPersistentModelIndex> layoutHeldInSource_;
};

} // namespace controls
