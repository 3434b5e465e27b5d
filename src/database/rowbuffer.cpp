/*
 * Holds one pending row as three parallel vectors, indexed by column: values read, values now, and
 * changed flags. BeginEdit() or BeginInsert() fills them, SetValue() alters them, Change() turns
 * them into a write without ending the edit, and Clear() returns to browsing.
 */
#include "rowbuffer.h"

#include "cellvalue.h"

namespace database {

bool RowBuffer::FieldModified(int column) const
{
    // While browsing changed_ is empty, so every column gives false; the negative test must come
    // before the cast to an unsigned type.
    return column >= 0 && static_cast<std::size_t>(column) < changed_.size()
           && changed_[static_cast<std::size_t>(column)];
}

void RowBuffer::BeginEdit(std::vector<QVariant> original)
{
    original_ = std::move(original);
    // Copied from original_, since the parameter has just been moved from.
    buffer_ = original_;
    changed_.assign(original_.size(), false);
    modified_ = false;
    state_ = dsEdit;
}

void RowBuffer::BeginInsert(std::size_t columns)
{
    original_.assign(columns, QVariant());
    buffer_ = original_;
    changed_.assign(columns, false);
    modified_ = false;
    state_ = dsInsert;
}

void RowBuffer::Clear()
{
    original_.clear();
    buffer_.clear();
    changed_.clear();
    modified_ = false;
    state_ = dsBrowse;
}

void RowBuffer::SetValue(int column, const QVariant &value)
{
    Q_ASSERT(Editing() && column >= 0 && static_cast<std::size_t>(column) < buffer_.size());
    const auto i = static_cast<std::size_t>(column);
    buffer_[i] = value;
    changed_[i] = true;
    modified_ = true;
}

RowBuffer::Leave RowBuffer::OnLeave() const
{
    // Tested before Editing(), which is also true for an untouched insert. An unchanged edit still
    // gives Post; PostIsCancel() tells it apart.
    if (state_ == dsInsert && !modified_)
        return Leave::Drop;
    return Editing() ? Leave::Post : Leave::Nothing;
}

engines::RowChange RowBuffer::Change(const std::vector<engines::Column> &columns,
                                     const engines::Cursor *fetchedBy) const
{
    Q_ASSERT(Editing() && columns.size() == buffer_.size());
    engines::RowChange change;
    change.kind = state_ == dsInsert ? engines::ChangeKind::Insert : engines::ChangeKind::Update;
    change.columns = columns;
    change.original = original_;
    change.changed = changed_;
    change.fetchedBy = fetchedBy;
    change.current.resize(buffer_.size());
    for (std::size_t c = 0; c < buffer_.size(); ++c) {
        const engines::Column &column = change.columns[c];
        // Only entered values are converted, so an untouched column goes out exactly as read, or
        // null in an insert. A conversion that throws leaves the buffer as it was.
        change.current[c] = changed_[c]
                                ? ValueForColumn(buffer_[c], column.declaredType, column.name)
                                : original_[c];
    }
    return change;
}

engines::RowChange RowBuffer::Deletion(const std::vector<engines::Column> &columns,
                                       std::vector<QVariant> original,
                                       const engines::Cursor *fetchedBy)
{
    engines::RowChange change;
    change.kind = engines::ChangeKind::Delete;
    change.columns = columns;
    change.original = std::move(original);
    // Copied after the move, from the change's own vector; a delete has no new values.
    change.current = change.original;
    change.changed.assign(change.original.size(), false);
    change.fetchedBy = fetchedBy;
    return change;
}

} // namespace database
