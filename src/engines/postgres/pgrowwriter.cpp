#include "pgrowwriter.h"

#include "pgerror.h"
#include "pgquote.h"
#include "pgtypes.h"

#include "engines/cellvariant.h"
#include "engines/writeback.h"
#include "core/exceptions.h"
#include "engines/writeplan.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>

#include <cmath>
#include <optional>

namespace engines::postgres {

namespace {

// DB_E_CONCURRENCYVIOLATION: the code a row that cannot be located for writing reports.
// DB_E_NOTSUPPORTED: the result cannot be written back at all.

// One parameter of PQexecParams: its text (or bytes), or SQL NULL.
struct Param {
    std::optional<QByteArray> value;
    bool binary = false;
};

Param ToParam(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return {};
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return {v.toBool() ? QByteArray("true") : QByteArray("false")};
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (std::isnan(d))
            return {QByteArray("NaN")};
        if (std::isinf(d))
            return {QByteArray(d > 0 ? "Infinity" : "-Infinity")};
        return {QByteArray::number(d, 'g', 17)};
    }
    case QMetaType::QByteArray:
        return {v.toByteArray(), true};
    case QMetaType::QDate:
        return {v.toDate().toString(Qt::ISODate).toUtf8()};
    case QMetaType::QDateTime: {
        // The wall-clock time as held; a timestamptz column reads it in the session's zone,
        // the zone its values were shown in.
        const QDateTime dt = v.toDateTime();
        return {(dt.date().toString(Qt::ISODate) + u' ' + dt.time().toString(QStringLiteral("hh:mm:ss.zzz"))).toUtf8()};
    }
    default:
        return {v.toString().toUtf8()};
    }
}

PgResult Exec(PgSession &session, const char *sql)
{
    return session.Run([sql](PGconn *conn) { return PQsendQuery(conn, sql); });
}

// A transaction of the session, rolled back unless committed. A write the user gave up was
// rolled back by the session already (or its connection dropped).
class Transaction {
public:
    explicit Transaction(PgSession &session) : session_(session)
    {
        PgResult begin = Exec(session_, "begin");
        if (begin.Status() != PGRES_COMMAND_OK)
            ThrowResultError(begin.get(), session_.Conn());
    }
    ~Transaction()
    {
        if (!open_ || session_.IsBroken() || PQtransactionStatus(session_.Conn()) == PQTRANS_IDLE)
            return;
        try {
            if (Exec(session_, "rollback").Status() != PGRES_COMMAND_OK)
                session_.Drop();
        } catch (...) {
            session_.Drop(); // given up meanwhile: the failure that brought us here is the one told
        }
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void Commit()
    {
        open_ = false;
        PgResult commit = Exec(session_, "commit");
        if (commit.Status() != PGRES_COMMAND_OK)
            ThrowResultError(commit.get(), session_.Conn());
    }

private:
    PgSession &session_;
    bool open_ = true;
};

QString Placeholder(int number)
{
    return u'$' + QString::number(number);
}

// "is not distinct from" would match nulls too but cannot use an index: a key is matched by
// "=", and an original null by "is null".
const SqlDialect kDialect{&QuoteIdentifier, &Placeholder, QStringLiteral(" = "), true};

// What the catalog says of the table: its primary key and its name as the server's own
// messages spell it.
struct TableInfo {
    QStringList key;
    QString shownName;
};

TableInfo ReadTableInfo(PgSession &session, const TableName &table)
{
    const QByteArray name = (QuoteIdentifier(table.schema) + u'.' + QuoteIdentifier(table.table)).toUtf8();
    const char *values[1] = {name.constData()};
    PgResult result = session.Run([&values](PGconn *conn) {
        return PQsendQueryParams(conn,
                                 "select quote_ident(n.nspname) || '.' || quote_ident(c.relname), a.attname"
                                 " from pg_class c join pg_namespace n on n.oid = c.relnamespace"
                                 " left join pg_index i on i.indrelid = c.oid and i.indisprimary"
                                 " left join pg_attribute a on a.attrelid = c.oid and a.attnum = any(i.indkey)"
                                 " where c.oid = $1::regclass",
                                 1, nullptr, values, nullptr, nullptr, 0);
    });
    if (result.Status() != PGRES_TUPLES_OK)
        ThrowResultError(result.get(), session.Conn());
    TableInfo info;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        info.shownName = QString::fromUtf8(PQgetvalue(result.get(), r, 0));
        if (!PQgetisnull(result.get(), r, 1))
            info.key << QString::fromUtf8(PQgetvalue(result.get(), r, 1));
    }
    return info;
}

