#pragma once

#include "odbcsession.h"

#include "engines/engine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engines::odbc {

// A running statement whose rows are fetched in blocks (SQL_ATTR_ROW_ARRAY_SIZE rows at a time,
// bound column-wise) and copied into a snapshot.
//
// Each column is read in the form that keeps its value exact: integers as 64-bit integers (an
// unsigned BIGINT as its decimal text), bits as booleans, doubles and reals as doubles (a real
// as the double whose shortest text is the real's), decimals as the driver's text, dates as
// dates (of the years 1 to 9999; others as their text), timestamps as their ISO text to the
// fraction the driver gives ("2024-03-31 01:02:03.123456"), binary as blobs and every other type
// as its text. Values of a size the driver does not bound, or beyond a few thousand bytes, are
// not bound: SQLGetData reads them whole, and the result is then fetched a row at a time. So are
// all values of a variable size where the database does not keep a column to its declared size
// (SQLite's varchar(20) holds any length); where it does, a value longer than its column said
// fails the fetch with a message rather than be cut.
//
// Every failure to start comes from the constructor (which the connection runs in RunAttended,
// so on the UI thread it runs on a thread of its own). A cursor of Start::OnFirstFetch only
// prepares its query there (SQLPrepare, which a driver that prepares on the server fails for a
// missing table or column, a wrong name, a missing right) and runs it at the first FetchInto,
// off the UI thread: a driver that reads the whole result when the statement runs (MariaDB's)
// then does so on the fetch thread, not on the UI thread's behalf. So the first FetchInto on the
// UI thread (a background open's first rows) gives none and returns true; a later one there runs
// the query in RunAttended. A statement that yields no columns once prepared runs in the
// constructor all the same.
//
// The driver's fetch of a block goes through RunAttended (where the driver holds the whole
// result, only while it is slow to give blocks), so on the UI thread the window paints while a
// driver that streams waits for its rows, and giving up there cancels it. Cancel()
// stops a fetch at the next block or row and asks the driver to stop the call under way
// (SQLCancel, on a thread of its own); it never waits.
class OdbcCursor final : public Cursor {
public:
    enum class Start { Now, OnFirstFetch };

    // `session` is not null; only this cursor uses it while the statement runs on another thread.
    // `bind`, where given, binds the statement's parameters (SQLBindParameter) before it runs;
    // what it binds must outlive the constructor (so `start` is Now).
    OdbcCursor(std::shared_ptr<OdbcSession> session, const QString &sql,
               const std::function<void(SQLHSTMT)> &bind = {}, Start start = Start::Now);
    ~OdbcCursor() override;

    const std::vector<Column> &Columns() const override { return columns_; }
    void Cancel() override;

    // The rows the statement inserted, changed or deleted (SQLRowCount), 0 for a query.
    std::int64_t RowsTouched() const { return touched_; }

    // How many rows each fetch of the driver brings, for tests.
    std::size_t BlockRows() const { return blockRows_; }

private:
    // How a column is read.
    enum class Form : std::uint8_t {
        Integer,
        Boolean,
        Double,
        Float,
        Date,
        Timestamp,
        Text,
        Ascii,
        Binary
    };
    struct Field {
        Form form = Form::Text;
        SQLSMALLINT cType = SQL_C_WCHAR;
        bool bound = false;
        std::size_t elementBytes = 0;   // each row's room in `buffer`
        std::vector<char> buffer;       // blockRows_ elements, column-wise
        std::vector<SQLLEN> indicators; // blockRows_
    };

    // What the driver writes into while it fetches: owned with the statement by the cursor and
    // by a fetch under way on another thread (RunAttended), which a user who gave up may leave
    // to end alone after the cursor has gone. The statement goes before the session.
    struct Bound {
        std::shared_ptr<OdbcSession> session;
        OdbcHandle statement;
        std::vector<Field> fields;
        std::vector<SQLUSMALLINT> status;
        SQLULEN fetched = 0; // rows of the current block
        std::atomic<bool> cancelled{false};
        ~Bound();
    };

    bool DoFetchInto(Snapshot &into, std::int64_t maxRows) override;
    // Runs the prepared statement (Start::OnFirstFetch); throws as the constructor would.
    void Run();
    // What follows the statement's run: its failure thrown, its result described and bound.
    void Ran(SQLRETURN executed);
    void Describe();
    void Bind();
    bool NextBlock();
    void ReadCell(int column, std::size_t row, CellView &cell, std::string &scratch);
    // SQLGetData of the column of the current row (of a one-row block), whole; false for NULL.
    bool GetWhole(int column, std::string &bytes);
    [[noreturn]] void Fail(const QString &what);

    std::shared_ptr<OdbcSession> session_;
    std::shared_ptr<Bound> bound_;
    std::vector<Column> columns_;
    std::vector<CellView> cells_;
    std::vector<std::string> scratch_;
    std::string wide_;
    std::size_t blockRows_ = 1;
    std::size_t next_ = 0; // the next row of the block to append
    bool ran_ = true;      // false until a cursor of Start::OnFirstFetch has run its statement
    bool leftToFetchThread_ = false; // its first fetch, on the UI thread, gave no rows
    bool handOff_ = true; // whether the next block goes through RunAttended (see NextBlock)
    bool done_ = false;
    std::int64_t touched_ = 0;
};

} // namespace engines::odbc
