#include "sqlitereference.h"

#include "bareloop.h"

#include "engines/snapshotrows.h"
#include "engines/sqlite/sqlitecells.h"
#include "engines/sqlite/sqliteuntrusted.h"
#include "core/exceptions.h"

#include <sqlite3.h>

#include <QElapsedTimer>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loadbench {

namespace {
[[noreturn]] void Fail(const QString &name, sqlite3 *db, const char *what)
{
    throw std::runtime_error(name.toStdString() + " reference: " + what + ": "
                             + sqlite3_errmsg(db));
}

constexpr char kSelect[] = "select * from Table1";

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    Statement() = default;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

// A connection set up as the program sets up a file from anyone; `name` is the reference's.
sqlite3 *OpenAsTheProgram(const QString &file, const QString &name)
{
    sqlite3 *db = nullptr;
    const QByteArray path = file.toUtf8();
    const int rc = sqlite3_open_v2(path.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        throw std::runtime_error(name.toStdString()
                                 + " reference: cannot open the file: " + message);
    }
    sqlite3_extended_result_codes(db, 1);
    try {
        engines::sqlite::TreatAsUntrusted(db, file);
    } catch (const Exception &e) {
        sqlite3_close_v2(db);
        throw std::runtime_error(name.toStdString() + " reference: " + e.Message().toStdString());
    }
    return db;
}

// Folds the cells of every row of `stmt`, from the result `rc` of a first step already taken.
// Returns the rows.
std::int64_t FoldRows(const QString &name, sqlite3 *db, sqlite3_stmt *stmt, int rc,
                      CellChecksum &checksum)
{
    const int n = sqlite3_column_count(stmt);
    std::int64_t rows = 0;
    for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
        for (int i = 0; i < n; ++i) {
            sqlite3_value *const v = sqlite3_column_value(stmt, i);
            switch (sqlite3_value_type(v)) {
            case SQLITE_INTEGER:
                checksum.AppendInteger(sqlite3_value_int64(v));
                break;
            case SQLITE_FLOAT:
                checksum.AppendReal(sqlite3_value_double(v));
                break;
            case SQLITE_TEXT:
                checksum.AppendBytes(CellArena::Text, sqlite3_value_text(v),
                                     static_cast<std::size_t>(sqlite3_value_bytes(v)));
                break;
            case SQLITE_BLOB:
                checksum.AppendBytes(CellArena::Blob, sqlite3_value_blob(v),
                                     static_cast<std::size_t>(sqlite3_value_bytes(v)));
                break;
            default:
                checksum.AppendNull();
                break;
            }
        }
        ++rows;
    }
    if (rc != SQLITE_DONE)
        Fail(name, db, "step");
    return rows;
}

// Copies every row of `stmt` into `into` as the program's fetch does, from the result `rc` of a
// first step already taken. Returns the rows.
std::int64_t StoreRows(const QString &name, sqlite3 *db, sqlite3_stmt *stmt, int rc,
                       engines::Snapshot &into)
{
    const int n = sqlite3_column_count(stmt);
    std::vector<engines::CellView> cells(static_cast<std::size_t>(n));
    std::int64_t rows = 0;
    for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
        into.AppendRowOf([stmt](std::size_t i) { return engines::sqlite::ColumnCell(stmt, i); },
                         cells.data());
        ++rows;
    }
    if (rc != SQLITE_DONE)
        Fail(name, db, "step");
    into.Publish();
    return rows;
}

void FoldCell(const engines::CellView &c, CellChecksum &checksum)
{
    switch (c.type) {
    case engines::CellType::Integer:
        checksum.AppendInteger(c.integer);
        break;
    case engines::CellType::Real:
        checksum.AppendReal(c.real);
        break;
    case engines::CellType::Text:
        checksum.AppendBytes(CellArena::Text, c.bytes.data(), c.bytes.size());
        break;
    case engines::CellType::Blob:
        checksum.AppendBytes(CellArena::Blob, c.bytes.data(), c.bytes.size());
        break;
    default:
        checksum.AppendNull();
        break;
    }
}

