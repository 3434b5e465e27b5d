#include "sqliterowwriter.h"

#include "sqliteaffinity.h"
#include "sqlitecells.h"
#include "sqliteerror.h"
#include "sqliterowid.h"
#include "sqlitestatement.h"

#include "engines/writeback.h"
#include "core/exceptions.h"
#include "engines/writeplan.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace engines::sqlite {

namespace {

// DB_E_CANTCONVERTVALUE: a value that the column cannot hold. (The codes shared by every
// engine, kConcurrencyViolation and kNotSupported, are in engines/writeback.h.)
constexpr std::int32_t kCannotConvertValue = std::int32_t(0x80040E07u);

bool IsRowidName(const QString &name)
{
    return name.compare(u"rowid", Qt::CaseInsensitive) == 0
           || name.compare(u"oid", Qt::CaseInsensitive) == 0
           || name.compare(u"_rowid_", Qt::CaseInsensitive) == 0;
}

struct TableColumn {
    QString name;
    Affinity affinity;
    bool primaryKey;
    bool generated; // computed by the table from its other columns (stored or virtual)
};

struct TableInfo {
    std::vector<TableColumn> columns;
    bool hasRowid = false;
    QString rowidName; // the name the rowid goes by (FreeRowidName), with hasRowid
};

std::size_t KeyColumnCount(const TableInfo &info)
{
    return static_cast<std::size_t>(
        std::count_if(info.columns.begin(), info.columns.end(),
                      [](const TableColumn &c) { return c.primaryKey; }));
}

TableInfo ReadTableInfo(sqlite3 *db, const QString &table)
{
    TableInfo info;
    QStringList names;
    // xinfo, not info: the generated columns are read back after a write as well.
    SqliteStatement columns(
        db, QStringLiteral("select name, type, pk, hidden from pragma_table_xinfo(?1)"));
    columns.Bind(1, table);
    while (columns.Step()) {
        const QString name = columns.Value(0).toString();
        names << name;
        // 1: a virtual table's hidden column, not one of its rows' values; 2, 3: generated.
        const qint64 hidden = columns.Value(3).toLongLong();
        if (hidden == 1)
            continue;
        info.columns.push_back({name, AffinityOf(columns.Value(1).toString()),
                                columns.Value(2).toLongLong() > 0, hidden == 2 || hidden == 3});
    }
    if (info.columns.empty())
        throw EOleException(
            QCoreApplication::translate("engines::sqlite::SqliteRowWriter", "%1: no such table: %2")
                .arg(DatabaseName(db), table),
            SQLITE_ERROR);

    // A WITHOUT ROWID table has no rowid to find the row by; the prepare tells. A table whose
    // columns take every name of the rowid cannot be asked for it.
    info.rowidName = FreeRowidName(names);
    if (info.rowidName.isEmpty())
        return info;
    sqlite3_stmt *probe = nullptr;
    const QByteArray sql
        = QStringLiteral("select %1 from %2").arg(info.rowidName, QuoteIdentifier(table)).toUtf8();
    info.hasRowid = sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &probe,
                                       nullptr)
                    == SQLITE_OK;
    sqlite3_finalize(probe);
    return info;
}

