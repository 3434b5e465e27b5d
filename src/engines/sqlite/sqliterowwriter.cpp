#include "sqliterowwriter.h"

#include "sqliteaffinity.h"
#include "sqlitecells.h"
#include "sqliteerror.h"
#include "sqlitestatement.h"

#include "engines/writeback.h"
#include "core/exceptions.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace engines::sqlite {

namespace {

// DB_E_CONCURRENCYVIOLATION: the code a row that cannot be located for writing reports.
// DB_E_CANTCONVERTVALUE: a value that the column cannot hold.
constexpr std::int32_t kCannotConvertValue = std::int32_t(0x80040E07u);
// DB_E_NOTSUPPORTED: the result cannot be written back at all.

bool IsRowidName(const QString &name)
{
    return name.compare(u"rowid", Qt::CaseInsensitive) == 0 || name.compare(u"oid", Qt::CaseInsensitive) == 0
        || name.compare(u"_rowid_", Qt::CaseInsensitive) == 0;
}

struct TableColumn {
    QString name;
    Affinity affinity;
    bool primaryKey;
};

struct TableInfo {
    std::vector<TableColumn> columns;
    bool hasRowid = false;
};

TableInfo ReadTableInfo(sqlite3 *db, const QString &table)
{
    TableInfo info;
    SqliteStatement columns(db, QStringLiteral("select name, type, pk from pragma_table_info(?1)"));
    columns.Bind(1, table);
    while (columns.Step()) {
        info.columns.push_back({columns.Value(0).toString(), AffinityOf(columns.Value(1).toString()),
                                columns.Value(2).toLongLong() > 0});
    }
    if (info.columns.empty())
        throw EOleException(QStringLiteral("%1: no such table: %2").arg(DatabaseName(db), table), SQLITE_ERROR);

    // A WITHOUT ROWID table has no rowid to find the row by; the prepare tells.
    sqlite3_stmt *probe = nullptr;
    const QByteArray sql = QStringLiteral("select rowid from %1").arg(QuoteIdentifier(table)).toUtf8();
    info.hasRowid = sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &probe, nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    return info;
}

// The value as the column will hold it. SQLite stores text that is not a number as text even
// in a numeric column; such a value is refused here, at the write, instead of landing there.
QVariant ValueForColumn(const QVariant &value, Affinity affinity, const QString &column)
{
    if (affinity != Affinity::Integer && affinity != Affinity::Real)
        return value;
    if (!value.isValid() || value.isNull() || value.typeId() != QMetaType::QString)
        return value;
    const QString text = value.toString().trimmed();
    bool ok = false;
    const qlonglong integer = text.toLongLong(&ok);
    if (ok)
        return QVariant(integer);
    const double real = text.toDouble(&ok);
    if (ok && std::isfinite(real))
        return QVariant(real);
    throw EOleException(QStringLiteral("The value \"%1\" is not a number and cannot be stored in the column \"%2\"")
                            .arg(value.toString(), column),
                        kCannotConvertValue);
}

class Savepoint {
public:
    explicit Savepoint(sqlite3 *db) : db_(db), outermost_(sqlite3_get_autocommit(db) != 0)
    {
        Run("savepoint loadtimer_write");
    }
    ~Savepoint()
    {
        if (open_) {
            sqlite3_exec(db_, "rollback to loadtimer_write", nullptr, nullptr, nullptr);
            sqlite3_exec(db_, "release loadtimer_write", nullptr, nullptr, nullptr);
            // A release that could not commit (the file stayed locked) leaves the transaction
            // open: end it, so that the connection does not hold the file from now on.
            if (outermost_ && !sqlite3_get_autocommit(db_))
                sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
        }
    }
    void Release()
    {
        Run("release loadtimer_write");
        open_ = false;
    }

private:
    void Run(const char *sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            ThrowLastError(db_);
    }
    sqlite3 *db_;
    bool outermost_;
    bool open_ = true;
};

// The record of the running background statement that the change's row was fetched by, when
// the change has that statement's columns.
std::vector<WrittenRows *> RecordsFor(const SqliteSession &session, const RowChange &change)
{
    std::vector<WrittenRows *> records;
    if (!change.fetchedBy)
        return records;
    for (WrittenRows *record : session.Watchers()) {
        bool same = record->owner == change.fetchedBy && record->columns.size() == change.columns.size();
        for (std::size_t i = 0; same && i < change.columns.size(); ++i) {
            same = record->columns[i].first == change.columns[i].sourceTable
                   && record->columns[i].second == change.columns[i].sourceColumn;
        }
        if (same)
            records.push_back(record);
    }
    return records;
}

KeptRow KeptRowOf(const SqliteStatement &statement, int columns)
{
    KeptRow row;
    row.reserve(static_cast<std::size_t>(columns));
    CellView cell;
    for (int c = 0; c < columns; ++c) {
        ReadCell(sqlite3_column_value(statement.Handle(), c), cell);
        row.push_back(Keep(cell));
    }
    return row;
}

} // namespace

