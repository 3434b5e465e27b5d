// The ODBC engine's own cases: the exact values of each SQL type as MariaDB's and SQLite's drivers
// give them, values longer than a bound buffer, the refusals (a wrong password, which no message
// shows; a write, which this engine does not make yet) and the quoting of its connection string.
#include "support/odbctestsource.h"
#include "support/scriptedwait.h"
#include "support/snapshotfetch.h"
#include "support/sqlitefile.h"

#include "engines/connectionstring.h"
#include "engines/engine.h"
#include "engines/odbc/odbcengine.h"
#include "core/exceptions.h"

#include <QTemporaryDir>
#include <QDate>

#include <functional>
#include <limits>
#include <QTest>

using engines::CellType;
using testsupport::CellValue;
using testsupport::FetchAll;

namespace {

const QString kDatabase = QStringLiteral("tst_odbcengine");

QString OleFailure(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EOleException &e) {
        return e.Message();
    }
    return QStringLiteral("(no EOleException)");
}

} // namespace

class TestOdbcEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        mariaDb_ = odbctest::MariaDbRuns(&whyNoMariaDb_);
        engines::InitializeEngines();
    }
    void cleanupTestCase() { engines::FinalizeEngines(); }

    void quotesTheConnectionString_data();
    void quotesTheConnectionString();
    void mariaDbValuesAreExact();
    void longValuesAreReadWhole_data();
    void longValuesAreReadWhole();
    void wrongPasswordIsNotShown();
    void writesAreRefusedClearly();
    void givingUpStopsAFetchOfTheUiThread();
    void statementsWithoutRows();

private:
    bool mariaDb_ = false;
    QString whyNoMariaDb_;
};

void TestOdbcEngine::quotesTheConnectionString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("odbc");
    QTest::newRow("a DSN, ADO's names as ODBC's")
        << u"Provider=MSDASQL;Data Source=sales;User ID=me;Password=pw"_qs
        << u"DSN=sales;UID=me;PWD=pw"_qs;
    QTest::newRow("the driver braced, other keywords as written")
        << u"Provider=MSDASQL;Driver=MariaDB;SERVER=db;Option=3;Persist Security Info=False"_qs
        << u"Driver={MariaDB};SERVER=db;Option=3"_qs;
    QTest::newRow("separator, braces and blanks in a value")
        << u"Provider=MSDASQL;DSN=x;PWD={a;b}}c{d};Database=' my db '"_qs
        << u"DSN=x;PWD={a;b}}c{d};Database={ my db }"_qs;
    QTest::newRow("a closing brace alone") << u"Provider=MSDASQL;PWD='}'"_qs << u"PWD={}}}"_qs;
    QTest::newRow("an equals sign stays bare") << u"Provider=MSDASQL;PWD=a=b"_qs << u"PWD=a=b"_qs;
}

void TestOdbcEngine::quotesTheConnectionString()
{
    QFETCH(QString, text);
    QFETCH(QString, odbc);
    const auto settings = engines::ConnectionString::Parse(text);
    QCOMPARE(engines::odbc::OdbcConnectionString(settings), odbc);
    // And the identifiers of the statements it will write, with the driver's quote.
    QCOMPARE(engines::odbc::QuoteIdentifier(u"a`b"_qs, u"`"_qs), u"`a``b`"_qs);
    QCOMPARE(engines::odbc::QuoteIdentifier(u"Name"_qs, u" "_qs), u"Name"_qs);
}

