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
        return Decode(list_[static_cast<std::size_t>(row)]);
    return RowRef{false, tailStart_ + (row - listed)};
}

const RowOverlay::Values *RowOverlay::Replaced(RowRef ref) const
{
    if (ref.inserted)
        return &inserted_[static_cast<std::size_t>(ref.index)];
    const auto it = updated_.find(ref.index);
    return it == updated_.end() ? nullptr : &it->second;
}

void RowOverlay::Replace(RowRef ref, Values values)
{
    if (ref.inserted)
        inserted_[static_cast<std::size_t>(ref.index)] = std::move(values);
    else
        updated_[ref.index] = std::move(values);
}

void RowOverlay::ExtendListTo(std::int64_t row)
{
    while (static_cast<std::int64_t>(list_.size()) < row)
        list_.push_back(tailStart_++);
}

void RowOverlay::InsertAt(std::int64_t row, Values values)
{
    Q_ASSERT(row >= 0 && row <= Count());
    ExtendListTo(row);
    inserted_.push_back(std::move(values));
    const RowRef ref{true, static_cast<std::int64_t>(inserted_.size()) - 1};
    list_.insert(list_.begin() + row, Encode(ref));
}

void RowOverlay::RemoveAt(std::int64_t row)
{
    Q_ASSERT(row >= 0 && row < Count());
    ExtendListTo(row);
    RowRef ref;
    if (row < static_cast<std::int64_t>(list_.size())) {
        ref = Decode(list_[static_cast<std::size_t>(row)]);
        list_.erase(list_.begin() + row);
    } else {
        ref = RowRef{false, tailStart_++};
    }
    if (ref.inserted)
        inserted_[static_cast<std::size_t>(ref.index)].clear();
    else
        updated_.erase(ref.index);
}

} // namespace database
