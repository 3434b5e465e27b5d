#include "sqlitereference.h"

#include "cellarena.h"

#include <sqlite3.h>

#include <QElapsedTimer>

#include <stdexcept>
#include <string>

namespace loadbench {

namespace {
[[noreturn]] void Fail(sqlite3 *db, const char *what)
{
    throw std::runtime_error(std::string("engine reference: ") + what + ": " + sqlite3_errmsg(db));
}
} // namespace

SqliteReference::SqliteReference(const QString &file)
{
    const QByteArray name = file.toUtf8();
    // Threads kept apart by the caller, as the program's connection does it.
    const int rc = sqlite3_open_v2(name.constData(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw std::runtime_error("engine reference: cannot open the file: " + message);
    }
}

SqliteReference::~SqliteReference()
{
    sqlite3_close_v2(db_);
}

ReferenceSample SqliteReference::Run()
{
    ReferenceSample sample;
    CellArena arena;
    QElapsedTimer clock;
    clock.start();

    static const char sql[] = "select * from Table1";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, sizeof sql - 1, &stmt, nullptr) != SQLITE_OK)
        Fail(db_, "prepare");
    const int n = sqlite3_column_count(stmt);
    int rc;
    std::int64_t rows = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
                arena.AppendInteger(sqlite3_column_int64(stmt, i));
                break;
            case SQLITE_FLOAT:
                arena.AppendReal(sqlite3_column_double(stmt, i));
                break;
            case SQLITE_TEXT: {
                const unsigned char *p = sqlite3_column_text(stmt, i);
                arena.AppendBytes(CellArena::Text, p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
                break;
            }
            case SQLITE_BLOB: {
                const void *p = sqlite3_column_blob(stmt, i);
                arena.AppendBytes(CellArena::Blob, p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
                break;
            }
            default:
                arena.AppendNull();
                break;
            }
        }
        ++rows;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        Fail(db_, "step");

    sample.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    sample.rows = rows;
    sample.bytes = arena.ByteCount();
    return sample;
}

} // namespace loadbench
