// The ODBC engine's own cases: the exact values of each SQL type as MariaDB's and SQLite's drivers
// give them, values longer than a bound buffer, a wrong password (which no message shows), a
// password kept for the background load's connection, rows written back by key and the
// conflicts of a write, and the quoting of its connection string.
#include "support/odbctestsource.h"
#include "support/rowchange.h"
#include "support/scriptedwait.h"
#include "support/snapshotfetch.h"
#include "support/sqlitefile.h"

#include "engines/connectionstring.h"
#include "engines/engine.h"
#include "engines/odbc/odbccredentials.h"
#include "engines/odbc/odbcengine.h"
#include "engines/writeback.h"
#include "core/exceptions.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QDate>

#include <exception>
#include <functional>
#include <limits>
#include <thread>
#include <QTest>

using engines::CellType;
using testsupport::CellValue;
using testsupport::FetchAll;

namespace {

const QString kDatabase = QStringLiteral("tst_odbcengine");

using testsupport::OleFailure;

// The table of the background loads over MariaDB: Big, of `rows` rows (ID 1.., Name "name ID"),
// and Late, empty.
QString MakeBigTable(int rows)
{
    odbctest::CreateMariaDbDatabase(kDatabase);
    odbctest::MariaDb(
        kDatabase,
        u"drop table if exists Big; drop table if exists Late;"
        "create table Big (ID int primary key, Name varchar(20)); create table Late (a int);"
        "set max_recursive_iterations = %1;"
        "insert into Big select i, concat('name ', i) from (with recursive n(i) as"
        " (select 1 union all select i + 1 from n where i < %1) select i from n) numbers"_qs.arg(
            rows));
    return odbctest::MariaDbConnectionString(kDatabase);
}

// Fetches the cursor's rows on a thread of its own, as the background fetch does, `chunk` rows
// at a time; `afterFirst` runs on that thread once the first chunk is in. The failure, if any,
// is kept in `error`.
std::unique_ptr<engines::Snapshot>
FetchOnAnotherThread(engines::Cursor &cursor, int chunk, std::exception_ptr &error,
                     const std::function<void()> &afterFirst = {})
{
    auto snapshot = std::make_unique<engines::Snapshot>(cursor.Columns());
    std::thread([&] {
        try {
            bool more = cursor.FetchInto(*snapshot, chunk);
            if (afterFirst)
                afterFirst();
            while (more)
                more = cursor.FetchInto(*snapshot, chunk);
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    snapshot->Publish();
    return snapshot;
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
    void backgroundLoadsWithThePassword();
    void masksThePasswordInDriverText_data();
    void masksThePasswordInDriverText();
    void writesBack_data();
    void writesBack();
    void oddNamesAreQuoted_data() { writesBack_data(); }
    void oddNamesAreQuoted();
    void conflictsAreToldApart_data();
    void conflictsAreToldApart();
    void givingUpStopsAFetchOfTheUiThread_data();
    void givingUpStopsAFetchOfTheUiThread();
    void backgroundLoadRunsOnTheFetchThread();
    void backgroundLoadThatCannotStartThrowsAtOnce_data();
    void backgroundLoadThatCannotStartThrowsAtOnce();
    void backgroundLoadCancelledMidway_data();
    void backgroundLoadCancelledMidway();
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
        " (3, 9223372036854775807, 0, 1.5, -2, 1e308, '1000-01-01', '2024-01-01 00:00:00', '00:00:01.5', 0, x'', ''),"
        // A varchar filled to its declared characters, of four bytes each in UTF-8 and two
        // UTF-16 units: whichever form the driver hands text over in, its buffer holds them.
        // (Written as bytes: the client of the tests speaks utf8mb3.)
        " (4, null, null, null, null, null, null, null, null, null, null,"
        " concat(convert(x'f09f9880' using utf8mb4), '数据库', convert(x'f09f9880' using utf8mb4),"
        " convert(x'f09d849ef09d849e' using utf8mb4), 'xyz'))"_qs);
    const auto connection = engines::Connect(odbctest::MariaDbConnectionString(kDatabase));
    const auto rows = FetchAll(*connection, u"select * from Table1 order by ID"_qs);
    QCOMPARE(rows->PublishedRows(), 4);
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
    QCOMPARE(CellValue(*rows, 3, 11), QVariant(u"😀数据库😀𝄞𝄞xyz"_qs));
}

void TestOdbcEngine::longValuesAreReadWhole_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("nameType");
    QTest::addColumn<QString>("dataType");
    QTest::addColumn<int>("nameLength"); // of the long names, in characters of 3 UTF-8 bytes
    QTest::addColumn<int>("dataLength");
    QTest::newRow("MariaDB, longtext and longblob (read whole)") << "MariaDB"
                                                                 << "longtext"
                                                                 << "longblob" << 70000 << 100000;
    // Bound in blocks: values that fill their columns' 65,535 bytes.
    QTest::newRow("MariaDB, text and blob (bound)") << "MariaDB"
                                                    << "text"
                                                    << "blob" << 21845 << 65535;
    QTest::newRow("SQLite") << "SQLite"
                            << "varchar(5)"
                            << "blob" << 70000 << 100000;
}

// Values far beyond a bound buffer, and in SQLite a varchar(5) that holds more than five
// characters (the driver says five): every one whole, between short ones, over more rows than
// one block.
void TestOdbcEngine::longValuesAreReadWhole()
{
    QFETCH(QString, engine);
    QFETCH(QString, nameType);
    QFETCH(QString, dataType);
    QFETCH(int, nameLength);
    QFETCH(int, dataLength);
    const int rows = 3000;
    QTemporaryDir dir;
    QString connectionString;
    if (engine == u"MariaDB") {
        if (!mariaDb_)
            QSKIP(qPrintable(whyNoMariaDb_));
        odbctest::CreateMariaDbDatabase(kDatabase);
        odbctest::MariaDb(
            kDatabase,
            u"create table Table1 (ID int primary key, Name %2, Data %3, Short varchar(5));"
            "insert into Table1 select seq, if(seq % 1000 = 7, repeat('长', %4), concat('v', seq)),"
            " if(seq % 1000 = 8, repeat(x'00', %5), null), repeat('x', seq % 9 div 2)"
            " from seq_1_to_%1"_qs.arg(rows)
                .arg(nameType, dataType)
                .arg(nameLength)
                .arg(dataLength));
        connectionString = odbctest::MariaDbConnectionString(kDatabase);
    } else {
        QString why;
        if (odbctest::SqliteDriver(&why).isEmpty())
            QSKIP(qPrintable(why));
        const QString path = dir.filePath(u"1.mdb"_qs);
        testdb::SqliteFile(path).Run(
            u"create table Table1 (ID integer primary key, Name %2, Data %3, Short varchar(5));"
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1)"
            " insert into Table1 select i, case when i % 1000 = 7"
            " then replace(hex(zeroblob(%4)), '00', '长') else 'v' || i end,"
            " case when i % 1000 = 8 then zeroblob(%5) end, substr('xxxxxxxxx', 1, i % 9)"
            " from n"_qs.arg(rows)
                .arg(nameType, dataType)
                .arg(nameLength)
                .arg(dataLength));
        connectionString = odbctest::SqliteConnectionString(path);
    }
    const auto connection = engines::Connect(connectionString);
    const auto snapshot = FetchAll(*connection, u"select * from Table1 order by ID"_qs);
    QCOMPARE(snapshot->PublishedRows(), rows);
    for (int r = 0; r < rows; ++r) {
        const int id = r + 1;
        QCOMPARE(CellValue(*snapshot, r, 0), QVariant(qlonglong(id)));
        const QString name = id % 1000 == 7 ? QString(nameLength, u'长') : u"v%1"_qs.arg(id);
        QCOMPARE(CellValue(*snapshot, r, 1), QVariant(name));
        if (id % 1000 == 8)
            QCOMPARE(CellValue(*snapshot, r, 2), QVariant(QByteArray(dataLength, '\0')));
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
    // Nor is it shown where the driver quotes it back: the server's syntax error quotes the
    // statement from where it stopped.
    const QString quoted = OleFailure([&] { connection->Execute(u"selec 'right password'"_qs); });
    QVERIFY2(quoted.contains(u"near 'selec '***''"_qs), qPrintable(quoted));
}

// The background load's connection is made with the password of the string, and reads every
// row; one the server refuses (the password changed since the first connect) says so without
// the password.
void TestOdbcEngine::backgroundLoadsWithThePassword()
{
    if (!mariaDb_)
        QSKIP(qPrintable(whyNoMariaDb_));
    odbctest::CreateMariaDbDatabase(kDatabase);
    odbctest::MariaDb(
        kDatabase,
        u"create table Table1 (ID int primary key, Name varchar(20));"
        "set max_recursive_iterations = 5000;"
        "insert into Table1 with recursive n(i) as (select 1 union all select i + 1 from n"
        " where i < 2500) select i, concat('name ', i) from n;"
        "drop user if exists changing@localhost;"
        "create user changing@localhost identified by 'old;pa}ss word';"
        "grant all privileges on tst_odbcengine.* to changing@localhost"_qs);
    const auto cleanup = qScopeGuard(
        [] { odbctest::MariaDb({}, u"drop user if exists changing@localhost"_qs); });
    const QString socket = odbctest::MariaDbSocket();

    const auto secured = engines::Connect(
        u"Provider=MSDASQL;Driver={MariaDB};Socket=%1;Database=%2;UID=secured;PWD={right password}"_qs
            .arg(socket, kDatabase));
    const auto rows = FetchAll(*secured->ExecuteForBackground(
        u"select ID, Name, current_user() from Table1 order by ID"_qs));
    QCOMPARE(rows->PublishedRows(), 2500);
    QCOMPARE(CellValue(*rows, 2499, 0).toLongLong(), 2500);
    QCOMPARE(CellValue(*rows, 2499, 1), QVariant(u"name 2500"_qs));
    QCOMPARE(CellValue(*rows, 0, 2), QVariant(u"secured@localhost"_qs));

    const auto changing = engines::Connect(
        u"Provider=MSDASQL;Driver={MariaDB};Socket=%1;Database=%2;User ID=changing;Password='old;pa}ss word'"_qs
            .arg(socket, kDatabase));
    odbctest::MariaDb({}, u"alter user changing@localhost identified by 'another one'"_qs);
    const QString failure = OleFailure(
        [&] { changing->ExecuteForBackground(u"select ID from Table1"_qs); });
    QVERIFY2(failure.startsWith(kDatabase + u": Access denied for user 'changing'@'localhost'"_qs),
             qPrintable(failure));
    QVERIFY2(!failure.contains(u"old"_qs) && !failure.contains(u"pa}"_qs), qPrintable(failure));
    // The first connection stands.
    QCOMPARE(CellValue(*FetchAll(*changing, u"select count(*) from Table1"_qs), 0, 0).toLongLong(),
             2500);
}

void TestOdbcEngine::masksThePasswordInDriverText_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("as written and as quoted")
        << u"DSN=sales;UID=me;PWD={s3;cr}}et}"_qs
        << u"login of me with PWD={s3;cr}}et} failed: s3;cr}et is wrong"_qs
        << u"login of me with PWD=*** failed: *** is wrong"_qs;
    QTest::newRow("ADO's name, every occurrence")
        << u"Data Source=sales;User ID=me;Password=hunter2"_qs << u"hunter2, not hunter2!"_qs
        << u"***, not ***!"_qs;
    QTest::newRow("a password too short to blot out")
        << u"DSN=sales;PWD=ab"_qs << u"about absent"_qs << u"about absent"_qs;
    QTest::newRow("no password") << u"DSN=sales"_qs << u"no such DSN"_qs << u"no such DSN"_qs;
}

// A driver's text never shows the password, whichever way the connection string wrote it, while
// the credentials live (moved or copied); once they are gone nothing of them is held for it.
void TestOdbcEngine::masksThePasswordInDriverText()
{
    QFETCH(QString, settings);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    using engines::odbc::OdbcCredentials;
    using engines::odbc::WithoutLivePasswords;
    {
        auto credentials = OdbcCredentials::FromSettings(
            engines::ConnectionString::Parse(u"Provider=MSDASQL;"_qs + settings));
        QCOMPARE(credentials.Masked(text), shown);
        QCOMPARE(WithoutLivePasswords(text), shown);
        const OdbcCredentials moved(std::move(credentials));
        QCOMPARE(moved.Masked(text), shown);
        QCOMPARE(WithoutLivePasswords(text), shown);
        OdbcCredentials copy = moved.Copy();
        QCOMPARE(copy.Masked(text), shown);
        copy = OdbcCredentials();
        QCOMPARE(WithoutLivePasswords(text), shown);
    }
    QCOMPARE(WithoutLivePasswords(text), text);
}

// The table of the write tests, on either driver: a key, a value of every kind the edit path
// sends, a default, and a table without a key.
QString MakeWriteTables(const QString &engine, QTemporaryDir &dir)
{
    if (engine == u"MariaDB") {
        odbctest::CreateMariaDbDatabase(kDatabase);
        odbctest::MariaDb(
            kDatabase,
            u"create table Table1 (ID int auto_increment primary key, Name varchar(40),"
            " Big bigint, Price decimal(30,10), D double, Day date, At datetime(6),"
            " Bytes varbinary(10), Flag bit(1), Qty int default 7, F float);"
            "insert into Table1 (ID, Name, Big, Price, D, Day, At, Bytes, Flag, F) values"
            " (1, 'one', 1, 1.5, 0.5, '2024-01-01', '2024-01-01 00:00:00', x'01', 0, 0.1),"
            " (2, 'two', null, null, null, null, null, null, null, null);"
            "create table NoKey (a int, b varchar(10)); insert into NoKey values (1, 'x'), (1, 'x')"_qs);
        return odbctest::MariaDbConnectionString(kDatabase);
    }
    const QString path = dir.filePath(u"1.mdb"_qs);
    testdb::SqliteFile(path).Run(
        u"create table Table1 (ID integer primary key, Name varchar(40), Big bigint,"
        " Price decimal(30,10), D double, Day date, At timestamp, Bytes blob, Flag bit,"
        " Qty integer default 7, F float);"
        "insert into Table1 (ID, Name, Big, Price, D, Day, At, Bytes, Flag, F) values"
        " (1, 'one', 1, 1.5, 0.5, '2024-01-01', '2024-01-01 00:00:00', x'01', 0, 0.1),"
        " (2, 'two', null, null, null, null, null, null, null, null);"
        "create table NoKey (a int, b varchar(10)); insert into NoKey values (1, 'x'), (1, 'x')"_qs);
    return odbctest::SqliteConnectionString(path);
}

void TestOdbcEngine::writesBack_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("MariaDB") << "MariaDB";
    QTest::newRow("SQLite") << "SQLite";
}

