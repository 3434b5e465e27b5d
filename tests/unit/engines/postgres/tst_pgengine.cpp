// The PostgreSQL engine against a real server: what it reads, both fetch paths, background
// fetches and their abandonment, credentials, and a server that is down or goes away.
#include "support/pgtestserver.h"

#include "database/backgroundfetch.h"
#include "engines/engine.h"
#include "engines/postgres/pgcursor.h"
#include "engines/postgres/pgfetchpool.h"
#include "core/exceptions.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <signal.h>

#include <cmath>

using database::BackgroundFetch;

using namespace engines;

namespace {

// Runs the PostgreSQL engine against a live test server and takes psql's output for the same SQL
// as the truth. Table1 is filled once, before the tests, and they only read it; every test opens a
// connection of its own, which serves a main connection for Execute and a separate fetch
// connection for ExecuteForBackground. Rows travel from a cursor into a Snapshot, either directly
// or through the worker of a BackgroundFetch. The tests share two things that have to be put back:
// the process-wide switch that refuses binary COPY, and the server itself, which some of them halt
// or freeze.
const QString kDatabase = QStringLiteral("tst_pgengine");

// Every type the engine reads natively, a few it shows as text, and rows of edge values.
const char *const kTable1 = R"sql(
create table Table1 (
    id int4 primary key, small int2, big int8, r4 float4, r8 float8, amount numeric(14,4),
    exact numeric, name text, code varchar(10), pad char(4), flag bool, day date, at timestamp,
    atz timestamptz, raw bytea, span interval, tags int4[], uid uuid
);
insert into Table1 values
 (1, 32767, 9223372036854775807, 1.5, 0.1, 1234567890.1234, 3.14159265358979323846264338327950288,
  'héllo 世界', 'abc', 'ab', true, '2024-02-29', '2024-03-31 01:02:03.456', '2024-03-31 02:30:00+00',
  '\x00ff10', '1 day 02:03:04', '{1,2,3}', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'),
 (2, -32768, -9223372036854775808, -0.25, -1e300, -0.0001, -123456789012345678901234567890.5,
  E'two\nlines | and a tab\t', '', 'abcd', false, '1900-01-01', '1969-12-31 23:59:59.999',
  '1999-12-31 23:59:59.999+05:30', '\x', '-1 mons', '{}', '00000000-0000-0000-0000-000000000000'),
 (3, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null),
 (4, 0, 0, 'NaN', 'Infinity', 0, 'NaN', '', 'x', '', true, 'infinity', '-infinity', 'infinity',
  '\x5c27', '00:00:00', '{null}', 'ffffffff-ffff-ffff-ffff-ffffffffffff'),
 (5, 1, 1, '-Infinity', 5e-324, 99999999.9999, 0.000000000000000000001, 'O''Brien "quoted"', 'z', 'q', false,
  '0044-03-15 BC', '2038-01-19 03:14:07', '2024-10-27 01:30:00+00', '\xdeadbeef', '1 year', '{-1}', null)
)sql";

// The text psql prints for the cell, as the engine holds it.
QString AsPsqlText(const Snapshot &snapshot, std::int64_t row, int column)
{
    // The view carries its own length, so the branches below pass size() along with data() instead
    // of relying on a terminating null.
    const CellView cell = snapshot.Cell(row, column);
    const QDate epoch(1970, 1, 1);
    switch (cell.type) {
    case CellType::Null:
        return pgtest::NullMarker();
    case CellType::Integer:
        return QString::number(cell.integer);
    case CellType::Boolean:
        return cell.integer ? QStringLiteral("t") : QStringLiteral("f");
    case CellType::Real:
        return QString(); // compared as numbers, below
    case CellType::Text:
    case CellType::Decimal:
        return QString::fromUtf8(cell.bytes.data(), qsizetype(cell.bytes.size()));
    case CellType::Blob:
        return QStringLiteral("\\x")
               + QString::fromLatin1(
                   QByteArray(cell.bytes.data(), qsizetype(cell.bytes.size())).toHex());
    // Date cells count days from 1970-01-01: 10956 gives 1999-12-31. QDate has no year 0, so its
    // year -44 is 44 BC and only the sign has to be dropped.
    case CellType::Date: {
        const QDate d = epoch.addDays(cell.integer);
        return d.year() > 0 ? d.toString(Qt::ISODate)
                            : QStringLiteral("%1-%2 BC")
                                  .arg(-d.year(), 4, 10, QLatin1Char('0'))
                                  .arg(d.toString(u"MM-dd"));
    }
    // No psql output equals this sentence, so a timestamp that arrives as a DateTime cell instead
    // of text fails the comparison and says why.
    case CellType::DateTime:
        return QStringLiteral("(a date and time cell: timestamps are the server's text)");
    }
    return QString();
}

double PsqlReal(const QString &text)
{
    if (text == u"NaN")
        return std::nan("");
    if (text == u"Infinity" || text == u"-Infinity")
        return text.startsWith(u'-') ? -INFINITY : INFINITY;
    return text.toDouble();
}

// Equality is exact, with no tolerance, because both sides should be the same double. NaN needs
// its own case since it never equals itself.
bool SameReal(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Counts the callbacks of a BackgroundFetch and keeps the error of its end. It is declared before
// the fetch in each test, so it outlives the lambdas that refer to it.
struct Receiver : QObject {
    int progress = 0;
    int completions = 0;
    std::exception_ptr error;
};

// Rethrowing is the only way to reach the object behind an exception_ptr. The pointer must not be
// null, which the caller checks first; an exception of neither kind passes through to the caller.
QString MessageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// Rows enough that a fetch is still running when the test acts on it.
// (generate_series in the select list streams; in FROM it would be materialized first.)
const QString kEndless = QStringLiteral(
    "select g, repeat('x', 200) as filler from (select generate_series(1, 50000000) as g) s");

} // namespace

class TestPgEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void readsWhatPsqlPrints_data();
    void readsWhatPsqlPrints();
    void serverErrorsFailAtOnceAndTheConnectionGoesOn();
    void closeMidFetchStopsTheServerQuery();
    void logins_data();
    void logins();
    void serverDownBeforeOpen();
    void serverGoesAwayDuringFetch();
    void endOfProcessWaitsForTheStopOfAnAbandonedFetch();

private:
    // Makes a new connection at each call, owned by the caller. The login tests pass a user and a
    // password in `extra`; a refused login or a stopped server surfaces as an EOleException.
    std::unique_ptr<Connection> Open(const QString &extra = QString())
    {
        return Connect(pgtest::ConnectionString(kDatabase, extra));
    }
    // Counts the statements running on the whole server, not just in this database, leaving out
    // the counting query itself and the server's own background processes. Another client busy on
    // the same server would be counted too.
    int ActiveQueries()
    {
        return pgtest::Psql(kDatabase,
                            QStringLiteral(
                                "select count(*) from pg_stat_activity where state = 'active'"
                                " and pid <> pg_backend_pid() and backend_type = 'client backend'"))
            .at(0)
            .at(0)
            .toInt();
    }
};

