#include "odbcrowwriter.h"

#include "odbccursor.h"
#include "odbcengine.h"

#include "engines/cellvariant.h"
#include "engines/writeback.h"
#include "engines/writeplan.h"

#include "core/exceptions.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

namespace engines::odbc {

namespace {

// Longer values go as long data types, which drivers bind without a size limit of the column.
constexpr qsizetype kLongText = 4000;
constexpr qsizetype kLongBinary = 8000;

// One bound parameter: its value in the C form the driver reads, which stays in place until
// the statement has run.
struct BoundValue {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN size = 1;
    SQLSMALLINT digits = 0;
    std::vector<char> bytes;
    SQLLEN indicator = SQL_NULL_DATA;
};

void SetBytes(BoundValue &bound, const void *data, std::size_t size)
{
    const char *from = static_cast<const char *>(data);
    bound.bytes.assign(from, from + size);
    // An empty value still points somewhere: a driver reads a null pointer as NULL.
    if (bound.bytes.empty())
        bound.bytes.assign(sizeof(SQLWCHAR), '\0');
    bound.indicator = SQLLEN(size);
}

// "2024-03-31 01:02:03.123456", the text a timestamp is read as, as the driver's structure.
bool TimestampOf(const QString &text, BoundValue &bound)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    TIMESTAMP_STRUCT t{};
    t.year = SQLSMALLINT(match.captured(1).toInt());
    t.month = SQLUSMALLINT(match.captured(2).toInt());
    t.day = SQLUSMALLINT(match.captured(3).toInt());
    t.hour = SQLUSMALLINT(match.captured(4).toInt());
    t.minute = SQLUSMALLINT(match.captured(5).toInt());
    t.second = SQLUSMALLINT(match.captured(6).toInt());
    const QString fraction = match.captured(7);
    t.fraction = SQLUINTEGER(fraction.leftJustified(9, u'0').toUInt());
    bound.cType = SQL_C_TYPE_TIMESTAMP;
    bound.sqlType = SQL_TYPE_TIMESTAMP;
    bound.digits = SQLSMALLINT(fraction.size());
    bound.size = SQLULEN(19 + (fraction.isEmpty() ? 0 : 1 + fraction.size()));
    SetBytes(bound, &t, sizeof t);
    return true;
}

// A value as the driver takes it, in the type of its kind: 64-bit integers, doubles, bits,
// dates and timestamps as their structures, binary as bytes, a decimal as its exact text, every
// other text as UTF-16. A timestamp read as text goes as a timestamp where the database has the
// type (`typedTimestamps`); SQLite keeps the text it was given, and is given it again.
BoundValue ToBound(const QVariant &value, const Column &column, bool typedTimestamps, bool asFloat)
{
    BoundValue bound;
    if (!value.isValid() || value.isNull())
        return bound;
    switch (value.metaType().id()) {
    case QMetaType::Bool: {
        const unsigned char bit = value.toBool() ? 1 : 0;
        bound.cType = SQL_C_BIT;
        bound.sqlType = SQL_BIT;
        SetBytes(bound, &bit, 1);
        return bound;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const SQLBIGINT integer = value.toLongLong();
        bound.cType = SQL_C_SBIGINT;
        bound.sqlType = SQL_BIGINT;
        bound.size = 19;
        SetBytes(bound, &integer, sizeof integer);
        return bound;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        if (asFloat) {
            // A real column's value was read as the double of the float's shortest text, which
            // the float itself never equals: it goes back as the float.
            const SQLREAL single = float(value.toDouble());
            bound.cType = SQL_C_FLOAT;
            bound.sqlType = SQL_REAL;
            bound.size = 7;
            SetBytes(bound, &single, sizeof single);
            return bound;
        }
        const SQLDOUBLE real = value.toDouble();
        bound.cType = SQL_C_DOUBLE;
        bound.sqlType = SQL_DOUBLE;
        bound.size = 15;
        SetBytes(bound, &real, sizeof real);
        return bound;
    }
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        bound.cType = SQL_C_BINARY;
        bound.sqlType = data.size() > kLongBinary ? SQL_LONGVARBINARY : SQL_VARBINARY;
        bound.size = SQLULEN(std::max<qsizetype>(data.size(), 1));
        SetBytes(bound, data.constData(), std::size_t(data.size()));
        return bound;
    }
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        DATE_STRUCT d{SQLSMALLINT(date.year()), SQLUSMALLINT(date.month()),
                      SQLUSMALLINT(date.day())};
        bound.cType = SQL_C_TYPE_DATE;
        bound.sqlType = SQL_TYPE_DATE;
        bound.size = 10;
        SetBytes(bound, &d, sizeof d);
        return bound;
    }
    case QMetaType::QDateTime: {
        // The wall-clock time as held (the edit path's date-times carry no zone).
        const QDateTime at = value.toDateTime();
        TIMESTAMP_STRUCT t{SQLSMALLINT(at.date().year()),
                           SQLUSMALLINT(at.date().month()),
                           SQLUSMALLINT(at.date().day()),
                           SQLUSMALLINT(at.time().hour()),
                           SQLUSMALLINT(at.time().minute()),
                           SQLUSMALLINT(at.time().second()),
                           SQLUINTEGER(at.time().msec()) * 1'000'000u};
        bound.cType = SQL_C_TYPE_TIMESTAMP;
        bound.sqlType = SQL_TYPE_TIMESTAMP;
        bound.size = 23;
        bound.digits = 3;
        SetBytes(bound, &t, sizeof t);
        return bound;
    }
    default:
        break;
    }
    const QString text = value.toString();
    if (column.declaredType == CellType::Decimal) {
        // The exact digits, never a double between.
        const QByteArray ascii = text.toLatin1();
        const qsizetype point = ascii.indexOf('.');
        bound.cType = SQL_C_CHAR;
        bound.sqlType = SQL_DECIMAL;
        bound.size = SQLULEN(std::max<qsizetype>(ascii.size(), 1));
        bound.digits = point < 0 ? 0 : SQLSMALLINT(ascii.size() - point - 1);
        SetBytes(bound, ascii.constData(), std::size_t(ascii.size()));
        return bound;
    }
    if (typedTimestamps && column.declaredType == CellType::DateTime && TimestampOf(text, bound))
        return bound;
    bound.cType = SQL_C_WCHAR;
    bound.sqlType = text.size() > kLongText ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
    bound.size = SQLULEN(std::max<qsizetype>(text.size(), 1));
    SetBytes(bound, text.utf16(), std::size_t(text.size()) * sizeof(char16_t));
    return bound;
}

