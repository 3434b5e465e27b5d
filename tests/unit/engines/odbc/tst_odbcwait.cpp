// The waits of the UI thread in the ODBC engine, over the throwaway MariaDB server: a row that
// another session holds locked, a connection the server killed, a server that does not answer.
// Each call of the UI thread waits in the wait box while the driver works on a thread of its
// own, and giving up ends the wait at once: the statement cancelled, or the connection left.
#include "support/odbctestsource.h"
#include "support/rowchange.h"
#include "support/scriptedwait.h"
#include "support/snapshotfetch.h"

#include "engines/engine.h"
#include "core/exceptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <csignal>
#include <functional>
#include <memory>

using engines::ChangeKind;
using engines::RowChange;

namespace {

const QString kDatabase = QStringLiteral("tst_odbcwait");
const QString kSource = QStringLiteral("tst_odbcwait on loadtimer-mariadb");

using testsupport::OleFailure;

QString Name()
{
    return odbctest::MariaDb(kDatabase, u"select Name from Table1 where ID = 1"_qs)
        .value(0)
        .value(0);
}

// The statements of other sessions that run in the test's database now.
int Running()
{
    return odbctest::MariaDb(
               kDatabase,
               u"select count(*) from information_schema.processlist where db = database()"
               " and command = 'Query' and id <> connection_id()"_qs)
        .value(0)
        .value(0)
        .toInt();
}

// The server's process, stopped (SIGSTOP) while it lives: it takes connections and reads what
// is sent, and answers nothing.
class FrozenServer {
public:
    FrozenServer()
    {
        QFile file(QFileInfo(odbctest::MariaDbSocket()).path() + u"/server.pid"_qs);
        if (file.open(QIODevice::ReadOnly))
            pid_ = QString::fromUtf8(file.readAll()).trimmed().toInt();
        if (pid_ > 0 && ::kill(pid_, SIGSTOP) == 0)
            AwaitStopped();
    }
    ~FrozenServer() { Thaw(); }
    FrozenServer(const FrozenServer &) = delete;
    FrozenServer &operator=(const FrozenServer &) = delete;
    bool Frozen() const { return pid_ > 0; }
    void Thaw()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
        pid_ = 0;
    }

private:
    // kill() returns before each of the server's threads has stopped: one that is running, or
    // whose processor the machine has lent elsewhere, may still answer a query meanwhile.
    void AwaitStopped() const
    {
        const QString tasks = u"/proc/%1/task"_qs.arg(pid_);
        for (int tries = 0; tries < 5000; ++tries) {
            bool stopped = true;
            for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile stat(tasks + u'/' + task + u"/stat"_qs);
                if (!stat.open(QIODevice::ReadOnly))
                    continue; // a thread that ended
                // "pid (name) S ...": the state follows the name, which may hold blanks.
                const QByteArray line = stat.readAll();
                const qsizetype state = line.lastIndexOf(')') + 2;
                if (state < 2 || state >= line.size() || (line[state] != 'T' && line[state] != 't'))
                    stopped = false;
            }
            if (stopped)
                return;
            QThread::msleep(1);
        }
    }

    int pid_ = 0;
};

} // namespace

class TestOdbcWait : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        mariaDb_ = odbctest::MariaDbRuns(&whyNoMariaDb_);
        engines::InitializeEngines();
    }
    void cleanupTestCase() { engines::FinalizeEngines(); }
    void init()
    {
        if (!mariaDb_)
            QSKIP(qPrintable(whyNoMariaDb_));
        odbctest::CreateMariaDbDatabase(kDatabase);
        odbctest::MariaDb(kDatabase, u"create table Table1 (ID int primary key, Name varchar(20));"
                                     "insert into Table1 values (1, 'one'), (2, 'two')"_qs);
        connection_ = engines::Connect(odbctest::MariaDbConnectionString(kDatabase));
        hook_ = std::make_unique<ScriptedWait>();
    }
    void cleanup()
    {
        hook_.reset();
        connection_.reset();
    }

    void lockedRow_data();
    void lockedRow();
    void killedConnection_data();
    void killedConnection();
    void silentServer_data();
    void silentServer();
    void silentServerDuringWrite();

private:
    RowChange ChangeOfFirstRow(const QString &name);
    int ConnectionId();

    bool mariaDb_ = false;
    QString whyNoMariaDb_;
    std::unique_ptr<engines::Connection> connection_;
    std::unique_ptr<ScriptedWait> hook_;
};

