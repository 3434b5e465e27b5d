// What every engine owes the data set, run over each of them: a table's columns, their types
// and its count; a missing table and a source that cannot be opened; a background fetch while
// the same connection counts (and, where the engine writes, edits); a cancel from another thread.
// What only one engine does is tested beside it (tst_sqliteengine, tst_jetengine, tst_pgengine).
#include "support/jetfiles.h"
#include "support/odbctestsource.h"
#include "support/pgtestserver.h"
#include "support/rowchange.h"
#include "support/snapshotfetch.h"
#include "support/sqlitefile.h"

#include "database/backgroundfetch.h"
#include "engines/engine.h"
#include "engines/jet/jetconnection.h"
#include "core/exceptions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>

using database::BackgroundFetch;

using engines::CellType;
using testsupport::CellValue;
using testsupport::FetchAll;

namespace {

const QString kSelectAll = QStringLiteral("select * from Table1");
const QString kCount = QStringLiteral("select count(*) from Table1");

// What a test asks the source to hold.
enum class Content {
    Missing,        // no database at all (a file that does not exist, a database not made)
    EmptyFile,      // a database without any table
    OtherTableOnly, // a database with a table, but not Table1
    EmptyTable1,    // Table1 without rows
    RowsTable1,     // Table1 with a few rows of every type the source has
    NumberedTable1, // Table1 (ID, Name, Amount) of NumberedRows() rows: ID i, Name "name i", Amount i / 2
};

// One engine's database, made for one test and removed after it.
class Source {
public:
    virtual ~Source() = default;
    // Makes the database hold `content`; the connection string to it.
    virtual QString Prepare(Content content) = 0;
    // How the engine's messages name the database.
    virtual QString Named() const = 0;
    // What another program sees of the database, to show that a failure changed nothing.
    virtual QByteArray Fingerprint() const { return {}; }
    virtual std::int64_t NumberedRows() const = 0;
    // The connection and a statement whose fetch goes on until cancelled.
    virtual std::pair<std::unique_ptr<engines::Connection>, QString> Endless() = 0;
    // Whether an endless fetch delivers rows before the cancel (else it waits for the first).
    virtual bool EndlessDeliversRows() const { return true; }
    // Fails the test when a cancelled fetch still holds anything of the database; whether it
    // lets go at the cancel already, or only once its cursor is gone.
    virtual void VerifyReleased() = 0;
    virtual bool ReleasedAtCancel() const { return true; }
    // Whether the engine writes back; the Name of row `id` as another program reads it.
    virtual bool Writable() const { return true; }
    virtual QString StoredName(std::int64_t id) = 0;
};

class SqliteSource : public Source {
public:
    SqliteSource() : path_(dir_.filePath(QStringLiteral("1.mdb"))) {}