// The value as a column of `affinity` will hold it: text that reads as a number becomes that
// number. SQLite stores text that is not a number as text even in a numeric column; such a value
// is refused here, at the write, instead of landing there. This is the engine's last word on a
// value that the data set has already made the column's type (database::ValueForColumn).
QVariant ValueForAffinity(const QVariant &value, Affinity affinity, const QString &column)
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
    throw EOleException(
        QCoreApplication::translate(
            "engines::sqlite::SqliteRowWriter",
            "The value \"%1\" is not a number and cannot be stored in the column \"%2\"")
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
        bool same = record->owner == change.fetchedBy
                    && record->columns.size() == change.columns.size();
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

QString Placeholder(int number)
{
    return u'?' + QString::number(number);
}

// "?N" numbers the parameters as they are bound; "is" matches nulls too and uses an index.
const SqlDialect kDialect{&QuoteIdentifier, &Placeholder, QStringLiteral(" is "), false};

// The change's columns as the table holds them, with what converting a value to each needs.
struct Placement {
    WriteTarget target;
    std::vector<Affinity> affinity; // per result column; the rowid's is Integer
    bool hasRowid = false;
    QString rowidName; // with hasRowid
};

TargetColumn TargetOf(const Column &column, const TableName &table, const TableInfo &info,
                      Affinity &affinity)
{
    affinity = Affinity::Integer;
    if (!ComesFrom(column, table, Qt::CaseInsensitive))
        return {};
    for (const TableColumn &tc : info.columns) {
        if (tc.name.compare(column.sourceColumn, Qt::CaseInsensitive) == 0) {
            affinity = tc.affinity;
            using Role = TargetColumn::Role;
            return {tc.generated    ? Role::Generated
                    : tc.primaryKey ? Role::Key
                                    : Role::Column,
                    tc.name};
        }
    }
    if (info.hasRowid && IsRowidName(column.sourceColumn))
        return {TargetColumn::Role::Rowid, info.rowidName};
    return {};
}

Placement PlaceColumns(const RowChange &change, const TableName &table, const TableInfo &info)
{
    Placement placement;
    placement.hasRowid = info.hasRowid;
    placement.target.table = table.table;
    placement.target.keyColumns = KeyColumnCount(info);
    placement.target.readBack = info.hasRowid ? ReadBack::Rowid : ReadBack::Nothing;
    placement.target.rowidName = info.hasRowid ? info.rowidName : QStringLiteral("rowid");
    placement.rowidName = placement.target.rowidName;
    placement.affinity.resize(change.columns.size());
    for (std::size_t i = 0; i < change.columns.size(); ++i)
        placement.target.columns.push_back(
            TargetOf(change.columns[i], table, info, placement.affinity[i]));
    return placement;
}

// The values written, as the columns will take them (refused before anything runs); the
// columns not written stay invalid.
std::vector<QVariant> ValuesToWrite(const RowChange &change, const Placement &placement)
{
    std::vector<QVariant> values(change.columns.size());
    if (change.kind == ChangeKind::Delete)
        return values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!change.changed[i])
            continue;
        values[i] = ValueForAffinity(change.current[i], placement.affinity[i],
                                     change.columns[i].name);
        // SQLite turns a NaN into NULL as it binds it: written, the row would hold a NULL that
        // nobody typed.
        if (values[i].typeId() == QMetaType::Double && std::isnan(values[i].toDouble()))
            throw EOleException(
                QCoreApplication::translate(
                    "engines::sqlite::SqliteRowWriter",
                    "The value \"NaN\" cannot be stored in the column \"%1\": SQLite keeps "
                    "no NaN and would store NULL in its place")
                    .arg(change.columns[i].name),
                kNotSupported);
    }
    return values;
}

// A parameter's value: a current one as converted for its column, an original one as read
// (null for a row that had none).
QVariant ParamValue(const PlanParam &param, const RowChange &change,
                    const std::vector<QVariant> &values)
{
    if (param.value == PlanParam::Value::Current)
        return values[param.column];
    return change.original.empty() ? QVariant() : change.original[param.column];
}

void BindAll(SqliteStatement &statement, const std::vector<PlanParam> &params,
             const RowChange &change, const std::vector<QVariant> &values)
{
    for (std::size_t p = 0; p < params.size(); ++p)
        statement.Bind(static_cast<int>(p) + 1, ParamValue(params[p], change, values));
}

// The row as stored before the write, for the records that may hold it.
std::optional<KeptRow> RowBefore(sqlite3 *db, const WritePlan &plan, const RowChange &change,
                                 const Placement &placement,
                                 const std::vector<WrittenRows *> &records)
{
    if (change.kind == ChangeKind::Insert
        || std::none_of(records.begin(), records.end(),
                        [](const WrittenRows *r) { return !r->rows.empty(); }))
        return std::nullopt;
    const std::vector<std::size_t> all = ColumnsOfTable(placement.target);
    const PlannedStatement select = SelectMatching(plan, change, placement.target, kDialect, all);
    SqliteStatement old(db, select.sql);
    BindAll(old, select.params, change, {});
    if (!old.Step())
        return std::nullopt;
    return KeptRowOf(old, static_cast<int>(all.size()));
}

// Runs the write; returns the rowid it returned (0 without one).
qint64 RunWrite(sqlite3 *db, const WritePlan &plan, const RowChange &change,
                const std::vector<QVariant> &values)
{
    qint64 rowid = 0;
    SqliteStatement statement(db, plan.statement.sql);
    BindAll(statement, plan.statement.params, change, values);
    while (statement.Step())
        rowid = sqlite3_column_int64(statement.Handle(), 0);
    return rowid;
}