// An update, an insert and a delete by key, every value a parameter of its own type: what is
// written reads back the same, through the write's own read-back and through a new connection.
void TestOdbcEngine::writesBack()
{
    QFETCH(QString, engine);
    QString why;
    if (engine == u"MariaDB" ? !mariaDb_ : odbctest::SqliteDriver(&why).isEmpty())
        QSKIP(qPrintable(engine == u"MariaDB" ? whyNoMariaDb_ : why));
    QTemporaryDir dir;
    const QString connectionString = MakeWriteTables(engine, dir);
    const auto connection = engines::Connect(connectionString);
    QVERIFY(connection->CanUpdate());
    const QString all = u"select * from Table1 order by ID"_qs;
    const testsupport::Read read = testsupport::ReadAll(*connection, all);

    // SQLite keeps a decimal as a number of its own (a real where it has a fraction).
    const QString price = engine == u"MariaDB" ? u"-12345678901234567890.0123456789"_qs
                                               : u"-12.25"_qs;
    const QList<QVariant> values{
        QVariant(u"it's \"quoted\" `and` ; -- 数据"_qs),
        QVariant(std::numeric_limits<qlonglong>::min()),
        QVariant(price),
        QVariant(0.1),
        QVariant(QDate(2024, 2, 29)),
        QVariant(u"2024-03-31 01:02:03.123456"_qs),
        QVariant(QByteArray("\x00\xff'\x00", 4)),
        QVariant(true),
    };
    engines::RowChange update = testsupport::ChangeOf(read, 0, engines::ChangeKind::Update);
    for (int c = 0; c < values.size(); ++c)
        testsupport::Set(update, c + 1, values[c]);
    // A float (MariaDB's) is matched as the float it was read as, not as the double it shows.
    testsupport::Set(update, 10, QVariant(2.5));
    const std::vector<QVariant> stored = connection->Apply(update);
    QCOMPARE(stored[10], QVariant(2.5));
    QCOMPARE(stored[0], QVariant(qlonglong(1)));
    for (int c = 0; c < values.size(); ++c)
        QCOMPARE(stored[std::size_t(c) + 1], values[c]);
    QCOMPARE(stored[9], QVariant(qlonglong(7)));

    // Nulls and an empty text, over the other row.
    engines::RowChange nulls = testsupport::ChangeOf(read, 1, engines::ChangeKind::Update);
    testsupport::Set(nulls, 1, u""_qs);
    testsupport::Set(nulls, 9, QVariant());
    const std::vector<QVariant> emptied = connection->Apply(nulls);
    QCOMPARE(emptied[1], QVariant(u""_qs));
    QVERIFY(emptied[9].isNull());
    // A value set to what the row holds already: the row is found, though nothing changes in it
    // (MariaDB counts the rows a write changed, not those it found, unless told otherwise).
    engines::RowChange same = testsupport::ChangeOf(
        testsupport::ReadAll(*connection, u"select * from Table1 where ID = 2"_qs), 0,
        engines::ChangeKind::Update);
    testsupport::Set(same, 1, u""_qs);
    QCOMPARE(connection->Apply(same)[1], QVariant(u""_qs));

    engines::RowChange insert = testsupport::ChangeOf(read, -1, engines::ChangeKind::Insert);
    insert.original.clear();
    testsupport::Set(insert, 1, u"new"_qs);
    const std::vector<QVariant> inserted = connection->Apply(insert);
    QCOMPARE(inserted[0], QVariant(qlonglong(3))); // the generated key
    QCOMPARE(inserted[1], QVariant(u"new"_qs));
    QCOMPARE(inserted[9], QVariant(qlonglong(7))); // the default

    QVERIFY(connection->Apply(testsupport::ChangeOf(read, 1, engines::ChangeKind::Delete)).empty());

    // Another connection reads what was written.
    const auto again = FetchAll(*engines::Connect(connectionString), all);
    QCOMPARE(again->PublishedRows(), 2);
    for (int c = 0; c < values.size(); ++c)
        QCOMPARE(CellValue(*again, 0, c + 1), values[c]);
    QCOMPARE(CellValue(*again, 1, 0), QVariant(qlonglong(3)));
    QCOMPARE(CellValue(*again, 1, 1), QVariant(u"new"_qs));

    // A table without a key: refused, whichever of its two rows alike was meant.
    const testsupport::Read twins = testsupport::ReadAll(*connection, u"select * from NoKey"_qs);
    for (engines::ChangeKind kind : {engines::ChangeKind::Update, engines::ChangeKind::Delete}) {
        engines::RowChange change = testsupport::ChangeOf(twins, 0, kind);
        if (kind == engines::ChangeKind::Update)
            testsupport::Set(change, 1, u"y"_qs);
        const QString failure = OleFailure([&] { connection->Apply(change); });
        QVERIFY2(failure.contains(u"NoKey has no primary key"_qs), qPrintable(failure));
    }
    const auto noKey = FetchAll(*connection, u"select b from NoKey"_qs);
    QCOMPARE(noKey->PublishedRows(), 2);
    QCOMPARE(CellValue(*noKey, 0, 0), QVariant(u"x"_qs));
    QCOMPARE(CellValue(*noKey, 1, 0), QVariant(u"x"_qs));
}