    QString Prepare(Content content) override
    {
        QFile::remove(path_);
        switch (content) {
        case Content::Missing:
            break;
        case Content::EmptyFile: {
            // An empty file is an empty SQLite database.
            QFile file(path_);
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot make %s", qPrintable(path_));
            break;
        }
        case Content::OtherTableOnly:
            testdb::SqliteFile(path_).Run(QStringLiteral("create table Other (a)"));
            break;
        case Content::EmptyTable1:
            testdb::SqliteFile(path_).Run(
                QStringLiteral("create table Table1 (ID integer primary key, Name varchar(20), "
                               "Amount double, Picture blob, Joined date, Anything)"));
            break;
        case Content::RowsTable1:
            testdb::SqliteFile(path_).Run(QStringLiteral(
                "create table Table1 (ID integer primary key, Name text, Amount real, Picture blob);"
                "insert into Table1 values (1, 'one', 1.5, x'01'), (2, 'two', null, null), (3, null, -2, x'')"));
            break;
        case Content::NumberedTable1:
            MakeNumbered(NumberedRows());
            break;
        }
        return ConnectionStringTo(path_);
    }
    QString Named() const override { return path_; }
    QByteArray Fingerprint() const override
    {
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
    std::int64_t NumberedRows() const override { return 100'000; }
    std::pair<std::unique_ptr<engines::Connection>, QString> Endless() override
    {
        QFile::remove(path_);
        // Four million rows from the table read twice over: no machine finishes them before the
        // cancel, and the read holds the file as a load does.
        MakeNumbered(2'000);
        return {engines::Connect(ConnectionStringTo(path_, true)),
                QStringLiteral("select a.ID, a.Name, b.Amount from Table1 a cross join Table1 b")};
    }
    void VerifyReleased() override
    {
        // The abandoned read holds no lock: another program commits without waiting.
        testdb::SqliteFile other(path_);
        other.SetBusyTimeout(0);
        QVERIFY2(other.Exec(QStringLiteral("begin; delete from Table1 where ID = 1; commit;")),
                 qPrintable(other.LastError()));
    }
    QString StoredName(std::int64_t id) override
    {
        return testdb::Value(path_, QStringLiteral("select Name from Table1 where ID = %1").arg(id))
            .toString();
    }

protected:
    // `endless`: for the result without an end (Endless).
    virtual QString ConnectionStringTo(const QString &path, bool endless = false) const
    {
        Q_UNUSED(endless);
        return testdb::ConnectionString(path);
    }

private:
    void MakeNumbered(std::int64_t rows)
    {
        testdb::SqliteFile(path_).Run(
            QStringLiteral(
                "create table Table1 (ID integer primary key, Name text, Amount real);"
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1)"
                " insert into Table1 select i, 'name ' || i, i * 0.5 from n;")
                .arg(rows));
    }

    QTemporaryDir dir_;
    QString path_;
};

// The same SQLite files through SQLite's ODBC driver (libsqliteodbc).
class OdbcSqliteSource : public SqliteSource {
public:
    // The driver steps the statement as its rows are fetched and keeps its read open until the
    // cursor goes.
    bool ReleasedAtCancel() const override { return false; }

protected:
    QString ConnectionStringTo(const QString &path, bool endless) const override
    {
        // StepAPI: the driver steps the rows as they are fetched, where otherwise it reads them
        // all at the execute; but it then types a computed column (the count) as text.
        return odbctest::SqliteConnectionString(path, endless ? u"StepAPI=1"_qs : QString());
    }
};

// A database of its own on the throwaway MariaDB server, through its ODBC driver and the DSN of
// the test run's odbc.ini (made again for every Prepare).
class OdbcMariaDbSource : public Source {
public:
    QString Prepare(Content content) override
    {
        odbctest::MariaDb({}, QStringLiteral("drop database if exists `%1`").arg(kDatabase));
        if (content == Content::Missing)
            return odbctest::MariaDbConnectionString(kDatabase);
        odbctest::CreateMariaDbDatabase(kDatabase);
        switch (content) {
        case Content::Missing:
        case Content::EmptyFile:
            break;
        case Content::OtherTableOnly:
            odbctest::MariaDb(kDatabase, QStringLiteral("create table Other (a int)"));
            break;
        case Content::EmptyTable1:
            odbctest::MariaDb(kDatabase,
                              QStringLiteral("create table Table1 (ID bigint primary key, Name "
                                             "varchar(20), Amount double, Picture blob, Joined "
                                             "date, At datetime(6))"));
            break;
        case Content::RowsTable1:
            odbctest::MariaDb(
                kDatabase,
                QStringLiteral(
                    "create table Table1 (ID bigint primary key, Name text, Amount double, Picture longblob);"
                    "insert into Table1 values (1, 'one', 1.5, x'01'), (2, 'two', null, null), (3, null, -2, x'')"));
            break;
        case Content::NumberedTable1:
            odbctest::MariaDb(
                kDatabase,
                QStringLiteral(
                    // (varchar, not text: the rows come in blocks of many)
                    "create table Table1 (ID bigint primary key, Name varchar(40), Amount double);"
                    "insert into Table1 select seq, concat('name ', seq), seq * 0.5 from seq_1_to_%1")
                    .arg(NumberedRows()));
            break;
        }
        return odbctest::MariaDbConnectionString(kDatabase);
    }
    QString Named() const override { return kDatabase + u" on "_qs + odbctest::MariaDbDsn(); }
    std::int64_t NumberedRows() const override { return 200'000; }
    std::pair<std::unique_ptr<engines::Connection>, QString> Endless() override
    {
        // MariaDB's driver reads a whole result into the client before its first row: a result
        // without an end would never start. This row is skipped.
        return {};
    }
    void VerifyReleased() override {}
    QString StoredName(std::int64_t id) override
    {
        return odbctest::MariaDb(kDatabase,
                                 QStringLiteral("select Name from Table1 where ID = %1").arg(id))
            .at(0)
            .at(0);
    }

private:
    static inline const QString kDatabase = QStringLiteral("tst_enginecontract");
};

// The genuine Jet files of the test data, copied to 1.mdb; the engine reads them only.
class JetSource : public Source {
public:
    JetSource() : path_(dir_.filePath(QStringLiteral("1.mdb"))) {}

    QString Prepare(Content content) override
    {
        QFile::remove(path_);
        const char *file = nullptr;
        switch (content) {
        case Content::Missing: // no Jet file is missing: a missing file is no engine's but SQLite's
            qFatal("no missing Jet file");
        case Content::EmptyFile:
            file = "emptyJet4.mdb";
            break;
        case Content::OtherTableOnly:
            file = "test2V2000.mdb";
            break;
        case Content::EmptyTable1:
            file = "bigIndexTestV2000.mdb";
            break;
        case Content::RowsTable1:
        case Content::NumberedTable1:
            file = "testV2000.mdb";
            break;
        }
        if (!QFile::copy(jetfiles::Path(QLatin1String(file)), path_))
            qFatal("cannot copy %s", file);
        return testdb::ConnectionString(path_);
    }
    QString Named() const override { return path_; }
    QByteArray Fingerprint() const override
    {
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
    // Table1 of testV2000.mdb is not numbered: its two rows are what the fetch must bring.
    std::int64_t NumberedRows() const override { return 2; }
    std::pair<std::unique_ptr<engines::Connection>, QString> Endless() override
    {
        // No Jet file is long enough to cancel in the middle of reading it: a stand-in reader
        // sends the columns and then nothing, as a reader stuck in a large file does.
        Prepare(Content::RowsTable1);
        const QString reader = dir_.filePath(QStringLiteral("reader"));
        QFile script(reader);
        if (!script.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(reader));
        script.write(
            "#!/bin/sh\nprintf 'LTJ1H\\001\\000\\000\\000\\004\\001\\001\\000\\000\\000x'\nexec sleep 600\n");
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                              | QFileDevice::ExeOwner);
        script.close();
        return {std::make_unique<engines::jet::JetConnection>(QFile::encodeName(path_), path_,
                                                              QFile::encodeName(reader)),
                kSelectAll};
    }
    bool EndlessDeliversRows() const override { return false; }
    void VerifyReleased() override { QTRY_COMPARE(jetfiles::Children().size(), std::size_t(0)); }
    bool Writable() const override { return false; }
    QString StoredName(std::int64_t) override { return {}; }

private:
    QTemporaryDir dir_;
    QString path_;
};

// A database of its own on the throwaway server (made again for every Prepare).
class PgSource : public Source {
public:
    QString Prepare(Content content) override
    {
        pgtest::Psql(QStringLiteral("postgres"),
                     QStringLiteral("drop database if exists \"%1\" with (force)").arg(kDatabase));
        if (content == Content::Missing)
            return pgtest::ConnectionString(kDatabase);
        pgtest::CreateDatabase(kDatabase);
        switch (content) {
        case Content::Missing:
        case Content::EmptyFile:
            break;
        case Content::OtherTableOnly:
            pgtest::Psql(kDatabase, QStringLiteral("create table Other (a int4)"));
            break;
        case Content::EmptyTable1:
            pgtest::Psql(
                kDatabase,
                QStringLiteral(
                    "create table Table1 (\"ID\" int8 primary key, \"Name\" varchar(20), "
                    "\"Amount\" float8, \"Picture\" bytea, \"Joined\" date, \"At\" timestamp)"));
            break;
        case Content::RowsTable1:
            pgtest::Psql(
                kDatabase,
                QStringLiteral(
                    "create table Table1 (\"ID\" int8 primary key, \"Name\" text, \"Amount\" float8, \"Picture\" bytea);"
                    "insert into Table1 values (1, 'one', 1.5, '\\x01'), (2, 'two', null, null), (3, null, -2, '\\x')"));
            break;
        case Content::NumberedTable1:
            pgtest::Psql(
                kDatabase,
                QStringLiteral(
                    "create table Table1 (\"ID\" int8 primary key, \"Name\" text, \"Amount\" float8);"
                    "insert into Table1 select i, 'name ' || i, i * 0.5 from generate_series(1, %1) i")
                    .arg(NumberedRows()));
            break;
        }
        return pgtest::ConnectionString(kDatabase);
    }
    QString Named() const override { return kDatabase + u" on "_qs + pgtest::SocketDir(); }
    std::int64_t NumberedRows() const override { return 200'000; }
    std::pair<std::unique_ptr<engines::Connection>, QString> Endless() override
    {
        // generate_series in the select list streams; in FROM it would be materialized first.
        return {
            engines::Connect(Prepare(Content::EmptyFile)),
            QStringLiteral(
                "select g, repeat('x', 200) as filler from (select generate_series(1, 50000000) as g) s")};
    }
    void VerifyReleased() override
    {
        // The server stops the statement.
        QTRY_COMPARE_WITH_TIMEOUT(ActiveQueries(), 0, 20000);
    }
    // The cancel only ends the fetch, at once and from any thread; the server's statement is
    // stopped once the cursor is gone, which hands its busy connection to a recycler.
    bool ReleasedAtCancel() const override { return false; }
    QString StoredName(std::int64_t id) override
    {
        return pgtest::Psql(kDatabase,
                            QStringLiteral("select \"Name\" from Table1 where \"ID\" = %1").arg(id))
            .at(0)
            .at(0);
    }

private:
    static int ActiveQueries()
    {
        return pgtest::Psql(kDatabase,
                            QStringLiteral(
                                "select count(*) from pg_stat_activity where state = 'active'"
                                " and pid <> pg_backend_pid() and backend_type = 'client backend'"))
            .at(0)
            .at(0)
            .toInt();
    }
    static inline const QString kDatabase = QStringLiteral("tst_enginecontract");
};

// Skips the test where the engine's driver or server is missing, with the reason.
#define SKIP_UNLESS_AVAILABLE(engine) \
    do { \
        QString why; \
        if (!Available(engine, &why)) \
            QSKIP(qPrintable(why)); \
    } while (false)

bool Available(const QString &engine, QString *why)
{
    if (engine == u"ODBC SQLite")
        return !odbctest::SqliteDriver(why).isEmpty();
    if (engine == u"ODBC MariaDB")
        return odbctest::MariaDbRuns(why);
    return true;
}

std::unique_ptr<Source> MakeSource(const QString &engine)
{
    if (engine == u"ODBC SQLite")
        return std::make_unique<OdbcSqliteSource>();
    if (engine == u"ODBC MariaDB")
        return std::make_unique<OdbcMariaDbSource>();
    if (engine == u"SQLite")
        return std::make_unique<SqliteSource>();
    if (engine == u"Jet")
        return std::make_unique<JetSource>();
    return std::make_unique<PgSource>();
}

const QStringList kEngines{QStringLiteral("SQLite"), QStringLiteral("Jet"),
                           QStringLiteral("PostgreSQL"), QStringLiteral("ODBC SQLite"),
                           QStringLiteral("ODBC MariaDB")};

using testsupport::OleFailure;

} // namespace

Q_DECLARE_METATYPE(Content)

class TestEngineContract : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The driver manager reads where its files are once, at the first connection: the
        // test server's are named before any.
        QString why;
        odbctest::MariaDbRuns(&why);
        engines::InitializeEngines();
    }
    void cleanupTestCase() { engines::FinalizeEngines(); }
    // Whatever the engine and the test, no reader process outlives it.
    void cleanup() { QCOMPARE(jetfiles::Children().size(), std::size_t(0)); }

    void columnsTypesAndCount_data();
    void columnsTypesAndCount();
    void missingTableFailsAtExecute_data();
    void missingTableFailsAtExecute();
    void sourceThatCannotBeOpened_data();
    void sourceThatCannotBeOpened();
    void backgroundFetchWhileTheConnectionIsInUse_data();
    void backgroundFetchWhileTheConnectionIsInUse();
    void cancelStopsTheFetchOnAnotherThread_data();
    void cancelStopsTheFetchOnAnotherThread();
};

void TestEngineContract::columnsTypesAndCount_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<Content>("content");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("types"); // CellType of each column
    QTest::addColumn<QString>("sourceTable");
    QTest::addColumn<int>("rows");

