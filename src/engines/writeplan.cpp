/*
 * Turns a row change into one parameterised SQL statement plus the column lists that the caller
 * needs to bind it and judge its result. PlanWrite first refuses changes outside the table, then
 * picks the columns that identify the row and the ones to check, and only then builds text: the
 * head, the where clause and the returning clause. A single Parameters object passes through the
 * head and the where clause, so placeholder numbers follow the order in which the text is built.
 * The select functions reuse the same where clause builder, which makes a re-read match a row the
 * way the write does.
 */
#include "writeplan.h"

#include "writeback.h"

#include "core/exceptions.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <set>

namespace engines {

namespace {

using Role = TargetColumn::Role;

// Every role but Elsewhere counts, so ColumnsOfTable also lists the rowid and the generated
// columns for reading back.
bool InTable(const TargetColumn &column)
{
    return column.role != Role::Elsewhere;
}

bool Contains(const std::vector<std::size_t> &columns, std::size_t column)
{
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// Numbers the placeholders of one statement and keeps its parameters in their order.
class Parameters {
public:
    // Only a reference to the dialect is kept, so the dialect must outlive this object.
    explicit Parameters(const SqlDialect &dialect) : dialect_(dialect) {}

    QString Add(PlanParam param)
    {
        // The push comes first so that the new size is the parameter's number: the first one gets
        // 1, not 0.
        params_.push_back(param);
        return dialect_.placeholder(static_cast<int>(params_.size()));
    }
    // Moves the list out, so call it once, after the last Add.
    std::vector<PlanParam> Take() { return std::move(params_); }

private:
    const SqlDialect &dialect_;
    std::vector<PlanParam> params_;
};

QString QuotedTable(const WriteTarget &target, const SqlDialect &dialect)
{
    const QString table = dialect.quoteIdentifier(target.table);
    return target.schema.isEmpty() ? table : dialect.quoteIdentifier(target.schema) + u'.' + table;
}

QString QuotedColumn(const WriteTarget &target, const SqlDialect &dialect, std::size_t column)
{
    return dialect.quoteIdentifier(target.columns[column].name);
}

// Gives a null QVariant when the change holds no value for the column; WhereClause then treats it
// like a stored null.
QVariant ValueOf(const RowChange &change, PlanParam param)
{
    const std::vector<QVariant> &values = param.value == PlanParam::Value::Current ? change.current : change.original;
    return param.column < values.size() ? values[param.column] : QVariant();
}

// " where a <op> ?1 and b is null ...", or nothing without matches.
QString WhereClause(const RowChange &change, const WriteTarget &target, const SqlDialect &dialect,
                    const std::vector<PlanParam> &matches, Parameters &params)
{
    // An insert has nothing to match and ends up here, so its statement gets no where clause.
    if (matches.empty())
        return {};
    QStringList conditions;
    for (const PlanParam &match : matches) {
        const QString column = QuotedColumn(target, dialect, match.column);
        // The value is looked up only to choose the form of the condition. The statement itself
        // carries the column index and which value to take, never the value.
        const QVariant value = ValueOf(change, match);
        // "is null" takes no placeholder, so the parameters can be fewer than the matches: with
        // originals 7 and null, "a = ?1 and b is null" has one parameter.
        if (dialect.nullAsIsNull && (value.isNull() || !value.isValid()))
            conditions << column + QStringLiteral(" is null");
        else
            conditions << (target.matchedAs ? target.matchedAs(match.column, column) : column) + dialect.matchOperator
                              + params.Add(match);
    }
    return QStringLiteral(" where ") + conditions.join(u" and ");
}

// A delete writes no column, so its flags are not looked at. For the others, `changed` and
// `target.columns` are read by the index of `change.columns` and must be at least as long.
void CheckChangedColumnsInTable(const RowChange &change, const WriteTarget &target)
{
    if (change.kind == ChangeKind::Delete)
        return;
    for (std::size_t i = 0; i < change.columns.size(); ++i) {
        if (change.changed[i] && !InTable(target.columns[i])) {
            throw EOleException(QStringLiteral("The column \"%1\" is not a column of the table \"%2\" and cannot be changed")
                                    .arg(change.columns[i].name, target.table),
                                kNotSupported);
        }
    }
}

// The whole primary key, when the result holds each of its columns (a column the result holds
// twice is matched twice).
std::optional<std::vector<std::size_t>> KeyColumns(const WriteTarget &target)
{
    if (target.keyColumns == 0)
        return std::nullopt;
    std::vector<std::size_t> keys;
    // Counts distinct names, so a repeated column cannot stand in for a missing one. With a key of
    // two columns, a result holding the first one twice gives two indexes but one name, and the
    // key is refused as incomplete.
    std::set<QString> found;
    for (std::size_t i = 0; i < target.columns.size(); ++i) {
        if (target.columns[i].role == Role::Key) {
            keys.push_back(i);
            found.insert(target.columns[i].name);
        }
    }
    if (found.size() != target.keyColumns)
        return std::nullopt;
    return keys;
}

// An insert has no row to find yet. Otherwise a complete key wins over the rowid, and a partial
// key is not used at all, since several rows could share it.
std::vector<std::size_t> IdentifyingColumns(const RowChange &change, const WriteTarget &target)
{
    if (change.kind == ChangeKind::Insert)
        return {};
    if (std::optional<std::vector<std::size_t>> keys = KeyColumns(target))
        return *keys;
    for (std::size_t i = 0; i < target.columns.size(); ++i) {
        if (target.columns[i].role == Role::Rowid)
            return {i};
    }
    return ColumnsOfTable(target);
}

// Only an update checks more than the row's identity. Columns that already identify the row are
// left out because their original values are compared anyway; a second condition would only repeat
// the first.
std::vector<std::size_t> CheckedColumns(const RowChange &change, const WriteTarget &target,
                                        const std::vector<std::size_t> &identifying)
{
    std::vector<std::size_t> checked;
    if (change.kind != ChangeKind::Update)
        return checked;
    for (std::size_t i = 0; i < change.columns.size(); ++i) {
        if (change.changed[i] && InTable(target.columns[i]) && !Contains(identifying, i))
            checked.push_back(i);
    }
    return checked;
}

// The identifying columns come before the checked ones, and this order decides the placeholder
// numbers in the where clause.
std::vector<PlanParam> Originals(const std::vector<std::size_t> &identifying, const std::vector<std::size_t> &checked)
{
    std::vector<PlanParam> matches;
    for (const std::vector<std::size_t> *columns : {&identifying, &checked}) {
        for (std::size_t i : *columns)
            matches.push_back({i, PlanParam::Value::Original});
    }
    return matches;
}

// The statement up to its where clause.
QString Head(const RowChange &change, const WriteTarget &target, const SqlDialect &dialect, Parameters &params)
{
    const QString table = QuotedTable(target, dialect);
    QStringList names, marks;
    // Adds the new values before any condition is built, so they take the lowest numbers. `names`
    // and `marks` grow together and stay paired by position.
    for (std::size_t i = 0; i < change.columns.size(); ++i) {
        if (change.changed[i] && change.kind != ChangeKind::Delete) {
            names << QuotedColumn(target, dialect, i);
            marks << params.Add({i, PlanParam::Value::Current});
        }
    }
    switch (change.kind) {
    case ChangeKind::Update: {
        QStringList sets;
        for (qsizetype s = 0; s < names.size(); ++s)
            sets << names[s] + QStringLiteral(" = ") + marks[s];
        // The call with several arguments fills all places in one pass, so a "%1" inside a quoted
        // name is left as it is. Chained calls would replace it.
        return QStringLiteral("update %1 set %2").arg(table, sets.join(u", "));
    }
    case ChangeKind::Insert:
        // An insert that sets no column cannot use an empty column list, so the table's defaults
        // fill the row.
        return names.isEmpty() ? QStringLiteral("insert into %1 default values").arg(table)
                               : QStringLiteral("insert into %1 (%2) values (%3)")
                                     .arg(table, names.join(u", "), marks.join(u", "));
    case ChangeKind::Delete:
        break;
    }
    return QStringLiteral("delete from %1").arg(table);
}

// A delete returns nothing, whatever the target asks for. With TableColumns the names follow
// `returned`, so field k of the returned row belongs to result column returned[k].
QString Returning(const RowChange &change, const WriteTarget &target, const SqlDialect &dialect,
                  const std::vector<std::size_t> &returned)
{
    if (change.kind == ChangeKind::Delete)
        return {};
    if (target.readBack == ReadBack::Rowid)
        return QStringLiteral(" returning rowid");
    if (target.readBack != ReadBack::TableColumns || returned.empty())
        return {};
    QStringList names;
    for (std::size_t i : returned)
        names << QuotedColumn(target, dialect, i);
    return QStringLiteral(" returning ") + names.join(u", ");
}

} // namespace

std::vector<std::size_t> ColumnsOfTable(const WriteTarget &target)
{
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < target.columns.size(); ++i) {
        if (InTable(target.columns[i]))
            columns.push_back(i);
    }
    return columns;
}

WritePlan PlanWrite(const RowChange &change, const WriteTarget &target, const SqlDialect &dialect)
{
    // Must run first: it throws before any text is planned for a column the table does not have.
    CheckChangedColumnsInTable(change, target);
    WritePlan plan;
    plan.identifying = IdentifyingColumns(change, target);
    // Needs `identifying` to be filled already, to leave those columns out.
    plan.checked = CheckedColumns(change, target, plan.identifying);
    if (target.readBack == ReadBack::TableColumns && change.kind != ChangeKind::Delete)
        plan.returned = ColumnsOfTable(target);

    // Shared by the head and the where clause, which must be built in this order. Changing b from
    // 5 to 6 in the row with key a = 1 gives "set b = ?1 where a = ?2 and b = ?3", with the
    // parameters b current (6), a original (1), b original (5).
    Parameters params(dialect);
    plan.statement.sql = Head(change, target, dialect, params);
    plan.statement.sql += WhereClause(change, target, dialect, Originals(plan.identifying, plan.checked), params);
    plan.statement.sql += Returning(change, target, dialect, plan.returned);
    plan.statement.params = params.Take();
    return plan;
}

PlannedStatement SelectRow(const RowChange &change, const WriteTarget &target, const SqlDialect &dialect,
                           const std::vector<std::size_t> &selected, const std::vector<PlanParam> &matches)
{
    QStringList names;
    for (std::size_t i : selected)
        names << QuotedColumn(target, dialect, i);
    // A fresh count: the select's placeholders start at 1 again and share nothing with the
    // write's.
    Parameters params(dialect);
    PlannedStatement statement;
    statement.sql = QStringLiteral("select %1 from %2").arg(names.join(u", "), QuotedTable(target, dialect))
                    + WhereClause(change, target, dialect, matches, params);
    statement.params = params.Take();
    return statement;
}

// Matches original values, so it describes the row as it was before the write. After a successful
// update the checked columns may hold new values, and the row is then no longer found.
PlannedStatement SelectMatching(const WritePlan &plan, const RowChange &change, const WriteTarget &target,
                                const SqlDialect &dialect, const std::vector<std::size_t> &selected)
{
    return SelectRow(change, target, dialect, selected, Originals(plan.identifying, plan.checked));
}

} // namespace engines
