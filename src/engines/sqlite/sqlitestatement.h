#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

namespace engines::sqlite {

// A prepared statement of the write path, finalized with its owner. Values are bound, never
// spliced into the text.
class SqliteStatement {
public:
    // Throws EOleException when the text does not prepare.
    SqliteStatement(sqlite3 *db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Binds the value to the 1-based parameter: null, integers, booleans (0/1), reals, text,
    // bytes (a blob); dates and times as ISO text, anything else as its text.
    void Bind(int index, const QVariant &value);

    // Steps once: true with a row, false when done. Throws EOleException on an error.
    bool Step();

    // The value of a column of the current row, as the edit path carries it.
    QVariant Value(int column) const;

    sqlite3_stmt *Handle() const { return stmt_; }

private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

// The engine's one rule for an identifier in a statement: in double quotes, inner quotes
// doubled.
QString QuoteIdentifier(const QString &name);

} // namespace engines::sqlite
