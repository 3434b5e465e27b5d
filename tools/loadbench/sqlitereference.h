#pragma once

#include "referenceload.h"

#include <cstdint>

struct sqlite3;

namespace loadbench {

class CellArena;
class CellChecksum;

// The SQLite engine's own pace: sqlite3_prepare_v2 and sqlite3_step over
// "select * from Table1", every value read, nothing else. Two loops that share no code but
// the statement, so that each checks the other (their checksums must agree):
// - `engine` reads each value the plain way (sqlite3_column_type, then sqlite3_column_int64,
//   _double, _text or _blob and _bytes) on a connection opened as plainly as SQLite allows, and
//   copies it into a CellArena: the cost of reading and storing a result.
// - `floor` reads each value the fastest public way SQLite offers: sqlite3_column_value once a
//   cell and the sqlite3_value_* accessors on it (the column accessors each take and leave the
//   connection's mutex, and check the column and the row again), on a connection opened with
//   SQLITE_OPEN_NOMUTEX and the settings the program gives a file from anyone
//   (engines::sqlite::TreatAsUntrusted: cell size checks, no memory mapping). Each value is
//   folded into a checksum and none is kept: the engine's own cost, the least any client pays.
class SqliteReference final : public ReferenceLoad {
public:
    enum class Kind { Engine, Floor };

    SqliteReference(const QString &file, Kind kind);
    ~SqliteReference() override;

    QString Name() const override { return kind_ == Kind::Floor ? QStringLiteral("floor") : QStringLiteral("engine"); }
    ReferenceSample Run() override;

private:
    std::int64_t LoadStored(CellArena &arena);     // engine
    std::int64_t LoadFolded(CellChecksum &checksum); // floor

    sqlite3 *db_ = nullptr;
    Kind kind_;
};

} // namespace loadbench
