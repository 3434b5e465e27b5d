#include "support/reloadfixture.h"
#include "support/reportcapture.h"
#include "support/shownwaitbox.h"
#include "support/sqlitefile.h"

#include "Unit1.h"
#include "controls/dbgridview.h"
#include "shell/application.h"
#include "core/exceptions.h"
#include "shell/guiapplication.h"
#include "shell/waitbox.h"
#include "engines/sqlite/sqlitelockwait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

constexpr int kRows = 2000;
constexpr int kTimeoutMs = 60000;

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

// The real window over a file that another program holds locked while the user writes a row:
// the lock-wait box the program installs names the file, the window keeps painting and its
// timers keep running, and the user may stop waiting.
class TestLockWait : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void writeWaitsWithTheWindowAlive_data();
    void writeWaitsWithTheWindowAlive();
    void fetchEventsWaitForTheEndOfTheWrite();
    void writeOnTheWayOutEndsUnanswered();

private:
    QString Database() const { return dir_.filePath(QStringLiteral("db/1.mdb")); }
    TADODataSet *DataSet() const { return Form1->ADODataSet1; }
    // Edits the first row's Name and posts it while `other` holds the file, calling `duringWait`
    // on each tick of a UI-thread timer while the box is shown; returns the failure's message.
    QString PostWhileLocked(const QString &name,
                            const std::function<void(QMessageBox *box, int tick)> &duringWait);

    QTemporaryDir dir_;
    ReportCapture capture_;
    int ticks_ = 0;  // ticks of the timer while the box was shown
    int paints_ = 0; // paints of the grid while the box was shown
    QString boxText_;
};

void TestLockWait::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("db")));
    reload::MakeTable1(Database(), kRows);
    QVERIFY(QDir::setCurrent(dir_.filePath(QStringLiteral("db"))));
    Application->SetExeName(dir_.filePath(QStringLiteral("loadtimer")));
    Application->CreateForm(Form1);
    Form1->Show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1->DBGrid1->View()));
    Form1->FormActivate(Form1);
}

void TestLockWait::cleanup()
{
    if (DataSet()->State() != dsBrowse && DataSet()->Active())
        DataSet()->Cancel();
    QVERIFY(!ShownWaitBox());
    capture_.reports.clear();
}

QString
TestLockWait::PostWhileLocked(const QString &name,
                              const std::function<void(QMessageBox *box, int tick)> &duringWait)
{
    ticks_ = paints_ = 0;
    boxText_.clear();
    PaintCounter counter(Form1->DBGrid1->View()->viewport());
    int paintsBefore = -1;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, this, [&] {
        QMessageBox *box = ShownWaitBox();
        if (!box)
            return;
        if (paintsBefore < 0)
            paintsBefore = counter.paints;
        boxText_ = box->text();
        ++ticks_;
        paints_ = counter.paints - paintsBefore;
        Form1->DBGrid1->View()->viewport()->update(); // something to paint
        duringWait(box, ticks_);
    });
    timer.start();

    DataSet()->First();
    DataSet()->Edit();
    DataSet()->FieldByName(QStringLiteral("Name"))->SetAsString(name);
    try {
        DataSet()->Post();
    } catch (const Exception &e) {
        return e.Message();
    }
    return {};
}

void TestLockWait::writeWaitsWithTheWindowAlive_data()
{
    QTest::addColumn<bool>("stopWaiting");
    QTest::newRow("the user stops waiting") << true;
    QTest::newRow("the other program lets go") << false;
}

void TestLockWait::writeWaitsWithTheWindowAlive()
{
    QFETCH(bool, stopWaiting);
    if (!DataSet()->Active())
        DataSet()->Open();
    QTRY_VERIFY_WITH_TIMEOUT(!DataSet()->Fetching(), kTimeoutMs);
    testdb::SqliteFile other(Database(), testdb::SqliteFile::Open::ExistingOnly);
    other.SetBusyTimeout(testdb::kOtherProgramWaitMs);
    other.Run(QStringLiteral("begin immediate; update Table1 set Note = 'other' where ID = 5"));
    bool released = false;

    const QString name = stopWaiting ? QStringLiteral("not written") : QStringLiteral("written");
    const QString failure = PostWhileLocked(name, [&](QMessageBox *box, int tick) {
        // Enough ticks and at least one paint: the UI thread is alive. Then answer.
        if (tick < 5 || paints_ < 1 || released)
            return;
        if (stopWaiting) {
            const QList<QAbstractButton *> buttons = box->buttons();
            QCOMPARE(buttons.size(), 1);
            QCOMPARE(buttons.front()->text(), shell::WaitBox::StopButtonText());
            buttons.front()->click();
        } else {
            other.Run(QStringLiteral("commit"));
        }
        released = true;
    });
    QVERIFY(released);
    QVERIFY(ticks_ >= 5);
    QVERIFY(paints_ >= 1);
    QCOMPARE(boxText_, engines::sqlite::LockWaitText(Database()));
    QVERIFY(!ShownWaitBox());
    if (stopWaiting) {
        QCOMPARE(failure,
                 Database()
                     + QStringLiteral(" is locked by another program: the change was not written"));
        QCOMPARE(DataSet()->State(), dsEdit); // the user's input stays
        QCOMPARE(DataSet()->FieldByName(QStringLiteral("Name"))->AsString(), name);
        other.Run(QStringLiteral("commit"));
    } else {
        QCOMPARE(failure, QString());
        QCOMPARE(DataSet()->State(), dsBrowse);
    }
    QCOMPARE(testdb::Value(Database(), QStringLiteral("select Name from Table1 where ID = 1"))
                 .toString(),
             stopWaiting ? QStringLiteral("name-1") : name);
}

