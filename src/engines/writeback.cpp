#include "writeback.h"

#include "core/exceptions.h"

namespace engines {

bool ComesFrom(const Column &column, const TableName &table, Qt::CaseSensitivity names)
{
    return column.sourceTable.compare(table.table, names) == 0 && column.sourceSchema.compare(table.schema, names) == 0;
}

std::optional<TableName> TableWritten(const RowChange &change, Qt::CaseSensitivity names)
{
    const std::size_t n = change.columns.size();
    const bool isDelete = change.kind == ChangeKind::Delete;
    if (change.current.size() != n || change.changed.size() != n
        || (change.kind != ChangeKind::Insert && change.original.size() != n))
        throw EInvalidOperation(QStringLiteral("The row change does not match the result's columns"));

    std::optional<TableName> table;
    for (std::size_t i = 0; i < n; ++i) {
        const Column &c = change.columns[i];
        const bool relevant = isDelete ? !c.sourceTable.isEmpty() : bool(change.changed[i]);
        if (!relevant)
            continue;
        if (c.sourceTable.isEmpty()) {
            throw EOleException(QStringLiteral("The column \"%1\" is computed and cannot be changed").arg(c.name),
                                kNotSupported);
        }
        if (!table)
            table = TableName{c.sourceSchema, c.sourceTable};
        else if (!ComesFrom(c, *table, names))
            throw EOleException(QStringLiteral("A row that joins several tables cannot be written"), kNotSupported);
    }
    if (table)
        return table;
    if (change.kind == ChangeKind::Update)
        return std::nullopt;
    for (const Column &c : change.columns)
        if (!c.sourceTable.isEmpty())
            return TableName{c.sourceSchema, c.sourceTable};
    throw EOleException(QStringLiteral("The result does not come from a table and cannot be written"), kNotSupported);
}

void CheckOneRowTouched(std::int64_t touched, const QString &table)
{
    if (touched == 0) {
        throw EOleException(QStringLiteral("The row cannot be written: it was changed or removed by someone else "
                                           "since it was read"),
                            kConcurrencyViolation);
    }
    if (touched > 1) {
        throw EOleException(QStringLiteral("The row cannot be written: %1 rows of the table %2 hold the same "
                                           "values, so this one cannot be told apart from the others")
                                .arg(touched)
                                .arg(table),
                            kConcurrencyViolation);
    }
}

} // namespace engines
