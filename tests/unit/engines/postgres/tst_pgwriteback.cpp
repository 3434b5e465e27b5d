// Rows written back to a PostgreSQL table: optimistic updates and deletes by key, inserts that
// return the row as stored, conflicts made by another session, tables without a key, values the
// server refuses.
#include "support/rowchange.h"
#include "support/pgtestserver.h"

#include "engines/engine.h"
#include "engines/writeback.h"
#include "core/exceptions.h"

#include <QTest>

using namespace engines;

namespace {

using testsupport::ChangeOf;
using testsupport::Read;
using testsupport::ReadAll;
using testsupport::Set;

// One name serves to create the database, to connect to it and to build the prefix of the error
// text expected in valueTheColumnRejects.
const QString kDatabase = QStringLiteral("tst_pgwriteback");

// Joins the cells of a row with commas and the rows with semicolons, so that one string compare
// covers a whole result: the rows (1, a) and (2, b) give "1,a;2,b", and a single cell comes back
// bare. It does not go through connection_, so the checks do not rest on the connection under
// test.
QString Psql1(const QString &sql)
{
    const auto rows = pgtest::Psql(kDatabase, sql);
    QStringList lines;
    for (const QStringList &row : rows)
        lines << row.join(u',');
    return lines.join(u';');
}

} // namespace

// QTest calls init before each test and again before each row of a data-driven one, so the tests
// may alter or drop what they like in the tables without minding their order.
class TestPgWriteBack : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void updatesByKey();
    void insertReturnsTheStoredRow();
    void deletesByKey();
    void conflictWithAnotherSession_data();
    void conflictWithAnotherSession();
    void tableWithoutKey();
    void oddNamesInAnotherSchema();
    void valueTheColumnRejects_data();
    void valueTheColumnRejects();
    void editAfterTheConnectionWasLost_data();
    void editAfterTheConnectionWasLost();

private:
    // Replaced by init, after its drop statements have run: the connection of the test before is
    // still open at that moment. A test that left a transaction open on it, having touched one of
    // these tables, would make the drop wait for its lock.
    std::unique_ptr<Connection> connection_;
};

void TestPgWriteBack::initTestCase()
{
    // Runs once, before the first init, which needs the database to be there. The tables are not
    // made here because each test wants them fresh.
    InitializeEngines();
    pgtest::CreateDatabase(kDatabase);
}

void TestPgWriteBack::init()
{
    // The drops also clear what oddNamesInAnotherSchema makes, and "if exists" lets them pass on
    // the new database. Creating items anew starts its serial again: the two rows take the ids 1
    // and 2, so the next generated id is 3.
    pgtest::Psql(
        kDatabase,
        QStringLiteral(
            "drop table if exists items, nokey, public.\"Odd \"\"T\"\"\";"
            "drop schema if exists \"other Schema\" cascade;"
            "create table items (id serial primary key, name varchar(5) not null, qty int4 default 7 check (qty >= 0),"
            " price numeric(8,2), seen timestamptz, data bytea);"
            "insert into items (name, qty, price, seen, data) values ('one', 1, 1.50, '2024-01-02 03:04:05+01', '\\x01'),"
            " ('two', 2, null, null, null);"
            "create table nokey (a int4, b text);"
            "insert into nokey values (1, 'x'), (2, 'same'), (2, 'same');"));
    connection_ = Connect(pgtest::ConnectionString(kDatabase));
}

void TestPgWriteBack::updatesByKey()
{
    const Read read = ReadAll(*connection_, u"select * from items order by id"_qs);
    // The order by makes row 0 the one with id 1. Column numbers here and below follow the create
    // statement: 0 id, 1 name, 2 qty, 3 price, 4 seen, 5 data.
    RowChange change = ChangeOf(read, 0, ChangeKind::Update);
    Set(change, 1, u"uno"_qs);
    Set(change, 3, u"2.5"_qs);
    // The length has to be given: the first byte is zero, and QByteArray would otherwise take the
    // literal for an empty string.
    Set(change, 5, QByteArray("\0\xff", 2));
    const std::vector<QVariant> stored = connection_->Apply(change);
    QCOMPARE(stored[1].toString(), u"uno"_qs);
    QCOMPARE(stored[3].toString(), u"2.50"_qs); // as the column keeps it
    QCOMPARE(stored[5].toByteArray(), QByteArray("\0\xff", 2));
    QCOMPARE(stored[4], change.original[4]); // a timestamptz read back in the zone it was shown in
    // qty was not set and must still be 1; the bytes are compared as hex, 00 and ff.
    QCOMPARE(Psql1(u"select name, qty, price, encode(data, 'hex') from items where id = 1"_qs),
             u"uno,1,2.50,00ff"_qs);
    // The neighbouring row shows that the update was held to its key.
    QCOMPARE(Psql1(u"select name from items where id = 2"_qs), u"two"_qs);
}

