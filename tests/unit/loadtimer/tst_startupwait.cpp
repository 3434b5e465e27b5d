#include "support/reportcapture.h"
#include "support/shownwaitbox.h"
#include "support/sqlitefile.h"

#include "Unit1.h"
#include "shell/application.h"
#include "shell/guiapplication.h"
#include "shell/waitbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Answers the wait box the way a user does, a few ticks after it came: with the stop button.
class StopsTheWait : public QObject {
public:
    StopsTheWait()
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            QMessageBox *box = ShownWaitBox();
            if (!box)
                return;
            if (++ticks_ < 5)
                return;
            texts << box->text();
            windowShown << (Form1 && Form1->Visible());
            const QList<QAbstractButton *> buttons = box->buttons();
            QCOMPARE(buttons.size(), 1);
            QCOMPARE(buttons.front()->text(), shell::WaitBox::StopButtonText());
            ticks_ = 0;
            buttons.front()->click();
        });
        timer_.start();
    }

    QStringList texts;       // of each box, when it was answered
    QList<bool> windowShown; // whether the main window was on the screen then

private:
    QTimer timer_;
    int ticks_ = 0;
};

} // namespace

// The real window over a 1.mdb whose Table1 never ends (a view over an endless recursive
// query): the open at start-up, before the window exists, and the row count at the first
// activation each show the wait box after a moment; the user gives up each, and the program
// goes on as after a failed open: an empty grid, the caption as stored.
class TestStartupWait : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void givingUpLeavesAnEmptyWindow();

private:
    QTemporaryDir dir_;
    ReportCapture capture_;
};

void TestStartupWait::initTestCase()
{
    QVERIFY(dir_.isValid());
    testdb::SqliteFile file(dir_.filePath(QStringLiteral("1.mdb")));
    QVERIFY(file.Exec(
        u"create view Table1 as with recursive n(ID) as (select 1 union all select ID + 1 from n) "
        "select ID, 'name-' || ID as Name from n"_qs));
    QVERIFY(QDir::setCurrent(dir_.path()));
    Application->SetExeName(dir_.filePath(QStringLiteral("loadtimer")));
}

void TestStartupWait::givingUpLeavesAnEmptyWindow()
{
    StopsTheWait user;
    Application->CreateForm(Form1);
    QVERIFY(Form1);
    QCOMPARE(user.texts, QStringList{QStringLiteral("Waiting for %1: reading the rows...")
                                         .arg(dir_.filePath(QStringLiteral("1.mdb")))});
    QCOMPARE(user.windowShown, QList<bool>{false});
    QCOMPARE(capture_.Texts(), QStringList{dir_.filePath(QStringLiteral("1.mdb"))
                                           + QStringLiteral(": reading the rows was stopped.")});
    QVERIFY(!Form1->ADODataSet1->Active());
    QVERIFY(!ShownWaitBox());

    Form1->Show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1->Widget()));
    QTRY_COMPARE_WITH_TIMEOUT(capture_.reports.size(), std::size_t(2), 30000);
    QCOMPARE(user.texts.size(), 2);
    QCOMPARE(user.texts.back(), QStringLiteral("Waiting for %1: running the query...")
                                    .arg(dir_.filePath(QStringLiteral("1.mdb"))));
    QCOMPARE(user.windowShown.back(), true);
    QCOMPARE(capture_.Texts().back(), dir_.filePath(QStringLiteral("1.mdb"))
                                          + QStringLiteral(": running the query was stopped."));
    QCOMPARE(Form1->Caption(), QStringLiteral("Form1"));
    QVERIFY(!ShownWaitBox());
}

int main(int argc, char *argv[])
{
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    application.Initialize();
    TestStartupWait test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startupwait.moc"