// The SQL types of a table's columns (SQLColumns), by name as the database compares names.
using ColumnTypes = QHash<QString, SQLSMALLINT>;

// The parameters of one statement, bound to it in the order of its placeholders.
class Parameters {
public:
    Parameters(const std::vector<PlanParam> &params, const RowChange &change,
               const OdbcSession &session, const ColumnTypes &types)
    {
        const bool typedTimestamps = !session.DbmsName().startsWith(u"SQLite", Qt::CaseInsensitive);
        for (const PlanParam &param : params) {
            const std::vector<QVariant> &values = param.value == PlanParam::Value::Current
                                                      ? change.current
                                                      : change.original;
            const Column &column = change.columns[param.column];
            const bool asFloat = types.value(column.sourceColumn.toLower()) == SQL_REAL;
            values_.push_back(ToBound(values[param.column], column, typedTimestamps, asFloat));
        }
    }
    // Binds them to `statement`; false where the driver refused one (its diagnostic is there).
    bool BindTo(SQLHSTMT statement)
    {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            BoundValue &v = values_[i];
            if (!Succeeded(SQLBindParameter(statement, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT,
                                            v.cType, v.sqlType, v.size, v.digits,
                                            v.bytes.empty() ? nullptr : v.bytes.data(),
                                            SQLLEN(v.bytes.size()), &v.indicator)))
                return false;
        }
        return true;
    }

private:
    std::deque<BoundValue> values_; // (their places stay as they are bound)
};

