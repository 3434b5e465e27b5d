#include "pgrowwriter.h"

#include "pgerror.h"
#include "pgtypes.h"

#include "engines/cellvariant.h"
#include "engines/writeback.h"
#include "core/exceptions.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>

#include <cmath>
#include <optional>

namespace engines::postgres {

namespace {

// DB_E_CONCURRENCYVIOLATION: the code a row that cannot be located for writing reports.
// DB_E_NOTSUPPORTED: the result cannot be written back at all.

QString QuoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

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

class Transaction {
public:
    explicit Transaction(PGconn *conn) : conn_(conn)
    {
        PgResult begin(PQexec(conn_, "begin"));
        if (begin.Status() != PGRES_COMMAND_OK)
            ThrowResultError(begin.get(), conn_);
    }
    ~Transaction()
    {
        if (open_ && PQstatus(conn_) == CONNECTION_OK)
            PgResult(PQexec(conn_, "rollback"));
    }
    void Commit()
    {
        open_ = false;
        PgResult commit(PQexec(conn_, "commit"));
        if (commit.Status() != PGRES_COMMAND_OK)
            ThrowResultError(commit.get(), conn_);
    }

private:
    PGconn *conn_;
    bool open_ = true;
};

} // namespace

std::vector<QVariant> PgRowWriter::Apply(const RowChange &change)
{
    const std::size_t n = change.columns.size();
    const bool isDelete = change.kind == ChangeKind::Delete;
    const bool isInsert = change.kind == ChangeKind::Insert;
    const std::optional<QString> written = TableWritten(change, Qt::CaseSensitive);
    if (!written)
        return change.current; // nothing changed, nothing to write
    const QString table = *written;
    std::vector<std::size_t> own; // the result's columns of that table
    for (std::size_t i = 0; i < n; ++i) {
        if (change.columns[i].sourceTable == table)
            own.push_back(i);
    }

    session_.EnsureConnected();
    PGconn *conn = session_.Conn();

    // The primary key's columns. `table` is the qualified name the catalog gave the cursor.
    QStringList key;
    {
        const QByteArray name = table.toUtf8();
        const char *values[1] = {name.constData()};
        PgResult result(PQexecParams(conn,
                                     "select a.attname from pg_index i join pg_attribute a"
                                     " on a.attrelid = i.indrelid and a.attnum = any(i.indkey)"
                                     " where i.indrelid = $1::regclass and i.indisprimary",
                                     1, nullptr, values, nullptr, nullptr, 0));
        if (result.Status() != PGRES_TUPLES_OK)
            ThrowResultError(result.get(), conn);
        for (int r = 0; r < PQntuples(result.get()); ++r)
            key << QString::fromUtf8(PQgetvalue(result.get(), r, 0));
    }

    // The columns that name the row: the key when the result holds all of it, else every one.
    std::vector<std::size_t> where;
    bool byKey = false;
    if (!isInsert) {
        std::vector<std::size_t> keyColumns;
        for (std::size_t i : own) {
            if (key.contains(change.columns[i].sourceColumn))
                keyColumns.push_back(i);
        }
        byKey = !key.isEmpty() && keyColumns.size() == static_cast<std::size_t>(key.size());
        where = byKey ? keyColumns : own;
        if (change.kind == ChangeKind::Update) {
            for (std::size_t i : own) {
                if (change.changed[i] && std::find(where.begin(), where.end(), i) == where.end())
                    where.push_back(i);
            }
        }
    }

    std::vector<Param> params;
    auto placeholder = [&](const QVariant &value) {
        params.push_back(ToParam(value));
        return QStringLiteral("$%1").arg(params.size());
    };
    QString sql;
    if (change.kind == ChangeKind::Update) {
        QStringList sets;
        for (std::size_t i = 0; i < n; ++i) {
            if (change.changed[i])
                sets << QuoteIdentifier(change.columns[i].sourceColumn) + QStringLiteral(" = ") + placeholder(change.current[i]);
        }
        sql = QStringLiteral("update %1 set %2").arg(table, sets.join(u", "));
    } else if (isInsert) {
        QStringList names, marks;
        for (std::size_t i = 0; i < n; ++i) {
            if (change.changed[i]) {
                names << QuoteIdentifier(change.columns[i].sourceColumn);
                marks << placeholder(change.current[i]);
            }
        }
        sql = names.isEmpty() ? QStringLiteral("insert into %1 default values").arg(table)
                              : QStringLiteral("insert into %1 (%2) values (%3)").arg(table, names.join(u", "), marks.join(u", "));
    } else {
        sql = QStringLiteral("delete from %1").arg(table);
    }
    if (!where.empty()) {
        QStringList conditions;
        for (std::size_t i : where) {
            const QVariant &original = change.original[i];
            const QString column = QuoteIdentifier(change.columns[i].sourceColumn);
            conditions << (original.isNull() || !original.isValid() ? column + QStringLiteral(" is null")
                                                                     : column + QStringLiteral(" = ") + placeholder(original));
        }
        sql += QStringLiteral(" where ") + conditions.join(u" and ");
    }
    if (!isDelete) {
        QStringList names;
        for (std::size_t i : own)
            names << QuoteIdentifier(change.columns[i].sourceColumn);
        if (!names.isEmpty())
            sql += QStringLiteral(" returning ") + names.join(u", ");
    }

    std::vector<const char *> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    for (std::size_t p = 0; p < params.size(); ++p) {
        values[p] = params[p].value ? params[p].value->constData() : nullptr;
        lengths[p] = params[p].value ? static_cast<int>(params[p].value->size()) : 0;
        formats[p] = params[p].binary ? 1 : 0;
    }
    const QByteArray statement = sql.toUtf8();

    Transaction transaction(conn);
    PgResult result(PQexecParams(conn, statement.constData(), static_cast<int>(params.size()), nullptr,
                                 values.data(), lengths.data(), formats.data(), 0));
    if (result.Status() != PGRES_COMMAND_OK && result.Status() != PGRES_TUPLES_OK)
        ThrowResultError(result.get(), conn);
    const long touched = std::strtol(PQcmdTuples(result.get()), nullptr, 10);
    CheckOneRowTouched(touched, table);

    std::vector<QVariant> stored;
    if (!isDelete) {
        // The row as stored now: with the column's conversions, defaults and generated key.
        stored = change.current;
        if (PQntuples(result.get()) == 1) {
            std::string scratch;
            for (std::size_t r = 0; r < own.size(); ++r) {
                const int f = static_cast<int>(r);
                if (PQgetisnull(result.get(), 0, f)) {
                    stored[own[r]] = QVariant();
                    continue;
                }
                CellView cell;
                const char *text = PQgetvalue(result.get(), 0, f);
                const auto length = static_cast<std::size_t>(PQgetlength(result.get(), 0, f));
                if (!DecodeText(PQftype(result.get(), f), text, length, cell, scratch)) {
                    cell.type = CellType::Text;
                    cell.bytes = std::string_view(text, length);
                }
                stored[own[r]] = CellToVariant(cell);
            }
        }
    }
    transaction.Commit();
    return stored;
}

} // namespace engines::postgres
