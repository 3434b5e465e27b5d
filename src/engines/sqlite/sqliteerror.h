#pragma once

#include <QString>

#include <sqlite3.h>

namespace engines::sqlite {

// Raise EOleException with SQLite's extended error code and a message that names the file and,
// where a system call failed, the system's reason: "1.mdb: disk I/O error: No space left on
// device". The caller holds the connection (SqliteSession::Use), so the error is the one of its
// own call. Without `fileName`, the file is named as the connection opened it (DatabaseName).
[[noreturn]] void ThrowLastError(sqlite3 *db);
[[noreturn]] void ThrowLastError(sqlite3 *db, const QString &fileName);

// For a failed step: resetting the statement hands its own error text to the connection.
[[noreturn]] void ThrowStepError(sqlite3 *db, sqlite3_stmt *stmt);

// The system's error (errno) where the connection's last error is a read of one of its files
// that the system failed (EIO from a failing disk), however SQLite reported it, even as a
// damaged file; 0 otherwise. ThrowLastError then says "<file>: the file could not be read:
// <the system's reason>" and carries SQLITE_IOERR_READ.
int UnreadableErrno(sqlite3 *db, int code);

// The message ThrowLastError raises.
QString LastErrorMessage(sqlite3 *db, const QString &fileName);

// The connection's main file for messages: its bare name when it lies in the current directory
// (as the program's own 1.mdb does), else its full path; empty when the connection has none.
QString DatabaseName(sqlite3 *db);

} // namespace engines::sqlite