    const int I = int(CellType::Integer), R = int(CellType::Real), T = int(CellType::Text),
              B = int(CellType::Blob), N = int(CellType::Null), D = int(CellType::Date),
              DT = int(CellType::DateTime), DEC = int(CellType::Decimal),
              BOOL = int(CellType::Boolean);
    // SQLite has no date type: a declared "date" or no type at all is told by each value.
    QTest::newRow("SQLite, empty Table1")
        << "SQLite" << Content::EmptyTable1
        << QStringList{"ID", "Name", "Amount", "Picture", "Joined", "Anything"}
        << QList<int>{I, T, R, B, N, N} << "Table1" << 0;
    QTest::newRow("SQLite, Table1 with rows")
        << "SQLite" << Content::RowsTable1 << QStringList{"ID", "Name", "Amount", "Picture"}
        << QList<int>{I, T, R, B} << "Table1" << 3;
    QTest::newRow("Jet, empty Table1")
        << "Jet" << Content::EmptyTable1 << QStringList{"col1", "col2"} << QList<int>{T, T}
        << "Table1" << 0;
    // Two texts, byte, integer, long, double, date, currency, yes/no.
    QTest::newRow("Jet, Table1 with rows")
        << "Jet" << Content::RowsTable1 << QStringList{"A", "B", "C", "D", "E", "F", "G", "H", "I"}
        << QList<int>{T, T, I, I, I, R, DT, DEC, BOOL} << "Table1" << 2;
    QTest::newRow("PostgreSQL, empty Table1")
        << "PostgreSQL" << Content::EmptyTable1
        << QStringList{"ID", "Name", "Amount", "Picture", "Joined", "At"}
        << QList<int>{I, T, R, B, D, DT} << "table1" << 0;
    QTest::newRow("PostgreSQL, Table1 with rows")
        << "PostgreSQL" << Content::RowsTable1 << QStringList{"ID", "Name", "Amount", "Picture"}
        << QList<int>{I, T, R, B} << "table1" << 3;
    // SQLite's ODBC driver types a column by its declared type, and one without as text.
    QTest::newRow("ODBC SQLite, empty Table1")
        << "ODBC SQLite" << Content::EmptyTable1
        << QStringList{"ID", "Name", "Amount", "Picture", "Joined", "Anything"}
        << QList<int>{I, T, R, B, D, T} << "Table1" << 0;
    QTest::newRow("ODBC SQLite, Table1 with rows")
        << "ODBC SQLite" << Content::RowsTable1 << QStringList{"ID", "Name", "Amount", "Picture"}
        << QList<int>{I, T, R, B} << "Table1" << 3;
    QTest::newRow("ODBC MariaDB, empty Table1")
        << "ODBC MariaDB" << Content::EmptyTable1
        << QStringList{"ID", "Name", "Amount", "Picture", "Joined", "At"}
        << QList<int>{I, T, R, B, D, DT} << "Table1" << 0;
    QTest::newRow("ODBC MariaDB, Table1 with rows")
        << "ODBC MariaDB" << Content::RowsTable1 << QStringList{"ID", "Name", "Amount", "Picture"}
        << QList<int>{I, T, R, B} << "Table1" << 3;
}

void TestEngineContract::columnsTypesAndCount()
{
    QFETCH(QString, engine);
    SKIP_UNLESS_AVAILABLE(engine);
    QFETCH(Content, content);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, types);
    QFETCH(QString, sourceTable);
    QFETCH(int, rows);
    const auto source = MakeSource(engine);
    const auto connection = engines::Connect(source->Prepare(content));

