#pragma once

#include "rowoverlay.h"

#include <QtGlobal>

#include <climits>
#include <cstdint>

namespace database {

// The numberings of a data set's rows, and the one place that maps between them:
//
// - a data-set row: a row as the user sees it, 0..Count()-1, the row being inserted included
//   (it is in the row buffer until written). RecNo, the views and the data set's signals count
//   these, in an int;
// - an overlay row: the rows the overlay holds, that is the same rows without the one being
//   inserted, so that the rows after that one are one less there (RowOverlay numbers these);
// - a snapshot row: where an overlay row's values lie in the engine's snapshot, when no edit
//   replaced them (RowOverlay::RowRef);
// - the snapshot's counts: the rows its worker has appended, the first of those it has
//   published (which this thread may read), and the first of those the overlay has taken in
//   (RowOverlay::SnapshotRows()), which alone are shown. Rows taken in later join the end,
//   after a row being inserted too.
//
// A numbering is the picture of one moment, made from the overlay and the place of the row
// being inserted: it keeps the counts of that moment, and a look into the overlay once the
// overlay has changed is refused (Q_ASSERT). It holds no row of its own.
class RowNumbering {
public:
    // The most rows a data set shows: every data-set row is an int.
    static constexpr std::int64_t kMaxRows = INT_MAX;

    // `insertingAt`: the data-set row of the row being inserted, -1 when there is none.
    RowNumbering(const RowOverlay &overlay, int insertingAt)
        : overlay_(overlay), overlayRows_(overlay.Count()), taken_(overlay.SnapshotRows()),
          insertingAt_(insertingAt)
    {
        Q_ASSERT(insertingAt >= -1 && insertingAt <= overlayRows_);
        Q_ASSERT(overlayRows_ + (Inserting() ? 1 : 0) <= kMaxRows);
    }

    int Count() const { return static_cast<int>(overlayRows_) + (Inserting() ? 1 : 0); }
    bool Inserting() const { return insertingAt_ >= 0; }

    // The overlay row of a data-set row other than the one being inserted.
    std::int64_t OverlayRow(int row) const
    {
        Q_ASSERT(row >= 0 && row < Count() && row != insertingAt_);
        return Inserting() && row > insertingAt_ ? row - 1 : row;
    }
    // Where the values of a data-set row other than the one being inserted are kept.
    RowOverlay::RowRef Origin(int row) const
    {
        Q_ASSERT(overlay_.Count() == overlayRows_ && overlay_.SnapshotRows() == taken_);
        return overlay_.At(OverlayRow(row));
    }

    // The overlay row the row being inserted becomes when it is written. Every row keeps its
    // data-set row then: the written row takes the place the row being inserted had.
    std::int64_t OverlayRowOfInserted() const
    {
        Q_ASSERT(Inserting());
        return insertingAt_;
    }
    // A data-set row as numbered once the row being inserted is dropped: the rows after it
    // move up one, and its own place goes to the row that followed it. Any row may be asked
    // for, outside the rows there are too (a move's target); only a row after the dropped one
    // changes.
    int AfterDroppingInserted(int row) const
    {
        Q_ASSERT(Inserting());
        return row > insertingAt_ ? row - 1 : row;
    }

    // The row there is nearest to `row`, -1 when there are none: where a move that would
    // go past the first or the last row stops, and the row that takes the place of one that
    // went.
    int Nearest(int row) const
    {
        const int count = Count();
        if (count == 0)
            return -1;
        return row < 0 ? 0 : row >= count ? count - 1 : row;
    }

    // Of the snapshot rows published (`published` of them), how many more the overlay is to
    // take in: all that it has not, unless the data-set rows would then no longer fit an
    // int (with a row being inserted counted, and those deleted not); the rest are never shown.
    int RowsToTakeIn(std::int64_t published) const
    {
        // The snapshot publishes only more, and an open takes in what it has published.
        Q_ASSERT(published >= taken_);
        const std::int64_t room = kMaxRows - Count();
        return static_cast<int>(qBound<std::int64_t>(0, published - taken_, room));
    }
    // The snapshot rows to have taken in for the data-set row `row` to be there, when it is at
    // or past the end: the rows taken in join the end.
    std::int64_t SnapshotRowsFor(int row) const
    {
        Q_ASSERT(row >= Count());
        return taken_ + (static_cast<std::int64_t>(row) + 1 - Count());
    }

private:
    const RowOverlay &overlay_;
    std::int64_t overlayRows_;
    std::int64_t taken_; // snapshot rows
    int insertingAt_;
};

} // namespace database
