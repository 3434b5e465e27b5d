#include "sqliteconnection.h"

#include "sqlitecursor.h"
#include "sqliteerror.h"
#include "sqliterowwriter.h"

#include "shell/exceptions.h"

#include <QFile>

namespace engines::sqlite {

namespace {

// A failure because another program holds the file locked, told as such.
template <class F>
auto NamingTheLock(const QString &file, LockedWhile what, F &&f)
{
    try {
        return std::forward<F>(f)();
    } catch (const EOleException &e) {
        if (IsBusy(e.ErrorCode()))
            throw EOleException(LockedMessage(file, what), e.ErrorCode());
        throw;
    }
}

} // namespace

SqliteConnection::SqliteConnection(const QByteArray &fileName) : file_(QFile::decodeName(fileName))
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
    session_->lockWait.Install(raw, file_, BusyTimeoutMs);

    // Opening reads nothing yet; reading the schema now makes a file that is not a database,
    // or one locked by another program for longer than the wait, fail here.
    NamingTheLock(file_, LockedWhile::Opening, [&] {
        SqliteSession::Use use(*session_);
        if (sqlite3_exec(raw, "select count(*) from sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK)
            ThrowLastError(raw);
    });
}

std::unique_ptr<Cursor> SqliteConnection::Execute(const QString &sql)
{
    return NamingTheLock(file_, LockedWhile::Reading, [&]() -> std::unique_ptr<Cursor> {
        return std::make_unique<SqliteCursor>(session_, sql, SqliteSession::Priority::Foreground);
    });
}

std::unique_ptr<Cursor> SqliteConnection::ExecuteForBackground(const QString &sql)
{
    // The same connection, its fetch giving way to this thread between batches of rows.
    return NamingTheLock(file_, LockedWhile::Reading, [&]() -> std::unique_ptr<Cursor> {
        return std::make_unique<SqliteCursor>(session_, sql, SqliteSession::Priority::Background);
    });
}

std::vector<QVariant> SqliteConnection::Apply(const RowChange &change)
{
    return NamingTheLock(file_, LockedWhile::Writing, [&] { return SqliteRowWriter(*session_).Apply(change); });
}

} // namespace engines::sqlite
