#include "support/dataside.h"
#include "support/jetfiles.h"
#include "support/sqlitefile.h"

#include "database/adodataset.h"
#include "engines/blocksupply.h"
#include "engines/engine.h"
#include "core/exceptions.h"

#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

// The window's fetch handlers: what the completion said, and whether the data set still held
// its rows when it came.
class Handlers : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void ADODataSet1FetchComplete(TCustomADODataSet *dataSet, const Exception *error,
                                              TEventStatus *)
    {
        ++completed;
        failure = error ? error->Message() : QString();
        activeThen = dataSet->Active();
        retiredThen = engines::BlockSupply::RetiredBlocks();
    }
    int completed = 0;
    QString failure;
    bool activeThen = true;
    std::size_t retiredThen = 0; // blocks kept for a reload when the window was told
};

QMetaMethod MethodNamed(const QObject &object, const char *name)
{
    const QMetaObject *meta = object.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (meta->method(i).name() == name)
            return meta->method(i);
    return {};
}

constexpr int kSqliteRows = 300000; // about 17 MiB in the snapshot: several blocks
constexpr int kStartUp = -1;        // the synchronous open of the program's start-up

} // namespace

// A result that does not fit into memory stops with a message that names the file, the table
// and how far the load got, at the start-up open, at a reload's first rows and in the
// background fetch, for every engine alike; the rows read are let go and the data set opens
// again once memory is there. The shortage is made by the snapshot's own test hook, so that it
// depends neither on the machine nor on a sanitizer's reserved address space.
class TestOutOfMemory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { engines::InitializeEngines(); }
    void cleanupTestCase() { engines::FinalizeEngines(); }
    void cleanup()
    {
        engines::BlockSupply::FailMappingsAfter(-1);
        sqlite3_hard_heap_limit64(0);
    }

    void loadThatRunsOutSaysWhereAndLetsGo_data();
    void loadThatRunsOutSaysWhereAndLetsGo();
};

void TestOutOfMemory::loadThatRunsOutSaysWhereAndLetsGo_data()
{
    // "sqlite", "jet", or "sqlite heap": SQLite's own allocation runs short (SQLITE_NOMEM), under
    // a heap limit of its own, on a view that makes values of 100 MB
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("option");       // kStartUp, eoAsyncFetch or eoAsyncFetchNonBlocking
    QTest::addColumn<int>("mappings");     // mappings of blocks allowed before they fail
    QTest::addColumn<bool>("openFails");   // the open itself stops (else the background fetch)
    QTest::addColumn<qint64>("leastRows"); // the message's count is at least this, below the whole
    // as the message names it: the table the result's columns come from, else the statement
    QTest::addColumn<QString>("table");

    QTest::newRow("SQLite, start-up") << "sqlite" << kStartUp << 2 << true << qint64(1) << "Table1";
    QTest::newRow("SQLite, a reload's first rows")
        << "sqlite" << int(eoAsyncFetch) << 0 << true << qint64(0) << "Table1";
    QTest::newRow("SQLite, background fetch")
        << "sqlite" << int(eoAsyncFetch) << 2 << false << qint64(256) << "Table1";
    QTest::newRow("SQLite, background fetch, non-blocking")
        << "sqlite" << int(eoAsyncFetchNonBlocking) << 2 << false << qint64(256) << "Table1";
    QTest::newRow("Jet, start-up") << "jet" << kStartUp << 0 << true << qint64(0) << "Table1";
    QTest::newRow("Jet, a reload's first rows")
        << "jet" << int(eoAsyncFetchNonBlocking) << 0 << true << qint64(0) << "Table1";
    // A file's view over randomblob(100000000), every row a value of 100 MB: what stops it is
    // the memory the rows take, not a limit on the length of one value.
    QTest::newRow("SQLite's own memory, start-up")
        << "sqlite heap" << kStartUp << -1 << true << qint64(0) << "\"select * from Table1\"";
    QTest::newRow("SQLite's own memory, a reload's first rows")
        << "sqlite heap" << int(eoAsyncFetch) << -1 << true << qint64(0)
        << "\"select * from Table1\"";
}

