#include "sqlitereference.h"

#include "bareloop.h"

#include "engines/sqlite/sqliteuntrusted.h"
#include "core/exceptions.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace loadbench {

namespace {
[[noreturn]] void Fail(const QString &name, sqlite3 *db, const char *what)
{
    throw std::runtime_error(name.toStdString() + " reference: " + what + ": " + sqlite3_errmsg(db));
}

constexpr char kSelect[] = "select * from Table1";

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};
} // namespace

SqliteReference::SqliteReference(const QString &file, Kind kind)
    : kind_(kind)
{
    const QByteArray name = file.toUtf8();
    // Threads kept apart by the caller, as the program's connection does it. The floor opens
    // the file as the program does (read and write: the same pager and lock path).
    const int flags = kind == Kind::Floor ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX
                                          : SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(name.constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw std::runtime_error(Name().toStdString() + " reference: cannot open the file: " + message);
    }
    if (kind == Kind::Floor) {
        sqlite3_extended_result_codes(db_, 1);
        try {
            engines::sqlite::TreatAsUntrusted(db_, file);
        } catch (const Exception &e) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw std::runtime_error(Name().toStdString() + " reference: " + e.Message().toStdString());
        }
    }
}

SqliteReference::~SqliteReference()
{
    sqlite3_close_v2(db_);
}

std::int64_t SqliteReference::LoadStored(CellArena &arena)
{
    Statement s;
    if (sqlite3_prepare_v2(db_, kSelect, sizeof kSelect - 1, &s.stmt, nullptr) != SQLITE_OK)
        Fail(Name(), db_, "prepare");
    sqlite3_stmt *const stmt = s.stmt;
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
    if (rc != SQLITE_DONE)
        Fail(Name(), db_, "step");
    return rows;
}

std::int64_t SqliteReference::LoadFolded(CellChecksum &checksum)
{
    Statement s;
    if (sqlite3_prepare_v2(db_, kSelect, sizeof kSelect - 1, &s.stmt, nullptr) != SQLITE_OK)
        Fail(Name(), db_, "prepare");
    sqlite3_stmt *const stmt = s.stmt;
    const int n = sqlite3_column_count(stmt);
    int rc;
    std::int64_t rows = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            sqlite3_value *const v = sqlite3_column_value(stmt, i);
            switch (sqlite3_value_type(v)) {
            case SQLITE_INTEGER:
                checksum.AppendInteger(sqlite3_value_int64(v));
                break;
            case SQLITE_FLOAT:
                checksum.AppendReal(sqlite3_value_double(v));
                break;
            case SQLITE_TEXT: {
                const unsigned char *p = sqlite3_value_text(v);
                checksum.AppendBytes(CellArena::Text, p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
                break;
            }
            case SQLITE_BLOB: {
                const void *p = sqlite3_value_blob(v);
                checksum.AppendBytes(CellArena::Blob, p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
                break;
            }
            default:
                checksum.AppendNull();
                break;
            }
        }
        ++rows;
    }
    if (rc != SQLITE_DONE)
        Fail(Name(), db_, "step");
    return rows;
}

ReferenceSample SqliteReference::Run()
{
    if (kind_ == Kind::Floor)
        return TimeFloorLoop([this](CellChecksum &checksum) { return LoadFolded(checksum); });
    return TimeEngineLoop([this](CellArena &arena) { return LoadStored(arena); });
}

} // namespace loadbench
