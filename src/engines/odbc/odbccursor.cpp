#include "odbccursor.h"

#include "engines/postgres/pgtypes.h"
#include "engines/uiwait.h"

#include "core/exceptions.h"

#include <QCoreApplication>
#include <QStringView>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace engines::odbc {

namespace {

// A block is at most this many rows and about this many bytes of bound buffers: enough to make
// the driver's per-call cost vanish, small enough to stay in the caches.
constexpr std::size_t kMaxBlockRows = 1024;
constexpr std::size_t kBlockBytes = 4u << 20;
// Longer values are not bound but read whole with SQLGetData (characters; bytes for binary).
constexpr SQLULEN kMaxBoundText = 4000;
constexpr SQLULEN kMaxBoundBinary = 8000;
// A long column (TEXT, BLOB) of a declared size up to this, where the database keeps to it
// (OdbcSession::KeepsLongSizes), is bound too, in blocks of fewer rows: read whole, a row at a
// time, two such columns made a load of the sample twice as long.
constexpr SQLULEN kMaxBoundLong = 65535;

// Whether a column of a variable size is bound: of a size the driver bounds and small enough.
bool BindsVariable(bool isLong, SQLULEN size, SQLULEN maxBound, bool keepsLongSizes)
{
    if (size == 0)
        return false;
    return isLong ? keepsLongSizes && size <= kMaxBoundLong : size <= maxBound;
}
// A block the driver gives within this (from its memory) lets the next be fetched without a
// hand-off (see NextBlock); a thousand rows of the sample take a driver half of it.
constexpr std::chrono::milliseconds kPromptBlock{2};

QString WideText(const SQLWCHAR *text, SQLSMALLINT length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

void Utf16ToUtf8(const char *data, std::size_t bytes, std::string &out)
{
    const QByteArray utf8 = QStringView(reinterpret_cast<const char16_t *>(data),
                                        qsizetype(bytes / sizeof(char16_t)))
                                .toUtf8();
    out.assign(utf8.constData(), std::size_t(utf8.size()));
}

// "2024-03-31 01:02:03.123456": the fraction to the digits the value has, as psql and MariaDB's
// own client write it.
void TimestampText(const TIMESTAMP_STRUCT &t, std::string &out)
{
    char text[64];
    int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", int(t.year),
                          unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute),
                          unsigned(t.second));
    if (t.fraction != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, "%09u", unsigned(t.fraction));
        int digits = 9;
        while (digits > 0 && fraction[digits - 1] == '0')
            --digits;
        n += std::snprintf(text + n, sizeof text - std::size_t(n), ".%.*s", digits, fraction);
    }
    out.assign(text, std::size_t(n));
}

} // namespace

OdbcCursor::OdbcCursor(std::shared_ptr<OdbcSession> session, const QString &sql,
                       const std::function<void(SQLHSTMT)> &bind, Start start)
    : session_(std::move(session)), bound_(std::make_shared<Bound>())
{
    Q_ASSERT(session_);
    Q_ASSERT(start == Start::Now || !bind);
    bound_->session = session_;
    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, session_->Dbc(), &handle)))
        ThrowDiagnostics(session_->Name(), SQL_HANDLE_DBC, session_->Dbc(),
                         QCoreApplication::translate("engines::odbc::OdbcCursor",
                                                     "the statement could not be made"));
    bound_->statement = OdbcHandle(SQL_HANDLE_STMT, handle);
    if (bind)
        bind(handle);
    std::u16string text(reinterpret_cast<const char16_t *>(sql.utf16()), std::size_t(sql.size()));
    if (start == Start::OnFirstFetch) {
        if (!Succeeded(SQLPrepareW(handle, reinterpret_cast<SQLWCHAR *>(text.data()),
                                   SQLINTEGER(text.size()))))
            Fail(QCoreApplication::translate("engines::odbc::OdbcCursor", "the statement failed"));
        ran_ = false;
        SQLSMALLINT count = 0;
        if (Succeeded(SQLNumResultCols(handle, &count)) && count > 0) {
            // A query: described and bound now, as a result of rows is; it runs at the first
            // fetch. (A driver that cannot describe a statement before it runs says 0.)
            Describe();
            Bind();
            return;
        }
        Run();
        return;
    }
    SQLRETURN executed;
    {
        // The one call that waits for the server's locks: one that the user gives up cancels it.
        const OdbcSession::Running running(*session_, handle);
        executed = SQLExecDirectW(handle, reinterpret_cast<SQLWCHAR *>(text.data()),
                                  SQLINTEGER(text.size()));
    }
    Ran(executed);
}