// The fetch's completion (queued before the write began) arrives while the write waits: the
// data set takes it once the write is over, not in the middle of it.
void TestLockWait::fetchEventsWaitForTheEndOfTheWrite()
{
    reload::FetchRecorder recorder(DataSet());
    Form1->Button1->Click();
    DataSet()->Last(); // waits for every row: the completion is on its way
    QVERIFY(DataSet()->Fetching());

    testdb::SqliteFile other(Database(), testdb::SqliteFile::Open::ExistingOnly);
    other.SetBusyTimeout(testdb::kOtherProgramWaitMs);
    other.Run(QStringLiteral("begin immediate; update Table1 set Note = 'other' where ID = 5"));
    int completionsMeanwhile = -1;
    std::size_t progressMeanwhile = 0;
    bool released = false;
    const QString failure = PostWhileLocked(
        QStringLiteral("after the load"), [&](QMessageBox *, int tick) {
            completionsMeanwhile = std::max(completionsMeanwhile, recorder.completions);
            progressMeanwhile = std::max(progressMeanwhile, recorder.progress.size());
            if (tick == 20 && !released) {
                other.Run(QStringLiteral("commit"));
                released = true;
            }
        });
    QCOMPARE(failure, QString());
    QVERIFY(released);
    QCOMPARE(completionsMeanwhile, 0);
    QCOMPARE(progressMeanwhile, std::size_t(0));
    QVERIFY(DataSet()->Fetching());

    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions, 1, kTimeoutMs);
    QCOMPARE(recorder.errors, QStringList());
    QCOMPARE(DataSet()->RecordCount(), kRows);
    QCOMPARE(DataSet()->RowValue(0, 1).toString(), QStringLiteral("after the load"));
    QCOMPARE(capture_.Texts(), QStringList());
}

// A write while the program quits (the event loop no longer runs, nobody can answer the
// box): the wait ends on its own instead of retrying for ever.
void TestLockWait::writeOnTheWayOutEndsUnanswered()
{
    QTRY_VERIFY_WITH_TIMEOUT(!DataSet()->Fetching(), kTimeoutMs);
    testdb::SqliteFile other(Database(), testdb::SqliteFile::Open::ExistingOnly);
    other.SetBusyTimeout(testdb::kOtherProgramWaitMs);
    other.Run(QStringLiteral("begin immediate; update Table1 set Note = 'other' where ID = 5"));
    DataSet()->First();
    DataSet()->Edit();
    DataSet()->FieldByName(QStringLiteral("Name"))->SetAsString(QStringLiteral("on the way out"));
    // As a close that ends the program and then writes the row: inside the event loop, after
    // it was told to quit.
    // Quitting closes the window first, which writes the pending row and so waits with the box:
    // the user stops that wait, and to the question that follows (the row was not written)
    // answers that the change be discarded. The write after the quit nobody can answer.
    int answered = 0;
    int questions = 0;
    QTimer answer;
    answer.setInterval(5);
    connect(&answer, &QTimer::timeout, this, [&] {
        if (QMessageBox *box = ShownWaitBox(); box && answered == 0) {
            ++answered;
            box->reject();
            return;
        }
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible() || box->objectName() == u"WaitBox")
                continue;
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == TForm::DiscardButtonText()) {
                    ++questions;
                    button->click();
                    return;
                }
            }
        }
    });
    answer.start();
    QString failure;
    QTimer::singleShot(0, [&] {
        QCoreApplication::quit();
        DataSet()->Edit();
        DataSet()
            ->FieldByName(QStringLiteral("Name"))
            ->SetAsString(QStringLiteral("after the quit"));
        try {
            DataSet()->Post();
        } catch (const Exception &e) {
            failure = e.Message();
        }
    });
    QCoreApplication::exec();
    QCOMPARE(answered, 1);
    QCOMPARE(questions, 1);
    QCOMPARE(failure,
             Database()
                 + QStringLiteral(" is locked by another program: the change was not written"));
    QVERIFY(!ShownWaitBox());
    DataSet()->Cancel();
    other.Run(QStringLiteral("commit"));
}

int main(int argc, char *argv[])
{
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    application.Initialize();
    TestLockWait test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lockwait.moc"
