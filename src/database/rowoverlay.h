#pragma once

#include <QVariant>
#include <QtGlobal>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace database {

// What the user's edits made of an append-only snapshot: the rows in the order shown, with
// rows updated, inserted and deleted, without ever copying the snapshot.
//
// The visible rows are an explicit list of references (snapshot rows and inserted rows)
// followed by an identity tail of snapshot rows [tailStart, snapshotRows). Until the first
// insert or delete the list is empty and the tail starts at 0; each insert or delete
// extends the list only up to the row it touches. Rows that a background fetch adds to the
// snapshot join the tail, at the end.
class RowOverlay {
public:
    using Values = std::vector<QVariant>;

    // A visible row's origin: a snapshot row, or the n-th inserted row (numbered in the order
    // of their inserts; a row removed later keeps its number, which is never given again).
    struct RowRef {
        bool inserted = false;
        std::int64_t index = 0;

        static RowRef Snapshot(std::int64_t row) { return RowRef{false, row}; }
        static RowRef Inserted(std::int64_t n) { return RowRef{true, n}; }
        // The snapshot row that holds the values; only for a row of the snapshot (an inserted
        // row's values are always Replaced()).
        std::int64_t SnapshotRow() const
        {
            Q_ASSERT(!inserted);
            return index;
        }
    };

    void Clear();
    // The snapshot rows taken in so far; only grows between Clear()s.
    void SetSnapshotRows(std::int64_t rows)
    {
        Q_ASSERT(rows >= snapshotRows_);
        snapshotRows_ = rows;
    }
    std::int64_t SnapshotRows() const { return snapshotRows_; }

    std::int64_t Count() const;
    RowRef At(std::int64_t row) const;

    // The row's values when an edit replaced them (or for an inserted row); else null and the
    // snapshot holds them.
    const Values *Replaced(RowRef ref) const;
    void Replace(RowRef ref, Values values);

    void InsertAt(std::int64_t row, Values values);
    void RemoveAt(std::int64_t row);

private:
    // A RowRef in one 64-bit word, so that a listed row costs no more than a snapshot row
    // number would: a snapshot row is kept as itself (0 and up), the n-th inserted row as
    // -1 - n (the bits of n inverted), so the sign tells the two apart.
    class ListedRow {
    public:
        explicit ListedRow(RowRef ref) : code_(ref.inserted ? -1 - ref.index : ref.index)
        {
            Q_ASSERT(ref.index >= 0);
        }
        RowRef Ref() const
        {
            return code_ < 0 ? RowRef::Inserted(-1 - code_) : RowRef::Snapshot(code_);
        }

    private:
        std::int64_t code_;
    };
    static_assert(sizeof(ListedRow) == sizeof(std::int64_t));

    void ExtendListTo(std::int64_t row);

    std::vector<ListedRow> list_;
    std::int64_t tailStart_ = 0;
    std::int64_t snapshotRows_ = 0;
    std::unordered_map<std::int64_t, Values> updated_;
    std::vector<Values> inserted_;
};

} // namespace database
