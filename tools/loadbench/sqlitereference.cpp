#include "sqlitereference.h"

#include "bareloop.h"

#include <sqlite3.h>


#include <stdexcept>
#include <string>

namespace loadbench {

namespace {
[[noreturn]] void Fail(const QString &name, sqlite3 *db, const char *what)
{
    throw std::runtime_error(name.toStdString() + " reference: " + what + ": " + sqlite3_errmsg(db));
}
} // namespace

SqliteReference::SqliteReference(const QString &file, Kind kind)
    : kind_(kind)
{
    const QByteArray name = file.toUtf8();
    // Threads kept apart by the caller, as the program's connection does it.
    const int rc = sqlite3_open_v2(name.constData(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw std::runtime_error(Name().toStdString() + " reference: cannot open the file: " + message);
    }
}

SqliteReference::~SqliteReference()
{
    sqlite3_close_v2(db_);
}

template <class Sink>
std::int64_t SqliteReference::Load(Sink &sink)
{
    static const char sql[] = "select * from Table1";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, sizeof sql - 1, &stmt, nullptr) != SQLITE_OK)
        Fail(Name(), db_, "prepare");
    const int n = sqlite3_column_count(stmt);
    int rc;
    std::int64_t rows = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
                sink.AppendInteger(sqlite3_column_int64(stmt, i));
                break;
            case SQLITE_FLOAT:
                sink.AppendReal(sqlite3_column_double(stmt, i));
                break;
            case SQLITE_TEXT: {
                const unsigned char *p = sqlite3_column_text(stmt, i);
                sink.AppendBytes(CellArena::Text, p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
                break;
            }
            case SQLITE_BLOB: {
                const void *p = sqlite3_column_blob(stmt, i);
                sink.AppendBytes(CellArena::Blob, p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
                break;
            }
            default:
                sink.AppendNull();
                break;
            }
        }
        ++rows;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        Fail(Name(), db_, "step");
    return rows;
}

ReferenceSample SqliteReference::Run()
{
    return TimeBareLoop(kind_ == Kind::Floor, [this](auto &sink) { return Load(sink); });
}

} // namespace loadbench
