#include "sqliteuntrusted.h"

#include "sqliteerror.h"

#include <QCoreApplication>
#include <QLocale>

namespace engines::sqlite {

namespace {

// What one statement may grow to. SQLite's own defaults are made for a program that wrote the
// file itself; these are for a file from anyone, each as low as the files people keep allow.
struct Limit {
    int id;
    int value;
};

constexpr Limit kLimits[] = {
    // One value, text or blob. Not what stops a view that makes huge values over and over
    // (randomblob(100000000) in every row): 100 MB values are real, a scanned document or a
    // video clip in a blob column, and they must load. What stops such a view is the memory
    // the result takes, which every load says ("... stopped after N rows: not enough memory").
    // This bounds a single value, the copy SQLite makes of it and the one the snapshot holds:
    // two and a half times the largest ordinary value, a tenth of SQLite's own default.
    {SQLITE_LIMIT_LENGTH, UntrustedValueLimit},
    // The text of one statement: the program's own statements, the file's CREATE statements as
    // SQLite parses them at the open, and the row writer's statements for a table of 2,000
    // columns with long names stay far below; a statement of megabytes is made, not written.
    {SQLITE_LIMIT_SQL_LENGTH, 4 * 1024 * 1024},
    // Columns of a table, a result, an index: SQLite's own most (it can only be lowered); a
    // wide table of a real file must open.
    {SQLITE_LIMIT_COLUMN, 2000},
    // How deep an expression nests: the parser recurses on it, on the caller's stack (the UI
    // thread's or the fetch worker's, 8 MiB each). SQLite's default is safe for that stack and
    // no view a person writes comes near it.
    {SQLITE_LIMIT_EXPR_DEPTH, 1000},
    // Terms of one UNION / UNION ALL chain; SQLite's default, which a view written by hand
    // stays far below.
    {SQLITE_LIMIT_COMPOUND_SELECT, 500},
    // Instructions of one compiled statement, triggers included; SQLite's default is 250
    // million (6 GB of program). An insert into a table of 2,000 columns with a few triggers
    // takes some tens of thousands. Beyond the limit the prepare fails as out of memory.
    {SQLITE_LIMIT_VDBE_OP, 1000000},
    // Arguments of one function call: SQLite's default.
    {SQLITE_LIMIT_FUNCTION_ARG, 100},
    // The program attaches nothing, and no schema can: nothing is given for it.
    {SQLITE_LIMIT_ATTACHED, 0},
    // A LIKE or GLOB pattern, whose matching time grows with its length: SQLite's default.
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50000},
    // Parameters of one statement: the row writer binds two a column (the new value and the
    // original it checks), 4,000 for the widest table; SQLite's default leaves room for that.
    {SQLITE_LIMIT_VARIABLE_NUMBER, 32766},
    // Triggers firing triggers: a person's schema chains a few; a file built to recurse
    // through a thousand levels of trigger frames (SQLite's default) holds each frame's memory.
    {SQLITE_LIMIT_TRIGGER_DEPTH, 100},
};

void Configure(sqlite3 *db, int option, int value, const QString &fileName)
{
    int now = -1;
    if (sqlite3_db_config(db, option, value, &now) != SQLITE_OK || now != value)
        ThrowLastError(db, fileName);
}

} // namespace

void TreatAsUntrusted(sqlite3 *db, const QString &fileName)
{
    Q_ASSERT(db);
    // The hidden tables of virtual tables (an FTS5 index's fts_data and the like), the schema
    // table and the file header's settings cannot be written by ordinary SQL: a trigger of the
    // file that writes them fails instead of leaving the index corrupt.
    Configure(db, SQLITE_DBCONFIG_DEFENSIVE, 1, fileName);
    // A view, trigger, default or index expression of the file may call only functions that
    // cannot do harm however they are called (abs(), substr(); not load_extension(), not
    // fts5_source_id()), and use only virtual tables marked innocuous. Statements of the
    // program itself are not concerned.
    Configure(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, fileName);
    // Off by default; said here so that no later change of SQLite's defaults turns it on.
    Configure(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, fileName);
    // The user's own triggers (an audit table, a modified-time column) are part of the data.
    Configure(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, fileName);

    for (const Limit &limit : kLimits)
        sqlite3_limit(db, limit.id, limit.value);

    // Both are settings of the connection, not of the file: nothing is written to it. The
    // cells of every page are checked against the page's bounds before they are read, so a
    // damaged or forged page is reported as such. The file is read with pread, never mapped.
    if (sqlite3_exec(db, "pragma cell_size_check = on; pragma mmap_size = 0", nullptr, nullptr,
                     nullptr)
        != SQLITE_OK)
        ThrowLastError(db, fileName);
}

QString RefusedByUntrustedSettings(int code, const QString &sqliteText, const QString &fileName)
{
    const QString name = fileName.isEmpty() ? QCoreApplication::translate(
                             "engines::sqlite::SqliteUntrusted", "The database file")
                                            : fileName;
    if ((code & 0xff) == SQLITE_ERROR && sqliteText.startsWith(u"unsafe use of ")) {
        return QCoreApplication::translate(
                   "engines::sqlite::SqliteUntrusted",
                   "%1: %2: the file's schema (a view, a trigger, a default or an index) uses it, and this "
                   "program runs from a database file's schema only functions and virtual tables that "
                   "can do no harm; the statement was not run")
            .arg(name, sqliteText);
    }
    if ((code & 0xff) == SQLITE_ERROR && sqliteText.endsWith(u" may not be modified")) {
        return QCoreApplication::translate(
                   "engines::sqlite::SqliteUntrusted",
                   "%1: %2: it holds the internal data of the file's schema or of a full-text or other "
                   "virtual table, which a trigger of the file tried to write; nothing was written")
            .arg(name, sqliteText);
    }
    if (code == SQLITE_TOOBIG && sqliteText == u"string or blob too big") {
        const QString limit
            = QLocale(QLocale::English, QLocale::UnitedStates).toString(UntrustedValueLimit);
        return QCoreApplication::translate(
                   "engines::sqlite::SqliteUntrusted",
                   "%1: a value is longer than the %2 bytes this program reads or writes in one cell "
                   "(string or blob too big)")
            .arg(name, limit);
    }
    return {};
}

} // namespace engines::sqlite