    const auto snapshot = FetchAll(*connection, kSelectAll);
    QCOMPARE(snapshot->PublishedRows(), rows);
    const auto &columns = snapshot->Columns();
    QCOMPARE(int(columns.size()), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(columns[i].name, names[i]);
        QCOMPARE(int(columns[i].declaredType), types[i]);
        QCOMPARE(columns[i].sourceTable, sourceTable);
        // The table's own name, unquoted, for every engine; the schema apart where there is one.
        QCOMPARE(columns[i].sourceSchema,
                 engine == QLatin1String("PostgreSQL") ? QStringLiteral("public") : QString());
        QCOMPARE(columns[i].sourceColumn, names[i]);
    }

    // The count is one computed integer, of no table's.
    const auto count = FetchAll(*connection, kCount);
    QCOMPARE(count->ColumnCount(), 1);
    QCOMPARE(count->PublishedRows(), 1);
    QCOMPARE(count->Cell(0, 0).type, CellType::Integer);
    QCOMPARE(CellValue(*count, 0, 0), QVariant(qlonglong(rows)));
    QVERIFY(count->Columns()[0].sourceTable.isEmpty());
}

void TestEngineContract::missingTableFailsAtExecute_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<Content>("content");
    QTest::addColumn<QString>("message"); // %1: the database as the engine names it
    QTest::addColumn<int>("code");        // the EOleException's error code; -1: not checked

    QTest::newRow("SQLite, empty file")
        << "SQLite" << Content::EmptyFile << "%1: no such table: Table1" << 1;
    QTest::newRow("SQLite, other table only")
        << "SQLite" << Content::OtherTableOnly << "%1: no such table: Table1" << 1; // SQLITE_ERROR
    QTest::newRow("Jet, no tables at all")
        << "Jet" << Content::EmptyFile << "%1: The table \"Table1\" does not exist in the database"
        << -1;
    QTest::newRow("Jet, other tables only")
        << "Jet" << Content::OtherTableOnly
        << "%1: The table \"Table1\" does not exist in the database" << -1;
    QTest::newRow("PostgreSQL, no tables at all")
        << "PostgreSQL" << Content::EmptyFile << "%1: relation \"table1\" does not exist" << -1;
    QTest::newRow("PostgreSQL, other table only") << "PostgreSQL" << Content::OtherTableOnly
                                                  << "%1: relation \"table1\" does not exist" << -1;
    QTest::newRow("ODBC SQLite, empty file")
        << "ODBC SQLite" << Content::EmptyFile << "%1: no such table: Table1 (1) (SQLSTATE HY000)"
        << -1;
    QTest::newRow("ODBC SQLite, other table only")
        << "ODBC SQLite" << Content::OtherTableOnly
        << "%1: no such table: Table1 (1) (SQLSTATE HY000)" << -1;
    QTest::newRow("ODBC MariaDB, no tables at all")
        << "ODBC MariaDB" << Content::EmptyFile
        << "%1: Table 'tst_enginecontract.Table1' doesn't exist (SQLSTATE 42S02)" << -1;
    QTest::newRow("ODBC MariaDB, other table only")
        << "ODBC MariaDB" << Content::OtherTableOnly
        << "%1: Table 'tst_enginecontract.Table1' doesn't exist (SQLSTATE 42S02)" << -1;
}

