// The UI thread's waits for a PostgreSQL server: a statement that runs long, a row another
// session holds locked, a server that takes the connection and answers nothing. Each is told to
// the wait hook after a moment with the server and what is waited for; giving up ends the work
// on the server too and leaves the connection usable.
#include "support/pgtestserver.h"
#include "support/scriptedwait.h"

#include "engines/engine.h"
#include "engines/postgres/pgcursor.h"
#include "engines/uiwait.h"
#include "core/exceptions.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <libpq-fe.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

using namespace engines;

namespace {

const QString kDatabase = QStringLiteral("tst_pgwait");

// Every row of Slow takes a minute: its first row never comes while a test waits. SlowAfterRows
// sends 100 rows at once (more than the server's output buffer holds: some reach the client),
// then takes a minute for each further row.
const QString kSlow = QStringLiteral("select id, name from Slow");
const QString kSlowAfterRows = QStringLiteral("select id, name from SlowAfterRows");

QString Server()
{
    return kDatabase + u" on "_qs + pgtest::SocketDir();
}

QString Psql1(const QString &sql)
{
    return pgtest::Psql(kDatabase, sql).at(0).at(0);
}

std::int64_t Count(Connection &connection)
{
    return pgtest::FetchAll(*connection.Execute(u"select count(*) from Table1"_qs))
        ->Cell(0, 0)
        .integer;
}

// A TCP port on 127.0.0.1 that takes connections (the kernel completes them) and never answers.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(fd_, 16) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("no listening socket: %s", std::strerror(errno));
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Continues a stopped process when it goes, or after `bound` at the latest: a test of code that
// waits for the process without end fails then, rather than hang.
class ContinuesStopped {
public:
    ContinuesStopped(pid_t pid, std::chrono::seconds bound) : pid_(pid)
    {
        watchdog_ = std::thread([this, bound] {
            std::unique_lock lock(mutex_);
            ended_.wait_for(lock, bound, [this] { return done_; });
            ::kill(pid_, SIGCONT);
        });
    }
    ~ContinuesStopped()
    {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        watchdog_.join();
    }
    ContinuesStopped(const ContinuesStopped &) = delete;
    ContinuesStopped &operator=(const ContinuesStopped &) = delete;

private:
    pid_t pid_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watchdog_;
};

// The postmaster of the test server, from its data folder's lock file.
pid_t Postmaster()
{
    QFile lock(pgtest::SocketDir() + u"/data/postmaster.pid"_qs);
    if (!lock.open(QIODevice::ReadOnly))
        qFatal("no postmaster.pid in the test server's folder");
    return static_cast<pid_t>(lock.readLine().trimmed().toInt());
}

} // namespace

class TestPgWait : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void longStatement_data();
    void longStatement();
    void lockedRow_data();
    void lockedRow();
    void silentServer_data();
    void silentServer();
    void serverProcessThatAnswersNothing();

private:
    std::unique_ptr<Connection> Open() { return Connect(pgtest::ConnectionString(kDatabase)); }
    int SleepingStatements()
    {
        return Psql1(
                   u"select count(*) from pg_stat_activity where state = 'active' and query like '%Slow%'"
                   " and pid <> pg_backend_pid()"_qs)
            .toInt();
    }

    std::unique_ptr<ScriptedWait> hook_;
};

void TestPgWait::initTestCase()
{
    InitializeEngines();
    pgtest::CreateDatabase(kDatabase);
    pgtest::Psql(
        kDatabase,
        QStringLiteral(
            "create table Table1 (id int4 primary key, name text);"
            "insert into Table1 values (1, 'one'), (2, 'two'), (3, 'three');"
            "create view Slow as select id, name from Table1 where pg_sleep(60) is not null;"
            "create view SlowAfterRows as select g as id, repeat('x', 200) as name"
            " from generate_series(1, 1000) g where g <= 100 or pg_sleep(60) is not null"));
    // Bounds for code that waits without looking at the wait: the server ends a statement, and
    // libpq a connection attempt, that the test's user never stops.
    pgtest::Psql(kDatabase, u"alter database tst_pgwait set statement_timeout = '10s'"_qs);
    qputenv("PGCONNECT_TIMEOUT", "10");
}

void TestPgWait::init()
{
    hook_ = std::make_unique<ScriptedWait>();
}

void TestPgWait::cleanup()
{
    hook_.reset();
    postgres::PgCursor::SetBinaryCopyRefused(false);
}

void TestPgWait::longStatement_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("background");
    QTest::addColumn<bool>("refuseBinaryCopy");
    QTest::addColumn<QString>(
        "activity"); // what the open waits for: the statement's start or its rows
    for (bool background : {false, true}) {
        const QString call = background ? u"first rows of a background fetch"_qs : u"open"_qs;
        for (bool refuse : {false, true}) {
            const QString path = refuse ? u"single-row fallback"_qs : u"binary COPY"_qs;
            QTest::addRow("%s, no first row, %s", qPrintable(call), qPrintable(path))
                << kSlow << background << refuse << u"running the query"_qs;
            QTest::addRow("%s, rows stop coming, %s", qPrintable(call), qPrintable(path))
                << kSlowAfterRows << background << refuse << u"reading the rows"_qs;
        }
    }
}