void TestOdbcEngine::mariaDbValuesAreExact()
{
    if (!mariaDb_)
        QSKIP(qPrintable(whyNoMariaDb_));
    odbctest::CreateMariaDbDatabase(kDatabase);
    odbctest::MariaDb(
        kDatabase,
        u"create table Table1 (ID int primary key, Big bigint, UBig bigint unsigned,"
        " Price decimal(30,10), R float, D double, Day date, At datetime(6), T time(3),"
        " Flag bit(1), Bytes varbinary(10), Name varchar(10));"
        "insert into Table1 values"
        " (1, -9223372036854775808, 18446744073709551615, -12345678901234567890.0123456789,"
        " 0.1, 0.1, '2024-02-29', '2024-03-31 01:02:03.123456', '-838:59:59.000', 1,"
        " x'00ff00', '数据库'),"
        " (2, null, null, null, null, null, null, null, null, null, null, null),"
        " (3, 9223372036854775807, 0, 1.5, -2, 1e308, '1000-01-01', '2024-01-01 00:00:00', '00:00:01.5', 0, x'', '')"_qs);
    const auto connection = engines::Connect(odbctest::MariaDbConnectionString(kDatabase));
    const auto rows = FetchAll(*connection, u"select * from Table1 order by ID"_qs);
    QCOMPARE(rows->PublishedRows(), 3);
    const QList<int> types{int(CellType::Integer), int(CellType::Integer),  int(CellType::Decimal),
                           int(CellType::Decimal), int(CellType::Real),     int(CellType::Real),
                           int(CellType::Date),    int(CellType::DateTime), int(CellType::Text),
                           int(CellType::Boolean), int(CellType::Blob),     int(CellType::Text)};
    for (int c = 0; c < types.size(); ++c)
        QCOMPARE(int(rows->Columns()[c].declaredType), types[c]);

    QCOMPARE(CellValue(*rows, 0, 1), QVariant(std::numeric_limits<qlonglong>::min()));
    QCOMPARE(CellValue(*rows, 0, 2), QVariant(u"18446744073709551615"_qs));
    QCOMPARE(CellValue(*rows, 0, 3), QVariant(u"-12345678901234567890.0123456789"_qs));
    QCOMPARE(rows->Cell(0, 3).type, CellType::Decimal);
    QCOMPARE(CellValue(*rows, 0, 4), QVariant(0.1)); // the float's shortest text
    QCOMPARE(CellValue(*rows, 0, 5), QVariant(0.1));
    QCOMPARE(CellValue(*rows, 0, 6), QVariant(QDate(2024, 2, 29)));
    QCOMPARE(CellValue(*rows, 0, 7), QVariant(u"2024-03-31 01:02:03.123456"_qs));
    QCOMPARE(CellValue(*rows, 0, 8), QVariant(u"-838:59:59.000"_qs));
    QCOMPARE(CellValue(*rows, 0, 9), QVariant(true));
    QCOMPARE(CellValue(*rows, 0, 10), QVariant(QByteArray("\x00\xff\x00", 3)));
    QCOMPARE(CellValue(*rows, 0, 11), QVariant(u"数据库"_qs));
    for (int c = 1; c < types.size(); ++c)
        QCOMPARE(rows->Cell(1, c).type, CellType::Null);
    QCOMPARE(CellValue(*rows, 2, 1), QVariant(std::numeric_limits<qlonglong>::max()));
    QCOMPARE(CellValue(*rows, 2, 2), QVariant(u"0"_qs));
    QCOMPARE(CellValue(*rows, 2, 3), QVariant(u"1.5000000000"_qs));
    QCOMPARE(CellValue(*rows, 2, 4), QVariant(-2.0));
    QCOMPARE(CellValue(*rows, 2, 5), QVariant(1e308));
    QCOMPARE(CellValue(*rows, 2, 6), QVariant(QDate(1000, 1, 1)));
    QCOMPARE(CellValue(*rows, 2, 7), QVariant(u"2024-01-01 00:00:00"_qs));
    QCOMPARE(CellValue(*rows, 2, 9), QVariant(false));
    // Empty is not NULL.
    QCOMPARE(rows->Cell(2, 10).type, CellType::Blob);
    QCOMPARE(rows->Cell(2, 10).bytes.size(), std::size_t(0));
    QCOMPARE(rows->Cell(2, 11).type, CellType::Text);
    QCOMPARE(rows->Cell(2, 11).bytes.size(), std::size_t(0));
}

void TestOdbcEngine::longValuesAreReadWhole_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("MariaDB") << "MariaDB";
    QTest::newRow("SQLite") << "SQLite";
}

