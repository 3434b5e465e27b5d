#include "support/reloadfixture.h"
#include "support/reportcapture.h"
#include "support/sqlitefile.h"

#include "Unit1.h"
#include "controls/dbgridmodel.h"
#include "controls/dbgridview.h"
#include "shell/application.h"
#include "shell/guiapplication.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using controls::DBGridView;

namespace {

// Large enough that the fetch goes on long after the open has returned; smaller under
// ThreadSanitizer, which slows every row down many times.
#if defined(__SANITIZE_THREAD__)
constexpr int kRows = 200000;
#else
constexpr int kRows = 1000000;
#endif
constexpr int kTimeoutMs = 180000;

// Returns once every call queued to `receiver` before it has been delivered, so that a
// stale event of an abandoned fetch would have arrived by then.
bool DeliverQueuedCalls(QObject *receiver)
{
    bool delivered = false;
    QMetaObject::invokeMethod(
        receiver, [&] { delivered = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return delivered; }, kTimeoutMs);
}

// Progress never goes back. (The completion's own progress may repeat the last one's count.)
bool Rising(const std::vector<int> &values)
{
    return std::is_sorted(values.begin(), values.end());
}

QByteArray Listed(const std::vector<int> &values)
{
    QByteArray text;
    for (int v : values)
        text += QByteArray::number(v) + ' ';
    return text;
}

} // namespace

// The two reload buttons of the real window over a table of kRows rows: the background fetch
// in both modes, as the user and the window's handlers see it.
class TestReload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void reloadBringsEveryRowInTheBackground_data();
    void reloadBringsEveryRowInTheBackground();
    void uiThreadStaysResponsiveWhileRowsArrive();
    void jumpToARowNotFetchedYet_data();
    void jumpToARowNotFetchedYet();
    void closeDuringTheFetchStopsIt();
    void secondPressTimesOnlyTheSecondLoad();
    void pressesInQuickSuccessionCompleteOnce();
    void editingAnArrivedRowDuringTheFetch_data();
    void editingAnArrivedRowDuringTheFetch();
    void fetchFailingPartWay_data();
    void fetchFailingPartWay();
    void rowsWrittenDuringTheFetchShowOnce_data();
    void rowsWrittenDuringTheFetchShowOnce();

private:
    QString Database() const { return dir_.filePath(QStringLiteral("db/1.mdb")); }
    QString Report() const { return dir_.filePath(QStringLiteral("bin/1.txt")); }
    TADODataSet *DataSet() const { return Form1->ADODataSet1; }
    void AddModeColumns();

    QTemporaryDir dir_;
    ReportCapture capture_;
    std::shared_ptr<reload::FetchControl> steered_;
    bool tableChanged_ = false; // rows 1-20 and rows past kRows: made as they were in cleanup()
};

void TestReload::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("db")));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("bin")));
    reload::MakeTable1(Database(), kRows);
    QVERIFY(QDir::setCurrent(dir_.filePath(QStringLiteral("db"))));
    Application->SetExeName(dir_.filePath(QStringLiteral("bin/loadtimer")));
    Application->CreateForm(Form1);
    // The window stays hidden: what is tested here needs no painting, and Qt's painting of a
    // shown window goes through a thread pool of Qt's own, which ThreadSanitizer cannot see
    // into. The count runs as the first activation would run it.
    Form1->FormActivate(Form1);
    QCOMPARE(Form1->ProgressBar1->Max(), kRows);
    QCOMPARE(capture_.Texts(), QStringList());
}

void TestReload::init()
{
    QFile::remove(Report());
    capture_.reports.clear();
    Form1->ProgressBar1->SetPosition(0);
}

