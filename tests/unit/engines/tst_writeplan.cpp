// The plan of a row write that both writing engines share: the columns that name the row, the
// columns checked against their original values, and the statement each engine's dialect makes.
#include "engines/postgres/pgrowwriter.h"
#include "engines/sqlite/sqliterowwriter.h"
#include "engines/writeback.h"
#include "engines/writeplan.h"
#include "core/exceptions.h"

#include <QTest>

using namespace engines;
using Role = TargetColumn::Role;

// The macro has to stand outside the namespaces and take full names. It registers the type so that
// a QVariant can hold it, which addColumn and QFETCH need to carry a whole change through a data
// row.
Q_DECLARE_METATYPE(engines::RowChange)
Q_DECLARE_METATYPE(engines::WriteTarget)

namespace {

// One result column of a case: how it stands to the table, its values, whether it changed.
struct Col {
    // Not explicit and with an optional original value, so the cases can list columns as plain
    // braces such as {name, role}. A column built this way counts as unchanged.
    Col(QString name, Role role, QVariant original = {})
        : name(std::move(name)), role(role), original(std::move(original))
    {}

    QString name;
    Role role;
    QVariant original;
    // Read only when changed is set; for an unchanged column MakeCase repeats the original value
    // instead.
    QVariant current;
    bool changed = false;
};

// The flag is set without comparing the two values, so a column can count as changed from null to
// null. The insert of values relies on this to enter an explicit null in "qty".
Col Changed(QString name, Role role, QVariant original, QVariant current)
{
    Col col(std::move(name), role, std::move(original));
    col.current = std::move(current);
    col.changed = true;
    return col;
}

struct Case {
    RowChange change;
    WriteTarget target;
};

// Fills lists that run in parallel: index i means the same result column in the change's columns,
// values and flags and in the target's columns. The indexes expected by the tests count these
// positions, Elsewhere columns included. The SQLite cases pass an empty schema, and their
// statements then name the table alone.
Case MakeCase(ChangeKind kind, const QString &schema, const QString &table, std::size_t keyColumns,
              ReadBack readBack, const std::vector<Col> &columns)
{
    Case c;
    c.change.kind = kind;
    c.target.schema = schema;
    c.target.table = table;
    c.target.keyColumns = keyColumns;
    c.target.readBack = readBack;
    for (const Col &col : columns) {
        Column column;
        column.name = col.name;
        // An Elsewhere column keeps its result name but gets no source, and below an empty name in
        // the target as well.
        if (col.role != Role::Elsewhere) {
            column.sourceSchema = schema;
            column.sourceTable = table;
            column.sourceColumn = col.name;
        }
        c.change.columns.push_back(column);
        // A row being inserted has no earlier values, so the list stays empty, not filled with
        // nulls; for an insert it must not be indexed by column.
        if (kind != ChangeKind::Insert)
            c.change.original.push_back(col.original);
        c.change.current.push_back(col.changed ? col.current : col.original);
        c.change.changed.push_back(col.changed);
        c.target.columns.push_back({col.role, col.role == Role::Elsewhere ? QString() : col.name});
    }
    return c;
}

// The data rows say "sqlite" or "pg", but any name other than "sqlite" selects PostgreSQL.
const SqlDialect &DialectNamed(const QString &name)
{
    return name == u"sqlite" ? sqlite::SqliteDialect() : postgres::PgDialect();
}

// "c1 o0": the current value of column 1, then the original value of column 0.
QString ParamsText(const std::vector<PlanParam> &params)
{
    QStringList words;
    // The position in the text is the position of the placeholder. "c1 o0 o1" means that ?1 takes
    // the new value of column 1, ?2 the original of column 0 and ?3 the original of column 1. No
    // parameters give an empty text.
    for (const PlanParam &p : params)
        words << (p.value == PlanParam::Value::Current ? u"c"_qs : u"o"_qs)
                     + QString::number(p.column);
    return words.join(u' ');
}

// Keeps the order, so the comparisons check the order of the plan's columns as well as which ones
// they are.
QList<int> Indexes(const std::vector<std::size_t> &columns)
{
    QList<int> list;
    for (std::size_t c : columns)
        list << static_cast<int>(c);
    return list;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestWritePlan : public QObject {
    Q_OBJECT

private slots:
    void plansTheStatement_data();
    void plansTheStatement();
    void selectsTheRowAsTheWriteMatchesIt_data();
    void selectsTheRowAsTheWriteMatchesIt();
    void refusesAChangeOutsideTheTable();
};

void TestWritePlan::plansTheStatement_data()
{
    // QFETCH finds these columns by name and type, so a change here must be repeated in
    // plansTheStatement, and the order must stay that of the values streamed in the row helper.
    QTest::addColumn<QString>("dialect");
    QTest::addColumn<RowChange>("change");
    QTest::addColumn<WriteTarget>("target");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("params");
    // These three hold result column indexes: those that name the row in the where clause, those
    // compared there only because they changed, and those the returning clause lists.
    QTest::addColumn<QList<int>>("identifying");
    QTest::addColumn<QList<int>>("checked");
    QTest::addColumn<QList<int>>("returned");

    // The returned list may be left out because only a read back of the table's columns fills it;
    // reading back a rowid, or nothing, leaves it empty.
    const auto row = [](const char *name, const QString &dialect, const Case &c, const QString &sql,
                        const QString &params, QList<int> identifying, QList<int> checked,
                        QList<int> returned = {}) {
        QTest::newRow(name) << dialect << c.change << c.target << sql << params << identifying
                            << checked << returned;
    };
    const QVariant one(qint64(1)), two(qint64(2));

    // Age is here to show what is left alone: unchanged and not part of the key, it appears
    // neither in the set list nor among the conditions.
    const Case keyed = MakeCase(ChangeKind::Update, {}, u"Table1"_qs, 1, ReadBack::Rowid,
                                {{u"ID"_qs, Role::Key, one},
                                 Changed(u"Name"_qs, Role::Column, u"Li"_qs, u"Wang"_qs),
                                 {u"Age"_qs, Role::Column, QVariant(qint64(40))}});
    // The set values are numbered before the conditions: ?1 is "Wang", ?2 the key 1 and ?3 the
    // original "Li". With that last condition the update matches nothing if the name has meanwhile
    // become something else.
    row("keyed update (SQLite)", u"sqlite"_qs, keyed,
        uR"(update "Table1" set "Name" = ?1 where "ID" is ?2 and "Name" is ?3 returning rowid)"_qs,
        u"c1 o0 o1"_qs, {0}, {1});
    const Case keyedPg = MakeCase(ChangeKind::Update, u"public"_qs, u"items"_qs, 1,
                                  ReadBack::TableColumns,
                                  {{u"id"_qs, Role::Key, one},
                                   Changed(u"name"_qs, Role::Column, QVariant(), u"x"_qs),
                                   {u"qty"_qs, Role::Column, two}});
    // In PostgreSQL "= null" is not true for any row, so a null original becomes "is null" and
    // takes no parameter. The column still counts as checked, though only two values are bound.
    // The unchanged "qty" is returned too, since the read back covers the table's columns, not
    // just the written ones.
    row("keyed update, null original (PostgreSQL)", u"pg"_qs, keyedPg,
        uR"(update "public"."items" set "name" = $1 where "id" = $2 and "name" is null returning "id", "name", "qty")"_qs,
        u"c1 o0"_qs, {0}, {1}, {0, 1, 2});
    // With the key present a delete compares nothing else, so "name" is neither identifying nor
    // checked. The target asks for a read back, but a deleted row has none and no returning clause
    // is made.
    row("keyed delete (PostgreSQL)", u"pg"_qs,
        MakeCase(ChangeKind::Delete, u"public"_qs, u"items"_qs, 1, ReadBack::TableColumns,
                 {{u"id"_qs, Role::Key, one}, {u"name"_qs, Role::Column, u"one"_qs}}),
        uR"(delete from "public"."items" where "id" = $1)"_qs, u"o0"_qs, {0}, {});
    // Both of the two key columns are in the result, so they name the row and "v" is only checked.
    // In the next case the key is incomplete, and "v" moves from the checked to the identifying
    // columns.
    row("composite key, whole (SQLite)", u"sqlite"_qs,
        MakeCase(ChangeKind::Update, {}, u"Pairs"_qs, 2, ReadBack::Nothing,
                 {{u"a"_qs, Role::Key, one},
                  {u"b"_qs, Role::Key, two},
                  Changed(u"v"_qs, Role::Column, u"x"_qs, u"y"_qs)}),
        uR"(update "Pairs" set "v" = ?1 where "a" is ?2 and "b" is ?3 and "v" is ?4)"_qs,
        u"c2 o0 o1 o2"_qs, {0, 1}, {2});
    // Part of the key does not name the row; a key column held twice does not make up for the
    // part that is missing.
    row("composite key, part of it (SQLite)", u"sqlite"_qs,
        MakeCase(ChangeKind::Update, {}, u"Pairs"_qs, 2, ReadBack::Nothing,
                 {{u"a"_qs, Role::Key, one},
                  {u"a"_qs, Role::Key, one},
                  Changed(u"v"_qs, Role::Column, u"x"_qs, u"y"_qs)}),
        uR"(update "Pairs" set "v" = ?1 where "a" is ?2 and "a" is ?3 and "v" is ?4)"_qs,
        u"c2 o0 o1 o2"_qs, {0, 1, 2}, {});

    const Case rowid = MakeCase(ChangeKind::Update, {}, u"T"_qs, 0, ReadBack::Rowid,
                                {{u"rowid"_qs, Role::Rowid, QVariant(qint64(7))},
                                 Changed(u"Name"_qs, Role::Column, u"a"_qs, u"b"_qs),
                                 {u"Age"_qs, Role::Column, one}});
    // In the condition the rowid is a result column, quoted like the others; in the returning
    // clause it is the target's rowid name, written without quotes.
    row("rowid only (SQLite)", u"sqlite"_qs, rowid,
        uR"(update "T" set "Name" = ?1 where "rowid" is ?2 and "Name" is ?3 returning rowid)"_qs,
        u"c1 o0 o1"_qs, {0}, {1});
    // The table has a key of one column, but the result holds no Key column, so the rowid at index
    // 1 names the row and the first parameter is o1.
    row("key not in the result, rowid is (SQLite)", u"sqlite"_qs,
        MakeCase(
            ChangeKind::Delete, {}, u"T"_qs, 1, ReadBack::Rowid,
            {{u"Name"_qs, Role::Column, u"a"_qs}, {u"rowid"_qs, Role::Rowid, QVariant(qint64(7))}}),
        uR"(delete from "T" where "rowid" is ?1)"_qs, u"o1"_qs, {1}, {});

    // Without a key the original values of the table's columns name the row together. "a" is null
    // and takes no parameter, "total" belongs elsewhere and is skipped, so the parameters go from
    // c2 straight to o2. "b" changed, but it already names the row and is not listed as checked
    // again.
    row("keyless update (PostgreSQL)", u"pg"_qs,
        MakeCase(ChangeKind::Update, u"public"_qs, u"nokey"_qs, 0, ReadBack::TableColumns,
                 {{u"a"_qs, Role::Column, QVariant()},
                  {u"total"_qs, Role::Elsewhere, two},
                  Changed(u"b"_qs, Role::Column, u"x"_qs, u"y"_qs)}),
        uR"(update "public"."nokey" set "b" = $1 where "a" is null and "b" = $2 returning "a", "b")"_qs,
        u"c2 o2"_qs, {0, 2}, {}, {0, 2});
    // SQLite's "is" treats two nulls as equal, so the null original is bound like any other value.
    // Here "a" does take a parameter, unlike in the PostgreSQL case above.
    row("keyless delete (SQLite)", u"sqlite"_qs,
        MakeCase(ChangeKind::Delete, {}, u"nokey"_qs, 0, ReadBack::Rowid,
                 {{u"a"_qs, Role::Column, QVariant()}, {u"b"_qs, Role::Column, u"x"_qs}}),
        uR"(delete from "nokey" where "a" is ?1 and "b" is ?2)"_qs, u"o0 o1"_qs, {0, 1}, {});

    const std::vector<Col> odd = {{u"the Id"_qs, Role::Key, one},
                                  Changed(u"a \"b\""_qs, Role::Column, u"x"_qs, u"y"_qs)};
    // A quote inside a name is doubled and the whole name quoted: a "b" becomes "a ""b""".
    row("quote and space in names (SQLite)", u"sqlite"_qs,
        MakeCase(ChangeKind::Update, {}, u"Odd \"T\""_qs, 1, ReadBack::Rowid, odd),
        uR"(update "Odd ""T""" set "a ""b""" = ?1 where "the Id" is ?2 and "a ""b""" is ?3 returning rowid)"_qs,
        u"c1 o0 o1"_qs, {0}, {1});
    // Schema and table are quoted separately, with the dot between them outside the quotes.
    row("quote and space in names (PostgreSQL)", u"pg"_qs,
        MakeCase(ChangeKind::Update, u"other \"S\""_qs, u"Odd \"T\""_qs, 1, ReadBack::TableColumns,
                 odd),
        uR"(update "other ""S"""."Odd ""T""" set "a ""b""" = $1 where "the Id" = $2 and "a ""b""" = $3)"_qs
            + uR"( returning "the Id", "a ""b""")"_qs,
        u"c1 o0 o1"_qs, {0}, {1}, {0, 1});

    // No column is marked as changed, so an insert has nothing to list and must use "default
    // values" in place of an empty column list.
    const std::vector<Col> nothingEntered = {{u"id"_qs, Role::Key}, {u"name"_qs, Role::Column}};
    row("insert of defaults (SQLite)", u"sqlite"_qs,
        MakeCase(ChangeKind::Insert, {}, u"items"_qs, 1, ReadBack::Rowid, nothingEntered),
        uR"(insert into "items" default values returning rowid)"_qs, QString(), {}, {});
    row("insert of defaults (PostgreSQL)", u"pg"_qs,
        MakeCase(ChangeKind::Insert, u"public"_qs, u"items"_qs, 1, ReadBack::TableColumns,
                 nothingEntered),
        uR"(insert into "public"."items" default values returning "id", "name")"_qs, QString(), {},
        {}, {0, 1});
    // Only entered columns are written: "id" is left to its default, while "qty" was entered as
    // null and is bound as $2. Leaving it out would store the column's default instead of the
    // null.
    row("insert of values (PostgreSQL)", u"pg"_qs,
        MakeCase(ChangeKind::Insert, u"public"_qs, u"items"_qs, 1, ReadBack::TableColumns,
                 {{u"id"_qs, Role::Key},
                  Changed(u"name"_qs, Role::Column, {}, u"new"_qs),
                  Changed(u"qty"_qs, Role::Column, {}, QVariant())}),
        uR"(insert into "public"."items" ("name", "qty") values ($1, $2) returning "id", "name", "qty")"_qs,
        u"c1 c2"_qs, {}, {}, {0, 1, 2});
    // A generated column is read back, never written, and names no row: the others decide it.
    const std::vector<Col> generated = {{u"a"_qs, Role::Column, one},
                                        Changed(u"b"_qs, Role::Column, two, one),
                                        {u"total"_qs, Role::Generated, two}};
    // The original of "total" is known, yet it appears in no condition; "a" and "b" alone name the
    // row.
    row("generated column, keyless (SQLite)", u"sqlite"_qs,
        MakeCase(ChangeKind::Update, {}, u"G"_qs, 0, ReadBack::Nothing, generated),
        uR"(update "G" set "b" = ?1 where "a" is ?2 and "b" is ?3)"_qs, u"c1 o0 o1"_qs, {0, 1}, {});
    // The same columns with a read back: "total", index 2, is missing from the conditions but
    // present in the returned columns.
    row("generated column, keyless (PostgreSQL)", u"pg"_qs,
        MakeCase(ChangeKind::Update, u"public"_qs, u"g"_qs, 0, ReadBack::TableColumns, generated),
        uR"(update "public"."g" set "b" = $1 where "a" = $2 and "b" = $3 returning "a", "b", "total")"_qs,
        u"c1 o0 o1"_qs, {0, 1}, {}, {0, 1, 2});
    // The rowid is asked for by a name the table's columns leave free.
    Case shadowed = MakeCase(
        ChangeKind::Insert, {}, u"R"_qs, 0, ReadBack::Rowid,
        {Changed(u"rowid"_qs, Role::Column, {}, u"x"_qs), {u"oid"_qs, Role::Column}});
    // SQLite knows the rowid as rowid, oid and _rowid_, and a real column of that name hides it.
    // With the first two taken, "returning rowid" would give the column's value "x" instead of the
    // row's number.
    shadowed.target.rowidName = u"_rowid_"_qs;
    row("rowid under another name (SQLite)", u"sqlite"_qs, shadowed,
        uR"(insert into "R" ("rowid") values (?1) returning _rowid_)"_qs, u"c0"_qs, {}, {});
    // SQLite takes an expression at most 1,000 levels deep, and "a and b and c" is one level
    // deeper per condition: a row named by its 2,000 values could not be written.
    std::vector<Col> many;
    // The expected conditions fall into a full group of 32 and a rest of 8, each in its own
    // parentheses.
    QStringList first, second;
    QStringList params;
    for (int i = 0; i < 40; ++i) {
        // Column numbers start at 0 and placeholders at 1, and the numbering runs on across the
        // groups: "c31" is ?32 ends the first, "c32" is ?33 begins the second.
        many.push_back({QStringLiteral("c%1").arg(i), Role::Column, one});
        (i < 32 ? first : second) << QStringLiteral("\"c%1\" is ?%2").arg(i).arg(i + 1);
        params << QStringLiteral("o%1").arg(i);
    }
    QList<int> all;
    for (int i = 0; i < 40; ++i)
        all << i;
    row("many conditions, nested (SQLite)", u"sqlite"_qs,
        MakeCase(ChangeKind::Delete, {}, u"Wide"_qs, 0, ReadBack::Rowid, many),
        uR"(delete from "Wide" where ()"_qs + first.join(u" and ") + u") and ("_qs
            + second.join(u" and ") + u')',
        params.join(u' '), all, {});
    // With nothing to read back the insert ends after its values. A key column that was entered is
    // written like any other, and "v", not entered, is left out.
    row("insert without a rowid (SQLite)", u"sqlite"_qs,
        MakeCase(ChangeKind::Insert, {}, u"W"_qs, 1, ReadBack::Nothing,
                 {Changed(u"k"_qs, Role::Key, {}, u"a"_qs), {u"v"_qs, Role::Column}}),
        uR"(insert into "W" ("k") values (?1))"_qs, u"c0"_qs, {}, {});
}

void TestWritePlan::plansTheStatement()
{
    QFETCH(QString, dialect);
    QFETCH(RowChange, change);
    QFETCH(WriteTarget, target);
    QFETCH(QString, sql);
    QFETCH(QString, params);
    QFETCH(QList<int>, identifying);
    QFETCH(QList<int>, checked);
    QFETCH(QList<int>, returned);

    // Planning needs no database: the statement and the column lists follow from the change, the
    // target and the dialect alone.
    const WritePlan plan = PlanWrite(change, target, DialectNamed(dialect));
    // QCOMPARE leaves the function at the first mismatch, so a wrong statement hides whatever
    // differs in the parameters and lists after it.
    QCOMPARE(plan.statement.sql, sql);
    QCOMPARE(ParamsText(plan.statement.params), params);
    QCOMPARE(Indexes(plan.identifying), identifying);
    QCOMPARE(Indexes(plan.checked), checked);
    QCOMPARE(Indexes(plan.returned), returned);
}

// The row before the write is read with the write's own conditions, its parameters numbered
// from the first again.
void TestWritePlan::selectsTheRowAsTheWriteMatchesIt_data()
{
    QTest::addColumn<QString>("dialect");
    QTest::addColumn<RowChange>("change");
    QTest::addColumn<WriteTarget>("target");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("params");

    // The update itself would bind the new name as ?1, the key as ?2 and the original name as ?3.
    // The select has no set list, so the same two conditions become ?1 and ?2. The null original
    // is still bound.
    const Case keyed = MakeCase(ChangeKind::Update, {}, u"Table1"_qs, 1, ReadBack::Rowid,
                                {{u"ID"_qs, Role::Key, QVariant(qint64(1))},
                                 Changed(u"Name"_qs, Role::Column, QVariant(), u"b"_qs)});
    QTest::newRow("SQLite")
        << u"sqlite"_qs << keyed.change << keyed.target
        << uR"(select "ID", "Name" from "Table1" where "ID" is ?1 and "Name" is ?2)"_qs
        << u"o0 o1"_qs;
    // Here the null original is part of the text, which leaves the key as the only parameter.
    const Case pg = MakeCase(ChangeKind::Update, u"s"_qs, u"t"_qs, 1, ReadBack::TableColumns,
                             {{u"ID"_qs, Role::Key, QVariant(qint64(1))},
                              Changed(u"Name"_qs, Role::Column, QVariant(), u"b"_qs)});
    QTest::newRow("PostgreSQL, null original")
        << u"pg"_qs << pg.change << pg.target
        << uR"(select "ID", "Name" from "s"."t" where "ID" = $1 and "Name" is null)"_qs << u"o0"_qs;
}

void TestWritePlan::selectsTheRowAsTheWriteMatchesIt()
{
    QFETCH(QString, dialect);
    QFETCH(RowChange, change);
    QFETCH(WriteTarget, target);
    QFETCH(QString, sql);
    QFETCH(QString, params);

    const SqlDialect &d = DialectNamed(dialect);
    const WritePlan plan = PlanWrite(change, target, d);
    // The plan supplies the conditions, so it is made from the same change, target and dialect
    // that are passed along with it. The last argument lists the result columns to read, here
    // both.
    const PlannedStatement select = SelectMatching(plan, change, target, d, {0, 1});
    QCOMPARE(select.sql, sql);
    QCOMPARE(ParamsText(select.params), params);
}

void TestWritePlan::refusesAChangeOutsideTheTable()
{
    // An update and an insert must refuse alike, although only the update carries original values.
    for (ChangeKind kind : {ChangeKind::Update, ChangeKind::Insert}) {
        const Case c = MakeCase(kind, {}, u"T"_qs, 1, ReadBack::Rowid,
                                {{u"id"_qs, Role::Key, QVariant(qint64(1))},
                                 Changed(u"gone"_qs, Role::Elsewhere, u"a"_qs, u"b"_qs)});
        try {
            PlanWrite(c.change, c.target, sqlite::SqliteDialect());
            // Reached only if PlanWrite returned without throwing; QFAIL then records the failure
            // and leaves the test.
            QFAIL("planned a write of a column the table does not have");
        } catch (const EOleException &e) {
            // MakeCase leaves the target's name empty for an Elsewhere column, so "gone" can only
            // come from the result column in the change.
            QCOMPARE(
                e.Message(),
                u"The column \"gone\" is not a column of the table \"T\" and cannot be changed"_qs);
            QCOMPARE(e.ErrorCode(), kNotSupported);
        }
    }
    // What the table generates, by its name.
    const Case generated = MakeCase(
        ChangeKind::Update, {}, u"Orders"_qs, 1, ReadBack::Rowid,
        {{u"id"_qs, Role::Key, QVariant(qint64(1))},
         Changed(u"Total"_qs, Role::Generated, QVariant(qint64(3)), QVariant(qint64(4)))});
    try {
        PlanWrite(generated.change, generated.target, sqlite::SqliteDialect());
        QFAIL("planned a write of a generated column");
    } catch (const EOleException &e) {
        // A generated column does belong to the table, so it gets its own message, with the same
        // error code as a column from elsewhere.
        QCOMPARE(
            e.Message(),
            u"The column \"Total\" is generated by the table \"Orders\" from its other columns and cannot be changed"_qs);
        QCOMPARE(e.ErrorCode(), kNotSupported);
    }
    // A delete writes no column: the row goes whatever the result holds besides.
    const Case del = MakeCase(
        ChangeKind::Delete, {}, u"T"_qs, 1, ReadBack::Rowid,
        {{u"id"_qs, Role::Key, QVariant(qint64(1))}, {u"gone"_qs, Role::Elsewhere, u"a"_qs}});
    // "gone" is not marked as changed and adds no condition; the key alone makes up the where
    // clause.
    QCOMPARE(PlanWrite(del.change, del.target, sqlite::SqliteDialect()).statement.sql,
             uR"(delete from "T" where "id" is ?1)"_qs);
}

// Provides main with a QCoreApplication, so the test runs without a display. The moc file has to
// be included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWritePlan)
#include "tst_writeplan.moc"
