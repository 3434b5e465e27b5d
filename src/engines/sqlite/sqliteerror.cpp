#include "sqliteerror.h"

#include "shell/exceptions.h"

namespace engines::sqlite {

void ThrowLastError(sqlite3 *db)
{
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    const QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    throw EOleException(text, code);
}

void ThrowStepError(sqlite3 *db, sqlite3_stmt *stmt)
{
    sqlite3_reset(stmt);
    ThrowLastError(db);
}

} // namespace engines::sqlite