void TestReload::cleanup()
{
    if (steered_) {
        steered_->holdAt = -1;
        DataSet()->Close();
        Form1->ADOConnection1->Close(); // the next use connects to the file again, unsteered
        steered_.reset();
    }
    QVERIFY(QTest::qWaitFor([] { return !Form1->ADODataSet1->Fetching(); }, kTimeoutMs));
    if (tableChanged_) {
        tableChanged_ = false;
        testdb::Exec(
            Database(),
            QStringLiteral(
                "delete from Table1 where ID > %1 or ID <= 20;"
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < 20)"
                " insert into Table1 select i, 'name-' || i, i * 0.25,"
                "  case when i % 7 = 0 then null else printf('%x', i * 31) end from n")
                .arg(kRows));
    }
}

void TestReload::AddModeColumns()
{
    QTest::addColumn<bool>("blocking");
    QTest::newRow("Button1, eoAsyncFetch") << true;
    QTest::newRow("Button2, eoAsyncFetchNonBlocking") << false;
}

void TestReload::reloadBringsEveryRowInTheBackground_data()
{
    AddModeColumns();
}

void TestReload::reloadBringsEveryRowInTheBackground()
{
    QFETCH(bool, blocking);
    reload::FetchRecorder recorder(DataSet());

    (blocking ? Form1->Button1 : Form1->Button2)->Click();
    QCOMPARE(DataSet()->ExecuteOptions(),
             TExecuteOptions{blocking ? eoAsyncFetch : eoAsyncFetchNonBlocking});
    // The open has returned with the first rows; the rest is still to come.
    QVERIFY(DataSet()->Fetching());
    QVERIFY(DataSet()->RecordCount() > 0);
    QVERIFY(DataSet()->RecordCount() < kRows);
    QVERIFY(recorder.progress.empty());

    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions, 1, kTimeoutMs);
    QVERIFY(DeliverQueuedCalls(DataSet()));
    QCOMPARE(recorder.completions, 1);
    QCOMPARE(recorder.errors, QStringList());
    QVERIFY(!recorder.progressOffUiThread);
    QVERIFY(!recorder.completionOffUiThread);
    QVERIFY(!recorder.progress.empty());
    QVERIFY2(Rising(recorder.progress), Listed(recorder.progress).constData());
    QCOMPARE(recorder.progress.back(), kRows);

    QVERIFY(!DataSet()->Fetching());
    QCOMPARE(DataSet()->RecordCount(), kRows);
    QCOMPARE(Form1->DBGrid1->Model()->rowCount(), kRows);
    // The view took in only the rows in sight; its scroll bar reaches the last row.
    DBGridView *view = Form1->DBGrid1->View();
    QVERIFY(view->model()->rowCount() <= view->RowsInSight() + 1);
    QCOMPARE(view->RowScrollBar()->maximum(), kRows - view->RowsInSight());
    QCOMPARE(Form1->ProgressBar1->Position(), kRows);
    const QString difference = reload::DifferenceFromFile(*DataSet(), Database());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    const QByteArray report = reload::FileBytes(Report());
    const QByteArray prefix = reload::ReportBytes({}).chopped(4);
    QVERIFY2(report.startsWith(prefix) && report.endsWith(QByteArray::fromHex("C3EB0D0A")),
             report.toHex(' ').constData());
    const QByteArray number = report.mid(prefix.size(), report.size() - prefix.size() - 4);
    QVERIFY2(QRegularExpression(QStringLiteral("^(0|[1-9][0-9]*)(\\.[0-9]{0,2}[1-9])?$"))
                 .match(QString::fromLatin1(number))
                 .hasMatch(),
             number.constData());
    QCOMPARE(capture_.Texts(), QStringList());
}

