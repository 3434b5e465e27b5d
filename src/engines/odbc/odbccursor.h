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
// so on the UI thread it runs on a thread of its own). Cancel() stops a fetch at the next block or
// row; it never waits, and the driver's own call under way ends first.
class OdbcCursor final : public Cursor {
public:
    // `session` is not null; only this cursor uses it while the statement runs on another thread.
    // `bind`, where given, binds the statement's parameters (SQLBindParameter) before it runs;
    // what it binds must outlive the constructor.
    OdbcCursor(std::shared_ptr<OdbcSession> session, const QString &sql,
               const std::function<void(SQLHSTMT)> &bind = {});
    ~OdbcCursor() override;

    const std::vector<Column> &Columns() const override { return columns_; }
    void Cancel() override { cancelled_ = true; }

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

    bool DoFetchInto(Snapshot &into, std::int64_t maxRows) override;
    void Describe();
    void Bind();
    bool NextBlock();
    void ReadCell(int column, std::size_t row, CellView &cell, std::string &scratch);
    // SQLGetData of the column of the current row (of a one-row block), whole; false for NULL.
    bool GetWhole(int column, std::string &bytes);
    [[noreturn]] void Fail(const QString &what);

    std::shared_ptr<OdbcSession> session_;
    OdbcHandle statement_;
    std::vector<Column> columns_;
    std::vector<Field> fields_;
    std::vector<CellView> cells_;
    std::vector<std::string> scratch_;
    std::string wide_;
    std::size_t blockRows_ = 1;
    SQLULEN fetched_ = 0; // rows of the current block
    std::vector<SQLUSMALLINT> status_;
    std::size_t next_ = 0; // the next row of the block to append
    bool done_ = false;
    std::int64_t touched_ = 0;
    std::atomic<bool> cancelled_{false};
};

} // namespace engines::odbc