// The driver's transaction around one write: autocommit off until it ends, rolled back unless
// committed.
class Transaction {
public:
    explicit Transaction(OdbcSession &session) : session_(session)
    {
        if (!Succeeded(SQLSetConnectAttrW(session_.Dbc(), SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
            ThrowDiagnostics(
                session_.Name(), SQL_HANDLE_DBC, session_.Dbc(),
                QCoreApplication::translate("engines::odbc::OdbcRowWriter",
                                            "the driver could not begin a transaction"));
    }
    ~Transaction()
    {
        if (open_)
            SQLEndTran(SQL_HANDLE_DBC, session_.Dbc(), SQL_ROLLBACK);
        SQLSetConnectAttrW(session_.Dbc(), SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void Commit()
    {
        // A write the user gave up on while the driver did not stop (a server that did not
        // answer) was told as not written: when it comes this far after all, it is rolled back.
        if (session_.Abandoned())
            throw EOleException(QCoreApplication::translate("engines::odbc::OdbcSession",
                                                            "%1: the connection was given up")
                                    .arg(session_.Name()),
                                kFail);
        open_ = false;
        if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, session_.Dbc(), SQL_COMMIT)))
            ThrowDiagnostics(session_.Name(), SQL_HANDLE_DBC, session_.Dbc(),
                             QCoreApplication::translate("engines::odbc::OdbcRowWriter",
                                                         "the change could not be committed"));
    }

private:
    OdbcSession &session_;
    bool open_ = true;
};

SqlDialect DialectOf(const OdbcSession &session)
{
    SqlDialect dialect;
    dialect.quoteIdentifier = [quote = session.QuoteChar()](const QString &name) {
        return QuoteIdentifier(name, quote);
    };
    dialect.placeholder = [](int) { return QStringLiteral("?"); };
    // A null original gets "is null": "=" finds no null, and not every database has a null-safe
    // comparison.
    dialect.matchOperator = QStringLiteral(" = ");
    dialect.nullAsIsNull = true;
    return dialect;
}

QString WideText(const SQLWCHAR *text, SQLLEN bytes)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text),
                              qsizetype(bytes / qsizetype(sizeof(SQLWCHAR))));
}

// The columns of the table's primary key, in their order (SQLPrimaryKeys).
QStringList PrimaryKey(OdbcSession &session, const TableName &table)
{
    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, session.Dbc(), &handle)))
        ThrowDiagnostics(session.Name(), SQL_HANDLE_DBC, session.Dbc(),
                         QCoreApplication::translate("engines::odbc::OdbcRowWriter",
                                                     "the statement could not be made"));
    const OdbcHandle statement(SQL_HANDLE_STMT, handle);
    std::u16string schema(reinterpret_cast<const char16_t *>(table.schema.utf16()),
                          std::size_t(table.schema.size()));
    std::u16string name(reinterpret_cast<const char16_t *>(table.table.utf16()),
                        std::size_t(table.table.size()));
    const SQLRETURN asked = SQLPrimaryKeysW(
        handle, nullptr, 0, schema.empty() ? nullptr : reinterpret_cast<SQLWCHAR *>(schema.data()),
        schema.empty() ? 0 : SQLSMALLINT(schema.size()), reinterpret_cast<SQLWCHAR *>(name.data()),
        SQLSMALLINT(name.size()));
    if (!Succeeded(asked))
        ThrowDiagnostics(session.Name(), SQL_HANDLE_STMT, handle,
                         QCoreApplication::translate("engines::odbc::OdbcRowWriter",
                                                     "the primary key of %1 could not be read")
                             .arg(table.table));
    std::vector<std::pair<int, QString>> columns;
    while (true) {
        const SQLRETURN fetched = SQLFetch(handle);
        if (fetched == SQL_NO_DATA)
            break;
        if (!Succeeded(fetched))
            ThrowDiagnostics(session.Name(), SQL_HANDLE_STMT, handle,
                             QCoreApplication::translate("engines::odbc::OdbcRowWriter",
                                                         "the primary key of %1 could not be read")
                                 .arg(table.table));
        SQLWCHAR column[512] = {};
        SQLLEN length = 0;
        SQLSMALLINT sequence = 0;
        SQLLEN sequenceLength = 0;
        if (!Succeeded(SQLGetData(handle, 4, SQL_C_WCHAR, column, sizeof column, &length))
            || length == SQL_NULL_DATA)
            continue;
        SQLGetData(handle, 5, SQL_C_SSHORT, &sequence, 0, &sequenceLength);
        columns.emplace_back(sequence,
                             WideText(column, std::min<SQLLEN>(length, sizeof column - 2)));
    }
    std::stable_sort(columns.begin(), columns.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList key;
    for (const auto &[sequence, column] : columns)
        key << column;
    return key;
}