// Names that need the driver's quote, the quote itself among them: every statement of the
// write reaches that table and column, and no other.
void TestOdbcEngine::oddNamesAreQuoted()
{
    QFETCH(QString, engine);
    QString why;
    if (engine == u"MariaDB" ? !mariaDb_ : odbctest::SqliteDriver(&why).isEmpty())
        QSKIP(qPrintable(engine == u"MariaDB" ? whyNoMariaDb_ : why));
    QTemporaryDir dir;
    QString connectionString;
    QString table;
    if (engine == u"MariaDB") {
        odbctest::CreateMariaDbDatabase(kDatabase);
        odbctest::MariaDb(
            kDatabase,
            u"create table `Odd ``T``` (`the Id` int primary key, `a ``b`` ;` text);"
            "create table `Odd` (`the Id` int primary key, `a ``b`` ;` text);"
            "insert into `Odd ``T``` values (1, 'one'); insert into `Odd` values (1, 'other')"_qs);
        connectionString = odbctest::MariaDbConnectionString(kDatabase);
        table = u"`Odd ``T```"_qs;
    } else {
        const QString path = dir.filePath(u"1.mdb"_qs);
        testdb::SqliteFile(path).Run(
            u"create table \"Odd \"\"T\"\"\" (\"the Id\" integer primary key, \"a \"\"b\"\" ;\" text);"
            "create table Odd (\"the Id\" integer primary key, \"a \"\"b\"\" ;\" text);"
            "insert into \"Odd \"\"T\"\"\" values (1, 'one'); insert into Odd values (1, 'other')"_qs);
        connectionString = odbctest::SqliteConnectionString(path);
        table = u"\"Odd \"\"T\"\"\""_qs;
    }
    const auto connection = engines::Connect(connectionString);
    const testsupport::Read read = testsupport::ReadAll(*connection, u"select * from "_qs + table);
    engines::RowChange change = testsupport::ChangeOf(read, 0, engines::ChangeKind::Update);
    testsupport::Set(change, 1, u"uno"_qs);
    QCOMPARE(connection->Apply(change)[1], QVariant(u"uno"_qs));
    QCOMPARE(CellValue(*FetchAll(*connection, u"select * from "_qs + table), 0, 1),
             QVariant(u"uno"_qs));
    QCOMPARE(CellValue(*FetchAll(*connection, u"select * from Odd"_qs), 0, 1),
             QVariant(u"other"_qs));
}

