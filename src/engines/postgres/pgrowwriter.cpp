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

#include <charconv>
#include <cmath>
#include <map>
#include <optional>

namespace engines::postgres {

namespace {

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
        // The shortest text that reads back as the same double; the server reads it in the
        // column's type, so a real (float4) column gets back the float it was read as.
        char text[32];
        const auto written = std::to_chars(text, text + sizeof text, d);
        return {QByteArray(text, static_cast<qsizetype>(written.ptr - text))};
    }
    case QMetaType::QByteArray:
        return {v.toByteArray(), true};
    case QMetaType::QDate:
        return {v.toDate().toString(Qt::ISODate).toUtf8()};
    case QMetaType::QDateTime: {
        // The wall-clock time as held; a timestamptz column reads it in the session's zone,
        // the zone its values were shown in.
        const QDateTime dt = v.toDateTime();
        return {(dt.date().toString(Qt::ISODate) + u' '
                 + dt.time().toString(QStringLiteral("hh:mm:ss.zzz")))
                    .toUtf8()};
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

// What the catalog says of one column of the table.
struct ColumnInfo {
    TypeOid type = 0;     // its type, a domain as itself
    TypeOid baseType = 0; // a domain's base type, else the type
    bool key = false;
};

// What the catalog says of the table: its primary key, its columns' types and its name as the
// server's own messages spell it.
struct TableInfo {
    QStringList key;
    QString shownName;
    std::map<QString, ColumnInfo> columns;
};

// Whether a column's values are compared in its own type. Those of the types this engine reads
// natively are, and every key column (a primary key has its equality, and its index serves the
// comparison). The others are compared as their output text, which is what the row was read as:
// exact for every type, json and point, which have no equality operator, included.
bool ComparedInOwnType(const ColumnInfo &column)
{
    // json is read natively but has no equality operator.
    return column.key || (HasBinaryDecoder(column.baseType) && column.baseType != oid::Json);
}

// How the writes to one table spell and type their values: every parameter in the column's own
// type (PQsendQueryParams' parameter types, from the catalog), so that the server reads the
// value as the column holds it, to the last microsecond or bit, and no client form comes
// between; a column compared as its text is compared, and its original value bound, as text.
class Typing {
public:
    Typing(const RowChange &change, const TableInfo &info) : change_(change), info_(info) {}

    const ColumnInfo *Of(std::size_t column) const
    {
        const auto it = info_.columns.find(change_.columns[column].sourceColumn);
        return it == info_.columns.end() ? nullptr : &it->second;
    }
    bool AsText(std::size_t column) const
    {
        const ColumnInfo *info = Of(column);
        return info && !ComparedInOwnType(*info);
    }
    TypeOid ParamType(const PlanParam &param) const
    {
        const ColumnInfo *info = Of(param.column);
        if (!info)
            return 0; // the server infers it
        return param.value == PlanParam::Value::Original && AsText(param.column) ? oid::Text
                                                                                 : info->type;
    }
    // The comparison of a column compared as its text: the output function's text, as the row
    // was read (not a cast to text, which some types have of their own), and null for a null.
    QString MatchedAs(std::size_t column, const QString &quoted) const
    {
        return AsText(column)
                   ? QStringLiteral("(CASE WHEN %1 IS NULL THEN NULL ELSE concat(%1) END)")
                         .arg(quoted)
                   : quoted;
    }

private:
    const RowChange &change_;
    const TableInfo &info_;
};

TableInfo ReadTableInfo(PgSession &session, const TableName &table)
{
    const QByteArray name
        = (QuoteIdentifier(table.schema) + u'.' + QuoteIdentifier(table.table)).toUtf8();
    const char *values[1] = {name.constData()};
    PgResult result = session.Run([&values](PGconn *conn) {
        return PQsendQueryParams(
            conn,
            "select quote_ident(n.nspname) || '.' || quote_ident(c.relname), a.attname,"
            " a.atttypid, case when t.typtype = 'd' then t.typbasetype else a.atttypid end,"
            " coalesce(a.attnum = any(i.indkey), false)"
            " from pg_class c join pg_namespace n on n.oid = c.relnamespace"
            " left join pg_index i on i.indrelid = c.oid and i.indisprimary"
            " left join pg_attribute a on a.attrelid = c.oid and a.attnum > 0"
            " and not a.attisdropped"
            " left join pg_type t on t.oid = a.atttypid"
            " where c.oid = $1::regclass",
            1, nullptr, values, nullptr, nullptr, 0);
    });
    if (result.Status() != PGRES_TUPLES_OK)
        ThrowResultError(result.get(), session.Conn());
    TableInfo info;
    const PGresult *rows = result.get();
    for (int r = 0; r < PQntuples(rows); ++r) {
        info.shownName = QString::fromUtf8(PQgetvalue(rows, r, 0));
        if (PQgetisnull(rows, r, 1))
            continue;
        const QString name = QString::fromUtf8(PQgetvalue(rows, r, 1));
        ColumnInfo &column = info.columns[name];
        column.type = TypeOid(std::strtoul(PQgetvalue(rows, r, 2), nullptr, 10));
        column.baseType = TypeOid(std::strtoul(PQgetvalue(rows, r, 3), nullptr, 10));
        column.key = PQgetvalue(rows, r, 4)[0] == 't';
        if (column.key)
            info.key << name;
    }
    return info;
}

WriteTarget TargetOf(const RowChange &change, const TableName &table, const TableInfo &info,
                     const Typing &typing)
{
    WriteTarget target;
    target.schema = table.schema;
    target.table = table.table;
    target.keyColumns = static_cast<std::size_t>(info.key.size());
    target.readBack = ReadBack::TableColumns;
    target.matchedAs = [&typing](std::size_t column, const QString &quoted) {
        return typing.MatchedAs(column, quoted);
    };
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
    std::vector<Oid> types;
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

void Bind(BoundParams &bound, const std::vector<PlanParam> &params, const RowChange &change,
          const Typing &typing)
{
    for (const PlanParam &param : params) {
        const std::vector<QVariant> &values = param.value == PlanParam::Value::Current
                                                  ? change.current
                                                  : change.original;
        bound.params.push_back(ToParam(values[param.column]));
        const TypeOid type = typing.ParamType(param);
        // Raw bytes go in the binary form, which only bytea's is.
        bound.types.push_back(bound.params.back().binary && type != oid::Bytea ? Oid(oid::Bytea)
                                                                               : Oid(type));
    }
    for (const Param &param : bound.params) {
        bound.values.push_back(param.value ? param.value->constData() : nullptr);
        bound.lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
        bound.formats.push_back(param.binary ? 1 : 0);
    }
}

PgResult RunStatement(PgSession &session, const PlannedStatement &planned, const RowChange &change,
                      const Typing &typing)
{
    BoundParams bound;
    Bind(bound, planned.params, change, typing);
    const QByteArray statement = planned.sql.toUtf8();
    PgResult result = session.Run([&](PGconn *conn) {
        return PQsendQueryParams(conn, statement.constData(), static_cast<int>(bound.params.size()),
                                 bound.types.data(), bound.values.data(), bound.lengths.data(),
                                 bound.formats.data(), 0);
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
    // (A timestamptz, an inet, everything read as text: the same text as the fetch reads.)
    if (!DecodeText(PQftype(result, field), text, length, cell, scratch)) {
        cell.type = CellType::Text;
        cell.bytes = std::string_view(text, length);
    }
    return CellToVariant(cell);
}

// The row as stored now, from what the write returned: with the column's conversions,
// defaults and generated key.
std::vector<QVariant> StoredRow(const RowChange &change, const WritePlan &plan,
                                const PGresult *result)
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

namespace {

bool SameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    if (a.metaType().id() == QMetaType::Double && b.metaType().id() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return a == b;
}

// After a write that touched no row: the row read again by its identity (its key, or every
// original value), in the write's transaction, tells why. Gone: deleted. There, with a checked
// column that no longer holds its original value: changed, and what it holds now is said. There,
// and every value as it was read although the comparison missed it: the comparison's fault.
[[noreturn]] void ExplainUnmatched(PgSession &session, const RowChange &change,
                                   const WritePlan &plan, const WriteTarget &target,
                                   const Typing &typing, const QString &table)
{
    // "select c1, c2, (c1 = $n), (c2 is null) ... from t where <identity>": each checked column
    // with whether the write's own condition holds for it.
    std::vector<PlanParam> params;
    QStringList selected, conditions;
    auto condition = [&](std::size_t column) {
        const QString quoted = QuoteIdentifier(target.columns[column].name);
        const QVariant &original = change.original[column];
        if (original.isNull() || !original.isValid())
            return quoted + QStringLiteral(" is null");
        params.push_back({column, PlanParam::Value::Original});
        return typing.MatchedAs(column, quoted) + kDialect.matchOperator
               + kDialect.placeholder(int(params.size()));
    };
    for (std::size_t column : plan.checked)
        selected << QuoteIdentifier(target.columns[column].name);
    for (std::size_t column : plan.checked)
        selected << u'(' + condition(column) + u')';
    for (std::size_t column : plan.identifying)
        conditions << condition(column);
    PlannedStatement statement;
    statement.sql = QStringLiteral("select 1%1%2 from %3")
                        .arg(selected.isEmpty() ? QString() : QStringLiteral(", "),
                             selected.join(u", "),
                             (target.schema.isEmpty() ? QString()
                                                      : QuoteIdentifier(target.schema) + u'.')
                                 + QuoteIdentifier(target.table));
    if (!conditions.isEmpty())
        statement.sql += QStringLiteral(" where ") + conditions.join(u" and ");
    statement.params = std::move(params);
    const PgResult result = RunStatement(session, statement, change, typing);
    const PGresult *rows = result.get();
    if (PQntuples(rows) == 0)
        ThrowUnmatchedRow(UnmatchedRow::Deleted, table, QString(), QString());

    const int n = static_cast<int>(plan.checked.size());
    QStringList nowHolds;
    QString missed;
    for (int i = 0; i < n; ++i) {
        const std::size_t column = plan.checked[i];
        if (!PQgetisnull(rows, 0, 1 + n + i) && PQgetvalue(rows, 0, 1 + n + i)[0] == 't')
            continue;
        const QString name = change.columns[column].name;
        if (SameValue(ReturnedValue(rows, 1 + i), change.original[column])) {
            if (missed.isEmpty())
                missed = name; // as it was read, and yet not matched
            continue;
        }
        QString value = PQgetisnull(rows, 0, 1 + i) ? QStringLiteral("null")
                                                    : QString::fromUtf8(PQgetvalue(rows, 0, 1 + i));
        if (value.size() > 100)
            value = value.left(100) + QChar(0x2026);
        nowHolds << name + QStringLiteral(" = ") + value;
    }
    if (!nowHolds.isEmpty())
        ThrowUnmatchedRow(UnmatchedRow::Changed, table, nowHolds.join(u", "), QString());
    ThrowUnmatchedRow(UnmatchedRow::NotMatched, table, QString(), missed);
}

} // namespace

std::vector<QVariant> PgRowWriter::Apply(const RowChange &change)
{
    const std::optional<TableName> table = TableWritten(change, Qt::CaseSensitive);
    if (!table)
        return change.current; // nothing changed, nothing to write

    session_.EnsureConnected();
    TableInfo info;
    try {
        info = ReadTableInfo(session_, *table);
    } catch (const EOleException &) {
        // A connection lost unseen (the server went away the moment before) shows itself at the
        // first statement: this read of the catalog, which changes nothing and is read again
        // on a new connection, once, as a read of rows is. A write is never sent again.
        if (!session_.IsBroken())
            throw;
        session_.EnsureConnected();
        info = ReadTableInfo(session_, *table);
    }
    const Typing typing(change, info);
    const WriteTarget target = TargetOf(change, *table, info, typing);
    const WritePlan plan = PlanWrite(change, target, kDialect);

    Transaction transaction(session_);
    const PgResult result = RunStatement(session_, plan.statement, change, typing);
    const std::int64_t touched = std::strtol(PQcmdTuples(result.get()), nullptr, 10);
    if (touched == 0 && change.kind != ChangeKind::Insert)
        ExplainUnmatched(session_, change, plan, target, typing, info.shownName);
    CheckOneRowTouched(touched, info.shownName);
    std::vector<QVariant> stored;
    if (change.kind != ChangeKind::Delete)
        stored = StoredRow(change, plan, result.get());
    transaction.Commit();
    return stored;
}

} // namespace engines::postgres
