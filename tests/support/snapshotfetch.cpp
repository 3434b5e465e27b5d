/*
 * Drains a cursor into one snapshot, publishing after each step, and converts single cells to
 * QVariant for comparison.
 */
#include "snapshotfetch.h"

#include "engines/cellvariant.h"

namespace testsupport {

std::unique_ptr<engines::Snapshot> FetchAll(engines::Cursor &cursor)
{
    auto snapshot = std::make_unique<engines::Snapshot>(cursor.Columns());
    while (cursor.FetchInto(*snapshot, 1000))
        snapshot->Publish();
    // The loop body is skipped once FetchInto returns false, so this publishes whatever that last
    // call added.
    snapshot->Publish();
    return snapshot;
}

std::unique_ptr<engines::Snapshot> FetchAll(engines::Connection &connection, const QString &sql)
{
    auto cursor = connection.Execute(sql);
    return FetchAll(*cursor);
}

QVariant CellValue(const engines::Snapshot &snapshot, std::int64_t row, int column)
{
    return engines::CellToVariant(snapshot.Cell(row, column));
}

} // namespace testsupport