void TestOdbcEngine::conflictsAreToldApart_data()
{
    QTest::addColumn<QString>("otherSession"); // run before the write, through the client
    QTest::addColumn<bool>("holdLock");        // the other session holds row 1 locked meanwhile
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message"); // %1: the source as the engine names it
    QTest::addColumn<int>("code");
    const QString removed
        = u"The row cannot be written: it was removed from the table Table1 by someone else since it was read"_qs;
    const int conflict = engines::kConcurrencyViolation;
    QTest::newRow("update after another update")
        << u"update Table1 set Name = 'other' where ID = 1"_qs << false
        << int(engines::ChangeKind::Update)
        << u"The row cannot be written: it was changed by someone else since it was read; it now holds Name = other"_qs
        << conflict;
    QTest::newRow("update after another delete")
        << u"delete from Table1 where ID = 1"_qs << false << int(engines::ChangeKind::Update)
        << removed << conflict;
    QTest::newRow("delete after another delete")
        << u"delete from Table1 where ID = 1"_qs << false << int(engines::ChangeKind::Delete)
        << removed << conflict;
    QTest::newRow("row locked by another session")
        << QString() << true << int(engines::ChangeKind::Update)
        << u"%1: the row is locked by another session: the change was not written (Lock wait timeout exceeded; try restarting transaction (SQLSTATE HY000))"_qs
        << conflict;
}