RowChange TestOdbcWait::ChangeOfFirstRow(const QString &name)
{
    RowChange change;
    change.kind = ChangeKind::Update;
    {
        const auto cursor = connection_->Execute(u"select ID, Name from Table1 where ID = 1"_qs);
        change.columns = cursor->Columns();
    }
    change.original = {QVariant(1), QVariant(u"one"_qs)};
    change.current = {QVariant(1), QVariant(name)};
    change.changed = {false, true};
    return change;
}

int TestOdbcWait::ConnectionId()
{
    const auto rows = testsupport::FetchAll(*connection_, u"select connection_id()"_qs);
    return testsupport::CellValue(*rows, 0, 0).toInt();
}

void TestOdbcWait::lockedRow_data()
{
    QTest::addColumn<bool>("keepWaiting");
    QTest::newRow("the user waits until the lock goes") << true;
    QTest::newRow("the user gives up") << false;
}

// A write that meets a row another session holds waits in the box; given up, the statement is
// cancelled on the server, nothing is written, and the same connection writes once the lock
// has gone. (The server would wait 50 seconds for the lock: the test would notice.)
void TestOdbcWait::lockedRow()
{
    QFETCH(bool, keepWaiting);
    const RowChange change = ChangeOfFirstRow(u"written"_qs);
    auto holder = engines::Connect(odbctest::MariaDbConnectionString(kDatabase));
    testsupport::FetchAll(*holder, u"start transaction"_qs);
    testsupport::FetchAll(*holder, u"select * from Table1 where ID = 1 for update"_qs);
    hook_->begun.clear();
    hook_->ended = 0;

    if (keepWaiting) {
        // The lock goes while the write waits: the holder is used from the box's pause, which
        // runs on the UI thread while the write's driver call is under way on its own.
        hook_->answer = [&](int pause) {
            if (pause == 3)
                testsupport::FetchAll(*holder, u"rollback"_qs);
            return true;
        };
        QCOMPARE(connection_->Apply(change)[1], QVariant(u"written"_qs));
        QVERIFY(hook_->pauses >= 3);
    } else {
        hook_->answer = [](int pause) { return pause < 3; };
        QCOMPARE(OleFailure([&] { connection_->Apply(change); }),
                 kSource + u": writing the change was stopped"_qs);
        QCOMPARE(hook_->pauses, 3);
        QCOMPARE(Name(), u"one"_qs);
        // Cancelled, not left waiting for the lock on the server.
        QCOMPARE(Running(), 0);
        testsupport::FetchAll(*holder, u"rollback"_qs);
    }
    QCOMPARE(hook_->begun,
             QStringList{u"Waiting for "_qs + kSource + u": writing the change..."_qs});
    QCOMPARE(hook_->ended, 1);
    if (!keepWaiting) {
        QCOMPARE(connection_->Apply(change)[1], QVariant(u"written"_qs));
        QCOMPARE(Name(), u"written"_qs);
    }
}

void TestOdbcWait::killedConnection_data()
{
    QTest::addColumn<bool>("duringQuery");
    QTest::newRow("while idle") << false;
    QTest::newRow("during a query") << true;
}

// The server ends the connection (KILL CONNECTION from another session): the call fails with
// the driver's word and the source named, saying that the connection was lost, and nothing
// hangs; the next call connects again, so an edit kept in the grid can be written.
void TestOdbcWait::killedConnection()
{
    QFETCH(bool, duringQuery);
    const int id = ConnectionId();
    const auto kill = [id] { odbctest::MariaDb({}, u"kill connection %1"_qs.arg(id)); };
    QString failure;
    if (duringQuery) {
        hook_->answer = [&](int pause) {
            if (pause == 3)
                kill();
            return pause < 2000; // (a query of a minute otherwise: the test would end first)
        };
        failure = OleFailure([&] { connection_->Execute(u"select sleep(60)"_qs); });
        QCOMPARE(hook_->ended, 1);
    } else {
        kill();
        failure = OleFailure([&] { connection_->Execute(u"select * from Table1"_qs); });
    }
    QVERIFY2(failure.startsWith(kSource + u": "_qs), qPrintable(failure));
    QVERIFY2(failure.contains(u"(SQLSTATE "_qs), qPrintable(failure));
    QVERIFY2(failure.endsWith(u"; the connection to the server was lost"_qs), qPrintable(failure));
    hook_->answer = [](int) { return true; };
    QCOMPARE(connection_->Apply(ChangeOfFirstRow(u"written"_qs))[1], QVariant(u"written"_qs));
    QCOMPARE(Name(), u"written"_qs);
    QVERIFY(ConnectionId() != id);
}