void OdbcCursor::Run()
{
    Q_ASSERT(!ran_);
    ran_ = true;
    // Through RunAttended, as a block is: the UI thread never waits in the driver. A failure
    // is thrown from the job, so that one the user gave up is told as given up.
    auto told = std::make_shared<SQLRETURN>(SQL_ERROR);
    RunAttended(session_, [bound = bound_, told] {
        {
            const OdbcSession::Running running(*bound->session, bound->statement.get());
            // (A Cancel() before the statement was marked found nothing to stop.)
            if (bound->cancelled.load())
                return;
            *told = SQLExecute(bound->statement.get());
        }
        if (!bound->cancelled.load() && *told != SQL_NO_DATA && !Succeeded(*told))
            ThrowDiagnostics(
                bound->session->Name(), SQL_HANDLE_STMT, bound->statement.get(),
                QCoreApplication::translate("engines::odbc::OdbcCursor", "the statement failed"));
    });
    if (bound_->cancelled.load())
        throw EAbort(FetchCancelledText());
    Ran(*told);
}

void OdbcCursor::Ran(SQLRETURN executed)
{
    SQLHSTMT handle = bound_->statement.get();
    if (executed == SQL_NO_DATA) { // a statement that touched no row, and yields none
        done_ = true;
        return;
    }
    if (!Succeeded(executed))
        Fail(QCoreApplication::translate("engines::odbc::OdbcCursor", "the statement failed"));
    if (!columns_.empty()) // described when it was prepared
        return;
    Describe();
    if (columns_.empty()) { // a statement that yields no rows (an update, a create)
        SQLLEN touched = 0;
        if (Succeeded(SQLRowCount(handle, &touched)) && touched > 0)
            touched_ = touched;
        done_ = true;
        return;
    }
    Bind();
}

OdbcCursor::~OdbcCursor() = default;

OdbcCursor::Bound::~Bound()
{
    if (statement.get() != SQL_NULL_HANDLE)
        SQLFreeStmt(statement.get(), SQL_CLOSE);
}

void OdbcCursor::Cancel()
{
    bound_->cancelled = true;
    // The driver's call under way (the statement's run, which MariaDB's driver spends reading
    // the whole result, or a block that waits for the server) is asked to stop too. SQLCancel
    // may itself wait, for the driver's lock or the server: on a thread of its own, which owns
    // its share of the session.
    try {
        std::thread([session = session_] { session->CancelRunning(); }).detach();
    } catch (const std::system_error &) {
    }
}

void OdbcCursor::Fail(const QString &what)
{
    // A cancel's SQLCancel may end the driver's call, or close the cursor under the next one
    // (SQLite's driver: "Function sequence error"): what fails then was stopped.
    if (bound_->cancelled.load())
        throw EAbort(FetchCancelledText());
    ThrowDiagnostics(session_->Name(), SQL_HANDLE_STMT, bound_->statement.get(), what);
}