void TestPgWriteBack::insertReturnsTheStoredRow()
{
    const Read read = ReadAll(*connection_, u"select * from items order by id"_qs);
    RowChange change = ChangeOf(read, -1, ChangeKind::Insert);
    // A new row was never read, so there are no original values to match it against.
    change.original.clear();
    // Only the name is set. Were the untouched columns sent as nulls, qty would be stored as null
    // and not take its default of 7, and the null id would be refused.
    Set(change, 1, u"new"_qs);
    const std::vector<QVariant> stored = connection_->Apply(change);
    QCOMPARE(stored[0].toLongLong(), 3); // the generated key
    QCOMPARE(stored[2].toLongLong(), 7); // the default
    QVERIFY(stored[3].isNull());
    QCOMPARE(Psql1(u"select id, name, qty from items where name = 'new'"_qs), u"3,new,7"_qs);
}

void TestPgWriteBack::deletesByKey()
{
    const Read read = ReadAll(*connection_, u"select * from items order by id"_qs);
    // A delete has no stored row to return, hence the empty result. Row 1 of the read is id 2, so
    // "one" is what remains.
    QVERIFY(connection_->Apply(ChangeOf(read, 1, ChangeKind::Delete)).empty());
    QCOMPARE(Psql1(u"select string_agg(name, ',') from items"_qs), u"one"_qs);
    // A second delete of the same row finds nothing: someone else's doing, as far as it knows.
    QVERIFY_THROWS_EXCEPTION(EOleException,
                             connection_->Apply(ChangeOf(read, 1, ChangeKind::Delete)));
}

void TestPgWriteBack::conflictWithAnotherSession_data()
{
    QTest::addColumn<QString>("otherSession");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message"); // the row read again by its key says which
    const QString removed
        = u"The row cannot be written: it was removed from the table public.items by someone else since it was read"_qs;
    QTest::newRow("update after another update")
        << u"update items set name = 'other' where id = 1"_qs << int(ChangeKind::Update)
        << u"The row cannot be written: it was changed by someone else since it was read; it now holds name = other"_qs;
    // The not null constraint has to go first, or the server would refuse the other session's own
    // update. The next init makes the table with the constraint again.
    QTest::newRow("update after another update to null")
        << u"alter table items alter name drop not null; update items set name = null where id = 1"_qs
        << int(ChangeKind::Update)
        << u"The row cannot be written: it was changed by someone else since it was read; it now holds name = null"_qs;
    QTest::newRow("update after another delete")
        << u"delete from items where id = 1"_qs << int(ChangeKind::Update) << removed;
    QTest::newRow("delete after another delete")
        << u"delete from items where id = 1"_qs << int(ChangeKind::Delete) << removed;
}

void TestPgWriteBack::conflictWithAnotherSession()
{
    QFETCH(QString, otherSession);
    QFETCH(int, kind);
    QFETCH(QString, message);
    // Read before the other session writes, so that the change carries outdated original values:
    // it expects the name "one" where the table may already hold "other".
    const Read read = ReadAll(*connection_, u"select * from items order by id"_qs);
    pgtest::Psql(kDatabase, otherSession);
    // Taken after the other session's write and before ours, so that the compare at the end shows
    // whether Apply itself altered anything.
    const QString before = Psql1(u"select * from items order by id"_qs);
    RowChange change = ChangeOf(read, 0, ChangeKind(kind));
    if (change.kind == ChangeKind::Update)
        Set(change, 1, u"mine"_qs);
    try {
        connection_->Apply(change);
        // QFAIL records the failure and returns from the test; it does not throw, so the catch
        // below does not take it for a conflict.
        QFAIL("no conflict");
    } catch (const EOleException &e) {
        QCOMPARE(e.Message(), message);
        QCOMPARE(e.ErrorCode(), kConcurrencyViolation);
    }
    QCOMPARE(Psql1(u"select * from items order by id"_qs), before);
    // The update cases set column 1 and expect "mine" to be there still; the delete case set
    // nothing and expects the value that was read.
    QCOMPARE(change.current[1], change.changed[1]
                                    ? QVariant(u"mine"_qs)
                                    : change.original[1]); // the user's change is kept
}

