#pragma once

#include "cellarena.h"
#include "referenceload.h"

#include <cstdint>

struct sqlite3;

namespace loadbench {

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

    QString Name() const override
    {
        return kind_ == Kind::Floor ? QStringLiteral("floor") : QStringLiteral("engine");
    }
    ReferenceSample Run() override;

private:
    std::int64_t LoadStored(CellArena &arena);       // engine
    std::int64_t LoadFolded(CellChecksum &checksum); // floor

    sqlite3 *db_ = nullptr;
    Kind kind_;
};

// What reading the table over two connections could gain: each steps one half of the rowid
// range (the second on a thread of its own) and the halves come out in the table's order, the
// first's rows before the second's. Both connections are opened as the floor's. The second
// read starts while the first holds its read lock (its first row stepped), so that no commit
// can come between them and both read the table as it was when the load began.
// - `split` folds every value into a checksum as the floor does, each half apart, and joins the
//   two in their order (CellChecksum::Joined): what two processors can take off the floor.
// - `split-store` copies each half into a snapshot of its own, as the program's fetch stores
//   rows (engines::Snapshot::AppendRow), then appends the second's rows to the first's, which is
//   what publishing them in order from one snapshot costs: the figure a split fetch could reach.
// Both must give the floor's checksum. A table with no rows, or a single rowid, is read whole by
// the first connection.
class SplitReference final : public ReferenceLoad {
public:
    enum class Kind { Fold, Store };

    SplitReference(const QString &file, Kind kind);
    ~SplitReference() override;

    QString Name() const override
    {
        return kind_ == Kind::Fold ? QStringLiteral("split") : QStringLiteral("split-store");
    }
    ReferenceSample Run() override;

private:
    ReferenceSample RunFolded();
    ReferenceSample RunStored();

    sqlite3 *first_ = nullptr;
    sqlite3 *second_ = nullptr;
    Kind kind_;
};

} // namespace loadbench
