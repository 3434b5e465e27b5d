#pragma once

#include "adotypes.h"
#include "engines/engine.h"

#include <QVariant>

#include <cstddef>
#include <vector>

namespace database {

// The row buffer of a data set's Edit and Insert: the row's values as read, the values as the
// user changed them, which columns were changed, and whether the data set browses, edits or
// inserts. It knows nothing of where the row sits or how it is shown; the data set moves it
// between states, tells the views, and writes what Change() gives it.
class RowBuffer {
public:
    // What leaving the active row (a move, a close, CheckBrowseMode) does with the buffer.
    enum class Leave {
        Nothing, // browsing: there is no pending row
        Drop,    // a new row the user has not touched: it goes without a trace
        Post,    // an edit or a new row with input: it is written (Post)
    };

    // dsBrowse, dsEdit or dsInsert (whether the data set is open is not the buffer's concern).
    TDataSetState State() const { return state_; }
    bool Editing() const { return state_ == dsEdit || state_ == dsInsert; }
    bool Inserting() const { return state_ == dsInsert; }
    bool Modified() const { return modified_; }
    bool FieldModified(int column) const;

    // Editing an existing row whose stored values are `original`.
    void BeginEdit(std::vector<QVariant> original);
    // A new row of `columns` columns, all null until entered.
    void BeginInsert(std::size_t columns);
    // Back to browsing, the buffer dropped (after a Post, a Cancel, a close).
    void Clear();

    // A value of the buffer; only while Editing().
    const QVariant &Value(int column) const
    {
        Q_ASSERT(Editing() && column >= 0 && static_cast<std::size_t>(column) < buffer_.size());
        return buffer_[static_cast<std::size_t>(column)];
    }
    // Sets a value of the buffer and marks its column changed, even when the value is the one
    // read: the user entered it. Only while Editing().
    void SetValue(int column, const QVariant &value);

    Leave OnLeave() const;
    // Whether a Post writes nothing and only ends the edit: an edit that changed nothing.
    bool PostIsCancel() const { return state_ == dsEdit && !modified_; }

    // The write of the buffer (an update of the row read, or an insert): the columns the user
    // changed take the buffer's value as the column takes it (ValueForColumn, which throws
    // EConvertError naming the field), the others keep the value read. Only while Editing().
    engines::RowChange Change(const std::vector<engines::Column> &columns,
                              const engines::Cursor *fetchedBy) const;

    // The delete of a row whose stored values are `original`.
    static engines::RowChange Deletion(const std::vector<engines::Column> &columns,
                                       std::vector<QVariant> original,
                                       const engines::Cursor *fetchedBy);

private:
    TDataSetState state_ = dsBrowse;
    std::vector<QVariant> original_;
    std::vector<QVariant> buffer_;
    std::vector<bool> changed_;
    bool modified_ = false;
};

} // namespace database