void TestPgWriteBack::tableWithoutKey()
{
    // Ordered by a, row 0 is (1, 'x'), the only one of its kind, and rows 1 and 2 are the two (2,
    // 'same'). With no key, the values read are what finds a row.
    const Read read = ReadAll(*connection_, u"select * from nokey order by a"_qs);
    RowChange change = ChangeOf(read, 0, ChangeKind::Update);
    Set(change, 1, u"y"_qs);
    connection_->Apply(change);
    QCOMPARE(Psql1(u"select b from nokey where a = 1"_qs), u"y"_qs);

    // Two rows alike: neither can be told apart, and nothing is written.
    for (ChangeKind kind : {ChangeKind::Update, ChangeKind::Delete}) {
        RowChange twin = ChangeOf(read, 1, kind);
        if (kind == ChangeKind::Update)
            Set(twin, 1, u"changed"_qs);
        try {
            connection_->Apply(twin);
            QFAIL("wrote one of two rows alike");
        } catch (const EOleException &e) {
            QVERIFY2(
                e.Message().contains(u"2 rows of the table public.nokey hold the same values"_qs),
                qPrintable(e.Message()));
        }
        // Either kind of write would show here: an update would turn a "same" into "changed", and
        // a delete would take a row away, so the count would drop below 2.
        QCOMPARE(Psql1(u"select count(*) from nokey where b = 'same'"_qs), u"2"_qs);
    }

    // A row whose values another session changed has no identity left: as far as this table
    // can tell, it is gone.
    pgtest::Psql(kDatabase, u"update nokey set b = 'other' where a = 1"_qs);
    try {
        // The change is reused as it was: it looks for (1, 'x'), but the row became "y" by the
        // first Apply and "other" by the update above.
        connection_->Apply(change);
        QFAIL("wrote a row that is no longer there");
    } catch (const EOleException &e) {
        QCOMPARE(
            e.Message(),
            u"The row cannot be written: it was removed from the table public.nokey by someone else since it was read"_qs);
    }
}

// A table outside the search path whose names need quotes: the columns name it as it is named
// (unquoted, its schema apart), and every statement of the write reaches it and no other.
void TestPgWriteBack::oddNamesInAnotherSchema()
{
    // The table in public has the same name, the same columns and a row with the same key 1. A
    // statement that left out the schema would find it through the search path and change the
    // wrong row.
    pgtest::Psql(
        kDatabase,
        QStringLiteral(
            "create schema \"other Schema\";"
            "create table \"other Schema\".\"Odd \"\"T\"\"\" (\"the Id\" int4 primary key, \"a \"\"b\"\"\" text);"
            "create table public.\"Odd \"\"T\"\"\" (\"the Id\" int4 primary key, \"a \"\"b\"\"\" text);"
            "insert into \"other Schema\".\"Odd \"\"T\"\"\" values (1, 'one'), (2, 'two');"
            "insert into public.\"Odd \"\"T\"\"\" values (1, 'public one');"));
    // In SQL a quote inside a quoted name is doubled, so this stands for the table Odd "T" in
    // other Schema.
    const QString table = u"\"other Schema\".\"Odd \"\"T\"\"\""_qs;
    const Read read = ReadAll(*connection_, u"select * from "_qs + table + u" order by 1"_qs);
    for (const Column &column : read.columns) {
        QCOMPARE(column.sourceSchema, u"other Schema"_qs);
        QCOMPARE(column.sourceTable, u"Odd \"T\""_qs);
    }
    QCOMPARE(read.columns[1].sourceColumn, u"a \"b\""_qs);

    RowChange update = ChangeOf(read, 0, ChangeKind::Update);
    Set(update, 1, u"uno"_qs);
    QCOMPARE(connection_->Apply(update)[1].toString(), u"uno"_qs);
    QVERIFY_THROWS_EXCEPTION(EOleException,
                             connection_->Apply(update)); // matched on its original value

    RowChange insert = ChangeOf(read, -1, ChangeKind::Insert);
    insert.original.clear();
    // This key is a plain int4 with no sequence behind it, unlike the one of items, so the insert
    // has to bring its own value.
    Set(insert, 0, qint64(3));
    Set(insert, 1, u"three"_qs);
    QCOMPARE(connection_->Apply(insert)[0].toLongLong(), 3);

    QVERIFY(connection_->Apply(ChangeOf(read, 1, ChangeKind::Delete)).empty());
    QCOMPARE(Psql1(u"select string_agg(\"a \"\"b\"\"\", ',' order by 1) from "_qs + table),
             u"uno,three"_qs);
    // The row in public is as it was made, so none of the writes strayed there.
    QCOMPARE(Psql1(u"select string_agg(\"a \"\"b\"\"\", ',') from public.\"Odd \"\"T\"\"\""_qs),
             u"public one"_qs);
}

