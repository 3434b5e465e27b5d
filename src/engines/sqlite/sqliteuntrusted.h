#pragma once

#include <QString>

#include <sqlite3.h>

namespace engines::sqlite {

// Every database file is someone else's until shown otherwise: 1.mdb may come from anywhere,
// and its schema (views, triggers, defaults) is code that runs in this process as soon as the
// table is read or a row written. A connection to such a file is set up so that what the file
// holds cannot reach beyond its own tables: no writes to the hidden tables behind a full-text
// or other virtual table (SQLITE_DBCONFIG_DEFENSIVE), no function with side effects or
// outside knowledge and no virtual table that is not innocuous inside a view or trigger of the
// file (trusted_schema off), no extension loading, every page's cells checked before use, no
// memory mapping of the file (another program's truncate would end this one with SIGBUS), and
// limits on what one statement may grow to. The user's own triggers still run.
//
// `db` is open and not yet used; the caller holds it alone. Throws EOleException naming
// `fileName` when SQLite refuses a setting (which only an out-of-memory failure could cause).
void TreatAsUntrusted(sqlite3 *db, const QString &fileName);

// The length of a single value (text or blob) a connection to a file reads or makes, in bytes.
inline constexpr int UntrustedValueLimit = 256 * 1024 * 1024;

// For a failure of a statement on such a connection that only the settings above cause (a view
// using a function that is not innocuous, a trigger writing a full-text index's hidden table, a
// value longer than UntrustedValueLimit): the message saying so, naming `fileName`; empty for
// any other failure. `code` is the extended result code, `sqliteText` SQLite's own message.
QString RefusedByUntrustedSettings(int code, const QString &sqliteText, const QString &fileName);

} // namespace engines::sqlite