void TestPgWait::longStatement()
{
    QFETCH(QString, sql);
    QFETCH(bool, background);
    QFETCH(bool, refuseBinaryCopy);
    QFETCH(QString, activity);
    postgres::PgCursor::SetBinaryCopyRefused(refuseBinaryCopy);
    auto connection = Open();
    hook_->answer = [](int pause) { return pause < 3; };
    {
        const UiWait call; // the data set's open: the statement and its first rows are one wait
        try {
            auto cursor = background ? connection->ExecuteForBackground(sql)
                                     : connection->Execute(sql);
            Snapshot snapshot(cursor->Columns());
            cursor->FetchInto(snapshot, 256);
            QFAIL("the statement was not stopped");
        } catch (const EOleException &e) {
            QCOMPARE(e.Message(), Server() + u": "_qs + activity + u" was stopped"_qs);
        }
    }
    QCOMPARE(hook_->begun,
             QStringList{u"Waiting for "_qs + Server() + u": "_qs + activity + u"..."_qs});
    QCOMPARE(hook_->pauses, 3);
    QCOMPARE(hook_->ended, 1);

    // The server stopped the statement (its own timeout would take 10 s), and both connections
    // work on.
    QTRY_COMPARE_WITH_TIMEOUT(SleepingStatements(), 0, 5000);
    QCOMPARE(Count(*connection), 3);
    QCOMPARE(
        pgtest::FetchAll(*connection->ExecuteForBackground(u"select 2"_qs))->Cell(0, 0).integer, 2);
    QCOMPARE(hook_->pauses, 3);
}

void TestPgWait::lockedRow_data()
{
    QTest::addColumn<bool>(
        "keepWaiting"); // the user's answer: wait until the other session commits
    QTest::newRow("stop waiting") << false;
    QTest::newRow("the other session commits") << true;
}

void TestPgWait::lockedRow()
{
    QFETCH(bool, keepWaiting);
    auto connection = Open();
    RowChange change;
    change.kind = ChangeKind::Update;
    {
        auto cursor = connection->Execute(u"select id, name from Table1 where id = 1"_qs);
        pgtest::FetchAll(*cursor);
        change.columns = cursor->Columns();
    }
    change.original = {QVariant(1), QVariant(u"one"_qs)};
    change.current = {QVariant(1), QVariant(u"written"_qs)};
    change.changed = {false, true};
    const auto restore = qScopeGuard(
        [] { pgtest::Psql(kDatabase, u"update Table1 set name = 'one' where id = 1"_qs); });

    // Another session holds the row locked in a transaction it has not ended.
    PGconn *other = PQconnectdb(QStringLiteral("host=%1 dbname=%2 user=loadtimer")
                                    .arg(pgtest::SocketDir(), kDatabase)
                                    .toUtf8());
    const auto closeOther = qScopeGuard([other] { PQfinish(other); });
    QCOMPARE(PQstatus(other), CONNECTION_OK);
    auto exec = [other](const char *sql) {
        PGresult *result = PQexec(other, sql);
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    };
    QVERIFY(exec("begin"));
    QVERIFY(exec("select * from Table1 where id = 1 for update"));

    hook_->answer = [&](int pause) {
        if (!keepWaiting)
            return pause < 3;
        if (pause == 3)
            exec("commit");
        return true;
    };
    if (keepWaiting) {
        QVERIFY_THROWS_NO_EXCEPTION(connection->Apply(change));
        QVERIFY(hook_->pauses >= 3);
    } else {
        try {
            connection->Apply(change);
            QFAIL("the write did not wait for the lock");
        } catch (const EOleException &e) {
            QCOMPARE(e.Message(), Server() + u": writing the change was stopped"_qs);
        }
        QCOMPARE(hook_->pauses, 3);
        QCOMPARE(Psql1(u"select name from Table1 where id = 1"_qs),
                 u"one"_qs); // even before the lock goes
        QVERIFY(exec("rollback"));
    }
    QCOMPARE(hook_->begun,
             QStringList{u"Waiting for "_qs + Server() + u": writing the change..."_qs});
    QCOMPARE(hook_->ended, 1);
    QCOMPARE(Psql1(u"select name from Table1 where id = 1"_qs),
             keepWaiting ? u"written"_qs : u"one"_qs);
    // Nothing of ours is left running or in a transaction, and the connection writes on.
    QCOMPARE(
        Psql1(
            u"select count(*) from pg_stat_activity where datname = current_database()"
            " and pid <> pg_backend_pid() and backend_type = 'client backend' and state <> 'idle'"_qs),
        u"0"_qs);
    QCOMPARE(Count(*connection), 3);
    if (!keepWaiting) {
        connection->Apply(change);
        QCOMPARE(Psql1(u"select name from Table1 where id = 1"_qs), u"written"_qs);
    }
}