// The worker waits part-way until the UI thread's timer has fired several times: the fetch
// can only end if the UI thread keeps handling events while it runs.
void TestReload::uiThreadStaysResponsiveWhileRowsArrive()
{
    steered_ = reload::SteerFetches(Form1->ADOConnection1);
    steered_->holdAt = 100000;
    reload::FetchRecorder recorder(DataSet());
    int ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&] {
        if (++ticks == 5)
            steered_->holdAt = -1;
    });
    timer.start();

    Form1->Button2->Click();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions, 1, kTimeoutMs);
    QVERIFY(ticks >= 5);
    // Rows arrived in steps while the fetch ran, not all at the end.
    QVERIFY(std::any_of(recorder.progress.begin(), recorder.progress.end(),
                        [](int rows) { return rows > 0 && rows < kRows; }));
    QVERIFY2(Rising(recorder.progress), Listed(recorder.progress).constData());
    QCOMPARE(recorder.progress.back(), kRows);
    QCOMPARE(DataSet()->RecordCount(), kRows);
}

void TestReload::jumpToARowNotFetchedYet_data()
{
    AddModeColumns();
}

// Ctrl+End and the like: the blocking mode waits for the row, the other stops at the end of
// the rows there are.
void TestReload::jumpToARowNotFetchedYet()
{
    QFETCH(bool, blocking);
    reload::FetchRecorder recorder(DataSet());
    (blocking ? Form1->Button1 : Form1->Button2)->Click();
    const int arrived = DataSet()->RecordCount();
    QVERIFY(arrived < 1000);

    DataSet()->MoveTo(1000);
    QCOMPARE(DataSet()->ActiveRow(), blocking ? 1000 : arrived - 1);
    DataSet()->Last();
    QVERIFY(DataSet()->Eof());
    if (blocking) {
        QCOMPARE(DataSet()->RecordCount(), kRows);
        QCOMPARE(DataSet()->ActiveRow(), kRows - 1);
        QCOMPARE(DataSet()->FieldByName(QStringLiteral("ID"))->AsInteger(), kRows);
    } else {
        QCOMPARE(DataSet()->RecordCount(), arrived);
        QCOMPARE(DataSet()->ActiveRow(), arrived - 1);
    }
    QVERIFY(DataSet()->Fetching()); // the completion is still to be delivered

    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions, 1, kTimeoutMs);
    QCOMPARE(DataSet()->RecordCount(), kRows);
    DataSet()->Last();
    QCOMPARE(DataSet()->ActiveRow(), kRows - 1);
}

void TestReload::closeDuringTheFetchStopsIt()
{
    steered_ = reload::SteerFetches(Form1->ADOConnection1);
    steered_->holdAt = 100000;
    reload::TestClock clock;
    reload::FetchRecorder recorder(DataSet());
    Form1->Button1->Click();
    QTRY_COMPARE_WITH_TIMEOUT(steered_->delivered.load(), std::int64_t(100000), kTimeoutMs);

    const std::size_t progressAtClose = recorder.progress.size();
    const int positionAtClose = Form1->ProgressBar1->Position();
    DataSet()->Close(); // returns although the worker is held: closing cancels it
    QVERIFY(!DataSet()->Fetching());
    QVERIFY(steered_->cancelled.load());
    QCOMPARE(steered_->delivered.load(), std::int64_t(100000));

    QVERIFY(DeliverQueuedCalls(DataSet()));
    QCOMPARE(recorder.progress.size(), progressAtClose);
    QCOMPARE(recorder.completions, 0);
    QCOMPARE(Form1->ProgressBar1->Position(), positionAtClose);
    QCOMPARE(clock.calls, 1); // the press only: no completion took an end tick
    QVERIFY(!QFile::exists(Report()));
    QCOMPARE(Form1->DBGrid1->Model()->rowCount(), 0);
    QCOMPARE(capture_.Texts(), QStringList());
}

void TestReload::secondPressTimesOnlyTheSecondLoad()
{
    reload::TestClock clock;
    reload::FetchRecorder recorder(DataSet());
    clock.now = 1000;
    Form1->Button1->Click();
    // Waits until the worker has brought every row: its completion is on its way.
    DataSet()->Last();
    clock.now = 50000;
    Form1->Button2->Click();
    QCOMPARE(FetchStartTick, 50000u);
    clock.now = 52250;

    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions, 1, kTimeoutMs);
    QVERIFY(DeliverQueuedCalls(DataSet()));
    QCOMPARE(recorder.completions, 1);
    QCOMPARE(clock.calls, 3); // two presses and one completion
    QCOMPARE(FetchEndTick, 52250u);
    QCOMPARE(reload::FileBytes(Report()), reload::ReportBytes("2.25"));
    QCOMPARE(DataSet()->RecordCount(), kRows);
    QCOMPARE(DataSet()->ExecuteOptions(), TExecuteOptions{eoAsyncFetchNonBlocking});
}