void TestPgEngine::initTestCase()
{
    InitializeEngines();
    pgtest::CreateDatabase(kDatabase);
    // The database has to exist before psql can run the script in it. The script holds "héllo 世界",
    // so it must be read as UTF-8.
    pgtest::Psql(kDatabase, QString::fromUtf8(kTable1));
}

// Qt Test calls this after each test function and each data row, failed ones included, so a
// refusal switched on by one test never leaks into the next.
void TestPgEngine::cleanup()
{
    postgres::PgCursor::SetBinaryCopyRefused(false);
}

// The two flags are independent, so the four rows cover both connections with both fetch paths.
void TestPgEngine::readsWhatPsqlPrints_data()
{
    QTest::addColumn<bool>("background");
    QTest::addColumn<bool>("refuseBinaryCopy");
    QTest::newRow("main connection, binary COPY") << false << false;
    QTest::newRow("main connection, single-row fallback") << false << true;
    QTest::newRow("fetch connection, binary COPY") << true << false;
    QTest::newRow("fetch connection, single-row fallback") << true << true;
}

void TestPgEngine::readsWhatPsqlPrints()
{
    QFETCH(bool, background);
    QFETCH(bool, refuseBinaryCopy);
    // Set before the statement is executed, because the cursor has already settled on its path
    // when Execute returns, as the check below shows.
    postgres::PgCursor::SetBinaryCopyRefused(refuseBinaryCopy);
    const QString sql = QStringLiteral("select * from Table1 order by id");
    auto connection = Open();
    std::unique_ptr<Cursor> cursor = background ? connection->ExecuteForBackground(sql)
                                                : connection->Execute(sql);
    // Proves that the row exercises the path it is named after. Without it, a switch that had no
    // effect would let the fallback rows pass on binary COPY.
    QCOMPARE(static_cast<postgres::PgCursor *>(cursor.get())->UsesBinaryCopy(), !refuseBinaryCopy);
    const auto snapshot = pgtest::FetchAll(*cursor);
    const QList<QStringList> expected = pgtest::Psql(kDatabase, sql);

    QCOMPARE(snapshot->ColumnCount(), 18);
    QCOMPARE(snapshot->PublishedRows(), expected.size());
    // These are the types of the columns, which a single cell may depart from: timestamps are
    // declared DateTime while their cells hold text. The interval, the array and the uuid are
    // plain text.
    const std::vector<CellType> types = {CellType::Integer,  CellType::Integer,  CellType::Integer,
                                         CellType::Real,     CellType::Real,     CellType::Decimal,
                                         CellType::Decimal,  CellType::Text,     CellType::Text,
                                         CellType::Text,     CellType::Boolean,  CellType::Date,
                                         CellType::DateTime, CellType::DateTime, CellType::Blob,
                                         CellType::Text,     CellType::Text,     CellType::Text};
    for (int c = 0; c < snapshot->ColumnCount(); ++c) {
        QCOMPARE(snapshot->Columns()[c].declaredType, types[c]);
        // The script writes Table1 without quotes, and the server folds such names to lower case.
        QCOMPARE(snapshot->Columns()[c].sourceTable, u"table1"_qs);
        QCOMPARE(snapshot->Columns()[c].sourceSchema, u"public"_qs);
    }
    QCOMPARE(snapshot->Columns()[5].sourceColumn, u"amount"_qs);

    for (int r = 0; r < expected.size(); ++r) {
        for (int c = 0; c < snapshot->ColumnCount(); ++c) {
            QString want = expected[r][c];
            const CellView cell = snapshot->Cell(r, c);
            // The two-argument arg() fills %2 and %3 in one pass, so a percent sign inside a value
            // is not taken for a placeholder. The first row's amount reads "row 1, column amount
            // (1234567890.1234)".
            const QByteArray where = QStringLiteral("row %1, column %2 (%3)")
                                         .arg(r + 1)
                                         .arg(snapshot->Columns()[c].name, want)
                                         .toUtf8();
            if (cell.type == CellType::Real) {
                // A real is the double that psql's shortest text reads as: 0.1 for a real 0.1.
                const double value = PsqlReal(want);
                QVERIFY2(SameReal(cell.real, value), where.constData());
                continue;
            }
            // The same suffix on both sides leaves the result of the comparison alone but makes a
            // failure name its cell.
            QCOMPARE(AsPsqlText(*snapshot, r, c) + u" @ "_qs + QString::fromUtf8(where),
                     want + u" @ "_qs + QString::fromUtf8(where));
        }
    }
}

