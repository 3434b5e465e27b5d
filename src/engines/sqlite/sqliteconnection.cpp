#include "sqliteconnection.h"

#include "sqlitecursor.h"
#include "sqliteerror.h"
#include "sqliterowwriter.h"
#include "sqliteuntrusted.h"

#include "core/exceptions.h"
#include "core/filename.h"
#include "engines/uiwait.h"

#include <QCoreApplication>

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

std::shared_ptr<SqliteSession> SqliteConnection::OpenSession(const QByteArray &fileName,
                                                             const QString &displayName,
                                                             FileIdentity &identity)
{
    // Checked first, by its type, since SQLite would open a named pipe and wait on it. The
    // identity is taken before the open: were the file replaced in between, the next
    // statement would only open it once more.
    identity = CheckDatabaseFile(fileName, displayName);
    const UiWait wait(displayName, QCoreApplication::translate("engines::sqlite::SqliteConnection",
                                                               "opening the database"));

    sqlite3 *raw = nullptr;
    // No SQLITE_OPEN_CREATE: a missing file is an error, not a new empty database. Nothing of
    // the file's settings (journal mode and the like) is changed: other programs share it.
    // NOMUTEX: the session's turns keep the two threads apart (see SqliteSession).
    const int rc = sqlite3_open_v2(fileName.constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto session = std::make_shared<SqliteSession>(raw);
    if (raw)
        sqlite3_extended_result_codes(raw, 1);
    if (rc != SQLITE_OK)
        ThrowLastError(raw, displayName);
    TreatAsUntrusted(raw, displayName);
    session->displayName = displayName;
    session->lockWait.Install(raw, displayName, BusyTimeoutMs);

    // Opening reads nothing yet; reading the schema now makes a file that is not a database,
    // or one locked by another program for longer than the wait, fail here.
    NamingTheLock(displayName, LockedWhile::Opening, [&] {
        SqliteSession::Use use(*session);
        if (sqlite3_exec(raw, "select count(*) from sqlite_schema", nullptr, nullptr, nullptr)
            != SQLITE_OK)
            ThrowLastError(raw, displayName);
    });
    return session;
}

SqliteConnection::SqliteConnection(const QByteArray &fileName, const QString &displayName)
    // The file is followed by its name relative to the directory the connection was opened in,
    // not to whatever directory is current at a later statement.
    : fileName_(AbsoluteFileName(fileName)), displayName_(displayName),
      session_(OpenSession(fileName_, displayName_, identity_))
{}

void SqliteConnection::FollowTheFile()
{
    const std::optional<FileIdentity> now = IdentityIfPresent(fileName_, displayName_);
    if (!now) {
        throw EOleException(
            QCoreApplication::translate(
                "engines::sqlite::SqliteConnection",
                "%1 was deleted or moved away by another program after it was opened")
                .arg(displayName_),
            SQLITE_CANTOPEN);
    }
    if (*now == identity_)
        return;
    // Another file has the name now (renamed over it, or written anew after a delete): this
    // statement and the ones after it read that file. Cursors still running on the old one
    // keep it open through their own reference to its session.
    FileIdentity identity;
    std::shared_ptr<SqliteSession> session = OpenSession(fileName_, displayName_, identity);
    session_ = std::move(session);
    identity_ = identity;
}

std::unique_ptr<Cursor> SqliteConnection::DoExecute(const QString &sql)
{
    const UiWait wait(displayName_, QCoreApplication::translate("engines::sqlite::SqliteConnection",
                                                                "running the query"));
    FollowTheFile();
    return NamingTheLock(displayName_, LockedWhile::Reading, [&]() -> std::unique_ptr<Cursor> {
        return std::make_unique<SqliteCursor>(session_, sql, SqliteSession::Priority::Foreground);
    });
}

std::unique_ptr<Cursor> SqliteConnection::DoExecuteForBackground(const QString &sql)
{
    const UiWait wait(displayName_, QCoreApplication::translate("engines::sqlite::SqliteConnection",
                                                                "running the query"));
    FollowTheFile();
    // The same connection, its fetch giving way to this thread between batches of rows.
    return NamingTheLock(displayName_, LockedWhile::Reading, [&]() -> std::unique_ptr<Cursor> {
        return std::make_unique<SqliteCursor>(session_, sql, SqliteSession::Priority::Background);
    });
}

std::vector<QVariant> SqliteConnection::DoApply(const RowChange &change)
{
    // The rows being changed were read from the file this connection has open; a change is
    // never written to another file that has taken its name, nor to one that is deleted.
    const std::optional<FileIdentity> now = IdentityIfPresent(fileName_, displayName_);
    if (!now) {
        throw EOleException(
            QCoreApplication::translate(
                "engines::sqlite::SqliteConnection",
                "%1 was deleted or moved away by another program after it was opened: "
                "the change was not written")
                .arg(displayName_),
            SQLITE_READONLY_DBMOVED);
    }
    if (*now != identity_) {
        throw EOleException(
            QCoreApplication::translate(
                "engines::sqlite::SqliteConnection",
                "%1 was replaced by another file after the table was read: the change "
                "was not written; load the table again to change the new file")
                .arg(displayName_),
            SQLITE_READONLY_DBMOVED);
    }
    const UiWait wait(displayName_, QCoreApplication::translate("engines::sqlite::SqliteConnection",
                                                                "writing the change"));
    return NamingTheLock(displayName_, LockedWhile::Writing,
                         [&] { return SqliteRowWriter(*session_).Apply(change); });
}

} // namespace engines::sqlite