void TestEngineContract::missingTableFailsAtExecute()
{
    QFETCH(QString, engine);
    SKIP_UNLESS_AVAILABLE(engine);
    QFETCH(Content, content);
    QFETCH(QString, message);
    QFETCH(int, code);
    const auto source = MakeSource(engine);
    const auto connection = engines::Connect(
        source->Prepare(content)); // the database itself is fine
    const QByteArray before = source->Fingerprint();
    for (const QString &sql : {kSelectAll, kCount}) {
        for (const bool background : {false, true}) {
            try {
                background ? connection->ExecuteForBackground(sql) : connection->Execute(sql);
                QFAIL("the statement ran");
            } catch (const EOleException &e) {
                QCOMPARE(e.Message(), message.arg(source->Named()));
                if (code >= 0)
                    QCOMPARE(int(e.ErrorCode()), code);
            }
        }
    }
    QCOMPARE(source->Fingerprint(), before); // looked at, never touched
}

void TestEngineContract::sourceThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("message"); // %1: the database as the engine names it

    QTest::newRow("SQLite, missing file") << "SQLite"
                                          << "%1 could not be opened: No such file or directory";
    // A Jet file is told by its content: a missing file is no Jet file (the SQLite row above);
    // the damaged ones are tst_jetengine's.
    QTest::newRow("PostgreSQL, missing database")
        << "PostgreSQL"
        << "database \"tst_enginecontract\" does not exist";
    QTest::newRow("ODBC SQLite, missing file") << "ODBC SQLite"
                                               << "%1: connect failed";
    QTest::newRow("ODBC MariaDB, missing database") << "ODBC MariaDB"
                                                    << "%1: Unknown database 'tst_enginecontract'";
}