WriteTarget TargetOf(const RowChange &change, const TableName &table, const TableInfo &info)
{
    WriteTarget target{table.schema, table.table, static_cast<std::size_t>(info.key.size()), {}, ReadBack::TableColumns};
    for (const Column &column : change.columns) {
        if (!ComesFrom(column, table, Qt::CaseSensitive))
            target.columns.push_back({});
        else if (info.key.contains(column.sourceColumn))
            target.columns.push_back({TargetColumn::Role::Key, column.sourceColumn});
        else
            target.columns.push_back({TargetColumn::Role::Column, column.sourceColumn});
    }
    return target;
}

// The statement's parameters as PQexecParams takes them; the arrays point into `params`.
struct BoundParams {
    std::vector<Param> params;
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

void Bind(BoundParams &bound, const std::vector<PlanParam> &params, const RowChange &change)
{
    for (const PlanParam &param : params) {
        const std::vector<QVariant> &values = param.value == PlanParam::Value::Current ? change.current : change.original;
        bound.params.push_back(ToParam(values[param.column]));
    }
    for (const Param &param : bound.params) {
        bound.values.push_back(param.value ? param.value->constData() : nullptr);
        bound.lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
        bound.formats.push_back(param.binary ? 1 : 0);
    }
}

PgResult RunWrite(PgSession &session, const WritePlan &plan, const RowChange &change)
{
    BoundParams bound;
    Bind(bound, plan.statement.params, change);
    const QByteArray statement = plan.statement.sql.toUtf8();
    PgResult result = session.Run([&](PGconn *conn) {
        return PQsendQueryParams(conn, statement.constData(), static_cast<int>(bound.params.size()), nullptr,
                                 bound.values.data(), bound.lengths.data(), bound.formats.data(), 0);
    });
    if (result.Status() != PGRES_COMMAND_OK && result.Status() != PGRES_TUPLES_OK)
        ThrowResultError(result.get(), session.Conn());
    return result;
}

QVariant ReturnedValue(const PGresult *result, int field)
{
    if (PQgetisnull(result, 0, field))
        return QVariant();
    std::string scratch;
    CellView cell;
    const char *text = PQgetvalue(result, 0, field);
    const auto length = static_cast<std::size_t>(PQgetlength(result, 0, field));
    if (!DecodeText(PQftype(result, field), text, length, cell, scratch)) {
        cell.type = CellType::Text;
        cell.bytes = std::string_view(text, length);
    }
    return CellToVariant(cell);
}

// The row as stored now, from what the write returned: with the column's conversions,
// defaults and generated key.
std::vector<QVariant> StoredRow(const RowChange &change, const WritePlan &plan, const PGresult *result)
{
    std::vector<QVariant> stored = change.current;
    if (PQntuples(result) != 1)
        return stored;
    for (std::size_t r = 0; r < plan.returned.size(); ++r)
        stored[plan.returned[r]] = ReturnedValue(result, static_cast<int>(r));
    return stored;
}

} // namespace

const SqlDialect &PgDialect()
{
    return kDialect;
}

std::vector<QVariant> PgRowWriter::Apply(const RowChange &change)
{
    const std::optional<TableName> table = TableWritten(change, Qt::CaseSensitive);
    if (!table)
        return change.current; // nothing changed, nothing to write

    session_.EnsureConnected();
    const TableInfo info = ReadTableInfo(session_, *table);
    const WritePlan plan = PlanWrite(change, TargetOf(change, *table, info), kDialect);

    Transaction transaction(session_);
    const PgResult result = RunWrite(session_, plan, change);
    CheckOneRowTouched(std::strtol(PQcmdTuples(result.get()), nullptr, 10), info.shownName);
    std::vector<QVariant> stored;
    if (change.kind != ChangeKind::Delete)
        stored = StoredRow(change, plan, result.get());
    transaction.Commit();
    return stored;
}

} // namespace engines::postgres