// Another session changed, removed or holds the row: nothing is written, and the message says
// which.
void TestOdbcEngine::conflictsAreToldApart()
{
    if (!mariaDb_)
        QSKIP(qPrintable(whyNoMariaDb_));
    QFETCH(QString, otherSession);
    QFETCH(bool, holdLock);
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(int, code);
    QTemporaryDir dir;
    const QString connectionString = MakeWriteTables(u"MariaDB"_qs, dir);
    // A lock is waited for one second, not fifty.
    const auto connection = engines::Connect(connectionString
                                             + u"InitStmt={set innodb_lock_wait_timeout=1}"_qs);
    const testsupport::Read read = testsupport::ReadAll(*connection,
                                                        u"select * from Table1 order by ID"_qs);
    if (!otherSession.isEmpty())
        odbctest::MariaDb(kDatabase, otherSession);
    std::unique_ptr<engines::Connection> holder;
    if (holdLock) {
        holder = engines::Connect(connectionString);
        FetchAll(*holder, u"start transaction"_qs);
        FetchAll(*holder, u"select * from Table1 where ID = 1 for update"_qs);
    }
    const auto before = odbctest::MariaDb(kDatabase, u"select * from Table1 order by ID"_qs);
    engines::RowChange change = testsupport::ChangeOf(read, 0, engines::ChangeKind(kind));
    if (change.kind == engines::ChangeKind::Update)
        testsupport::Set(change, 1, u"mine"_qs);
    try {
        connection->Apply(change);
        QFAIL("no conflict");
    } catch (const EOleException &e) {
        QCOMPARE(e.Message(), message.arg(u"tst_odbcengine on loadtimer-mariadb"_qs));
        QCOMPARE(int(e.ErrorCode()), code);
    }
    holder.reset();
    QCOMPARE(odbctest::MariaDb(kDatabase, u"select * from Table1 order by ID"_qs), before);
    // The connection is out of the failed transaction and writes the next change.
    if (holdLock)
        QCOMPARE(connection->Apply(change)[1], QVariant(u"mine"_qs));
}

