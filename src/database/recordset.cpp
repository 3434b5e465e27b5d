/*
 * Drains a cursor into a snapshot when constructed, then serves field reads from that memory, so
 * the cursor is not kept afterwards.
 */
#include "recordset.h"

#include "engines/cellvariant.h"
#include "engines/engine.h"
#include "core/exceptions.h"

#include <QCoreApplication>

TADORecordset::TADORecordset(engines::Cursor &cursor)
    : snapshot_(std::make_unique<engines::Snapshot>(cursor.Columns()))
{
    while (cursor.FetchInto(*snapshot_, 4096)) {
    }
    // RecordCount() counts published rows, so Eof() depends on this step.
    snapshot_->EndAppending();
    snapshot_->Publish();
    fields_.Build(this, snapshot_->Columns());
}

// Defined here because the header only forward-declares Snapshot, which unique_ptr must see
// complete to delete.
TADORecordset::~TADORecordset() = default;

std::int64_t TADORecordset::RecordCount() const
{
    return snapshot_->PublishedRows();
}

QVariant TADORecordset::FieldValue(int index) const
{
    // With no rows, row_ 0 is already at the end.
    if (Eof())
        throw EDatabaseError(QCoreApplication::translate(
            "database::Recordset", "Either BOF or EOF is True, or the current record has "
                                   "been deleted"));
    return engines::CellToVariant(snapshot_->Cell(row_, index));
}

void TADORecordset::SetFieldValue(int, const QVariant &)
{
    throw EDatabaseError(
        QCoreApplication::translate("database::Recordset", "Cannot modify a read-only result"));
}
