/*
 * Maps shown rows to their origins through an explicit list followed by a tail of consecutive
 * snapshot rows. Inserts and deletes first extend the list to the row they touch; replaced values
 * are kept apart, keyed by origin, so they survive shifts in position.
 */
#include "rowoverlay.h"

#include <QtGlobal>

namespace database {

void RowOverlay::Clear()
{
    list_.clear();
    list_.shrink_to_fit();
    tailStart_ = 0;
    snapshotRows_ = 0;
    updated_.clear();
    inserted_.clear();
}

std::int64_t RowOverlay::Count() const
{
    return static_cast<std::int64_t>(list_.size()) + (snapshotRows_ - tailStart_);
}

RowOverlay::RowRef RowOverlay::At(std::int64_t row) const
{
    Q_ASSERT(row >= 0 && row < Count());
    const auto listed = static_cast<std::int64_t>(list_.size());
    if (row < listed)
        return list_[static_cast<std::size_t>(row)].Ref();
    // With 5 snapshot rows and an insert at 2, the list holds 3 rows and the tail starts at 2, so
    // row 4 is snapshot row 2 + (4 - 3) = 3.
    return RowRef::Snapshot(tailStart_ + (row - listed));
}

const RowOverlay::Values *RowOverlay::Replaced(RowRef ref) const
{
    Q_ASSERT(ref.index >= 0);
    if (ref.inserted) {
        Q_ASSERT(ref.index < static_cast<std::int64_t>(inserted_.size()));
        return &inserted_[static_cast<std::size_t>(ref.index)];
    }
    const auto it = updated_.find(ref.index);
    return it == updated_.end() ? nullptr : &it->second;
}

void RowOverlay::Replace(RowRef ref, Values values)
{
    Q_ASSERT(ref.index >= 0
             && (!ref.inserted || ref.index < static_cast<std::int64_t>(inserted_.size())));
    Q_ASSERT(ref.inserted || ref.index < snapshotRows_);
    if (ref.inserted)
        inserted_[static_cast<std::size_t>(ref.index)] = std::move(values);
    else
        updated_[ref.index] = std::move(values);
}

void RowOverlay::ExtendListTo(std::int64_t row)
{
    // Each step moves one row from tail to list, leaving Count() unchanged.
    while (static_cast<std::int64_t>(list_.size()) < row)
        list_.emplace_back(RowRef::Snapshot(tailStart_++));
}

void RowOverlay::InsertAt(std::int64_t row, Values values)
{
    Q_ASSERT(row >= 0 && row <= Count());
    ExtendListTo(row);
    inserted_.push_back(std::move(values));
    const RowRef ref = RowRef::Inserted(static_cast<std::int64_t>(inserted_.size()) - 1);
    list_.insert(list_.begin() + row, ListedRow(ref));
}

void RowOverlay::RemoveAt(std::int64_t row)
{
    Q_ASSERT(row >= 0 && row < Count());
    ExtendListTo(row);
    RowRef ref;
    if (row < static_cast<std::int64_t>(list_.size())) {
        ref = list_[static_cast<std::size_t>(row)].Ref();
        list_.erase(list_.begin() + row);
    } else {
        // The list now ends just before this row, so it is the tail's first, and advancing
        // tailStart_ drops it.
        ref = RowRef::Snapshot(tailStart_++);
    }
    // The emptied slot stays, because erasing it would renumber later inserted rows.
    if (ref.inserted)
        inserted_[static_cast<std::size_t>(ref.index)].clear();
    else
        updated_.erase(ref.index);
}

} // namespace database