// A fetch on the UI thread that takes long shows the wait box, and giving up there ends it as a
// failure: between the driver's calls, and during one, since a block whose rows the driver takes
// long to find (SQLite's steps them as they are fetched) is fetched on a thread of its own.
void TestOdbcEngine::givingUpStopsAFetchOfTheUiThread_data()
{
    QTest::addColumn<QString>("sql");
    // More than any machine reads before the box comes.
    QTest::newRow("four million rows") << u"select a.ID, b.Name from Table1 a, Table1 b"_qs;
    // Integers only: read in blocks. Each row of the cross join comes after four million pairs:
    // a block of them takes minutes.
    const QString slow = u"select a.ID from Table1 a, Table1 b, Table1 c"
                         " where (b.ID = 1 and c.ID = 1) or a.ID + b.ID + c.ID < 0"_qs;
    QTest::newRow("the first block takes long") << slow;
    // Two blocks of 1,024 rows that come at once first: a driver that streams its rows may wait
    // as long for the block after them as for any.
    QTest::newRow("a block after blocks that came at once")
        << u"select ID from Table1 union all select ID from Table1 where ID <= 48"
           " union all select * from ("_qs
               + slow + u")"_qs;
}

void TestOdbcEngine::givingUpStopsAFetchOfTheUiThread()
{
    QFETCH(QString, sql);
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
    const auto cursor = connection->Execute(sql);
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

// A background load's query runs when the fetch thread begins (MariaDB's driver reads the whole
// result when the query runs, which would keep the window waiting): the rows are the table's as
// they are then, every row once and in order.
void TestOdbcEngine::backgroundLoadRunsOnTheFetchThread()
{
    if (!mariaDb_)
        QSKIP(qPrintable(whyNoMariaDb_));
    constexpr int kRows = 100'000;
    const auto connection = engines::Connect(MakeBigTable(kRows));
    const auto cursor = connection->ExecuteForBackground(
        u"select ID, Name, (select count(*) from Late) from Big order by ID"_qs);
    QCOMPARE(cursor->Columns().size(), std::size_t(3));
    QCOMPARE(cursor->Columns()[1].name, u"Name"_qs);
    // The open's first rows, on the UI thread, are none: the query waits for the fetch thread.
    engines::Snapshot first(cursor->Columns());
    QVERIFY(cursor->FetchInto(first, 256));
    QCOMPARE(first.AppendedRows(), 0);
    odbctest::MariaDb(kDatabase, u"insert into Late values (1)"_qs);
    std::exception_ptr error;
    const auto rows = FetchOnAnotherThread(*cursor, 4096, error);
    QVERIFY(!error);
    QCOMPARE(rows->PublishedRows(), kRows);
    for (int r = 0; r < kRows; ++r) {
        if (CellValue(*rows, r, 0) != QVariant(qlonglong(r + 1))
            || CellValue(*rows, r, 1) != QVariant(u"name %1"_qs.arg(r + 1))
            || CellValue(*rows, r, 2) != QVariant(qlonglong(1)))
            QFAIL(qPrintable(u"row %1: %2, %3, %4"_qs.arg(r).arg(
                CellValue(*rows, r, 0).toString(), CellValue(*rows, r, 1).toString(),
                CellValue(*rows, r, 2).toString())));
    }
    // The main connection serves the UI thread meanwhile and after.
    QCOMPARE(CellValue(*FetchAll(*connection, u"select count(*) from Late"_qs), 0, 0),
             QVariant(qlonglong(1)));
}

void TestOdbcEngine::backgroundLoadThatCannotStartThrowsAtOnce_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("told");
    QTest::newRow("missing table")
        << u"select * from Nowhere"_qs << u"Table 'tst_odbcengine.Nowhere' doesn't exist"_qs;
    QTest::newRow("missing column") << u"select Nope from Big"_qs << u"Unknown column 'Nope'"_qs;
    QTest::newRow("not SQL") << u"selec 1"_qs << u"error in your SQL syntax"_qs;
}