void TestPgWait::silentServer_data()
{
    QTest::addColumn<QString>("operation"); // connect or reconnect
    QTest::addColumn<bool>("attended");     // a hook whose user gives up, or none
    QTest::newRow("connect, the user gives up") << u"connect"_qs << true;
    QTest::newRow("connect, unattended: the connect timeout") << u"connect"_qs << false;
    QTest::newRow("reconnect, the user gives up") << u"reconnect"_qs << true;
}

void TestPgWait::silentServer()
{
    QFETCH(QString, operation);
    QFETCH(bool, attended);
    if (!attended)
        SetWaitHook(nullptr);
    hook_->answer = [](int pause) { return pause < 3; };

    QString server;
    QString message;
    if (operation == u"connect") {
        SilentServer silent;
        server = u"silent on 127.0.0.1:"_qs + QString::number(silent.Port());
        const QString timeout = attended ? QString() : u" connect_timeout=2"_qs;
        try {
            Connect(
                QStringLiteral(
                    "Provider=PostgreSQL;Data Source='host=127.0.0.1 port=%1 dbname=silent user=loadtimer%2'")
                    .arg(silent.Port())
                    .arg(timeout));
            QFAIL("connected to a server that never answers");
        } catch (const EOleException &e) {
            message = e.Message();
        }
    } else {
        // The server ends the connection, then takes new ones and answers none of them.
        auto connection = Open();
        QCOMPARE(Count(*connection), 3);
        pgtest::Psql(kDatabase,
                     u"select pg_terminate_backend(pid) from pg_stat_activity"
                     " where datname = current_database() and application_name = 'loadtimer'"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(
            Psql1(u"select count(*) from pg_stat_activity where application_name = 'loadtimer'"_qs),
            u"0"_qs, 10000);
        const pid_t postmaster = Postmaster();
        QVERIFY(postmaster > 0);
        QCOMPARE(::kill(postmaster, SIGSTOP), 0);
        auto resume = qScopeGuard([postmaster] { ::kill(postmaster, SIGCONT); });
        server = Server();
        try {
            Count(*connection);
            QFAIL("reconnected to a server that never answers");
        } catch (const EOleException &e) {
            message = e.Message();
        }
        resume.dismiss();
        QCOMPARE(::kill(postmaster, SIGCONT), 0);
        QCOMPARE(Count(*connection), 3); // the next call connects again
    }
    if (attended) {
        QCOMPARE(message, server + u": connecting was stopped"_qs);
        QCOMPARE(hook_->begun, QStringList{u"Waiting for "_qs + server + u": connecting..."_qs});
        QCOMPARE(hook_->pauses, 3);
        QCOMPARE(hook_->ended, 1);
    } else {
        QCOMPARE(
            message,
            server + u": the server did not answer for 2 seconds: the connection was given up"_qs);
        QCOMPARE(hook_->pauses, 0);
    }
}

void TestPgWait::serverProcessThatAnswersNothing()
{
    // The server process of the connection is stopped in the middle of a statement: it takes no
    // cancel and sends nothing. Giving up drops the connection after a moment, and the next call
    // makes a new one, while the old process still stands still.
    auto connection = Open();
    QCOMPARE(Count(*connection), 3);
    const QList<QStringList> backends = pgtest::Psql(
        kDatabase,
        u"select pid from pg_stat_activity where datname = current_database() and application_name = 'loadtimer'"_qs);
    QCOMPARE(backends.size(), 1);
    const pid_t backend = backends.at(0).at(0).toInt();
    QVERIFY(backend > 0);
    QCOMPARE(::kill(backend, SIGSTOP), 0);
    std::optional<ContinuesStopped> resume(std::in_place, backend, std::chrono::seconds(15));

    hook_->answer = [](int pause) { return pause < 3; };
    try {
        Count(*connection);
        QFAIL("the statement was not stopped");
    } catch (const EOleException &e) {
        QCOMPARE(e.Message(), Server() + u": running the query was stopped"_qs);
    }
    QCOMPARE(hook_->begun,
             QStringList{u"Waiting for "_qs + Server() + u": running the query..."_qs});
    QCOMPARE(hook_->pauses, 3);
    QCOMPARE(Count(*connection), 3);
    QCOMPARE(hook_->pauses, 3);

    // Once it runs again, the old process finds its connection closed and ends.
    resume.reset();
    QTRY_COMPARE_WITH_TIMEOUT(
        Psql1(u"select count(*) from pg_stat_activity where pid = "_qs + QString::number(backend)),
        u"0"_qs, 10000);
}

QTEST_MAIN(TestPgWait)
#include "tst_pgwait.moc"