// The messages are compared word for word, so the test server has to report in English. The
// constraint name items_qty_check is the one PostgreSQL forms from table and column, since the
// create statement gives none.
void TestPgWriteBack::valueTheColumnRejects_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("too long") << 1 << QVariant(u"toolong"_qs)
                              << u"value too long for type character varying(5)"_qs;
    QTest::newRow("null into not null")
        << 1 << QVariant()
        << u"null value in column \"name\" of relation \"items\" violates not-null constraint"_qs;
    QTest::newRow("not a number") << 2 << QVariant(u"many"_qs)
                                  << u"invalid input syntax for type integer: \"many\""_qs;
    QTest::newRow("check")
        << 2 << QVariant(qint64(-1))
        << u"new row for relation \"items\" violates check constraint \"items_qty_check\""_qs;
}

void TestPgWriteBack::valueTheColumnRejects()
{
    QFETCH(int, column);
    QFETCH(QVariant, value);
    QFETCH(QString, message);
    const Read read = ReadAll(*connection_, u"select * from items order by id"_qs);
    RowChange change = ChangeOf(read, 0, ChangeKind::Update);
    Set(change, column, value);
    try {
        connection_->Apply(change);
        QFAIL("the server took the value");
    } catch (const EOleException &e) {
        // The server's own words, after the database and the server they come from.
        QCOMPARE(e.Message(), kDatabase + u" on "_qs + pgtest::SocketDir() + u": "_qs + message);
    }
    QCOMPARE(Psql1(u"select name, qty from items where id = 1"_qs), u"one,1"_qs);
    // The connection is out of the failed transaction and writes the next change.
    Set(change, column, column == 1 ? QVariant(u"ok"_qs) : QVariant(qint64(3)));
    // The same change with an acceptable value: "ok" fits varchar(5) and 3 passes the check. Its
    // original values still match because the refused write left the row alone. An exception here
    // would fail the test.
    connection_->Apply(change);
}

void TestPgWriteBack::editAfterTheConnectionWasLost_data()
{
    QTest::addColumn<bool>("restart"); // else the server ends the connection's backend
    QTest::newRow("backend terminated") << false;
    QTest::newRow("server restarted") << true;
}

// The server ended the idle connection: the next edit connects again and is written at the
// first try, as the next read would be.
void TestPgWriteBack::editAfterTheConnectionWasLost()
{
    QFETCH(bool, restart);
    const Read read = ReadAll(*connection_, u"select * from items order by id"_qs);
    // Each PostgreSQL connection is served by a process of its own, so this number tells later
    // whether the connection is still the same one.
    const std::int64_t pid
        = pgtest::FetchAll(*connection_, u"select pg_backend_pid()"_qs)->Cell(0, 0).integer;
    if (restart) {
        pgtest::Halt();
        pgtest::Resume();
    } else {
        // The second argument makes the server wait up to 10000 ms for the process to end, and "t"
        // says that it did. Without the wait, the edit could still reach the old process.
        QCOMPARE(Psql1(QStringLiteral("select pg_terminate_backend(%1, 10000)").arg(pid)), u"t"_qs);
    }
    // Built from rows read over the lost connection: the change must stay valid across the
    // reconnect, as the row itself has not changed.
    RowChange change = ChangeOf(read, 0, ChangeKind::Update);
    Set(change, 1, u"again"_qs);
    try {
        connection_->Apply(change);
    } catch (const EOleException &e) {
        QFAIL(qPrintable(e.Message()));
    }
    QCOMPARE(Psql1(u"select name from items where id = 1"_qs), u"again"_qs);
    // A different process id shows that the edit went over a new connection and that the old one
    // had really gone.
    QVERIFY(pgtest::FetchAll(*connection_, u"select pg_backend_pid()"_qs)->Cell(0, 0).integer
            != pid);
}

QTEST_MAIN(TestPgWriteBack)
#include "tst_pgwriteback.moc"