void OdbcCursor::Describe()
{
    SQLHSTMT statement = bound_->statement.get();
    SQLSMALLINT count = 0;
    if (!Succeeded(SQLNumResultCols(statement, &count)))
        Fail(QCoreApplication::translate("engines::odbc::OdbcCursor",
                                         "the driver did not describe the result"));
    auto attribute = [statement](SQLUSMALLINT column, SQLUSMALLINT field) {
        SQLWCHAR text[256] = {};
        SQLSMALLINT length = 0;
        if (!Succeeded(
                SQLColAttributeW(statement, column, field, text, sizeof text, &length, nullptr)))
            return QString();
        return WideText(text, SQLSMALLINT(std::min<int>(length / int(sizeof(SQLWCHAR)), 255)));
    };
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(count); ++i) {
        std::vector<SQLWCHAR> name(256);
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!Succeeded(SQLDescribeColW(statement, i, name.data(), SQLSMALLINT(name.size()),
                                       &nameLength, &type, &size, &digits, &nullable)))
            Fail(QCoreApplication::translate("engines::odbc::OdbcCursor",
                                             "the driver did not describe column %1")
                     .arg(i));
        if (std::size_t(nameLength) >= name.size()) { // a longer name: asked for again, whole
            name.resize(std::size_t(nameLength) + 1);
            SQLDescribeColW(statement, i, name.data(), SQLSMALLINT(name.size()), &nameLength, &type,
                            &size, &digits, &nullable);
        }
        SQLLEN isUnsigned = SQL_FALSE;
        SQLColAttributeW(statement, i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);

        Column column;
        column.name = WideText(name.data(), SQLSMALLINT(std::min<std::size_t>(
                                                std::size_t(nameLength), name.size() - 1)));
        column.sourceTable = attribute(i, SQL_DESC_BASE_TABLE_NAME);
        column.sourceColumn = column.sourceTable.isEmpty()
                                  ? QString()
                                  : attribute(i, SQL_DESC_BASE_COLUMN_NAME);
        column.sourceSchema = column.sourceTable.isEmpty() ? QString()
                                                           : attribute(i, SQL_DESC_SCHEMA_NAME);

        Field field;
        auto fixed = [&field](Form form, SQLSMALLINT cType, std::size_t bytes) {
            field.form = form;
            field.cType = cType;
            field.elementBytes = bytes;
            field.bound = true;
        };
        auto variable = [&field](Form form, SQLSMALLINT cType, std::size_t bytes, bool bound) {
            field.form = form;
            field.cType = cType;
            field.elementBytes = bytes;
            field.bound = bound;
        };
        switch (type) {
        case SQL_BIT:
            column.declaredType = CellType::Boolean;
            fixed(Form::Boolean, SQL_C_BIT, 1);
            break;
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
            column.declaredType = CellType::Integer;
            fixed(Form::Integer, SQL_C_SBIGINT, sizeof(SQLBIGINT));
            break;
        case SQL_BIGINT:
            if (isUnsigned == SQL_TRUE) { // beyond a 64-bit signed integer: its exact text
                column.declaredType = CellType::Decimal;
                variable(Form::Ascii, SQL_C_CHAR, 24, true);
            } else {
                column.declaredType = CellType::Integer;
                fixed(Form::Integer, SQL_C_SBIGINT, sizeof(SQLBIGINT));
            }
            break;
        case SQL_REAL:
            // Read as a double, which holds every float exactly: MariaDB's driver puts a block of
            // SQL_C_FLOAT values at the wrong places.
            column.declaredType = CellType::Real;
            fixed(Form::Float, SQL_C_DOUBLE, sizeof(SQLDOUBLE));
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            column.declaredType = CellType::Real;
            fixed(Form::Double, SQL_C_DOUBLE, sizeof(SQLDOUBLE));
            break;
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            // As the driver writes it: sign, digits, point and the terminator.
            column.declaredType = CellType::Decimal;
            variable(Form::Ascii, SQL_C_CHAR, std::size_t(size) + 4, size > 0 && size <= 1000);
            break;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            column.declaredType = CellType::Date;
            fixed(Form::Date, SQL_C_TYPE_DATE, sizeof(DATE_STRUCT));
            break;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            column.declaredType = CellType::DateTime;
            fixed(Form::Timestamp, SQL_C_TYPE_TIMESTAMP, sizeof(TIMESTAMP_STRUCT));
            break;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            column.declaredType = CellType::Blob;
            variable(Form::Binary, SQL_C_BINARY, std::size_t(size),
                     BindsVariable(type == SQL_LONGVARBINARY, size, kMaxBoundBinary,
                                   session_->KeepsLongSizes()));
            break;
        default: // characters, times, intervals, GUIDs and the driver's own types: their text
            column.declaredType = CellType::Text;
            // A character beyond the BMP takes two UTF-16 units, or four bytes of UTF-8, which
            // the driver hands over as it has it where it can (see NarrowTextIsUtf8).
            const bool bindable = BindsVariable(type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR,
                                                size, kMaxBoundText, session_->KeepsLongSizes());
            if (session_->NarrowTextIsUtf8())
                variable(Form::Text, SQL_C_CHAR, 4 * std::size_t(size) + 1, bindable);
            else
                variable(Form::Text, SQL_C_WCHAR, (2 * std::size_t(size) + 1) * sizeof(SQLWCHAR),
                         bindable);
            break;
        }
        columns_.push_back(std::move(column));
        bound_->fields.push_back(std::move(field));
    }
    cells_.resize(columns_.size());
    scratch_.resize(columns_.size());
}

