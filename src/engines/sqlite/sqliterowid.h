#pragma once

#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <optional>

// The rowid as the identity of a row: SQLite numbers every row of an ordinary table, and that
// number names one row even where no key does (two rows alike in every column) and where a
// condition on every column would be too long (thousands of columns).
namespace engines::sqlite {

// The name the rowid of `table` goes by where none of `columns` (the table's own columns,
// generated ones included) takes it: "rowid", else "oid", else "_rowid_". Empty when they take
// all three.
QString FreeRowidName(const QStringList &columns);

// A plain select from one table, with the rowid of that table asked for after its own columns.
struct RowidSelect {
    QString sql;     // the statement with ", <rowid name>" before its "from"
    QString table;   // the table as the statement names it, unquoted
    QStringList key; // the columns of the table's primary key, in no order; empty without one
};

// `sql` with the rowid appended to its result columns, when `sql` is one plain select from one
// table named alone (no join, no compound, no distinct, no grouping, no window, no with): a
// select whose every row is one row of that table. std::nullopt for any other statement, and
// where the table's columns take every name of its rowid. Whether the table has a rowid at all
// (a view or a WITHOUT ROWID table has none) only preparing the statement tells: the caller
// prepares it and checks that its last column comes from `table`. The caller holds the session.
// Throws EOleException when the table's columns cannot be read.
std::optional<RowidSelect> WithRowid(sqlite3 *db, const QString &sql);

} // namespace engines::sqlite