void TestEngineContract::sourceThatCannotBeOpened()
{
    QFETCH(QString, engine);
    SKIP_UNLESS_AVAILABLE(engine);
    QFETCH(QString, message);
    const auto source = MakeSource(engine);
    const QString connectionString = source->Prepare(Content::Missing);
    const QString failure = OleFailure([&] { engines::Connect(connectionString); });
    const QString expected = message.contains(u"%1") ? message.arg(source->Named()) : message;
    QVERIFY2(failure.contains(expected), qPrintable(failure));
    if (engine == u"SQLite" || engine == u"ODBC SQLite") {
        // Nothing is created in its place.
        QCOMPARE(source->Fingerprint(), QByteArray("(none)"));
        QVERIFY(QDir(QFileInfo(source->Named()).path())
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                    .isEmpty());
    }
}

void TestEngineContract::backgroundFetchWhileTheConnectionIsInUse_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString &engine : kEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

void TestEngineContract::backgroundFetchWhileTheConnectionIsInUse()
{
    QFETCH(QString, engine);
    SKIP_UNLESS_AVAILABLE(engine);
    const auto source = MakeSource(engine);
    const auto connection = engines::Connect(source->Prepare(Content::NumberedTable1));
    const std::int64_t rows = source->NumberedRows();

    QObject receiver;
    std::vector<std::int64_t> progress;
    int completions = 0;
    std::exception_ptr error;
    auto cursor = connection->ExecuteForBackground(kSelectAll);
    auto snapshot = std::make_shared<engines::Snapshot>(cursor->Columns());
    auto fetch = std::make_unique<BackgroundFetch>(
        &receiver, std::move(cursor), snapshot,
        [&](std::int64_t fetched) { progress.push_back(fetched); },
        [&](std::exception_ptr e) {
            ++completions;
            error = e;
        },
        0);

    // The UI thread meanwhile counts, and edits once where the engine writes, on the same
    // connection. Jet is read-only: its refusal is tst_jetengine's neverWrites.
    int counts = 0;
    bool edited = false;
    while (!fetch->Ended() || counts == 0) {
        const auto count = FetchAll(*connection, kCount);
        QCOMPARE(CellValue(*count, 0, 0), QVariant(qlonglong(rows)));
        ++counts;
        if (source->Writable() && !edited) {
            engines::RowChange change;
            change.columns = snapshot->Columns();
            change.original = {QVariant(qlonglong(rows)),
                               QVariant(QStringLiteral("name %1").arg(rows)), QVariant(rows * 0.5)};
            change.current = change.original;
            change.current[1] = QStringLiteral("edited during the fetch");
            change.changed = {false, true, false};
            connection->Apply(change);
            edited = true;
        }
    }

    QTRY_COMPARE_WITH_TIMEOUT(completions, 1, 60000);
    QVERIFY(!error);
    QCOMPARE(edited, source->Writable());
    QCOMPARE(snapshot->PublishedRows(), rows);
    if (rows > BackgroundFetch::BatchRows)
        QVERIFY(!progress.empty());
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QVERIFY(progress.empty() || progress.back() <= rows);
    if (engine == u"Jet") {
        QCOMPARE(CellValue(*snapshot, 0, 0), QVariant(u"abcdefg"_qs));
        QCOMPARE(CellValue(*snapshot, 1, 0), QVariant(u"a"_qs));
    } else {
        // The last row is the edited one: the fetch may show it either way.
        for (std::int64_t r = 0; r < rows - 1; ++r) {
            QCOMPARE(snapshot->Cell(r, 0).integer, r + 1);
            QCOMPARE(CellValue(*snapshot, r, 1), QVariant(QStringLiteral("name %1").arg(r + 1)));
        }
        QCOMPARE(snapshot->Cell(rows - 1, 0).integer, rows);
    }
    QTest::qWait(50); // nothing further may arrive after the completion
    QCOMPARE(completions, 1);
    if (source->Writable())
        QCOMPARE(source->StoredName(rows), u"edited during the fetch"_qs);

    // The next background fetch of the connection works as the first did.
    fetch.reset();
    QCOMPARE(CellValue(*FetchAll(*connection->ExecuteForBackground(kCount)), 0, 0),
             QVariant(qlonglong(rows)));
}