// The two halves of a load over two connections, each a statement whose first step has been
// taken (its result in firstRc, secondRc): the first half's on the first connection, then the
// second's, so that the second read transaction begins while the first holds its lock. Without
// a span of rowids to cut (no rows, one rowid, no rowid at all) the second statement is null
// and the first reads the whole table.
struct Halves {
    Statement first, second;
    int firstRc = SQLITE_DONE, secondRc = SQLITE_DONE;
};

void StartHalves(const QString &name, sqlite3 *first, sqlite3 *second, Halves &h)
{
    // Each bound by a statement of its own: SQLite reads a lone min() or max() of the rowid at
    // one end of the table, but both in one select scan the whole of it.
    static const char range[]
        = "select (select min(rowid) from Table1), (select max(rowid) from Table1)";
    std::optional<std::pair<std::int64_t, std::int64_t>> bounds;
    {
        // A view or a WITHOUT ROWID table has no rowid to cut by: it is read whole.
        Statement s;
        if (sqlite3_prepare_v2(first, range, sizeof range - 1, &s.stmt, nullptr) == SQLITE_OK) {
            if (sqlite3_step(s.stmt) != SQLITE_ROW)
                Fail(name, first, "step");
            if (sqlite3_column_type(s.stmt, 0) == SQLITE_INTEGER)
                bounds.emplace(sqlite3_column_int64(s.stmt, 0), sqlite3_column_int64(s.stmt, 1));
        }
    }
    // The range was read in a read transaction of its own: a commit may come before the halves
    // start, which only moves the cut.
    if (!bounds || bounds->first == bounds->second) {
        if (sqlite3_prepare_v2(first, kSelect, sizeof kSelect - 1, &h.first.stmt, nullptr)
            != SQLITE_OK)
            Fail(name, first, "prepare");
        h.firstRc = sqlite3_step(h.first.stmt);
        return;
    }
    // Half the span, computed without overflow for any two rowids.
    const auto span = static_cast<std::uint64_t>(bounds->second)
                      - static_cast<std::uint64_t>(bounds->first);
    const auto cut = static_cast<std::int64_t>(static_cast<std::uint64_t>(bounds->first)
                                               + span / 2);
    static const char lower[] = "select * from Table1 where rowid <= ?1";
    static const char upper[] = "select * from Table1 where rowid > ?1";
    if (sqlite3_prepare_v2(first, lower, sizeof lower - 1, &h.first.stmt, nullptr) != SQLITE_OK)
        Fail(name, first, "prepare");
    if (sqlite3_prepare_v2(second, upper, sizeof upper - 1, &h.second.stmt, nullptr) != SQLITE_OK)
        Fail(name, second, "prepare");
    sqlite3_bind_int64(h.first.stmt, 1, cut);
    sqlite3_bind_int64(h.second.stmt, 1, cut);
    h.firstRc = sqlite3_step(h.first.stmt);
    h.secondRc = sqlite3_step(h.second.stmt);
}

