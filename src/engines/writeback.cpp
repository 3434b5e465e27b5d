/*
 * Decides which table an edited result row may be written to, and turns a write that did not hit
 * exactly one row into an error for the user. Nothing here talks to a database or keeps state:
 * callers pass in the row change, the touched count or the reason a row was not matched. The error
 * codes separate the cases: kNotSupported for a result that cannot be written,
 * kConcurrencyViolation for a row that changed, vanished or is not unique, kUnmatchedValue for a
 * row that is unchanged yet was not matched.
 */
#include "writeback.h"

#include "core/exceptions.h"

#include <QCoreApplication>

namespace engines {

// Table and schema must both match under the caller's case rule. An empty schema is no wildcard:
// it matches only another empty one.
bool ComesFrom(const Column &column, const TableName &table, Qt::CaseSensitivity names)
{
    return column.sourceTable.compare(table.table, names) == 0
           && column.sourceSchema.compare(table.schema, names) == 0;
}

// Returns nullopt only for an update in which no column is marked as changed, so there is nothing
// to write. Otherwise it returns the single table concerned or throws.
std::optional<TableName> TableWritten(const RowChange &change, Qt::CaseSensitivity names)
{
    const std::size_t n = change.columns.size();
    const bool isDelete = change.kind == ChangeKind::Delete;
    // The lists run parallel to the columns and are indexed together below. An insert has no
    // earlier values, so its original list is not checked.
    if (change.current.size() != n || change.changed.size() != n
        || (change.kind != ChangeKind::Insert && change.original.size() != n))
        throw EInvalidOperation(QCoreApplication::translate(
            "engines::WriteBack", "The row change does not match the result's columns"));

    std::optional<TableName> table;
    for (std::size_t i = 0; i < n; ++i) {
        const Column &c = change.columns[i];
        // A delete concerns every column that has a source table, an insert or update just the
        // changed ones. With orders.id and customers.name in one result, changing only the name
        // yields customers, while deleting the row is refused as a join.
        const bool relevant = isDelete ? !c.sourceTable.isEmpty() : bool(change.changed[i]);
        if (!relevant)
            continue;
        if (c.sourceTable.isEmpty()) {
            throw EOleException(
                QCoreApplication::translate("engines::WriteBack",
                                            "The column \"%1\" is computed and cannot be changed")
                    .arg(c.name),
                kNotSupported);
        }
        // The first relevant column fixes the table and the spelling of its name; later ones must
        // agree with it.
        if (!table)
            table = TableName{c.sourceSchema, c.sourceTable};
        else if (!ComesFrom(c, *table, names))
            throw EOleException(
                QCoreApplication::translate("engines::WriteBack",
                                            "A row that joins several tables cannot be written"),
                kNotSupported);
    }
    if (table)
        return table;
    if (change.kind == ChangeKind::Update)
        return std::nullopt;
    // An insert with no value set still needs a table and takes that of the first column that has
    // one. A delete gets here only when no column has a source, so it falls through to the error.
    for (const Column &c : change.columns)
        if (!c.sourceTable.isEmpty())
            return TableName{c.sourceSchema, c.sourceTable};
    throw EOleException(
        QCoreApplication::translate("engines::WriteBack",
                                    "The result does not come from a table and cannot be written"),
        kNotSupported);
}

// Returns quietly for a count of 1. It only reports: when several rows were touched, undoing that
// write is up to the caller.
void CheckOneRowTouched(std::int64_t touched, const QString &table)
{
    if (touched == 0) {
        throw EOleException(
            QCoreApplication::translate(
                "engines::WriteBack",
                "The row cannot be written: it was changed or removed by someone else "
                "since it was read"),
            kConcurrencyViolation);
    }
    if (touched > 1) {
        throw EOleException(QCoreApplication::translate(
                                "engines::WriteBack",
                                "The row cannot be written: %1 rows of the table %2 hold the same "
                                "values, so this one cannot be told apart from the others")
                                .arg(touched)
                                .arg(table),
                            kConcurrencyViolation);
    }
}

// Does not return: each path ends in a throw, so callers need no code for a matched row after it.
void ThrowUnmatchedRow(UnmatchedRow why, const QString &table, const QString &nowHolds,
                       const QString &column)
{
    switch (why) {
    case UnmatchedRow::Changed:
        if (nowHolds.isEmpty())
            throw EOleException(
                QCoreApplication::translate(
                    "engines::WriteBack",
                    "The row cannot be written: it was changed by someone else since "
                    "it was read"),
                kConcurrencyViolation);
        throw EOleException(
            QCoreApplication::translate(
                "engines::WriteBack",
                "The row cannot be written: it was changed by someone else since it "
                "was read; it now holds %1")
                .arg(nowHolds),
            kConcurrencyViolation);
    case UnmatchedRow::Deleted:
        throw EOleException(QCoreApplication::translate(
                                "engines::WriteBack",
                                "The row cannot be written: it was removed from the table %1 by "
                                "someone else since it was read")
                                .arg(table),
                            kConcurrencyViolation);
    // Leaves the switch for the throw at the end, which has its own code because nobody else
    // changed this row.
    case UnmatchedRow::NotMatched:
        break;
    }
    const QString which = column.isEmpty() ? QCoreApplication::translate("engines::WriteBack",
                                                                         "a value of the row")
                                           : QCoreApplication::translate("engines::WriteBack",
                                                                         "the value of column %1")
                                                 .arg(column);
    throw EOleException(
        QCoreApplication::translate(
            "engines::WriteBack",
            "The row cannot be written: the table %1 holds it unchanged, but %2 "
            "could not be matched exactly as it was read. Nothing was written; this "
            "is a fault of the program, please report it")
            .arg(table, which),
        kUnmatchedValue);
}

// Two nulls are the same whatever their types, but null differs from an empty string or a zero.
bool SameAsRead(const QVariant &original, const QVariant &now)
{
    const bool originalNull = !original.isValid() || original.isNull();
    const bool nowNull = !now.isValid() || now.isNull();
    if (originalNull || nowNull)
        return originalNull == nowNull;
    // The type is compared first because QVariant's == converts between numeric types: the integer
    // 1 and the real 1.0 would otherwise count as the same value.
    return original.typeId() == now.typeId() && original == now;
}

} // namespace engines
