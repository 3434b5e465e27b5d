#pragma once

#include "engine.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// The rules of a row write that are the same in every engine and need no statement text: which
// table a change writes to and whether it may be written at all (before the write), and what
// the user is told when the write touched no row or more than one (after it), with the error
// codes these carry. The statements themselves are planned in writeplan.h.
namespace engines {

// The error code of a write that found no row, or more than one, to change.
inline constexpr std::int32_t kConcurrencyViolation = std::int32_t(0x80040E38u);

// The error code of a change that cannot be written at all (computed columns, joins).
inline constexpr std::int32_t kNotSupported = std::int32_t(0x80040E53u);

// The error code of a write whose own comparison could not find a row that is there unchanged:
// a value the engine could not match exactly as it was read (a defect, never a conflict).
inline constexpr std::int32_t kUnmatchedValue = std::int32_t(0x80004005u);

// A table as the columns of a result name it (Column::sourceSchema, Column::sourceTable).
struct TableName {
    QString schema; // empty where the engine names a table alone
    QString table;
};

// Checks that the change fits its columns and names the one table it writes to: the table of
// the changed columns (for a delete, of the sourced ones). std::nullopt when an update changed
// nothing, so there is nothing to write. `names` says how the engine compares table names.
std::optional<TableName> TableWritten(const RowChange &change, Qt::CaseSensitivity names);

// Whether `column` comes from `table`, its names compared as `names` says.
bool ComesFrom(const Column &column, const TableName &table, Qt::CaseSensitivity names);

// An optimistic write must touch exactly one row; otherwise the engine rolls back and this
// throws the conflict error. `table` is the table's name as the message should show it.
void CheckOneRowTouched(std::int64_t touched, const QString &table);

// The same value as the edit path read it: a value read now that equals the original one
// cell for cell (type and value), as two reads of one stored value are. NULL equals only NULL.
bool SameAsRead(const QVariant &original, const QVariant &now);

// What the engine found when it read the row again by its identity (key, rowid or every
// original value) after a write that touched no row.
enum class UnmatchedRow {
    Changed,    // the row is there and some checked column no longer holds its original value
    Deleted,    // no row of the table has the row's identity any more
    NotMatched, // the row is there, unchanged, but the write's comparison missed it: our fault
};

// Throws the error for a write that touched no row, after the engine's re-read told why.
// `table` is the table's name as the message should show it; for Changed, `nowHolds` lists the
// changed columns' current values as "name = value" pairs (empty to leave them out); for
// NotMatched, `column` names the first column whose comparison missed (empty if unknown).
// Changed and Deleted carry kConcurrencyViolation; NotMatched carries kUnmatchedValue.
[[noreturn]] void ThrowUnmatchedRow(UnmatchedRow why, const QString &table, const QString &nowHolds,
                                    const QString &column);

} // namespace engines