// Runs `second()` on a thread of its own while `first()` runs on this one; rethrows the
// second's failure after the first's.
template <class First, class Second>
void RunBeside(First &&first, Second &&second)
{
    std::exception_ptr failure;
    std::thread t([&] {
        try {
            second();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    try {
        first();
    } catch (...) {
        t.join();
        throw;
    }
    t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

SplitReference::SplitReference(const QString &file, Kind kind) : kind_(kind)
{
    first_ = OpenAsTheProgram(file, Name());
    try {
        second_ = OpenAsTheProgram(file, Name());
    } catch (...) {
        sqlite3_close_v2(first_);
        throw;
    }
}

SplitReference::~SplitReference()
{
    sqlite3_close_v2(second_);
    sqlite3_close_v2(first_);
}

ReferenceSample SplitReference::Run()
{
    return kind_ == Kind::Fold ? RunFolded() : RunStored();
}

ReferenceSample SplitReference::RunFolded()
{
    ReferenceSample sample;
    QElapsedTimer clock;
    clock.start();
    Halves h;
    StartHalves(Name(), first_, second_, h);
    CellChecksum head;
    CellChecksum tail = CellChecksum::Continuation();
    std::int64_t headRows = 0, tailRows = 0;
    RunBeside([&] { headRows = FoldRows(Name(), first_, h.first.stmt, h.firstRc, head); },
              [&] {
                  if (h.second.stmt)
                      tailRows = FoldRows(Name(), second_, h.second.stmt, h.secondRc, tail);
              });
    sample.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    sample.rows = headRows + tailRows;
    const auto columns = static_cast<std::uint64_t>(sqlite3_column_count(h.first.stmt));
    sample.checksum = CellChecksum::Joined(head.Value(), tail.Value(),
                                           static_cast<std::uint64_t>(tailRows) * columns);
    return sample;
}

ReferenceSample SplitReference::RunStored()
{
    ReferenceSample sample;
    std::optional<engines::Snapshot> head;
    QElapsedTimer clock;
    clock.start();
    {
        Halves h;
        StartHalves(Name(), first_, second_, h);
        const int n = sqlite3_column_count(h.first.stmt);
        head.emplace(std::vector<engines::Column>(static_cast<std::size_t>(n)));
        std::optional<engines::Snapshot> tail;
        if (h.second.stmt)
            tail.emplace(std::vector<engines::Column>(static_cast<std::size_t>(n)));
        RunBeside([&] { StoreRows(Name(), first_, h.first.stmt, h.firstRc, *head); },
                  [&] {
                      if (tail)
                          StoreRows(Name(), second_, h.second.stmt, h.secondRc, *tail);
                  });
        if (tail) {
            // Published in order from one snapshot: the second half's rows after the first's.
            std::vector<engines::CellView> cells(static_cast<std::size_t>(n));
            for (std::int64_t row = 0; row < tail->PublishedRows(); ++row) {
                for (int c = 0; c < n; ++c)
                    cells[static_cast<std::size_t>(c)] = tail->Cell(row, c);
                head->AppendRow(cells.data());
            }
            head->Publish();
        }
        head->EndAppending();
    } // the second half's snapshot goes with the rest of the load
    sample.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    sample.rows = head->PublishedRows();
    sample.bytes = head->ByteCount();
    CellChecksum checksum;
    for (std::int64_t row = 0; row < sample.rows; ++row) {
        for (int c = 0; c < head->ColumnCount(); ++c)
            FoldCell(head->Cell(row, c), checksum);
    }
    sample.checksum = checksum.Value();
    return sample;
}

SqliteReference::SqliteReference(const QString &file, Kind kind) : kind_(kind)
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
        throw std::runtime_error(Name().toStdString()
                                 + " reference: cannot open the file: " + message);
    }
    if (kind == Kind::Floor) {
        sqlite3_extended_result_codes(db_, 1);
        try {
            engines::sqlite::TreatAsUntrusted(db_, file);
        } catch (const Exception &e) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw std::runtime_error(Name().toStdString()
                                     + " reference: " + e.Message().toStdString());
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
                arena.AppendBytes(CellArena::Text, p,
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
                break;
            }
            case SQLITE_BLOB: {
                const void *p = sqlite3_column_blob(stmt, i);
                arena.AppendBytes(CellArena::Blob, p,
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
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
    // The split reference folds its halves with the same loop: the two compare like with like.
    return FoldRows(Name(), db_, s.stmt, sqlite3_step(s.stmt), checksum);
}

ReferenceSample SqliteReference::Run()
{
    if (kind_ == Kind::Floor)
        return TimeFloorLoop([this](CellChecksum &checksum) { return LoadFolded(checksum); });
    return TimeEngineLoop([this](CellArena &arena) { return LoadStored(arena); });
}

} // namespace loadbench