// A statement the server refuses fails at ExecuteForBackground, on the calling thread, not in
// the fetch.
void TestOdbcEngine::backgroundLoadThatCannotStartThrowsAtOnce()
{
    if (!mariaDb_)
        QSKIP(qPrintable(whyNoMariaDb_));
    QFETCH(QString, sql);
    QFETCH(QString, told);
    const auto connection = engines::Connect(MakeBigTable(10));
    const QString failure = OleFailure([&] { connection->ExecuteForBackground(sql); });
    QVERIFY2(failure.startsWith(kDatabase + u" on "_qs) && failure.contains(told),
             qPrintable(failure));
    QCOMPARE(CellValue(*FetchAll(*connection, u"select count(*) from Big"_qs), 0, 0),
             QVariant(qlonglong(10)));
}

void TestOdbcEngine::backgroundLoadCancelledMidway_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("whileRunning");
    // A hundred million pairs, which the driver would read whole before the first row: the
    // cancel must stop the server.
    QTest::newRow("while the driver reads the result")
        << u"select a.ID, b.ID from Big a, Big b where a.ID <= 1000"_qs << true;
    // A server that takes a quarter of an hour for its one row.
    QTest::newRow("while the server works")
        << u"select ID, sleep(900) from Big where ID = 1"_qs << true;
    QTest::newRow("between blocks") << u"select * from Big"_qs << false;
}