// The statement that reads the written row back: by the rowid the write returned, or (in a
// table without one) by its key as written; none where the result does not hold the whole key.
std::optional<PlannedStatement> ReadBackStatement(const RowChange &change,
                                                  const Placement &placement,
                                                  const std::vector<std::size_t> &read)
{
    if (placement.hasRowid) {
        PlannedStatement select = SelectRow(change, placement.target, kDialect, read, {});
        select.sql += QStringLiteral(" where %1 = ").arg(placement.rowidName) + Placeholder(1);
        return select;
    }
    std::vector<PlanParam> key;
    QSet<QString> keyNames;
    for (std::size_t i = 0; i < change.columns.size(); ++i) {
        if (placement.target.columns[i].role == TargetColumn::Role::Key) {
            key.push_back(
                {i, change.changed[i] ? PlanParam::Value::Current : PlanParam::Value::Original});
            keyNames.insert(placement.target.columns[i].name);
        }
    }
    if (key.empty() || static_cast<std::size_t>(keyNames.size()) != placement.target.keyColumns)
        return std::nullopt;
    return SelectRow(change, placement.target, kDialect, read, key);
}

struct StoredRow {
    std::vector<QVariant> values; // the whole result row, the table's columns as stored
    std::optional<KeptRow> kept;  // for the records, when asked for and found
};

// The row as stored now: with the column's conversions, defaults, generated key and the values
// of its generated columns.
StoredRow ReadBackRow(sqlite3 *db, const RowChange &change, const Placement &placement,
                      const std::vector<QVariant> &values, qint64 rowid, bool keep)
{
    StoredRow stored{change.current, std::nullopt};
    const std::vector<std::size_t> read = ColumnsOfTable(placement.target);
    if (read.empty())
        return stored;
    const std::optional<PlannedStatement> select = ReadBackStatement(change, placement, read);
    if (!select)
        return stored;
    SqliteStatement back(db, select->sql);
    if (placement.hasRowid)
        back.Bind(1, QVariant(rowid));
    else
        BindAll(back, select->params, change, values);
    if (back.Step()) {
        for (std::size_t r = 0; r < read.size(); ++r)
            stored.values[read[r]] = back.Value(static_cast<int>(r));
        if (keep)
            stored.kept = KeptRowOf(back, static_cast<int>(change.columns.size()));
    }
    return stored;
}

// The change with the row's identity as a last column, the rowid of the table, where the
// change carries one that names the row (any insert of a result with an identity, to read the
// new rowid back and keep it in the records): the plan then finds the row by it.
RowChange WithIdentityColumn(const RowChange &change, const TableName &table, const TableInfo &info)
{
    const bool known = change.kind == ChangeKind::Insert
                       || (change.identity.isValid() && !change.identity.isNull());
    if (!change.identified || !info.hasRowid || !known)
        return change;
    RowChange full = change;
    Column rowid;
    rowid.name = info.rowidName;
    rowid.sourceTable = table.table;
    rowid.sourceColumn = info.rowidName;
    full.columns.push_back(std::move(rowid));
    if (full.original.size() == change.columns.size())
        full.original.push_back(change.identity);
    full.current.push_back(change.kind == ChangeKind::Insert ? QVariant() : change.identity);
    full.changed.push_back(false);
    return full;
}

// A value as a message shows it: text quoted, numbers as they are.
QString ShownValue(const QVariant &value)
{
    constexpr qsizetype kMostChars = 100;
    if (!value.isValid() || value.isNull())
        return QStringLiteral("NULL");
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return QCoreApplication::translate("engines::sqlite::SqliteRowWriter", "(BLOB)");
    case QMetaType::QString: {
        const QString text = value.toString();
        return u'\'' + (text.size() > kMostChars ? text.left(kMostChars) + u'…' : text) + u'\'';
    }
    default:
        return value.toString();
    }
}

