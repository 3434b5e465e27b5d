#pragma once

#include <QVariant>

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

    // A visible row's origin: a snapshot row, or the n-th inserted row.
    struct RowRef {
        bool inserted = false;
        std::int64_t index = 0;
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
    static std::int64_t Encode(RowRef ref) { return ref.inserted ? ~ref.index : ref.index; }
    static RowRef Decode(std::int64_t code)
    {
        return code < 0 ? RowRef{true, ~code} : RowRef{false, code};
    }
    void ExtendListTo(std::int64_t row);

    std::vector<std::int64_t> list_;
    std::int64_t tailStart_ = 0;
    std::int64_t snapshotRows_ = 0;
    std::unordered_map<std::int64_t, Values> updated_;
    std::vector<Values> inserted_;
};

} // namespace database
