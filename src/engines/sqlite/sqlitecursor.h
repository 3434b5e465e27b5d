#pragma once

#include "sqlitesession.h"

#include "engines/engine.h"

#include <atomic>
#include <memory>

namespace engines::sqlite {

// A running statement whose rows are stepped straight into a snapshot: numbers native, text and
// bytes copied once, nothing allocated per row. The constructor prepares the statement and
// takes the first step on the calling thread, so every failure to start it (a missing table,
// a locked or damaged file) comes from there. A background cursor's FetchInto may then run on
// another thread while the connection's owner goes on using the connection: it takes the
// connection a batch of rows at a time and gives way to the owner between batches.
class SqliteCursor final : public Cursor {
public:
    SqliteCursor(std::shared_ptr<SqliteSession> session, const QString &sql,
                 SqliteSession::Priority priority);
    ~SqliteCursor() override;

    const std::vector<Column> &Columns() const override { return columns_; }
    // 1 where the statement is a plain select from one table with a rowid: the rowid follows
    // the columns in every row (see WithRowid).
    int HiddenColumns() const override { return hidden_; }
    void Cancel() override { cancelled_.store(true, std::memory_order_relaxed); }

    // Rows stepped per turn on the connection: short enough that the other thread never waits
    // long, long enough that taking turns costs nothing measurable.
    static constexpr std::int64_t RowsPerTurn = 128;

private:
    bool DoFetchInto(Snapshot &into, std::int64_t maxRows) override;
    bool StepOnce(); // true with a row; throws on an error
    void Finish();   // ends the read, so that other programs may write the file again
    [[noreturn]] void Abandon();
    bool TakeWritten(const CellView *cells); // true when the row was recorded as written

    std::shared_ptr<SqliteSession> session_;
    SqliteSession::Priority priority_;
    sqlite3_stmt *stmt_ = nullptr;
    std::vector<Column> columns_;
    int hidden_ = 0;
    std::vector<CellView> cells_; // the columns' cells, then the hidden ones
    bool hasRow_ = false;
    // A background statement's record of the rows its connection writes while it runs (see
    // WrittenRows), watched from its first row to its end.
    WrittenRows written_;
    bool watching_ = false;
    std::atomic<bool> cancelled_{false};
};

} // namespace engines::sqlite