// Values far beyond a bound buffer, and in SQLite a varchar(5) that holds more than five
// characters (the driver says five): every one whole, between short ones, over more rows than
// one block.
void TestOdbcEngine::longValuesAreReadWhole()
{
    QFETCH(QString, engine);
    const int rows = 3000;
    QTemporaryDir dir;
    QString connectionString;
    if (engine == u"MariaDB") {
        if (!mariaDb_)
            QSKIP(qPrintable(whyNoMariaDb_));
        odbctest::CreateMariaDbDatabase(kDatabase);
        odbctest::MariaDb(
            kDatabase,
            u"create table Table1 (ID int primary key, Name longtext, Data longblob, Short varchar(5));"
            "insert into Table1 select seq, if(seq % 1000 = 7, repeat('长', 70000), concat('v', seq)),"
            " if(seq % 1000 = 8, repeat(x'00', 100000), null), repeat('x', seq % 9 div 2)"
            " from seq_1_to_%1"_qs.arg(rows));
        connectionString = odbctest::MariaDbConnectionString(kDatabase);
    } else {
        QString why;
        if (odbctest::SqliteDriver(&why).isEmpty())
            QSKIP(qPrintable(why));
        const QString path = dir.filePath(u"1.mdb"_qs);
        testdb::SqliteFile(path).Run(
            u"create table Table1 (ID integer primary key, Name varchar(5), Data blob, Short varchar(5));"
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1)"
            " insert into Table1 select i, case when i % 1000 = 7"
            " then replace(hex(zeroblob(70000)), '00', '长') else 'v' || i end,"
            " case when i % 1000 = 8 then zeroblob(100000) end, substr('xxxxxxxxx', 1, i % 9)"
            " from n"_qs.arg(rows));
        connectionString = odbctest::SqliteConnectionString(path);
    }
    const auto connection = engines::Connect(connectionString);
    const auto snapshot = FetchAll(*connection, u"select * from Table1 order by ID"_qs);
    QCOMPARE(snapshot->PublishedRows(), rows);
    for (int r = 0; r < rows; ++r) {
        const int id = r + 1;
        QCOMPARE(CellValue(*snapshot, r, 0), QVariant(qlonglong(id)));
        const QString name = id % 1000 == 7 ? QString(70000, u'长') : u"v%1"_qs.arg(id);
        QCOMPARE(CellValue(*snapshot, r, 1), QVariant(name));
        if (id % 1000 == 8)
            QCOMPARE(CellValue(*snapshot, r, 2), QVariant(QByteArray(100000, '\0')));
        else
            QCOMPARE(snapshot->Cell(r, 2).type, CellType::Null);
        // MariaDB keeps a varchar(5) to five characters; SQLite keeps whatever it is given.
        const int shortLength = engine == u"MariaDB" ? id % 9 / 2 : id % 9;
        QCOMPARE(CellValue(*snapshot, r, 3), QVariant(QString(shortLength, u'x')));
    }
}

void TestOdbcEngine::wrongPasswordIsNotShown()
{
    if (!mariaDb_)
        QSKIP(qPrintable(whyNoMariaDb_));
    const QString password = u"wrong;pass}word"_qs;
    const QString failure = OleFailure([&] {
        engines::Connect(
            u"Provider=MSDASQL;Driver={MariaDB};Socket=%1;Database=mysql;User ID=secured;Password='%2'"_qs
                .arg(odbctest::MariaDbSocket(), password));
    });
    QVERIFY2(failure.startsWith(u"mysql: Access denied for user 'secured'@'localhost'"_qs),
             qPrintable(failure));
    QVERIFY2(!failure.contains(u"wrong"_qs) && !failure.contains(u"}word"_qs), qPrintable(failure));
    // The right one, braced as ODBC asks, gets in.
    const auto connection = engines::Connect(
        u"Provider=MSDASQL;Driver={MariaDB};Socket=%1;Database=mysql;UID=secured;PWD={right password}"_qs
            .arg(odbctest::MariaDbSocket()));
    QCOMPARE(CellValue(*FetchAll(*connection, u"select current_user()"_qs), 0, 0),
             QVariant(u"secured@localhost"_qs));
    // A background load would need the password again, which the program does not keep.
    const QString background = OleFailure(
        [&] { connection->ExecuteForBackground(u"select 1"_qs); });
    QVERIFY2(background.contains(u"keeps no password"_qs), qPrintable(background));
}

