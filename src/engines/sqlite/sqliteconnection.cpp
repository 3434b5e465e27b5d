#include "sqliteconnection.h"

#include "sqlitecursor.h"
#include "sqliteerror.h"
#include "sqliterowwriter.h"

namespace engines::sqlite {

SqliteConnection::SqliteConnection(const QByteArray &fileName)
{
    sqlite3 *raw = nullptr;
    // No SQLITE_OPEN_CREATE: a missing file is an error, not a new empty database. Nothing of
    // the file's settings (journal mode and the like) is changed: other programs share it.
    // NOMUTEX: the session's turns keep the two threads apart (see SqliteSession).
    const int rc = sqlite3_open_v2(fileName.constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    session_ = std::make_shared<SqliteSession>(raw);
    if (rc != SQLITE_OK)
        ThrowLastError(raw);
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, BusyTimeoutMs);

    // Opening reads nothing yet; reading the schema now makes a file that is not a database,
    // or one locked by another program for longer than the timeout, fail here.
    if (sqlite3_exec(raw, "select count(*) from sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK)
        ThrowLastError(raw);
}

std::unique_ptr<Cursor> SqliteConnection::Execute(const QString &sql)
{
    return std::make_unique<SqliteCursor>(session_, sql, SqliteSession::Priority::Foreground);
}

std::unique_ptr<Cursor> SqliteConnection::ExecuteForBackground(const QString &sql)
{
    // The same connection, its fetch giving way to this thread between batches of rows.
    return std::make_unique<SqliteCursor>(session_, sql, SqliteSession::Priority::Background);
}

std::vector<QVariant> SqliteConnection::Apply(const RowChange &change)
{
    return SqliteRowWriter(*session_).Apply(change);
}

} // namespace engines::sqlite