// The count and the missing table of every engine are tst_enginecontract's.
void TestPgEngine::serverErrorsFailAtOnceAndTheConnectionGoesOn()
{
    auto connection = Open();
    // A statement the server rejects fails at once, with the server's own words after the
    // database and the server they come from.
    const QString server = kDatabase + u" on "_qs + pgtest::SocketDir() + u": "_qs;
    try {
        // The cursor is never fetched from, so the error has to come out of this call and not out
        // of a later fetch.
        connection->ExecuteForBackground(QStringLiteral("select 1/0"));
        QFAIL("no error");
    } catch (const EOleException &e) {
        QCOMPARE(e.Message(), server + u"division by zero"_qs);
    }
    // ...and the connection goes on working afterwards.
    QCOMPARE(pgtest::FetchAll(*connection->Execute(u"select 42"_qs))->Cell(0, 0).integer, 42);
}

// Abandons a running fetch once per fetch path, on the same connection, so the second round also
// shows that the first one left the connection in order.
void TestPgEngine::closeMidFetchStopsTheServerQuery()
{
    auto connection = Open();
    for (bool refuseBinaryCopy : {false, true}) {
        postgres::PgCursor::SetBinaryCopyRefused(refuseBinaryCopy);
        Receiver receiver;
        auto cursor = connection->ExecuteForBackground(kEndless);
        // The columns are read before the cursor is moved into the fetch, after which `cursor` is
        // null. The snapshot is shared because the worker fills it while the test holds it too.
        auto snapshot = std::make_shared<Snapshot>(cursor->Columns());
        auto fetch = std::make_unique<BackgroundFetch>(
            &receiver, std::move(cursor), snapshot, [&](std::int64_t) { ++receiver.progress; },
            [&](std::exception_ptr) { ++receiver.completions; });
        // 10,000 of 50,000,000 rows: enough to know that data flows, far too few for the statement
        // to be near its end.
        QVERIFY(fetch->WaitForRows(10000) >= 10000);
        // Gives the later wait for 0 its meaning: the statement was seen running before the fetch
        // was dropped.
        QVERIFY(ActiveQueries() >= 1);
        fetch.reset(); // what closing the data set does: cancel and join the worker

        // The server stops the statement, and the abandoned fetch reports nothing.
        QTRY_COMPARE_WITH_TIMEOUT(ActiveQueries(), 0, 20000);
        // Delivers whatever is still queued for the receiver, so that a late completion would be
        // counted before the next check.
        QCoreApplication::processEvents();
        QCOMPARE(receiver.completions, 0);
        // Both connections are usable again at once.
        QCOMPARE(pgtest::FetchAll(*connection->Execute(u"select 1"_qs))->Cell(0, 0).integer, 1);
        QCOMPARE(
            pgtest::FetchAll(*connection->ExecuteForBackground(u"select 2"_qs))->Cell(0, 0).integer,
            2);
    }
}

