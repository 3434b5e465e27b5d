#pragma once

#include <sqlite3.h>

namespace engines::sqlite {

// Raise EOleException with SQLite's own text and extended error code. The caller holds the
// connection (SqliteSession::Use), so the text is the one of its own call.
[[noreturn]] void ThrowLastError(sqlite3 *db);

// For a failed step: resetting the statement hands its own error text to the connection.
[[noreturn]] void ThrowStepError(sqlite3 *db, sqlite3_stmt *stmt);

} // namespace engines::sqlite