// A cancelled background load ends with the cancel's EAbort, and the connection goes on.
void TestOdbcEngine::backgroundLoadCancelledMidway()
{
    if (!mariaDb_)
        QSKIP(qPrintable(whyNoMariaDb_));
    QFETCH(QString, sql);
    QFETCH(bool, whileRunning);
    const auto connection = engines::Connect(MakeBigTable(100'000));
    const auto cursor = connection->ExecuteForBackground(sql);
    std::exception_ptr error;
    std::unique_ptr<engines::Snapshot> rows;
    if (whileRunning) {
        std::thread cancel([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cursor->Cancel();
        });
        rows = FetchOnAnotherThread(*cursor, 1000, error);
        cancel.join();
    } else {
        rows = FetchOnAnotherThread(*cursor, 1000, error, [&] { cursor->Cancel(); });
        QCOMPARE(rows->PublishedRows(), 1000);
    }
    QVERIFY(error);
    try {
        std::rethrow_exception(error);
    } catch (const EAbort &e) {
        QCOMPARE(e.Message(), engines::FetchCancelledText());
    } catch (const Exception &e) {
        QFAIL(qPrintable(u"not the cancel's: "_qs + e.Message()));
    }
    QCOMPARE(CellValue(*FetchAll(*connection, u"select count(*) from Big"_qs), 0, 0),
             QVariant(qlonglong(100'000)));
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
