#include "support/scriptedwait.h"
#include "support/snapshotfetch.h"
#include "support/sqlitefile.h"

#include "engines/engine.h"
#include "engines/sqlite/sqlitelockwait.h"
#include "engines/uiwait.h"
#include "core/exceptions.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <thread>

using testdb::CellValue;
using testdb::ConnectTo;
using testdb::FetchAll;
using testdb::SqliteFile;

// Another program holds the file locked while this connection opens it, counts or writes, or
// a statement runs without end: the UI thread's wait is told to the hook, which lets the user
// stop it, and the failure says which file and what was stopped.
class TestSqliteLockWait : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lockedFile_data();
    void lockedFile();
    void workerThreadWaitsWithoutTelling();
    void endlessStatement_data();
    void endlessStatement();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
    std::unique_ptr<ScriptedWait> hook_;
};

void TestSqliteLockWait::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("1.mdb"));
    SqliteFile file(path_);
    QVERIFY(file.Exec(u"create table Table1 (ID integer primary key, Name text);"
                      "insert into Table1 (Name) values ('a'), ('b'), ('c');"_qs));
    hook_ = std::make_unique<ScriptedWait>();
}

void TestSqliteLockWait::cleanup()
{
    hook_.reset();
    dir_.reset();
}

void TestSqliteLockWait::lockedFile_data()
{
    QTest::addColumn<QString>("lock");      // what the other program began
    QTest::addColumn<QString>("operation"); // open, count or write
    QTest::addColumn<bool>("keepWaiting");  // the user's answer: wait until the lock goes
    QTest::addColumn<QString>("message");   // the failure when the user stops waiting

    QTest::newRow("write, stop waiting")
        << "immediate"
        << "write" << false << "%1 is locked by another program: the change was not written";
    QTest::newRow("write, lock goes") << "immediate"
                                      << "write" << true << "";
    QTest::newRow("count, stop waiting")
        << "exclusive"
        << "count" << false << "%1 is locked by another program: the table could not be read";
    QTest::newRow("count, lock goes") << "exclusive"
                                      << "count" << true << "";
    QTest::newRow("open, stop waiting")
        << "exclusive"
        << "open" << false << "%1 is locked by another program: it could not be opened";
    QTest::newRow("open, lock goes") << "exclusive"
                                     << "open" << true << "";
}

void TestSqliteLockWait::lockedFile()
{
    QFETCH(QString, lock);
    QFETCH(QString, operation);
    QFETCH(bool, keepWaiting);
    QFETCH(QString, message);

    std::unique_ptr<engines::Connection> connection;
    engines::RowChange change;
    if (operation != u"open") {
        connection = ConnectTo(path_);
        change.columns = connection->Execute(u"select * from Table1"_qs)->Columns();
        change.original = {QVariant(1LL), QVariant(u"a"_qs)};
        change.current = {QVariant(1LL), QVariant(u"written"_qs)};
        change.changed = {false, true};
    }
    SqliteFile other(path_);
    QVERIFY(
        other.Exec(u"begin "_qs + lock + u"; update Table1 set Name = 'other' where ID = 3"_qs));
    hook_->answer = [&](int pause) {
        if (!keepWaiting)
            return false;
        if (pause == 3)
            other.Exec(u"commit"_qs); // the other program is done
        return true;
    };

    auto run = [&] {
        if (operation == u"open")
            connection = ConnectTo(path_);
        else if (operation == u"count")
            QCOMPARE(CellValue(*FetchAll(*connection, u"select count(*) from Table1"_qs), 0, 0),
                     QVariant(3LL));
        else
            connection->Apply(change);
    };
    if (keepWaiting) {
        run();
        QVERIFY(hook_->pauses >= 3);
    } else {
        try {
            run();
            QFAIL("the operation did not fail");
        } catch (const EOleException &e) {
            QCOMPARE(e.Message(), message.arg(path_));
        }
        QCOMPARE(hook_->pauses, 1);
        QVERIFY(other.Exec(u"commit"_qs));
    }
    QCOMPARE(hook_->begun, QStringList{engines::sqlite::LockWaitText(path_)});
    QCOMPARE(hook_->ended, 1); // the box goes when the wait is over

    // Nothing of ours is left holding the file, and the connection works on.
    SqliteFile check(path_);
    QCOMPARE(check.Value(u"select Name from Table1 where ID = 1"_qs),
             QVariant(keepWaiting && operation == u"write" ? u"written"_qs : u"a"_qs));
    if (!connection)
        connection = ConnectTo(path_);
    QCOMPARE(CellValue(*FetchAll(*connection, u"select count(*) from Table1"_qs), 0, 0),
             QVariant(3LL));
    QCOMPARE(hook_->begun.size(), 1);
}

