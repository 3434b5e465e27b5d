/*
 * Reads the whole of Table1 over one ODBC connection and passes each value to a sink, which is the
 * work being timed. The constructor connects once, and every Run loads the table again on that
 * connection through a statement of its own. Load describes the result's columns, has ColumnFor
 * pick a C type and a buffer size for each, binds what it can and fetches until the driver reports
 * no more data. If all columns are bound the rows come in blocks, otherwise one at a time with
 * SQLGetData. ODBC errors travel inside as Failure, and Run puts the reference's name in front.
 */
#include "odbcreference.h"

#include "bareloop.h"

#include "core/exceptions.h"
#include "engines/connectionstring.h"
#include "engines/odbc/odbcengine.h"
#include "engines/odbc/odbcsession.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace loadbench {

namespace {

using engines::odbc::Succeeded;

// The program's cursor's block: as many rows as fit in 4 MiB, at most 1024.
constexpr std::size_t kBlockBytes = 4u << 20;
constexpr std::size_t kMaxBlockRows = 1024;
// The largest declared size that is bound for a column that is not long. A text column of 8000
// takes 4 * 8000 + 1 = 32001 bytes a row, so a 4 MiB block still holds about 131 rows of it.
constexpr SQLULEN kMaxBound = 8000;
// A long column (TEXT, BLOB) of a declared size up to this is bound too where the database keeps
// to it (MariaDB's and MySQL's): read whole a row at a time, it is the slow way.
constexpr SQLULEN kMaxBoundLong = 65535;

// Holds the message without the reference's name. Run catches this type alone and adds the name,
// so other exceptions pass through it unchanged.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ODBC keeps its diagnostics with the handle a call was made on, so `handle` must be that one: for
// a failed SQLAllocHandle it is the connection, as there is no statement yet.
[[noreturn]] void Fail(const std::string &what, SQLSMALLINT type, SQLHANDLE handle)
{
    const QString told = engines::odbc::Diagnostics(type, handle);
    throw Failure(told.isEmpty() ? what : what + ": " + told.toStdString());
}

// How one column is read and stored. Dates and timestamps stay the driver's structures, kept
// as their bytes: turning them into calendar values is the program's work, not the driver's.
enum class Form { Integer, Real, Bytes, Text };

// The plan for one column and the memory its values land in. `elementBytes` is the distance from
// one row's value to the next in `buffer`. Once bound, the driver writes to `buffer` and
// `indicators` at each fetch, so neither may be resized after SQLBindCol.
struct Column {
    Form form = Form::Text;
    SQLSMALLINT cType = SQL_C_CHAR;
    std::size_t elementBytes = 0;
    bool bound = true;
    std::vector<char> buffer;
    std::vector<SQLLEN> indicators;
};

// `size` is the size SQLDescribeCol gave. Fixed-size types stay bound whatever the database does
// with declared sizes; the others depend on `keepsSizes`, and the long ones on `keepsLongSizes`
// too.
Column ColumnFor(SQLSMALLINT type, SQLULEN size, bool keepsSizes, bool keepsLongSizes)
{
    Column c;
    auto fixed = [&c](Form form, SQLSMALLINT cType, std::size_t bytes) {
        c.form = form;
        c.cType = cType;
        c.elementBytes = bytes;
    };
    // A bound buffer has the declared size, and a longer value would be cut at its end, so a
    // column is bound only where the database holds values to that size.
    auto variable = [&c, keepsSizes](Form form, SQLSMALLINT cType, std::size_t bytes,
                                     bool bindable) {
        c.form = form;
        c.cType = cType;
        c.elementBytes = bytes;
        c.bound = keepsSizes && bindable;
    };
    switch (type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        // The driver widens every integer type to 64 bits, which leaves Append a single integer
        // case.
        fixed(Form::Integer, SQL_C_SBIGINT, sizeof(SQLBIGINT));
        break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        fixed(Form::Real, SQL_C_DOUBLE, sizeof(SQLDOUBLE));
        break;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        fixed(Form::Bytes, SQL_C_TYPE_DATE, sizeof(DATE_STRUCT));
        break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        fixed(Form::Bytes, SQL_C_TYPE_TIMESTAMP, sizeof(TIMESTAMP_STRUCT));
        break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        // A size of 0 gives nothing to size a buffer by, so such a column is read with SQLGetData.
        variable(Form::Bytes, SQL_C_BINARY, std::size_t(size),
                 size > 0
                     && (type == SQL_LONGVARBINARY ? keepsLongSizes && size <= kMaxBoundLong
                                                   : size <= kMaxBound));
        break;
    // A VARCHAR(20), for example, gets 4 * 20 + 1 = 81 bytes a row.
    default: // characters, decimals and the rest: the driver's text, UTF-8 bytes at most 4 a
             // character, and the terminator
        variable(Form::Text, SQL_C_CHAR, 4 * std::size_t(size) + 1,
                 size > 0
                     && (type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR
                             ? keepsLongSizes && size <= kMaxBoundLong
                             : size <= kMaxBound));
        break;
    }
    return c;
}

// Reads the value of `column` in the current row whole into `bytes`; false for a null.
bool GetWhole(SQLHSTMT statement, SQLUSMALLINT column, const Column &c, std::string &bytes)
{
    // Each piece of character data ends in a zero byte that takes up room but is not part of the
    // value; binary data has none.
    const std::size_t terminator = c.cType == SQL_C_CHAR ? 1 : 0;
    std::size_t have = 0;
    std::size_t room = 8192;
    for (;;) {
        bytes.resize(have + room);
        SQLLEN indicator = 0;
        const SQLRETURN result = SQLGetData(statement, column, c.cType, bytes.data() + have,
                                            SQLLEN(room), &indicator);
        // The earlier pieces already held the whole value, so `have` is its length.
        if (result == SQL_NO_DATA)
            break;
        if (!Succeeded(result))
            Fail("SQLGetData", SQL_HANDLE_STMT, statement);
        if (indicator == SQL_NULL_DATA)
            return false;
        // The indicator counts the bytes that were left before this call. The value is complete
        // only if that count is known and fits in the room with its terminator.
        if (result == SQL_SUCCESS && indicator != SQL_NO_TOTAL
            && std::size_t(indicator) + terminator <= room) {
            have += std::size_t(indicator);
            break;
        }
        const std::size_t got = room - terminator;
        have += got;
        const bool told = indicator != SQL_NO_TOTAL && std::size_t(indicator) > got;
        // With a known length the next call asks for exactly the rest. For a text of 20000 bytes
        // the first call yields 8191, the room becomes 20000 - 8191 + 1 = 11810, and the second
        // call brings the last 11809. With no known length the room doubles instead.
        room = told ? std::size_t(indicator) - got + terminator : 2 * room;
    }
    // Drops the terminator and the room that was not filled.
    bytes.resize(have);
    return true;
}

// The numbers are copied out with memcpy because `data` points into plain character storage, which
// need not be aligned for them. `size` counts only for bytes and text.
template <class Sink>
void Append(Sink &sink, Form form, const char *data, std::size_t size)
{
    switch (form) {
    case Form::Integer: {
        SQLBIGINT v;
        std::memcpy(&v, data, sizeof v);
        sink.AppendInteger(v);
        break;
    }
    case Form::Real: {
        SQLDOUBLE v;
        std::memcpy(&v, data, sizeof v);
        sink.AppendReal(v);
        break;
    }
    case Form::Bytes:
        sink.AppendBytes(CellArena::Blob, data, size);
        break;
    case Form::Text:
        sink.AppendBytes(CellArena::Text, data, size);
        break;
    }
}

// Frees the handle on every way out of Load, including the exceptions Fail throws.
struct Statement {
    SQLHSTMT h = SQL_NULL_HSTMT;
    ~Statement()
    {
        if (h != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
};

} // namespace

// `name` serves only the error message. The program's own Exception is turned into
// std::runtime_error here, the type the callers are promised.
std::shared_ptr<engines::odbc::OdbcSession> ConnectAsTheProgram(const QString &connectionString,
                                                                const QString &name)
{
    try {
        const auto settings = engines::ConnectionString::Parse(connectionString);
        return engines::odbc::OdbcSession::Connect(
            engines::odbc::OdbcCredentials::FromSettings(settings),
            engines::odbc::SourceName(settings));
    } catch (const Exception &e) {
        throw std::runtime_error(name.toStdString() + " reference: " + e.what());
    }
}

// `session_` is initialized before `kind_`, so Name(), which reads `kind_`, cannot be used yet and
// the name is worked out from the argument.
OdbcReference::OdbcReference(const QString &connectionString, Kind kind)
    : session_(ConnectAsTheProgram(connectionString, kind == Kind::Floor
                                                         ? QStringLiteral("floor")
                                                         : QStringLiteral("engine"))),
      kind_(kind)
{}

OdbcReference::~OdbcReference() = default;

template <class Sink>
std::int64_t OdbcReference::Load(Sink &sink)
{
    Statement statement;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, session_->Dbc(), &statement.h)))
        Fail("SQLAllocHandle", SQL_HANDLE_DBC, session_->Dbc());
    SQLHSTMT s = statement.h;
    // Forward only and read only, the driver's cheapest cursor (MariaDB's streams its rows).
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY),
                   0);
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
    SQLCHAR sql[] = "select * from Table1";
    if (!Succeeded(SQLExecDirect(s, sql, SQL_NTS)))
        Fail("select * from Table1", SQL_HANDLE_STMT, s);
    SQLSMALLINT n = 0;
    SQLNumResultCols(s, &n);
    std::vector<Column> columns;
    columns.reserve(std::size_t(n));
    // ODBC numbers columns from 1 and the vector from 0, hence the i + 1 in the later calls.
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(n); ++i) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0, nameLength = 0;
        SQLULEN size = 0;
        SQLCHAR name[256];
        if (!Succeeded(SQLDescribeCol(s, i, name, sizeof name, &nameLength, &type, &size, &digits,
                                      &nullable)))
            Fail("SQLDescribeCol", SQL_HANDLE_STMT, s);
        columns.push_back(
            ColumnFor(type, size, session_->KeepsDeclaredSizes(), session_->KeepsLongSizes()));
    }
    // As the program's cursor: a value read whole makes the block one row (MariaDB's driver
    // ends its result at a block's end once SQLGetData has moved in it), and every column after
    // the first read whole is read so too (SQLGetData goes forward only).
    const bool inBlocks = std::all_of(columns.begin(), columns.end(),
                                      [](const Column &c) { return c.bound; });
    // With columns id, note and day where only note cannot be bound, id stays bound, while note
    // and day are both read with SQLGetData.
    if (!inBlocks) {
        bool reading = false;
        for (Column &c : columns) {
            reading = reading || !c.bound;
            c.bound = !reading;
        }
    }
    // One BIGINT and one VARCHAR(20) make (8 + 8) + (8 + 81) = 105 bytes a row with 8-byte
    // indicators. 4 MiB would hold 39945 such rows, so the cap of 1024 decides.
    std::size_t rowBytes = 0;
    for (const Column &c : columns)
        rowBytes += sizeof(SQLLEN) + (c.bound ? c.elementBytes : 0);
    SQLULEN blockRows = inBlocks ? std::clamp<std::size_t>(
                            kBlockBytes / std::max<std::size_t>(rowBytes, 1), 1, kMaxBlockRows)
                                 : 1;
    if (blockRows > 1) {
        SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN),
                       0);
        SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows), 0);
        // A driver may put a smaller block in place of the one asked for, so the size is read back
        // and the buffers below are made for that one.
        SQLULEN taken = 1;
        blockRows = Succeeded(SQLGetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, &taken, 0, nullptr))
                        ? std::clamp<SQLULEN>(taken, 1, blockRows)
                        : 1;
    }
    // The driver writes the row count through this pointer at each fetch, so the variable has to
    // live as long as the fetch loop.
    SQLULEN fetched = 0;
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        Column &c = columns[i];
        // The block size is final by now, and it must be: SQLBindCol hands the driver the
        // addresses of this storage.
        c.indicators.assign(blockRows, 0);
        c.buffer.assign(c.elementBytes * (c.bound ? blockRows : 1), 0);
        if (c.bound
            && !Succeeded(SQLBindCol(s, SQLUSMALLINT(i + 1), c.cType, c.buffer.data(),
                                     SQLLEN(c.elementBytes), c.indicators.data())))
            Fail("SQLBindCol", SQL_HANDLE_STMT, s);
    }

    // Reused for each value read whole, so its memory is kept from one value to the next.
    std::string whole;
    std::int64_t rows = 0;
    for (;;) {
        // Cleared so that a count left from the fetch before cannot be taken for this one's.
        fetched = 0;
        const SQLRETURN result = SQLFetchScroll(s, SQL_FETCH_NEXT, 0);
        if (result == SQL_NO_DATA)
            break;
        if (!Succeeded(result))
            Fail("SQLFetchScroll", SQL_HANDLE_STMT, s);
        if (blockRows == 1 && fetched == 0)
            fetched = 1; // (a driver that fills no count for a single row)
        for (SQLULEN r = 0; r < fetched; ++r) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                Column &c = columns[i];
                if (c.bound) {
                    const SQLLEN indicator = c.indicators[r];
                    if (indicator == SQL_NULL_DATA) {
                        sink.AppendNull();
                        continue;
                    }
                    const char *data = c.buffer.data() + r * c.elementBytes;
                    // The indicator may tell the full length of a value that was cut, or
                    // SQL_NO_TOTAL, which turns into a huge unsigned number. The minimum keeps the
                    // read inside this row's element, and for text short of the terminator.
                    const std::size_t size = c.form == Form::Text ? std::min<std::size_t>(
                                                 std::size_t(indicator), c.elementBytes - 1)
                                             : c.cType == SQL_C_BINARY ? std::min<std::size_t>(
                                                   std::size_t(indicator), c.elementBytes)
                                                                       : c.elementBytes;
                    Append(sink, c.form, data, size);
                } else if (c.form == Form::Integer || c.form == Form::Real
                           || (c.form == Form::Bytes && c.cType != SQL_C_BINARY)) {
                    // A fixed-size value after one read whole: into its own room.
                    if (!Succeeded(SQLGetData(s, SQLUSMALLINT(i + 1), c.cType, c.buffer.data(),
                                              SQLLEN(c.elementBytes), c.indicators.data())))
                        Fail("SQLGetData", SQL_HANDLE_STMT, s);
                    // Columns are read this way only when the block is one row, so index 0 is the
                    // current row.
                    if (c.indicators[0] == SQL_NULL_DATA)
                        sink.AppendNull();
                    else
                        Append(sink, c.form, c.buffer.data(), c.elementBytes);
                } else if (GetWhole(s, SQLUSMALLINT(i + 1), c, whole)) {
                    Append(sink, c.form, whole.data(), whole.size());
                } else {
                    sink.AppendNull();
                }
            }
        }
        rows += std::int64_t(fetched);
    }
    SQLFreeStmt(s, SQL_CLOSE);
    return rows;
}

// The generic lambda leaves the choice of sink type to TimeBareLoop, and Load is instantiated for
// the type it passes.
ReferenceSample OdbcReference::Run()
{
    try {
        return TimeBareLoop(kind_ == Kind::Floor, [this](auto &sink) { return Load(sink); });
    } catch (const Failure &e) {
        throw std::runtime_error(Name().toStdString() + " reference: " + e.what());
    }
}

} // namespace loadbench