void TestEngineContract::cancelStopsTheFetchOnAnotherThread_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString &engine : kEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

void TestEngineContract::cancelStopsTheFetchOnAnotherThread()
{
    QFETCH(QString, engine);
    SKIP_UNLESS_AVAILABLE(engine);
    const auto source = MakeSource(engine);
    auto [connection, sql] = source->Endless();
    if (!connection)
        QSKIP("no result of this engine streams without an end (see its Endless)");
    auto cursor = connection->ExecuteForBackground(sql);
    engines::Snapshot snapshot(cursor->Columns());
    if (source->EndlessDeliversRows())
        QVERIFY(cursor->FetchInto(snapshot, 10)); // begun on one thread, cancelled on another

    std::atomic<std::int64_t> fetched{0};
    std::atomic<bool> running{false};
    QString ended;
    std::thread worker([&] {
        running = true;
        try {
            // One row at a time: a long fetch.
            while (cursor->FetchInto(snapshot, 1))
                fetched = snapshot.AppendedRows();
            ended = QStringLiteral("returned");
        } catch (const EAbort &) {
            ended = QStringLiteral("aborted");
        } catch (const std::exception &e) {
            ended = QString::fromUtf8(e.what());
        }
    });
    QTRY_VERIFY(running.load());
    if (source->EndlessDeliversRows())
        QTRY_VERIFY(fetched.load() > 20);
    const std::int64_t atCancel = fetched.load();
    cursor->Cancel();
    worker.join();
    // Only the cancel gives EAbort (a reader given up on, say, gives "damaged").
    QCOMPARE(ended, QStringLiteral("aborted"));
    // The fetch stops within the rows already on their way, not at the end of the result.
    QVERIFY2(snapshot.AppendedRows() - atCancel < 10'000,
             qPrintable(QStringLiteral("%1 rows at the cancel, %2 after")
                            .arg(atCancel)
                            .arg(snapshot.AppendedRows())));
    QVERIFY_THROWS_EXCEPTION(EAbort, cursor->FetchInto(snapshot, 10));
    if (source->ReleasedAtCancel())
        source->VerifyReleased(); // before the cursor goes
    cursor.reset();
    source->VerifyReleased();
}

QTEST_GUILESS_MAIN(TestEngineContract)
#include "tst_enginecontract.moc"