// `password` repeats the bare value inside `extra`, so that the test can look for it in the error
// message.
void TestPgEngine::logins_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    // Quotes, blanks and "=" in a password must not change what is connected to.
    QTest::newRow("right password, with a blank")
        << u"User ID=secured;Password='right password'"_qs << u"right password"_qs << true;
    QTest::newRow("wrong password")
        << u"User ID=secured;Password=Wr0ng-Secret"_qs << u"Wr0ng-Secret"_qs << false;
    // Pasted unescaped into a quoted libpq setting, the x' would close the quote and the host,
    // dbname and user after it would take effect. The expected error still names the user
    // "secured", which shows that the whole text was sent as the password.
    QTest::newRow("password that reads as settings")
        << u"User ID=secured;Password=\"x' host=/nonexistent dbname=postgres user=loadtimer\""_qs
        << u"x' host=/nonexistent dbname=postgres user=loadtimer"_qs << false;
    QTest::newRow("persisted, wrong")
        << u"User ID=secured;Password=Persisted-Secret;Persist Security Info=True"_qs
        << u"Persisted-Secret"_qs << false;
}

// One body serves both outcomes: an accepted row must reach the query, a refused row must land in
// the handler with the right error.
void TestPgEngine::logins()
{
    QFETCH(QString, extra);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    // The user of the string overrides the one of the Data Source.
    try {
        auto connection = Open(extra);
        QVERIFY2(accepted, "connected with a wrong password");
        // The fetch connection is made without the password being kept anywhere of ours.
        QCOMPARE(pgtest::FetchAll(*connection->ExecuteForBackground(u"select current_user"_qs))
                     ->Cell(0, 0)
                     .bytes,
                 std::string_view("secured"));
    } catch (const EOleException &e) {
        QVERIFY2(!accepted, qPrintable(e.Message()));
        // Checks the reason as well as the failure, since a server that is down or another user's
        // refusal would also throw.
        QVERIFY2(e.Message().contains(u"password authentication failed for user \"secured\""_qs),
                 qPrintable(e.Message()));
        QVERIFY2(!e.Message().contains(password), qPrintable(e.Message()));
        // Catches a password quoted only in part. The two rows with a plainly wrong password
        // contain this word for the purpose.
        QVERIFY2(!e.Message().contains(u"Secret"_qs), qPrintable(e.Message()));
    }
}

void TestPgEngine::serverDownBeforeOpen()
{
    // Opened while the server still runs, to see later how an established connection takes the
    // outage.
    auto connection = Open();
    pgtest::Halt();
    // A failed check returns from the function at once; the guard then starts the server again for
    // the tests that follow.
    auto resume = qScopeGuard([] { pgtest::Resume(); });
    try {
        Open();
        QFAIL("connected to a stopped server");
    } catch (const EOleException &e) {
        QVERIFY2(e.Message().contains(u"connection to server on socket"_qs),
                 qPrintable(e.Message()));
    }
    // A connection made before fails cleanly, and works again once the server is back.
    QVERIFY_THROWS_EXCEPTION(EOleException, connection->Execute(u"select 1"_qs));
    QVERIFY_THROWS_EXCEPTION(EOleException, connection->ExecuteForBackground(u"select 1"_qs));
    // Dismissed so that the server is not resumed a second time at the end of the function; the
    // checks below need it running now.
    resume.dismiss();
    pgtest::Resume();
    QCOMPARE(pgtest::FetchAll(*connection->Execute(u"select 3"_qs))->Cell(0, 0).integer, 3);
    QCOMPARE(
        pgtest::FetchAll(*connection->ExecuteForBackground(u"select 4"_qs))->Cell(0, 0).integer, 4);
    // The temporaries die in reverse order at the end of the statement, so the cursor goes before
    // the connection it came from.
    QCOMPARE(pgtest::FetchAll(*Open()->Execute(u"select 5"_qs))->Cell(0, 0).integer, 5);
}