void OdbcCursor::Bind()
{
    SQLHSTMT statement = bound_->statement.get();
    if (!session_->KeepsDeclaredSizes()) {
        for (Field &field : bound_->fields) {
            if (field.form == Form::Text || field.form == Form::Ascii || field.form == Form::Binary)
                field.bound = false;
        }
    }
    const bool anyUnbound = std::any_of(bound_->fields.begin(), bound_->fields.end(),
                                        [](const Field &f) { return !f.bound; });
    // Values read whole make the block one row: MariaDB's driver, which says it reads them in
    // blocks (SQL_GD_BLOCK), ends the result at the block's end once SQLSetPos has moved within
    // it.
    const bool inBlocks = !anyUnbound;
    if (!inBlocks) {
        // One row at a time, and SQLGetData only after the last bound column: the columns of
        // a fixed size before the first that is read whole stay bound, the others are read.
        bool reading = false;
        for (Field &field : bound_->fields) {
            const bool fixedSize = field.form != Form::Text && field.form != Form::Ascii
                                   && field.form != Form::Binary;
            reading = reading || !fixedSize;
            field.bound = !reading;
        }
    }
    std::size_t rowBytes = 0;
    for (const Field &field : bound_->fields)
        rowBytes += sizeof(SQLLEN) + (field.bound ? field.elementBytes : 0);
    blockRows_ = inBlocks ? std::clamp<std::size_t>(
                     kBlockBytes / std::max<std::size_t>(rowBytes, 1), 1, kMaxBlockRows)
                          : 1;
    if (blockRows_ > 1) {
        SQLSetStmtAttr(statement, SQL_ATTR_ROW_BIND_TYPE,
                       reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
        SQLSetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows_),
                       0);
        // A driver may take fewer (01S02): the block is what it says it took.
        SQLULEN taken = 1;
        if (Succeeded(SQLGetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, &taken, 0, nullptr)))
            blockRows_ = std::clamp<std::size_t>(taken, 1, blockRows_);
        else
            blockRows_ = 1;
    }
    bound_->status.assign(blockRows_, SQL_ROW_SUCCESS);
    SQLSetStmtAttr(statement, SQL_ATTR_ROW_STATUS_PTR, bound_->status.data(), 0);
    SQLSetStmtAttr(statement, SQL_ATTR_ROWS_FETCHED_PTR, &bound_->fetched, 0);
    for (std::size_t i = 0; i < bound_->fields.size(); ++i) {
        Field &field = bound_->fields[i];
        field.indicators.assign(blockRows_, 0);
        if (!field.bound)
            continue;
        field.buffer.assign(field.elementBytes * blockRows_, 0);
        if (!Succeeded(SQLBindCol(statement, SQLUSMALLINT(i + 1), field.cType, field.buffer.data(),
                                  SQLLEN(field.elementBytes), field.indicators.data())))
            Fail(QCoreApplication::translate("engines::odbc::OdbcCursor",
                                             "column %1 could not be bound")
                     .arg(i + 1));
    }
}

bool OdbcCursor::NextBlock()
{
    next_ = 0;
    bound_->fetched = 0;
    // Its failure is thrown from the job, so that one the user gave up is told as given up.
    auto fetch = [bound = bound_] {
        SQLRETURN result = SQL_ERROR;
        {
            const OdbcSession::Running running(*bound->session, bound->statement.get());
            result = SQLFetchScroll(bound->statement.get(), SQL_FETCH_NEXT, 0);
        }
        if (result != SQL_NO_DATA && !Succeeded(result) && !bound->cancelled.load())
            ThrowDiagnostics(bound->session->Name(), SQL_HANDLE_STMT, bound->statement.get(),
                             QCoreApplication::translate("engines::odbc::OdbcCursor",
                                                         "the rows could not be read"));
        return result;
    };
    SQLRETURN result = SQL_ERROR;
    if (blockRows_ > 1) {
        // A block on another thread where this is the UI thread: a driver that streams may wait
        // for the server here. Only where the driver holds the whole result (MariaDB's, which
        // read it when the statement ran) and a block has come at once, the next ones are
        // fetched here until one is slow again: handed off, each block's buffers are read from
        // another processor's cache, which made the start-up open a fifth slower unpinned. The
        // job owns what the driver writes into (see Bound).
        const auto began = std::chrono::steady_clock::now();
        if (handOff_) {
            auto told = std::make_shared<SQLRETURN>(SQL_ERROR);
            RunAttended(session_, [fetch, told] { *told = fetch(); });
            result = *told;
        } else {
            result = fetch();
        }
        handOff_ = !session_->HoldsWholeResults()
                   || std::chrono::steady_clock::now() - began >= kPromptBlock;
    } else {
        // A row at a time (values read whole): a hand-off a row would cost more than the row;
        // the wait's look between rows keeps the window painting.
        result = fetch();
    }
    // Stopped, whatever the driver said: a cursor the cancel closed ends early or fails.
    if (bound_->cancelled.load())
        throw EAbort(FetchCancelledText());
    if (result == SQL_NO_DATA) {
        done_ = true;
        SQLFreeStmt(bound_->statement.get(), SQL_CLOSE);
        return false;
    }
    if (blockRows_ == 1 && bound_->fetched == 0)
        bound_->fetched = 1; // (a driver that fills no count for a single row)
    return bound_->fetched > 0;
}