// Each press abandons the fetch the one before started, before its worker got going.
void TestReload::pressesInQuickSuccessionCompleteOnce()
{
    reload::FetchRecorder recorder(DataSet());
    Form1->Button1->Click();
    Form1->Button2->Click();
    Form1->Button1->Click();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions, 1, kTimeoutMs);
    QVERIFY(DeliverQueuedCalls(DataSet()));
    QCOMPARE(recorder.completions, 1);
    QCOMPARE(DataSet()->ExecuteOptions(), TExecuteOptions{eoAsyncFetch});
    QCOMPARE(DataSet()->RecordCount(), kRows);
    QVERIFY(QFile::exists(Report()));
}

void TestReload::editingAnArrivedRowDuringTheFetch_data()
{
    QTest::addColumn<bool>("workerHeld");
    QTest::newRow("while the worker steps rows") << false;
    QTest::newRow("while the worker waits part-way") << true;
}

void TestReload::editingAnArrivedRowDuringTheFetch()
{
    QFETCH(bool, workerHeld);
    if (workerHeld) {
        steered_ = reload::SteerFetches(Form1->ADOConnection1);
        steered_->holdAt = 100000;
    }
    const QString value
        = QStringLiteral("edited %1").arg(QString::fromLatin1(QTest::currentDataTag()));
    reload::FetchRecorder recorder(DataSet());
    Form1->Button1->Click();
    if (workerHeld)
        QTRY_COMPARE_WITH_TIMEOUT(steered_->delivered.load(), std::int64_t(100000), kTimeoutMs);
    QVERIFY(DataSet()->Fetching());

    DataSet()->MoveTo(10);
    DataSet()->Edit();
    DataSet()->FieldByName(QStringLiteral("Name"))->SetAsString(value);
    DataSet()->Post();
    QCOMPARE(DataSet()->State(), dsBrowse);
    QCOMPARE(testdb::Value(Database(), QStringLiteral("SELECT Name FROM Table1 WHERE ID = 11"))
                 .toString(),
             value);

    if (workerHeld)
        steered_->holdAt = -1;
    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions, 1, kTimeoutMs);
    QCOMPARE(recorder.errors, QStringList());
    QCOMPARE(DataSet()->RecordCount(), kRows);
    QCOMPARE(DataSet()->RowValue(10, 1).toString(), value);
    QCOMPARE(DataSet()->RowValue(11, 1).toString(), QStringLiteral("name-12"));
    QCOMPARE(capture_.Texts(), QStringList());
}

void TestReload::fetchFailingPartWay_data()
{
    AddModeColumns();
}