// Halts the server under a running worker. The error has to travel from the worker through the
// completion callback to the receiver, and the connection has to recover afterwards.
void TestPgEngine::serverGoesAwayDuringFetch()
{
    auto connection = Open();
    Receiver receiver;
    auto cursor = connection->ExecuteForBackground(kEndless);
    auto snapshot = std::make_shared<Snapshot>(cursor->Columns());
    auto fetch = std::make_unique<BackgroundFetch>(
        &receiver, std::move(cursor), snapshot, [](std::int64_t) {},
        [&](std::exception_ptr error) {
            ++receiver.completions;
            receiver.error = error;
        });
    QVERIFY(fetch->WaitForRows(1000) >= 1000);
    pgtest::Halt();
    auto resume = qScopeGuard([] { pgtest::Resume(); });

    // The fetch ends with the server's word and one completion; the program goes on.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.completions, 1, 30000);
    // Checked before MessageOf, which cannot rethrow a null pointer.
    QVERIFY(receiver.error);
    const QString message = MessageOf(receiver.error);
    // Which text arrives is a matter of timing: the first is the server's farewell, the second is
    // libpq's own when the socket closes before that is read.
    QVERIFY2(message.contains(u"terminating connection due to administrator command"_qs)
                 || message.contains(u"server closed the connection unexpectedly"_qs),
             qPrintable(message));
    fetch.reset();

    resume.dismiss();
    pgtest::Resume();
    QCOMPARE(
        pgtest::FetchAll(*connection->ExecuteForBackground(u"select 6"_qs))->Cell(0, 0).integer, 6);
    // The main connection was cut off by the halt as well, and the five rows of Table1 are still
    // there after the restart.
    QCOMPARE(pgtest::FetchAll(*connection->Execute(u"select count(*) from Table1"_qs))
                 ->Cell(0, 0)
                 .integer,
             5);
}

// Freezes the server process behind a cursor, drops the cursor, and compares the number of running
// recyclers before and after FinalizeEngines.
void TestPgEngine::endOfProcessWaitsForTheStopOfAnAbandonedFetch()
{
    // A server process that answers nothing (stopped by a signal): the statement of an
    // abandoned fetch cannot be stopped, and its recycler reads until its drain gives up. The
    // engines' end must wait for that rather than leave the thread running into the static
    // objects' destruction.
    auto connection = Open();
    auto cursor = connection->ExecuteForBackground(kEndless);
    Snapshot snapshot(cursor->Columns());
    QVERIFY(cursor->FetchInto(snapshot, 1000));
    const QList<QStringList> backends = pgtest::Psql(
        kDatabase,
        QStringLiteral("select pid from pg_stat_activity where state = 'active'"
                       " and pid <> pg_backend_pid() and backend_type = 'client backend'"));
    // Exactly one, so that the pid is surely that of this cursor's connection; a statement left
    // over from an earlier test would make it ambiguous.
    QCOMPARE(backends.size(), 1);
    const pid_t backend = backends.at(0).at(0).toInt();
    // toInt gives 0 for text that is no number, and kill with pid 0 would stop the test's own
    // process group.
    QVERIFY(backend > 0);
    QCOMPARE(::kill(backend, SIGSTOP), 0);
    // Wakes the process even if a check below fails, since it would otherwise stay frozen. After a
    // good run the signal is sent twice, which does no harm.
    const auto resume = qScopeGuard([backend] { ::kill(backend, SIGCONT); });

    cursor.reset(); // the connection goes back busy, to a recycler
    // The recycler must already be counted when reset() returns; otherwise FinalizeEngines could
    // miss it.
    QCOMPARE(postgres::PgFetchPool::RecyclersRunning(), 1);
    FinalizeEngines();
    QCOMPARE(postgres::PgFetchPool::RecyclersRunning(), 0);

    InitializeEngines();
    ::kill(backend, SIGCONT);
    // The process is awake again, so the abandoned statement has to come to its end; after that a
    // new background statement must work.
    QTRY_COMPARE_WITH_TIMEOUT(ActiveQueries(), 0, 20000);
    QCOMPARE(
        pgtest::FetchAll(*connection->ExecuteForBackground(u"select 8"_qs))->Cell(0, 0).integer, 8);
}

QTEST_MAIN(TestPgEngine)
#include "tst_pgengine.moc"