ColumnTypes TypesOf(OdbcSession &session, const TableName &table)
{
    ColumnTypes types;
    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, session.Dbc(), &handle)))
        return types;
    const OdbcHandle statement(SQL_HANDLE_STMT, handle);
    std::u16string schema(reinterpret_cast<const char16_t *>(table.schema.utf16()),
                          std::size_t(table.schema.size()));
    std::u16string name(reinterpret_cast<const char16_t *>(table.table.utf16()),
                        std::size_t(table.table.size()));
    if (!Succeeded(SQLColumnsW(
            handle, nullptr, 0,
            schema.empty() ? nullptr : reinterpret_cast<SQLWCHAR *>(schema.data()),
            schema.empty() ? 0 : SQLSMALLINT(schema.size()),
            reinterpret_cast<SQLWCHAR *>(name.data()), SQLSMALLINT(name.size()), nullptr, 0)))
        return types; // (then every value goes in the type it was read as)
    while (Succeeded(SQLFetch(handle))) {
        SQLWCHAR column[512] = {};
        SQLLEN length = 0;
        SQLSMALLINT type = 0;
        SQLLEN typeLength = 0;
        if (!Succeeded(SQLGetData(handle, 4, SQL_C_WCHAR, column, sizeof column, &length))
            || length == SQL_NULL_DATA
            || !Succeeded(SQLGetData(handle, 5, SQL_C_SSHORT, &type, 0, &typeLength)))
            continue;
        types.insert(WideText(column, std::min<SQLLEN>(length, sizeof column - 2)).toLower(), type);
    }
    return types;
}

WriteTarget TargetOf(const RowChange &change, const TableName &table, const QStringList &key)
{
    WriteTarget target;
    target.schema = table.schema;
    target.table = table.table;
    target.keyColumns = std::size_t(key.size());
    for (const Column &column : change.columns) {
        if (!ComesFrom(column, table, Qt::CaseSensitive) || column.sourceColumn.isEmpty())
            target.columns.push_back({});
        else if (key.contains(column.sourceColumn, Qt::CaseInsensitive))
            target.columns.push_back({TargetColumn::Role::Key, column.sourceColumn});
        else
            target.columns.push_back({TargetColumn::Role::Column, column.sourceColumn});
    }
    return target;
}

// Whether the result holds every column of the table's key.
bool HoldsTheKey(const WriteTarget &target, const QStringList &key)
{
    for (const QString &column : key) {
        const bool held = std::any_of(
            target.columns.begin(), target.columns.end(), [&](const TargetColumn &c) {
                return c.role == TargetColumn::Role::Key
                       && c.name.compare(column, Qt::CaseInsensitive) == 0;
            });
        if (!held)
            return false;
    }
    return !key.isEmpty();
}

// Whether a failure is the database's "another session holds the row locked" (MariaDB's and
// MySQL's lock wait timeout, 1205; a timeout or a serialization failure by its SQLSTATE).
bool IsLockWait(const FirstDiagnostic &diagnostic)
{
    return diagnostic.native == 1205 || diagnostic.state == u"HYT00"
           || diagnostic.state == u"40001";
}

// Runs the write statement; the rows it touched.
std::int64_t RunWrite(OdbcSession &session, const PlannedStatement &planned,
                      const RowChange &change, const ColumnTypes &types)
{
    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, session.Dbc(), &handle)))
        ThrowDiagnostics(session.Name(), SQL_HANDLE_DBC, session.Dbc(),
                         QCoreApplication::translate("engines::odbc::OdbcRowWriter",
                                                     "the statement could not be made"));
    const OdbcHandle statement(SQL_HANDLE_STMT, handle);
    Parameters params(planned.params, change, session, types);
    if (!params.BindTo(handle))
        ThrowDiagnostics(session.Name(), SQL_HANDLE_STMT, handle,
                         QCoreApplication::translate("engines::odbc::OdbcRowWriter",
                                                     "a value could not be bound"));
    std::u16string text(reinterpret_cast<const char16_t *>(planned.sql.utf16()),
                        std::size_t(planned.sql.size()));
    SQLRETURN executed;
    {
        // Where a lock another session holds is waited for: a give-up cancels it.
        const OdbcSession::Running running(session, handle);
        executed = SQLExecDirectW(handle, reinterpret_cast<SQLWCHAR *>(text.data()),
                                  SQLINTEGER(text.size()));
    }
    if (executed == SQL_NO_DATA) // touched no row
        return 0;
    if (!Succeeded(executed)) {
        if (IsLockWait(FirstDiagnosticOf(SQL_HANDLE_STMT, handle))) {
            throw EOleException(
                QCoreApplication::translate(
                    "engines::odbc::OdbcRowWriter",
                    "%1: the row is locked by another session: the change was not written (%2)")
                    .arg(session.Name(), Diagnostics(SQL_HANDLE_STMT, handle)),
                kConcurrencyViolation);
        }
        ThrowDiagnostics(session.Name(), SQL_HANDLE_STMT, handle,
                         QCoreApplication::translate("engines::odbc::OdbcRowWriter",
                                                     "the change could not be written"));
    }
    SQLLEN touched = 0;
    if (!Succeeded(SQLRowCount(handle, &touched)))
        ThrowDiagnostics(session.Name(), SQL_HANDLE_STMT, handle,
                         QCoreApplication::translate("engines::odbc::OdbcRowWriter",
                                                     "the driver did not say what it wrote"));
    return touched;
}