// After a write that touched no row: reads the row again by its identity, in the write's own
// transaction, and throws what became of it (see ThrowUnmatchedRow). Where every original
// value names the row, a row that is not found again was changed or removed, which of the two
// cannot be told.
[[noreturn]] void ThrowNoRowTouched(sqlite3 *db, const WritePlan &plan, const RowChange &change,
                                    const Placement &placement, const QString &tableShown)
{
    const WriteTarget &target = placement.target;
    const bool byIdentity = std::all_of(
        plan.identifying.begin(), plan.identifying.end(), [&](std::size_t i) {
            return target.columns[i].role == TargetColumn::Role::Key
                   || target.columns[i].role == TargetColumn::Role::Rowid;
        });
    if (!byIdentity || plan.identifying.empty())
        CheckOneRowTouched(0, tableShown);

    std::vector<PlanParam> identity;
    for (std::size_t i : plan.identifying)
        identity.push_back({i, PlanParam::Value::Original});
    const PlannedStatement select = SelectRow(change, target, kDialect, plan.checked, identity);
    // A row without checked columns (a delete) is asked for its identity alone.
    std::vector<QVariant> now;
    {
        const PlannedStatement probe = plan.checked.empty() ? SelectRow(change, target, kDialect,
                                                                        plan.identifying, identity)
                                                            : select;
        SqliteStatement again(db, probe.sql);
        BindAll(again, probe.params, change, {});
        if (!again.Step())
            ThrowUnmatchedRow(UnmatchedRow::Deleted, tableShown, {}, {});
        for (std::size_t c = 0; c < plan.checked.size(); ++c)
            now.push_back(again.Value(static_cast<int>(c)));
    }

    QStringList holds;
    bool changed = false;
    for (std::size_t c = 0; c < plan.checked.size(); ++c) {
        const std::size_t i = plan.checked[c];
        changed = changed || !SameAsRead(change.original[i], now[c]);
        holds << change.columns[i].name + QStringLiteral(" = ") + ShownValue(now[c]);
    }
    if (changed)
        ThrowUnmatchedRow(UnmatchedRow::Changed, tableShown, holds.join(u", "), {});

    // Unchanged as read: the comparison of one of the values missed it.
    for (std::size_t i : plan.checked) {
        std::vector<PlanParam> matches = identity;
        matches.push_back({i, PlanParam::Value::Original});
        const PlannedStatement one = SelectRow(change, target, kDialect, {i}, matches);
        SqliteStatement match(db, one.sql);
        BindAll(match, one.params, change, {});
        if (!match.Step())
            ThrowUnmatchedRow(UnmatchedRow::NotMatched, tableShown, {}, change.columns[i].name);
    }
    // Every condition finds the row, yet the write touched none (a trigger of the file
    // ignored it): nothing more can be said.
    CheckOneRowTouched(0, tableShown);
    Q_UNREACHABLE();
}

// Written for good: from now on the table holds `after` in place of `before`.
void UpdateRecords(const std::vector<WrittenRows *> &records, const std::optional<KeptRow> &before,
                   const std::optional<KeptRow> &after)
{
    for (WrittenRows *r : records) {
        if (before) {
            const auto it = std::find_if(r->rows.begin(), r->rows.end(), [&](const KeptRow &kept) {
                return SameRow(kept, *before);
            });
            if (it != r->rows.end())
                r->rows.erase(it);
        }
        if (after)
            r->rows.push_back(*after);
    }
}

} // namespace

const SqlDialect &SqliteDialect()
{
    return kDialect;
}

std::vector<QVariant> SqliteRowWriter::Apply(const RowChange &change)
{
    const std::optional<TableName> table = TableWritten(change, Qt::CaseInsensitive);
    if (!table) { // nothing changed, nothing to write
        std::vector<QVariant> row = change.current;
        if (change.identified)
            row.push_back(change.identity);
        return row;
    }

    // The whole write is one turn on the connection: a fetch running meanwhile never reads a
    // change that is rolled back afterwards.
    SqliteSession::Use use(session_);
    sqlite3 *const db = session_.Db();
    const TableInfo info = ReadTableInfo(db, table->table);
    // The row's rowid, where the change knows it, names the row; the change's own columns are
    // what the caller sees.
    const RowChange full = WithIdentityColumn(change, *table, info);
    const Placement placement = PlaceColumns(full, *table, info);
    const WritePlan plan = PlanWrite(full, placement.target, kDialect);
    const std::vector<QVariant> values = ValuesToWrite(full, placement);

    // A background statement of this connection that runs now may step this row again (see
    // WrittenRows): the row as stored before and after the write keeps its record right. Only
    // a result whose every column is a column of the table can be compared cell for cell.
    const std::vector<WrittenRows *> records = RecordsFor(session_, change);
    const bool record = !records.empty()
                        && ColumnsOfTable(placement.target).size() == full.columns.size();

    const QString tableShown = QLatin1Char('"') + table->table + QLatin1Char('"');
    Savepoint savepoint(db);
    const std::optional<KeptRow> before = record ? RowBefore(db, plan, full, placement, records)
                                                 : std::nullopt;
    const qint64 rowid = RunWrite(db, plan, full, values);
    const std::int64_t touched = sqlite3_changes(db);
    if (touched == 0)
        ThrowNoRowTouched(db, plan, full, placement, tableShown);
    CheckOneRowTouched(touched, tableShown);
    StoredRow stored;
    if (change.kind != ChangeKind::Delete)
        stored = ReadBackRow(db, full, placement, values, rowid, record);
    savepoint.Release();

    UpdateRecords(records, before, stored.kept);
    if (change.kind == ChangeKind::Delete)
        return {};
    std::vector<QVariant> row = std::move(stored.values);
    row.resize(change.columns.size());
    if (change.identified)
        row.push_back(placement.hasRowid ? QVariant(rowid) : QVariant());
    return row;
}

} // namespace engines::sqlite