// Mended: a load that broke off is no measurement. The last report stays, the engine's
// message is shown once, and the grid keeps the rows that came.
void TestReload::fetchFailingPartWay()
{
    QFETCH(bool, blocking);
    const QByteArray lastGoodReport = reload::ReportBytes("3.5");
    {
        QFile file(Report());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(lastGoodReport);
    }
    steered_ = reload::SteerFetches(Form1->ADOConnection1);
    steered_->failAt = 10000;
    reload::FetchRecorder recorder(DataSet());

    (blocking ? Form1->Button1 : Form1->Button2)->Click();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions, 1, kTimeoutMs);
    QVERIFY(DeliverQueuedCalls(DataSet()));
    QCOMPARE(recorder.completions, 1);
    // Said as a load that stopped, and where.
    const QString stopped = QStringLiteral(
        "The load of Table1 stopped after 10,000 rows: disk I/O error");
    QCOMPARE(recorder.errors, QStringList{stopped});
    QCOMPARE(capture_.Texts(), QStringList{stopped + u'.'});
    QCOMPARE(capture_.reports.front().caption, Application->Title());
    QCOMPARE(reload::FileBytes(Report()), lastGoodReport);

    QVERIFY(DataSet()->Active());
    QVERIFY(!DataSet()->Fetching());
    QCOMPARE(DataSet()->RecordCount(), 10000);
    QCOMPARE(Form1->DBGrid1->Model()->rowCount(), 10000);
    QCOMPARE(Form1->ProgressBar1->Position(), 10000);
    DataSet()->Last(); // nothing more to wait for, in either mode
    QCOMPARE(DataSet()->FieldByName(QStringLiteral("ID"))->AsInteger(), 10000);
}

void TestReload::rowsWrittenDuringTheFetchShowOnce_data()
{
    AddModeColumns();
}

// Mended: a row the user inserted, or moved ahead of the fetch by a key change, while the
// fetch ran was shown a second time when the fetch got there. The worker waits part-way
// (outside the connection) while the user writes.
void TestReload::rowsWrittenDuringTheFetchShowOnce()
{
    QFETCH(bool, blocking);
    steered_ = reload::SteerFetches(Form1->ADOConnection1);
    steered_->holdAt = 1000;
    reload::FetchRecorder recorder(DataSet());
    (blocking ? Form1->Button1 : Form1->Button2)->Click();
    QTRY_COMPARE_WITH_TIMEOUT(steered_->delivered.load(), std::int64_t(1000), kTimeoutMs);
    tableChanged_ = true;
    TADODataSet *set = DataSet();
    auto field = [set](const char *name) { return set->FieldByName(QString::fromLatin1(name)); };
    auto moveToId = [set](int id) {
        for (int row = 0; row < 100; ++row) {
            if (set->RowValue(row, 0).toInt() == id) {
                set->MoveTo(row);
                return true;
            }
        }
        return false;
    };

    // Insert, type, Down: a new row whose key the table gives, and one with a key typed.
    set->MoveTo(2);
    set->Insert();
    field("Name")->SetAsString(QStringLiteral("new, key given"));
    set->Next();
    set->Insert();
    field("ID")->SetValue(kRows + 100);
    field("Name")->SetAsString(QStringLiteral("new, key typed"));
    set->Post();
    // A key changed to one ahead of the fetch, a name changed in place, a row deleted, and a
    // new row deleted again before the fetch got there.
    QVERIFY(moveToId(10));
    set->Edit();
    field("ID")->SetValue(kRows + 200);
    field("Name")->SetAsString(QStringLiteral("moved ahead"));
    set->Post();
    QVERIFY(moveToId(11));
    set->Edit();
    field("Name")->SetAsString(QStringLiteral("renamed"));
    set->Post();
    QVERIFY(moveToId(12));
    set->Delete();
    set->Insert();
    field("ID")->SetValue(kRows + 300);
    field("Name")->SetAsString(QStringLiteral("gone again"));
    set->Post();
    set->Delete();
    QCOMPARE(set->State(), dsBrowse);
    QCOMPARE(recorder.completions, 0);

    steered_->holdAt = -1;
    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions, 1, kTimeoutMs);
    QCOMPARE(recorder.errors, QStringList());
    const int stored
        = testdb::Value(Database(), QStringLiteral("select count(*) from Table1")).toInt();
    QCOMPARE(stored, kRows + 1);
    QCOMPARE(set->RecordCount(), stored);
    QCOMPARE(Form1->DBGrid1->Model()->rowCount(), stored);
    const QString difference = reload::RowsOnceAsInFile(*set, Database());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(capture_.Texts(), QStringList());
}

int main(int argc, char *argv[])
{
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    application.Initialize();
    TestReload test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reload.moc"