// The rows of a statement with parameters, each as the edit path's values.
std::vector<std::vector<QVariant>> Rows(const std::shared_ptr<OdbcSession> &session,
                                        const PlannedStatement &planned, const RowChange &change,
                                        const ColumnTypes &types)
{
    Parameters params(planned.params, change, *session, types);
    OdbcCursor cursor(session, planned.sql, [&](SQLHSTMT statement) {
        if (!params.BindTo(statement))
            ThrowDiagnostics(session->Name(), SQL_HANDLE_STMT, statement,
                             QCoreApplication::translate("engines::odbc::OdbcRowWriter",
                                                         "a value could not be bound"));
    });
    Snapshot snapshot(cursor.Columns());
    while (cursor.FetchInto(snapshot, 16)) {
    }
    snapshot.Publish();
    std::vector<std::vector<QVariant>> rows;
    for (std::int64_t r = 0; r < snapshot.PublishedRows(); ++r) {
        std::vector<QVariant> row;
        for (int c = 0; c < snapshot.ColumnCount(); ++c)
            row.push_back(CellToVariant(snapshot.Cell(r, c)));
        rows.push_back(std::move(row));
    }
    return rows;
}

// A value as a message shows it.
QString ShownValue(const QVariant &value)
{
    constexpr qsizetype kMostChars = 100;
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    if (value.typeId() == QMetaType::QByteArray)
        return QCoreApplication::translate("engines::odbc::OdbcRowWriter", "(BLOB)");
    const QString text = value.toString();
    return text.size() > kMostChars ? text.left(kMostChars) + QChar(0x2026) : text;
}

// After a write that touched no row: the row read again by its key, in the write's own
// transaction, says what became of it (see ThrowUnmatchedRow).
[[noreturn]] void ExplainUnmatched(const std::shared_ptr<OdbcSession> &session,
                                   const RowChange &change, const WritePlan &plan,
                                   const WriteTarget &target, const SqlDialect &dialect,
                                   const ColumnTypes &types, const QString &table)
{
    std::vector<PlanParam> identity;
    for (std::size_t i : plan.identifying)
        identity.push_back({i, PlanParam::Value::Original});
    const std::vector<std::size_t> &selected = plan.checked.empty() ? plan.identifying
                                                                    : plan.checked;
    const auto rows = Rows(session, SelectRow(change, target, dialect, selected, identity), change,
                           types);
    if (rows.empty())
        ThrowUnmatchedRow(UnmatchedRow::Deleted, table, {}, {});
    QStringList holds;
    bool changed = false;
    for (std::size_t c = 0; c < plan.checked.size(); ++c) {
        const std::size_t i = plan.checked[c];
        changed = changed || !SameAsRead(change.original[i], rows[0][c]);
        holds << change.columns[i].name + QStringLiteral(" = ") + ShownValue(rows[0][c]);
    }
    if (changed)
        ThrowUnmatchedRow(UnmatchedRow::Changed, table, holds.join(u", "), {});
    // Unchanged as read: the comparison of one of the values missed it; which one is told.
    for (std::size_t i : plan.checked) {
        std::vector<PlanParam> matches = identity;
        matches.push_back({i, PlanParam::Value::Original});
        if (Rows(session, SelectRow(change, target, dialect, {i}, matches), change, types).empty())
            ThrowUnmatchedRow(UnmatchedRow::NotMatched, table, {}, change.columns[i].name);
    }
    ThrowUnmatchedRow(UnmatchedRow::NotMatched, table, {}, {});
}