void TestOutOfMemory::loadThatRunsOutSaysWhereAndLetsGo()
{
    QFETCH(QString, engine);
    QFETCH(int, option);
    QFETCH(int, mappings);
    QFETCH(bool, openFails);
    QFETCH(qint64, leastRows);
    QFETCH(QString, table);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString file;
    qint64 total = 0;
    const QString previous = QDir::currentPath();
    const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });
    if (engine == u"sqlite") {
        file = dir.filePath(QStringLiteral("1.mdb"));
        testdb::SqliteFile(file).Run(
            QStringLiteral(
                "create table Table1 (ID integer primary key, Name text, Amount real);"
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1)"
                " insert into Table1 select i, printf('name %040d', i), i * 0.5 from n;")
                .arg(kSqliteRows));
        total = kSqliteRows;
    } else if (engine == u"sqlite heap") {
        file = dir.filePath(QStringLiteral("1.mdb"));
        testdb::SqliteFile(file).Run(QStringLiteral(
            "create view Table1 as with recursive n(i) as (select 1 union all select i + 1 from n where i < 3)"
            " select i as ID, randomblob(100000000) as Data from n;"));
        total = 3;
    } else {
        // The Jet reader opens the file by the name the connection string gives.
        QFile copy(dir.filePath(QStringLiteral("1.mdb")));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(jetfiles::Bytes(QStringLiteral("testV2000.mdb")));
        copy.close();
        QVERIFY(QDir::setCurrent(dir.path()));
        file = QStringLiteral("1.mdb");
        total = 2;
    }

    testdb::DataSide side(file);
    Handlers handlers;
    side.dataSet->OnFetchComplete.Bind(&handlers,
                                       MethodNamed(handlers, "ADODataSet1FetchComplete"));
    if (option != kStartUp)
        side.dataSet->SetExecuteOptions(TExecuteOptions{TExecuteOption(option)});
    side.connection->Open();

    engines::BlockSupply::FailMappingsAfter(mappings);
    if (engine == u"sqlite heap")
        sqlite3_hard_heap_limit64(64 << 20);
    QString message;
    try {
        side.dataSet->Open();
    } catch (const Exception &e) {
        QCOMPARE(QString::fromLatin1(e.ClassName()), u"EOutOfMemory"_qs);
        message = e.Message();
        // Its memory is back before the box that says so, not when the event loop turns.
        QCOMPARE(engines::BlockSupply::RetiredBlocks(), std::size_t(0));
    }
    QCOMPARE(!message.isEmpty(), openFails);
    if (!openFails) {
        QTRY_COMPARE(handlers.completed, 1);
        message = handlers.failure;
        QVERIFY(!handlers.activeThen); // the rows were let go before the window was told
        QCOMPARE(handlers.retiredThen, std::size_t(0)); // and their memory given back
    }
    const QString load = u"The load of "_qs + table;
    const QRegularExpression said(
        u"^"_qs + QRegularExpression::escape(load) + u" stopped after ([0-9,]+) rows?: "_qs
        + QRegularExpression::escape(QDir::current().absoluteFilePath(file))
        + u": not enough memory$"_qs);
    const QRegularExpressionMatch match = said.match(message);
    QVERIFY2(match.hasMatch(), qPrintable(message));
    const qint64 rows = match.captured(1).remove(u',').toLongLong();
    QVERIFY2(rows >= leastRows && rows < total, qPrintable(message));
    QVERIFY(!side.dataSet->Active());
    QCOMPARE(side.dataSet->SnapshotByteCount(), std::size_t(0));

    // Once memory is there again, the same data set loads the whole table.
    engines::BlockSupply::FailMappingsAfter(-1);
    sqlite3_hard_heap_limit64(0);
    handlers.completed = 0;
    side.dataSet->SetExecuteOptions(TExecuteOptions{});
    side.dataSet->Open();
    QCOMPARE(side.dataSet->RecordCount(), int(total));
    side.dataSet->Close();
}

QTEST_MAIN(TestOutOfMemory)
#include "tst_outofmemory.moc"
