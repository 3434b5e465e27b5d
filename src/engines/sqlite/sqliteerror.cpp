#include "sqliteerror.h"

#include "sqliteuntrusted.h"

#include "engines/databasefile.h"
#include "engines/uiwait.h"
#include "core/exceptions.h"
#include "core/filename.h"

#include <cerrno>
#include <QCoreApplication>

namespace engines::sqlite {

QString DatabaseName(sqlite3 *db)
{
    const char *path = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (!path || !*path)
        return {};
    // SQLite's name is absolute; a file of the current directory is named alone, as the
    // connection string names it. Compared as bytes: a folder's name need not be UTF-8.
    const QByteArray file(path);
    const qsizetype slash = file.lastIndexOf('/');
    if (slash >= 0 && file.left(qMax<qsizetype>(slash, 1)) == core::CurrentFolder())
        return core::DisplayFileName(file.mid(slash + 1));
    return core::DisplayFileName(file);
}

namespace {

// What the system says of a read the device could not do.
bool IsReadFailure(int error)
{
    return error == EIO || error == ENXIO;
}

// The system's error of a read that failed on one of the connection's files, as that file's
// last one (SQLITE_FCNTL_LAST_ERRNO); 0 where it is none of the errors of a read.
int LastReadErrno(sqlite3_file *file)
{
    int error = 0;
    if (!file || !file->pMethods
        || file->pMethods->xFileControl(file, SQLITE_FCNTL_LAST_ERRNO, &error) != SQLITE_OK)
        return 0;
    return IsReadFailure(error) ? error : 0;
}

} // namespace

int UnreadableErrno(sqlite3 *db, int code)
{
    if (!db)
        return 0;
    if (code == SQLITE_IOERR_READ || code == SQLITE_IOERR_CORRUPTFS) {
        // (Others, such as a journal that is a folder, stay SQLite's "disk I/O error".)
        const int error = sqlite3_system_errno(db);
        return IsReadFailure(error) ? error : 0;
    }
    // SQLite's own VFS reports EIO as a damaged file system, and a statement that meets that
    // reports a damaged file ("database disk image is malformed"), the errno dropped: the
    // file that could not be read still holds it. (Its last error, which may be an earlier
    // one: a file that failed to read once is on a failing disk all the same.)
    if ((code & 0xff) != SQLITE_CORRUPT)
        return 0;
    sqlite3_file *main = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &main) == SQLITE_OK) {
        if (const int error = LastReadErrno(main))
            return error;
    }
    sqlite3_file *journal = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK)
        return LastReadErrno(journal);
    return 0;
}

QString LastErrorMessage(sqlite3 *db, const QString &fileName)
{
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    // A healthy file on a disk that fails to read is not damaged.
    if (const int error = UnreadableErrno(db, code)) {
        const QString reason = SystemErrorText(error);
        return fileName.isEmpty()
                   ? QCoreApplication::translate("engines::sqlite::SqliteError",
                                                 "The database file could not be read: %1")
                         .arg(reason)
                   : QCoreApplication::translate("engines::sqlite::SqliteError",
                                                 "%1: the file could not be read: %2")
                         .arg(fileName, reason);
    }
    QString text = db ? QString::fromUtf8(sqlite3_errmsg(db))
                      : QString::fromUtf8(sqlite3_errstr(code));
    const QString name = fileName.isEmpty() ? QCoreApplication::translate(
                             "engines::sqlite::SqliteError", "The database file")
                                            : fileName;
    // Where SQLite's own text ("attempt to write a readonly database") would leave the user
    // guessing what happened, the message says it instead.
    switch (code) {
    case SQLITE_READONLY_DBMOVED:
        return QCoreApplication::translate(
                   "engines::sqlite::SqliteError",
                   "%1 was deleted or replaced by another program after it was opened: "
                   "nothing can be written to it")
            .arg(name);
    case SQLITE_READONLY_ROLLBACK:
    case SQLITE_READONLY_RECOVERY:
        return QCoreApplication::translate(
                   "engines::sqlite::SqliteError",
                   "%1 cannot be read: another program left a write to it unfinished, and "
                   "that write cannot be rolled back because the file is read-only for this program")
            .arg(name);
    case SQLITE_READONLY_DIRECTORY:
        return QCoreApplication::translate(
                   "engines::sqlite::SqliteError",
                   "%1 cannot be written: its folder is read-only for this program")
            .arg(name);
    case SQLITE_READONLY:
        return QCoreApplication::translate(
                   "engines::sqlite::SqliteError",
                   "%1 cannot be written: the file is read-only for this program")
            .arg(name);
    default:
        // The rest of the read-only family (a WAL file's shared memory that cannot be written,
        // a lock file that cannot be made) come from the file's folder as much as the file.
        if ((code & 0xff) == SQLITE_READONLY)
            return QCoreApplication::translate(
                       "engines::sqlite::SqliteError",
                       "%1 cannot be written: the file or its folder is read-only for this program")
                .arg(name);
        break;
    }
    // What only the settings for a file from anyone refuse is said as such: SQLite's text alone
    // ("unsafe use of load_extension()") does not tell that the file is the cause.
    if (QString refused = RefusedByUntrustedSettings(code, text, fileName); !refused.isEmpty())
        return refused;
    // The errno of the failed system call is kept only for these (and stays from an earlier
    // failure otherwise, so it is not asked for any other).
    const int primary = code & 0xff;
    if (db && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR)) {
        if (const int error = sqlite3_system_errno(db); error != 0)
            text += QStringLiteral(": ") + SystemErrorText(error);
    }
    return fileName.isEmpty() ? text : fileName + QStringLiteral(": ") + text;
}

void ThrowLastError(sqlite3 *db, const QString &fileName)
{
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    // Interrupted only by the UI thread's wait, when the user gave it up.
    if (code == SQLITE_INTERRUPT) {
        if (const UiWait *wait = UiWait::Current(); wait && wait->GaveUp())
            throw EOleException(wait->GaveUpMessage(), code);
    }
    // SQLite's own allocation failed: a shortage of memory like any other, which the load that
    // met it reports with how far it got.
    if ((code & 0xff) == SQLITE_NOMEM)
        throw EOutOfMemory(LastErrorMessage(db, fileName));
    // A read the system failed carries the code of one, however SQLite passed it on.
    throw EOleException(LastErrorMessage(db, fileName),
                        UnreadableErrno(db, code) ? SQLITE_IOERR_READ : code);
}

void ThrowLastError(sqlite3 *db)
{
    ThrowLastError(db, DatabaseName(db));
}

void ThrowStepError(sqlite3 *db, sqlite3_stmt *stmt)
{
    sqlite3_reset(stmt);
    ThrowLastError(db);
}

} // namespace engines::sqlite