void TestOdbcEngine::writesAreRefusedClearly()
{
    QString why;
    if (odbctest::SqliteDriver(&why).isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"1.mdb"_qs);
    testdb::SqliteFile(path).Run(u"create table Table1 (ID integer primary key, Name text);"
                                 "insert into Table1 values (1, 'one')"_qs);
    const auto connection = engines::Connect(odbctest::SqliteConnectionString(path));
    QVERIFY(!connection->CanUpdate());
    const auto snapshot = FetchAll(*connection, u"select * from Table1"_qs);
    engines::RowChange change;
    change.columns = snapshot->Columns();
    change.original = {QVariant(qlonglong(1)), QVariant(u"one"_qs)};
    change.current = {QVariant(qlonglong(1)), QVariant(u"two"_qs)};
    change.changed = {false, true};
    QCOMPARE(OleFailure([&] { connection->Apply(change); }),
             path + u": changes cannot be written back through ODBC yet"_qs);
    QCOMPARE(testdb::Value(path, u"select Name from Table1"_qs), QVariant(u"one"_qs));
}

// A fetch on the UI thread that takes long shows the wait box between the driver's calls, and
// giving up there ends it as a failure.
void TestOdbcEngine::givingUpStopsAFetchOfTheUiThread()
{
    QString why;
    if (odbctest::SqliteDriver(&why).isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"1.mdb"_qs);
    testdb::SqliteFile(path).Run(
        u"create table Table1 (ID integer primary key, Name text);"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000)"
        " insert into Table1 select i, 'name ' || i from n"_qs);
    // StepAPI: the driver steps the rows as they are fetched (else it reads them all at the
    // execute, where nothing can be given up).
    const auto connection = engines::Connect(
        odbctest::SqliteConnectionString(path, u"StepAPI=1"_qs));
    // Four million rows: more than any machine reads before the box comes.
    const auto cursor = connection->Execute(u"select a.ID, b.Name from Table1 a, Table1 b"_qs);
    engines::Snapshot snapshot(cursor->Columns());
    ScriptedWait box;
    box.answer = [](int) { return false; };
    const QString failure = OleFailure([&] {
        while (cursor->FetchInto(snapshot, 10'000'000)) {
        }
    });
    QCOMPARE(box.begun, QStringList{u"Waiting for %1: reading the rows..."_qs.arg(path)});
    QVERIFY2(failure.startsWith(path + u": reading the rows"_qs), qPrintable(failure));
    QVERIFY(snapshot.AppendedRows() < 4'000'000);
    QCOMPARE(box.ended, 1);
}

// A statement that yields no rows, or touches none, has no columns and an empty result.
void TestOdbcEngine::statementsWithoutRows()
{
    QString why;
    if (odbctest::SqliteDriver(&why).isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"1.mdb"_qs);
    testdb::SqliteFile(path).Run(u"create table Table1 (ID integer primary key)"_qs);
    const auto connection = engines::Connect(odbctest::SqliteConnectionString(path));
    for (const QString &sql :
         {u"create table Other (a)"_qs, u"delete from Table1 where ID = 5"_qs}) {
        const auto result = FetchAll(*connection, sql);
        QCOMPARE(result->ColumnCount(), 0);
        QCOMPARE(result->PublishedRows(), 0);
    }
    QCOMPARE(testdb::Value(path, u"select count(*) from sqlite_schema where name = 'Other'"_qs),
             QVariant(qlonglong(1)));
}

QTEST_GUILESS_MAIN(TestOdbcEngine)
#include "tst_odbcengine.moc"