// A worker thread neither tells the hook nor lets events run: it waits on its own.
void TestSqliteLockWait::workerThreadWaitsWithoutTelling()
{
    auto connection = ConnectTo(path_);
    SqliteFile other(path_);
    QVERIFY(other.Exec(u"begin exclusive"_qs));
    std::atomic<bool> started{false};
    QVariant count;
    QString failure;
    std::thread worker([&] {
        started = true;
        try {
            count = CellValue(*FetchAll(*connection, u"select count(*) from Table1"_qs), 0, 0);
        } catch (const Exception &e) {
            failure = e.Message();
        }
    });
    QTRY_VERIFY(started.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the UI thread's moment
    QVERIFY(other.Exec(u"commit"_qs));
    worker.join();
    QCOMPARE(failure, QString());
    QCOMPARE(count, QVariant(3LL));
    QCOMPARE(hook_->begun, QStringList());
    QCOMPARE(hook_->pauses, 0);
}

void TestSqliteLockWait::endlessStatement_data()
{
    QTest::addColumn<QString>("operation"); // count, fetch or write
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("message");

    QTest::newRow("a count that never ends") << "count"
                                             << "Waiting for %1: running the query..."
                                             << "%1: running the query was stopped";
    QTest::newRow("rows without end") << "fetch"
                                      << "Waiting for %1: reading the rows..."
                                      << "%1: reading the rows was stopped";
    QTest::newRow("a write whose trigger never ends") << "write"
                                                      << "Waiting for %1: writing the change..."
                                                      << "%1: writing the change was stopped";
}

// The user gives up a statement that would never end: it stops on its third look at the wait,
// nothing of it is left in the file, and the connection works on.
void TestSqliteLockWait::endlessStatement()
{
    QFETCH(QString, operation);
    QFETCH(QString, told);
    QFETCH(QString, message);
    {
        SqliteFile file(path_);
        QVERIFY(file.Exec(
            u"create view Endless as with recursive n(x) as (select 1 union all select x + 1 from n) "
            "select x from n;"
            "create table Log (x);"
            "create trigger Forever after update on Table1 begin "
            "insert into Log select x from Endless; end"_qs));
    }
    auto connection = ConnectTo(path_);
    hook_->answer = [](int pause) { return pause < 3; };
    try {
        if (operation == u"fetch") {
            std::unique_ptr<engines::Cursor> cursor = connection->Execute(
                u"select * from Endless"_qs);
            engines::Snapshot rows(cursor->Columns());
            const engines::UiWait wait; // one wait for the whole load, as a component makes it
            while (cursor->FetchInto(rows, 65536)) {
            }
        } else if (operation == u"count") {
            connection->Execute(u"select count(*) from Endless"_qs);
        } else {
            engines::RowChange change;
            change.columns = connection->Execute(u"select * from Table1"_qs)->Columns();
            change.original = {QVariant(1LL), QVariant(u"a"_qs)};
            change.current = {QVariant(1LL), QVariant(u"written"_qs)};
            change.changed = {false, true};
            connection->Apply(change);
        }
        QFAIL("the statement ended");
    } catch (const EOleException &e) {
        QCOMPARE(e.Message(), message.arg(path_));
    }
    QCOMPARE(hook_->begun, QStringList{told.arg(path_)});
    QCOMPARE(hook_->pauses, 3);
    QCOMPARE(hook_->ended, 1);
    SqliteFile check(path_);
    QCOMPARE(check.Value(u"select Name from Table1 where ID = 1"_qs), QVariant(u"a"_qs));
    QCOMPARE(check.Value(u"select count(*) from Log"_qs), QVariant(0LL));
    QCOMPARE(CellValue(*FetchAll(*connection, u"select count(*) from Table1"_qs), 0, 0),
             QVariant(3LL));
}

QTEST_GUILESS_MAIN(TestSqliteLockWait)
#include "tst_sqlitelockwait.moc"