void TestOdbcWait::silentServer_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("reconnected"); // the user of the new connection, or the failure
    QTest::newRow("a login the server trusts") << QString() << u"loadtimer@localhost"_qs;
    QTest::newRow("a password in the string")
        << u"UID=secured;PWD={right password}"_qs << u"secured@localhost"_qs;
    // (The password is changed on the server before it stops answering.)
    QTest::newRow("a password the server no longer takes")
        << u"UID=changing;PWD={old;pa}}ss word}"_qs
        << kSource + u": Access denied for user 'changing'@'localhost'"_qs;
}

// A server that does not answer (its process stopped): the statement cannot be cancelled, so
// giving up leaves the connection and frees the window at once; once the server answers
// again, the next call is made on a new connection, with the password of the string where it
// holds one (a refusal of which does not show it).
void TestOdbcWait::silentServer()
{
    QFETCH(QString, login);
    QFETCH(QString, reconnected);
    const bool changing = login.contains(u"changing"_qs);
    odbctest::MariaDb({}, u"drop user if exists changing@localhost;"
                          "create user changing@localhost identified by 'old;pa}ss word';"
                          "grant all privileges on tst_odbcwait.* to changing@localhost"_qs);
    const auto dropUser = qScopeGuard(
        [] { odbctest::MariaDb({}, u"drop user if exists changing@localhost"_qs); });
    if (!login.isEmpty())
        connection_ = engines::Connect(odbctest::MariaDbConnectionString(kDatabase, login));
    if (changing)
        odbctest::MariaDb({}, u"alter user changing@localhost identified by 'another one'"_qs);
    FrozenServer frozen;
    if (!frozen.Frozen())
        QSKIP("the test server's process is not known");
    hook_->answer = [](int pause) { return pause < 3; };
    QCOMPARE(OleFailure([&] { connection_->Execute(u"select * from Table1"_qs); }),
             kSource
                 + u": running the query was stopped; the driver did not stop, so the connection "
                   "was given up"_qs);
    QCOMPARE(hook_->ended, 1);
    frozen.Thaw();
    hook_->answer = [](int) { return true; };
    if (changing) {
        const QString failure = OleFailure([&] {
            testsupport::FetchAll(*connection_, u"select Name from Table1 order by ID"_qs);
        });
        QVERIFY2(failure.startsWith(reconnected), qPrintable(failure));
        QVERIFY2(!failure.contains(u"old"_qs) && !failure.contains(u"pa}"_qs), qPrintable(failure));
        return;
    }
    const auto rows = testsupport::FetchAll(
        *connection_, u"select Name, current_user() from Table1 order by ID"_qs);
    QCOMPARE(testsupport::CellValue(*rows, 1, 0), QVariant(u"two"_qs));
    QCOMPARE(testsupport::CellValue(*rows, 0, 1), QVariant(reconnected));
}

// A write given up while the server does not answer was told as not written: once the server
// answers again, the write left on the old connection is rolled back, not committed, so the
// change written again, on a new connection, finds the row as it was read.
void TestOdbcWait::silentServerDuringWrite()
{
    RowChange change = ChangeOfFirstRow(u"given up"_qs);
    FrozenServer frozen;
    if (!frozen.Frozen())
        QSKIP("the test server's process is not known");
    hook_->answer = [](int pause) { return pause < 3; };
    QCOMPARE(OleFailure([&] { connection_->Apply(change); }),
             kSource
                 + u": writing the change was stopped; the driver did not stop, so the connection "
                   "was given up"_qs);
    frozen.Thaw();
    // The write left on the old connection goes on once the server answers: it has ended when
    // that connection has stayed idle for a while.
    QElapsedTimer waited;
    waited.start();
    for (int idle = 0; idle < 5 && waited.elapsed() < 10000;) {
        idle = Running() == 0 ? idle + 1 : 0;
        QThread::msleep(100);
    }
    QCOMPARE(Name(), u"one"_qs);
    hook_->answer = [](int) { return true; };
    change.current[1] = QVariant(u"written"_qs);
    QCOMPARE(connection_->Apply(change)[1], QVariant(u"written"_qs));
    QCOMPARE(Name(), u"written"_qs);
}

QTEST_GUILESS_MAIN(TestOdbcWait)
#include "tst_odbcwait.moc"