// The key a new row got where the insert gave it none: the one generated key column's value
// as the database tells it (MariaDB's and MySQL's LAST_INSERT_ID(), SQLite's rowid). Null
// where the database has no such word.
QVariant GeneratedKey(const std::shared_ptr<OdbcSession> &session)
{
    const QString dbms = session->DbmsName();
    QString sql;
    if (dbms.contains(u"MariaDB", Qt::CaseInsensitive)
        || dbms.contains(u"MySQL", Qt::CaseInsensitive))
        sql = QStringLiteral("select last_insert_id()");
    else if (dbms.startsWith(u"SQLite", Qt::CaseInsensitive))
        sql = QStringLiteral("select last_insert_rowid()");
    else
        return {};
    const auto rows = Rows(session, {sql, {}}, RowChange{}, ColumnTypes{});
    return rows.empty() || rows[0].empty() ? QVariant() : rows[0][0];
}

// The row as the table stores it now, read again by its key as written.
std::vector<QVariant> StoredRow(const std::shared_ptr<OdbcSession> &session,
                                const RowChange &change, const WriteTarget &target,
                                const SqlDialect &dialect, const ColumnTypes &types)
{
    RowChange lookup = change;
    std::vector<PlanParam> key;
    std::vector<std::size_t> unknown;
    for (std::size_t i = 0; i < change.columns.size(); ++i) {
        if (target.columns[i].role != TargetColumn::Role::Key)
            continue;
        if (change.kind == ChangeKind::Update && !change.changed[i])
            lookup.current[i] = change.original[i];
        if (change.kind == ChangeKind::Insert && lookup.current[i].isNull())
            unknown.push_back(i);
        key.push_back({i, PlanParam::Value::Current});
    }
    if (!unknown.empty()) {
        if (target.keyColumns != 1)
            return change.current;
        const QVariant generated = GeneratedKey(session);
        if (generated.isNull())
            return change.current;
        for (std::size_t i : unknown)
            lookup.current[i] = generated;
    }
    const std::vector<std::size_t> read = ColumnsOfTable(target);
    const auto rows = Rows(session, SelectRow(lookup, target, dialect, read, key), lookup, types);
    std::vector<QVariant> stored = change.current;
    if (rows.size() != 1)
        return stored;
    for (std::size_t r = 0; r < read.size(); ++r)
        stored[read[r]] = rows[0][r];
    return stored;
}

} // namespace

std::vector<QVariant> OdbcRowWriter::Apply(const RowChange &change)
{
    const std::optional<TableName> table = TableWritten(change, Qt::CaseSensitive);
    if (!table)
        return change.current; // nothing changed, nothing to write
    const QString shown = table->schema.isEmpty() ? table->table
                                                  : table->schema + u'.' + table->table;
    const QStringList key = PrimaryKey(*session_, *table);
    const WriteTarget target = TargetOf(change, *table, key);
    if (!HoldsTheKey(target, key)) {
        throw EOleException(
            QCoreApplication::translate(
                "engines::odbc::OdbcRowWriter",
                "%1: the row cannot be written: %2 has no primary key, or the rows shown do not "
                "hold all of it, so the row cannot be told apart from others alike")
                .arg(session_->Name(), shown),
            kNotSupported);
    }
    const ColumnTypes types = TypesOf(*session_, *table);
    const SqlDialect dialect = DialectOf(*session_);
    const WritePlan plan = PlanWrite(change, target, dialect);

    Transaction transaction(*session_);
    std::int64_t touched = RunWrite(*session_, plan.statement, change, types);
    // MariaDB and MySQL count the rows an update changed, not those it found (unless the client
    // asks otherwise): a row that already held the values written counts none. The write's own
    // conditions, in its transaction, find it then, as one whose values differed would not be.
    if (touched == 0 && change.kind == ChangeKind::Update
        && Rows(session_, SelectMatching(plan, change, target, dialect, plan.identifying), change,
                types)
                   .size()
               == 1)
        touched = 1;
    if (touched == 0 && change.kind != ChangeKind::Insert)
        ExplainUnmatched(session_, change, plan, target, dialect, types, shown);
    CheckOneRowTouched(touched, shown);
    std::vector<QVariant> stored;
    if (change.kind != ChangeKind::Delete)
        stored = StoredRow(session_, change, target, dialect, types);
    transaction.Commit();
    return stored;
}

} // namespace engines::odbc