std::vector<QVariant> SqliteRowWriter::Apply(const RowChange &change)
{
    const std::size_t n = change.columns.size();
    const bool isDelete = change.kind == ChangeKind::Delete;
    const std::optional<QString> written = TableWritten(change, Qt::CaseInsensitive);
    if (!written)
        return change.current; // nothing changed, nothing to write
    const QString table = *written;

    // The whole write is one turn on the connection: a fetch running meanwhile never reads a
    // change that is rolled back afterwards.
    SqliteSession::Use use(session_);
    sqlite3 *const db = session_.Db();
    const TableInfo info = ReadTableInfo(db, table);

    // Where each result column lives in the table (-1: elsewhere; -2: the rowid).
    std::vector<int> place(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const Column &c = change.columns[i];
        if (c.sourceTable.compare(table, Qt::CaseInsensitive) != 0)
            continue;
        for (std::size_t k = 0; k < info.columns.size(); ++k) {
            if (info.columns[k].name.compare(c.sourceColumn, Qt::CaseInsensitive) == 0) {
                place[i] = static_cast<int>(k);
                break;
            }
        }
        if (place[i] == -1 && info.hasRowid && IsRowidName(c.sourceColumn))
            place[i] = -2;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (change.changed[i] && !isDelete && place[i] == -1) {
            throw EOleException(QStringLiteral("The column \"%1\" is not a column of the table \"%2\" and cannot be changed")
                                    .arg(change.columns[i].name, table),
                                kNotSupported);
        }
    }
    auto affinity = [&](std::size_t i) { return place[i] >= 0 ? info.columns[place[i]].affinity : Affinity::Integer; };
    auto columnName = [&](std::size_t i) {
        return place[i] >= 0 ? info.columns[place[i]].name : QStringLiteral("rowid");
    };

    // The values written, as the columns will take them (refused before anything runs).
    std::vector<QVariant> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (change.changed[i] && !isDelete)
            values[i] = ValueForColumn(change.current[i], affinity(i), change.columns[i].name);
    }

    // The columns that name the row: its key, or its rowid, or all of it.
    std::vector<std::size_t> where;
    if (change.kind != ChangeKind::Insert) {
        std::size_t keyColumns = 0;
        for (const TableColumn &tc : info.columns)
            keyColumns += tc.primaryKey ? 1 : 0;
        std::vector<std::size_t> keys;
        std::vector<int> keysFound; // table columns, each once
        std::optional<std::size_t> rowid;
        for (std::size_t i = 0; i < n; ++i) {
            if (place[i] >= 0 && info.columns[place[i]].primaryKey) {
                keys.push_back(i);
                if (std::find(keysFound.begin(), keysFound.end(), place[i]) == keysFound.end())
                    keysFound.push_back(place[i]);
            } else if (place[i] == -2 && !rowid) {
                rowid = i;
            }
        }
        if (keyColumns > 0 && keysFound.size() == keyColumns) {
            where = keys;
        } else if (rowid) {
            where.push_back(*rowid);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                if (place[i] != -1)
                    where.push_back(i);
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (change.changed[i] && !isDelete && place[i] != -1 && std::find(where.begin(), where.end(), i) == where.end())
                where.push_back(i);
        }
    }

    const QString quotedTable = QuoteIdentifier(table);
    QString sql;
    std::vector<QVariant> params;
    if (change.kind == ChangeKind::Update) {
        QStringList sets;
        for (std::size_t i = 0; i < n; ++i) {
            if (change.changed[i]) {
                sets << QuoteIdentifier(columnName(i)) + QStringLiteral(" = ?");
                params.push_back(values[i]);
            }
        }
        sql = QStringLiteral("update %1 set %2").arg(quotedTable, sets.join(u", "));
    } else if (change.kind == ChangeKind::Insert) {
        QStringList names, marks;
        for (std::size_t i = 0; i < n; ++i) {
            if (change.changed[i]) {
                names << QuoteIdentifier(columnName(i));
                marks << QStringLiteral("?");
                params.push_back(values[i]);
            }
        }
        sql = names.isEmpty() ? QStringLiteral("insert into %1 default values").arg(quotedTable)
                              : QStringLiteral("insert into %1 (%2) values (%3)")
                                    .arg(quotedTable, names.join(u", "), marks.join(u", "));
    } else {
        sql = QStringLiteral("delete from %1").arg(quotedTable);
    }
    QString whereSql;
    std::vector<QVariant> whereParams;
    if (!where.empty()) {
        QStringList conditions;
        for (std::size_t i : where) {
            conditions << QuoteIdentifier(columnName(i)) + QStringLiteral(" is ?");
            whereParams.push_back(change.original[i]);
        }
        whereSql = QStringLiteral(" where ") + conditions.join(u" and ");
        sql += whereSql;
        params.insert(params.end(), whereParams.begin(), whereParams.end());
    }
    if (!isDelete && info.hasRowid)
        sql += QStringLiteral(" returning rowid");

    // A background statement of this connection that runs now may step this row again (see
    // WrittenRows): the row as stored before and after the write keeps its record right. Only
    // a result whose every column is a column of the table can be compared cell for cell.
    const std::vector<WrittenRows *> records = RecordsFor(session_, change);
    const bool wholeRow = std::all_of(place.begin(), place.end(), [](int p) { return p != -1; });
    const bool record = !records.empty() && wholeRow;

    Savepoint savepoint(db);
    std::optional<KeptRow> before;
    if (record && change.kind != ChangeKind::Insert
        && std::any_of(records.begin(), records.end(), [](const WrittenRows *r) { return !r->rows.empty(); })) {
        QStringList allNames;
        for (std::size_t i = 0; i < n; ++i)
            allNames << QuoteIdentifier(columnName(i));
        SqliteStatement old(db, QStringLiteral("select %1 from %2%3").arg(allNames.join(u", "), quotedTable, whereSql));
        for (std::size_t p = 0; p < whereParams.size(); ++p)
            old.Bind(static_cast<int>(p) + 1, whereParams[p]);
        if (old.Step())
            before = KeptRowOf(old, static_cast<int>(n));
    }

    qint64 rowid = 0;
    {
        SqliteStatement statement(db, sql);
        for (std::size_t p = 0; p < params.size(); ++p)
            statement.Bind(static_cast<int>(p) + 1, params[p]);
        while (statement.Step())
            rowid = sqlite3_column_int64(statement.Handle(), 0);
    }
    const int touched = sqlite3_changes(db);
    CheckOneRowTouched(touched, QLatin1Char('"') + table + QLatin1Char('"'));

    std::vector<QVariant> stored;
    std::optional<KeptRow> after;
    if (!isDelete) {
        // The row as stored now: with the column's conversions, defaults and generated key.
        stored = change.current;
        std::vector<std::size_t> read;
        QStringList names;
        for (std::size_t i = 0; i < n; ++i) {
            if (place[i] != -1) {
                read.push_back(i);
                names << QuoteIdentifier(columnName(i));
            }
        }
        if (!read.empty()) {
            QStringList conditions;
            std::vector<QVariant> keyValues;
            if (info.hasRowid) {
                conditions << QStringLiteral("rowid = ?");
                keyValues.push_back(QVariant(rowid));
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    if (place[i] >= 0 && info.columns[place[i]].primaryKey) {
                        conditions << QuoteIdentifier(columnName(i)) + QStringLiteral(" is ?");
                        keyValues.push_back(change.changed[i] ? values[i] : change.original.empty() ? QVariant() : change.original[i]);
                    }
                }
            }
            SqliteStatement back(db, QStringLiteral("select %1 from %2 where %3")
                                          .arg(names.join(u", "), quotedTable, conditions.join(u" and ")));
            for (std::size_t p = 0; p < keyValues.size(); ++p)
                back.Bind(static_cast<int>(p) + 1, keyValues[p]);
            if (back.Step()) {
                for (std::size_t r = 0; r < read.size(); ++r)
                    stored[read[r]] = back.Value(static_cast<int>(r));
                if (record)
                    after = KeptRowOf(back, static_cast<int>(n));
            }
        }
    }
    savepoint.Release();

    // Written for good: from now on the table holds `after` in place of `before`.
    for (WrittenRows *r : records) {
        if (before) {
            const auto it = std::find_if(r->rows.begin(), r->rows.end(),
                                         [&](const KeptRow &kept) { return SameRow(kept, *before); });
            if (it != r->rows.end())
                r->rows.erase(it);
        }
        if (after)
            r->rows.push_back(*after);
    }
    return stored;
}

} // namespace engines::sqlite