bool OdbcCursor::GetWhole(int column, std::string &bytes)
{
    SQLHSTMT statement = bound_->statement.get();
    if (blockRows_ > 1) {
        // A value longer than its column's declared size, in a block: SQLSetPos to its row
        // would be needed to read it whole, which MariaDB's driver does not survive (see Bind).
        // Its sizes are kept, so this is a driver's fault; said rather than cut.
        throw EOleException(
            QCoreApplication::translate("engines::odbc::OdbcCursor",
                                        "%1: a value of column %2 is longer than the driver "
                                        "said its column holds")
                .arg(session_->Name())
                .arg(column + 1),
            kFail);
    }
    const Field &field = bound_->fields[std::size_t(column)];
    const std::size_t terminator = field.cType == SQL_C_WCHAR  ? sizeof(SQLWCHAR)
                                   : field.cType == SQL_C_CHAR ? 1
                                                               : 0;
    std::size_t have = 0;
    std::size_t room = 8192;
    while (true) {
        bytes.resize(have + room);
        SQLLEN indicator = 0;
        const SQLRETURN result = SQLGetData(statement, SQLUSMALLINT(column + 1), field.cType,
                                            bytes.data() + have, SQLLEN(room), &indicator);
        if (result == SQL_NO_DATA)
            break;
        if (!Succeeded(result))
            Fail(QCoreApplication::translate("engines::odbc::OdbcCursor",
                                             "the value of column %1 could not be read")
                     .arg(column + 1));
        if (indicator == SQL_NULL_DATA) {
            bytes.clear();
            return false;
        }
        if (result == SQL_SUCCESS && indicator != SQL_NO_TOTAL
            && std::size_t(indicator) + terminator <= room) {
            have += std::size_t(indicator);
            break;
        }
        // Cut (01004): this part filled the room but its terminator; more follows.
        const std::size_t got = room - terminator;
        have += got;
        // What is left, where the driver says: else twice the room, as often as it takes.
        const bool told = indicator != SQL_NO_TOTAL && std::size_t(indicator) > got;
        room = told ? std::size_t(indicator) - got + terminator : 2 * room;
    }
    bytes.resize(have);
    return true;
}

