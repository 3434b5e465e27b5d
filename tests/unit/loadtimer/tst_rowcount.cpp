/*
 * Runs a real TForm1 over a 1.mdb made for each case and checks what its first activation leaves
 * in the caption and the progress bar. Each test prepares the database in its own folder first,
 * because the table is already opened while the window is being created. ShowWindowIn then enters
 * that folder, creates the window and waits until it is active, after which the test polls for the
 * caption or the reports. form_ and capture_ are shared by the tests, so cleanup empties both
 * between runs.
 */
#include "support/reloadfixture.h"
#include "support/reportcapture.h"
#include "support/sqlitefile.h"

#include "Unit1.h"
#include "shell/application.h"
#include "shell/guiapplication.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The row count that the window's first activation puts into the caption and the bar's range.
class TestRowCount : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void captionAndRangeShowTheCount_data();
    void captionAndRangeShowTheCount();
    void missingTableIsReportedOnce();
    void countRunsOnlyAtTheFirstActivation();

private:
    // A new window over `file` copied into a folder of its own, shown and activated.
    TForm1 *ShowWindowIn(const QString &folder);

    QTemporaryDir dir_;
    ReportCapture capture_;
    std::unique_ptr<TForm1> form_;
};

void TestRowCount::initTestCase()
{
    QVERIFY(dir_.isValid());
}

void TestRowCount::cleanup()
{
    // The window goes first, so that anything reported while it is destroyed is cleared as well
    // and the next data row starts from zero reports.
    form_.reset();
    capture_.reports.clear();
}

TForm1 *TestRowCount::ShowWindowIn(const QString &folder)
{
    if (!QDir::setCurrent(folder))
        return nullptr;
    TForm1 *form = nullptr;
    Application->CreateForm(form);
    // Owned from here on, before the wait that can fail, so cleanup destroys the window even when
    // null is returned. The returned pointer is valid only until then.
    form_.reset(form);
    form->Show();
    return QTest::qWaitForWindowActive(form->Widget()) ? form : nullptr;
}

void TestRowCount::captionAndRangeShowTheCount_data()
{
    QTest::addColumn<int>("rows");
    QTest::newRow("empty table") << 0;
    QTest::newRow("100 rows") << 100;
    // Cut to 16 bits, this count would show as 70000 - 65536 = 4464.
    QTest::newRow("70,000 rows (beyond 16 bits)") << 70000;
    QTest::newRow("1,234,567 rows") << 1234567;
}

void TestRowCount::captionAndRangeShowTheCount()
{
    QFETCH(int, rows);
    // The tag names the folder, so tags must stay unique and free of slashes for each row to get a
    // fresh 1.mdb.
    const QString folder = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    reload::MakeTable1(folder + QStringLiteral("/1.mdb"), rows);

    TForm1 *form = ShowWindowIn(folder);
    QVERIFY(form);
    // Only the caption is waited for; the checks after it expect the range to be set by then.
    QTRY_COMPARE(form->Caption(), QStringLiteral(" 共有%1 笔数据").arg(rows));
    QCOMPARE(form->ProgressBar1->Max(), rows);
    QCOMPARE(form->ProgressBar1->Min(), 0);
    QCOMPARE(form->ProgressBar1->Position(), 0);
    QCOMPARE(capture_.Texts(), QStringList());
}

void TestRowCount::missingTableIsReportedOnce()
{
    const QString folder = dir_.filePath(QStringLiteral("no-table"));
    QVERIFY(QDir().mkpath(folder));
    testdb::Exec(folder + QStringLiteral("/1.mdb"),
                 QStringLiteral("CREATE TABLE Other (ID INTEGER)"));

    TForm1 *form = ShowWindowIn(folder);
    QVERIFY(form);
    // The open while the window is created reports first; the count adds exactly one report.
    QTRY_COMPARE(capture_.reports.size(), size_t(2));
    QVERIFY2(capture_.reports.back().text.contains(QStringLiteral("Table1")),
             qPrintable(capture_.reports.back().text));
    // A failed count leaves the caption and the 0 to 100 range as they were.
    QCOMPARE(form->Caption(), QStringLiteral("Form1"));
    QCOMPARE(form->ProgressBar1->Min(), 0);
    QCOMPARE(form->ProgressBar1->Max(), 100);
    // Not retried when the window is activated again.
    QWidget other;
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form->Widget()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form->Widget()));
    QCOMPARE(capture_.reports.size(), size_t(2));
}

void TestRowCount::countRunsOnlyAtTheFirstActivation()
{
    const QString folder = dir_.filePath(QStringLiteral("reactivated"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/1.mdb");
    reload::MakeTable1(file, 10);

    TForm1 *form = ShowWindowIn(folder);
    QVERIFY(form);
    // The first count must be finished before rows are added, or it could itself read 15.
    QTRY_COMPARE(form->Caption(), QStringLiteral(" 共有10 笔数据"));
    // A count run again would now show 15.
    testdb::Exec(file, QStringLiteral("INSERT INTO Table1 (ID, Name) VALUES (11, 'a'), (12, 'b'), "
                                      "(13, 'c'), (14, 'd'), (15, 'e')"));

    // Another window of the program takes the focus and gives it back.
    QWidget other;
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form->Widget()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form->Widget()));
    // Minimised and restored.
    form->Widget()->showMinimized();
    // Without this wait, showNormal could run before the window was ever minimised.
    QTRY_VERIFY(form->Widget()->isMinimized());
    form->Widget()->showNormal();
    form->Widget()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form->Widget()));

    QCOMPARE(form->Caption(), QStringLiteral(" 共有10 笔数据"));
    QCOMPARE(form->ProgressBar1->Max(), 10);
    QCOMPARE(capture_.Texts(), QStringList());
}

int main(int argc, char *argv[])
{
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    application.Initialize();
    // Declared last, so it is destroyed before the two application objects it relies on.
    TestRowCount test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rowcount.moc"