void OdbcCursor::ReadCell(int column, std::size_t row, CellView &cell, std::string &scratch)
{
    Field &field = bound_->fields[std::size_t(column)];
    cell = CellView{};
    const bool fixedSize = field.form != Form::Text && field.form != Form::Ascii
                           && field.form != Form::Binary;
    if (!field.bound && fixedSize) {
        // After a value read whole (a row at a time): read into its room as a bound one is,
        // in its own C type, and told as a bound one.
        field.buffer.resize(field.elementBytes);
        if (!Succeeded(SQLGetData(bound_->statement.get(), SQLUSMALLINT(column + 1), field.cType,
                                  field.buffer.data(), SQLLEN(field.elementBytes),
                                  field.indicators.data())))
            Fail(QCoreApplication::translate("engines::odbc::OdbcCursor",
                                             "the value of column %1 could not be read")
                     .arg(column + 1));
        row = 0;
    }
    auto readWhole = [&] {
        if (!GetWhole(column, wide_))
            return false;
        if (field.form == Form::Text && field.cType == SQL_C_WCHAR)
            Utf16ToUtf8(wide_.data(), wide_.size(), scratch);
        else
            scratch.assign(wide_);
        return true;
    };
    auto setBytes = [&](CellType type) {
        cell.type = type;
        cell.bytes = scratch;
    };
    if (!field.bound && !fixedSize) {
        if (readWhole())
            setBytes(field.form == Form::Text     ? CellType::Text
                     : field.form == Form::Binary ? CellType::Blob
                                                  : CellType::Decimal);
        return;
    }
    const SQLLEN indicator = field.indicators[row];
    if (indicator == SQL_NULL_DATA)
        return;
    const char *data = field.buffer.data() + row * field.elementBytes;
    switch (field.form) {
    case Form::Integer: {
        SQLBIGINT value = 0;
        std::memcpy(&value, data, sizeof value);
        cell.type = CellType::Integer;
        cell.integer = value;
        return;
    }
    case Form::Boolean:
        cell.type = CellType::Boolean;
        cell.integer = data[0] != 0 ? 1 : 0;
        return;
    case Form::Double:
        cell.type = CellType::Real;
        std::memcpy(&cell.real, data, sizeof cell.real);
        return;
    case Form::Float: {
        SQLDOUBLE value = 0;
        std::memcpy(&value, data, sizeof value);
        cell.type = CellType::Real;
        cell.real = postgres::Float4AsDouble(float(value));
        return;
    }
    case Form::Date: {
        DATE_STRUCT date;
        std::memcpy(&date, data, sizeof date);
        if (date.year >= 1 && date.year <= 9999 && date.month >= 1 && date.month <= 12
            && date.day >= 1 && date.day <= 31) {
            cell.type = CellType::Date;
            cell.integer = postgres::DaysFromCivil(date.year, date.month, date.day);
            return;
        }
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year),
                                    unsigned(date.month), unsigned(date.day));
        scratch.assign(text, std::size_t(n));
        setBytes(CellType::Text);
        return;
    }
    case Form::Timestamp: {
        TIMESTAMP_STRUCT timestamp;
        std::memcpy(&timestamp, data, sizeof timestamp);
        TimestampText(timestamp, scratch);
        setBytes(CellType::Text);
        return;
    }
    case Form::Text: {
        const bool wide = field.cType == SQL_C_WCHAR;
        if (indicator == SQL_NO_TOTAL
            || std::size_t(indicator) + (wide ? sizeof(SQLWCHAR) : 1) > field.elementBytes) {
            if (readWhole())
                setBytes(CellType::Text);
            return;
        }
        if (wide)
            Utf16ToUtf8(data, std::size_t(indicator), scratch);
        else
            scratch.assign(data, std::size_t(indicator));
        setBytes(CellType::Text);
        return;
    }
    case Form::Ascii:
        if (indicator == SQL_NO_TOTAL || std::size_t(indicator) + 1 > field.elementBytes) {
            if (readWhole())
                setBytes(CellType::Decimal);
            return;
        }
        scratch.assign(data, std::size_t(indicator));
        setBytes(CellType::Decimal);
        return;
    case Form::Binary:
        if (indicator == SQL_NO_TOTAL || std::size_t(indicator) > field.elementBytes) {
            if (readWhole())
                setBytes(CellType::Blob);
            return;
        }
        scratch.assign(data, std::size_t(indicator));
        setBytes(CellType::Blob);
        return;
    }
}

bool OdbcCursor::DoFetchInto(Snapshot &into, std::int64_t maxRows)
{
    // On the UI thread the window paints between the driver's calls, and the user may give up
    // there; the driver's own call is not interrupted.
    UiWait wait(session_->Name(),
                QCoreApplication::translate("engines::odbc::OdbcCursor", "reading the rows"));
    if (!ran_) {
        // The open's first rows, on the UI thread: none, the query is left for the fetch
        // thread. MariaDB's driver reads the whole result when the query runs, which would keep
        // the window waiting (the box after a moment) for what the fetch thread can do.
        if (OnUiThread() && !leftToFetchThread_) {
            leftToFetchThread_ = true;
            return true;
        }
        Run();
    }
    for (std::int64_t appended = 0; appended < maxRows;) {
        if (bound_->cancelled.load(std::memory_order_relaxed))
            throw EAbort(FetchCancelledText());
        if (next_ >= bound_->fetched) {
            if (!wait.Check())
                throw EOleException(wait.GaveUpMessage(), kFail);
            if (done_ || !NextBlock())
                return false;
        }
        const std::size_t row = next_++;
        if (blockRows_ > 1) {
            if (bound_->status[row] == SQL_ROW_NOROW)
                continue;
            if (bound_->status[row] == SQL_ROW_ERROR)
                Fail(QCoreApplication::translate("engines::odbc::OdbcCursor",
                                                 "a row could not be read"));
        }
        for (int c = 0; c < int(bound_->fields.size()); ++c)
            ReadCell(c, row, cells_[std::size_t(c)], scratch_[std::size_t(c)]);
        into.AppendRow(cells_.data());
        ++appended;
    }
    return true;
}

} // namespace engines::odbc
