#include "support/reloadfixture.h"
#include "support/reportcapture.h"

#include "Unit1.h"
#include "controls/dbgridmodel.h"
#include "shell/application.h"
#include "shell/guiapplication.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The load-time report 1.txt as the window's completion handler writes it: its exact bytes,
// the number text, the folder of the program file, and the reports that cannot be written.
class TestLoadReport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void numberTextOfTheElapsedTime_data();
    void numberTextOfTheElapsedTime();
    void severalLinesAreReplacedByTheOneLine();
    void reportThatCannotBeWrittenIsShownOnce_data();
    void reportThatCannotBeWrittenIsShownOnce();
    void reportBesideAProgramInAFolderNotNamedInUtf8();

private:
    void Complete(); // the completion handler, called as the data set calls it
    QString BinDir() const { return dir_.filePath(QStringLiteral("bin")); }
    QString Report() const { return dir_.filePath(QStringLiteral("bin/1.txt")); }

    static constexpr int kRows = 3000; // more than the open fetches itself
    QTemporaryDir dir_;
    ReportCapture capture_;
};

void TestLoadReport::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("db")));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("bin")));
    reload::MakeTable1(dir_.filePath(QStringLiteral("db/1.mdb")), kRows);
    // The database is looked for in the current folder, the report goes beside the program.
    QVERIFY(QDir::setCurrent(dir_.filePath(QStringLiteral("db"))));
    Application->SetExeName(BinDir() + QStringLiteral("/loadtimer"));
    Application->CreateForm(Form1);
    Form1->Show();
    QVERIFY(QTest::qWaitForWindowActive(Form1->Widget()));
    QTRY_COMPARE(Form1->ProgressBar1->Max(), kRows);
    QCOMPARE(capture_.Texts(), QStringList());
}

void TestLoadReport::cleanup()
{
    Application->SetExeName(BinDir() + QStringLiteral("/loadtimer"));
    QFile::setPermissions(Report(), QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(Report());
    capture_.reports.clear();
}

void TestLoadReport::Complete()
{
    TEventStatus status = TEventStatus::esOK;
    Form1->ADODataSet1FetchComplete(Form1->ADODataSet1, nullptr, &status);
}

void TestLoadReport::numberTextOfTheElapsedTime_data()
{
    QTest::addColumn<uint>("start");
    QTest::addColumn<uint>("end");
    QTest::addColumn<QChar>("decimalPoint");
    QTest::addColumn<QByteArray>("number");

    QTest::newRow("0 ms (the same tick)") << 5000u << 5000u << QChar(u'.') << QByteArray("0");
    QTest::newRow("1 ms") << 5000u << 5001u << QChar(u'.') << QByteArray("0.001");
    QTest::newRow("16 ms") << 5000u << 5016u << QChar(u'.') << QByteArray("0.016");
    QTest::newRow("1500 ms") << 5000u << 6500u << QChar(u'.') << QByteArray("1.5");
    QTest::newRow("2000 ms") << 5000u << 7000u << QChar(u'.') << QByteArray("2");
    QTest::newRow("4294967295 ms") << 0u << 4294967295u << QChar(u'.') << QByteArray("4294967.295");
    // 100 ms before the counter wraps to 0, 900 ms after.
    QTest::newRow("wrap") << 4294967196u << 900u << QChar(u'.') << QByteArray("1");
    QTest::newRow("1500 ms, comma") << 5000u << 6500u << QChar(u',') << QByteArray("1,5");
}

void TestLoadReport::numberTextOfTheElapsedTime()
{
    QFETCH(uint, start);
    QFETCH(uint, end);
    QFETCH(QChar, decimalPoint);
    QFETCH(QByteArray, number);
    // The separator comes from the user's locale, which a process reads once: ctest runs this
    // program a second time in a locale with a decimal comma for those rows.
    if (QLocale::system().decimalPoint() != QString(decimalPoint))
        QSKIP("needs a locale whose decimal point is this row's (see tst_loadreport_comma)");

    reload::TestClock clock;
    FetchStartTick = start;
    clock.now = end;
    Complete();
    QCOMPARE(FetchEndTick, end);
    QCOMPARE(reload::FileBytes(Report()), reload::ReportBytes(number));
    // The new file took the old one's place: nothing else is left in the folder.
    QCOMPARE(QDir(BinDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"1.txt"});
    QCOMPARE(capture_.Texts(), QStringList());
}

void TestLoadReport::severalLinesAreReplacedByTheOneLine()
{
    QFile old(Report());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("first line\r\nsecond line\r\na third, much longer line than the report\r\n");
    old.close();

    reload::TestClock clock;
    FetchStartTick = 1000;
    clock.now = 3500;
    Complete();
    QCOMPARE(reload::FileBytes(Report()), reload::ReportBytes("2.5"));
}

void TestLoadReport::reportThatCannotBeWrittenIsShownOnce_data()
{
    QTest::addColumn<QString>("exeFolder");
    QTest::addColumn<bool>("readOnlyReport");
    QTest::addColumn<bool>("reportIsFolder");
    QTest::addColumn<QString>("reason");

    QTest::newRow("read-only 1.txt") << "bin" << true << false << "Permission denied";
    QTest::newRow("folder missing") << "missing" << false << false << "No such file or directory";
    QTest::newRow("folder no one may write") << "/proc" << false << false << QString();
    QTest::newRow("1.txt is a folder") << "taken" << false << true << "Is a directory";
}

// Through a real reload: each load whose report cannot replace 1.txt says so once, naming the
// file and the reason (the old report would otherwise pass for this load's); the rows, the
// grid and the bar are as after any reload, and a later reload works as well.
void TestLoadReport::reportThatCannotBeWrittenIsShownOnce()
{
    QFETCH(QString, exeFolder);
    QFETCH(bool, readOnlyReport);
    QFETCH(bool, reportIsFolder);
    QFETCH(QString, reason);

    const QString folder = QDir::isAbsolutePath(exeFolder) ? exeFolder : dir_.filePath(exeFolder);
    const QByteArray oldReport = "an earlier report\r\n";
    if (readOnlyReport) {
        QFile file(Report());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(oldReport);
        file.close();
        QVERIFY(QFile::setPermissions(Report(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    if (reportIsFolder)
        QVERIFY(QDir(dir_.path()).mkpath(exeFolder + QStringLiteral("/1.txt")));
    Application->SetExeName(folder + QStringLiteral("/loadtimer"));

    reload::FetchRecorder recorder(Form1->ADODataSet1);
    for (TButton *button : {Form1->Button1, Form1->Button2}) {
        Form1->ProgressBar1->SetPosition(0);
        const int completions = recorder.completions;
        button->Click();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.completions, completions + 1, 60000);
        QVERIFY(!Form1->ADODataSet1->Fetching());
        QCOMPARE(Form1->ADODataSet1->RecordCount(), kRows);
        QCOMPARE(Form1->DBGrid1->Model()->rowCount(), kRows);
        QCOMPARE(Form1->ProgressBar1->Position(), kRows);
        QCOMPARE(capture_.reports.size(), std::size_t(completions + 1));
    }
    const QString file = QDir::cleanPath(folder + QStringLiteral("/1.txt"));
    for (const ReportCapture::Report &report : capture_.reports) {
        QCOMPARE(report.caption, Application->Title());
        QVERIFY2(report.text.startsWith(file + QStringLiteral(": ")) && report.text.endsWith(u'.')
                     && report.text.size() > file.size() + 3,
                 qPrintable(report.text));
        if (!reason.isEmpty())
            QCOMPARE(report.text, file + QStringLiteral(": ") + reason + u'.');
    }

    if (readOnlyReport)
        QCOMPARE(reload::FileBytes(Report()), oldReport);
    else if (reportIsFolder)
        QVERIFY(QFileInfo(folder + QStringLiteral("/1.txt")).isDir());
    else
        QVERIFY(!QFile::exists(folder + QStringLiteral("/1.txt")));
    if (!QDir::isAbsolutePath(exeFolder) && QDir(folder).exists()) // no temporary file stays behind
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                 readOnlyReport ? QStringList{"1.txt"} : QStringList());
}

// A program copied into a folder whose name is the GB18030 bytes of 数据 (no UTF-8, which Qt
// would read as two U+FFFD): the report is written there, and a report that cannot be written
// names the folder with those bytes as \xNN.
void TestLoadReport::reportBesideAProgramInAFolderNotNamedInUtf8()
{
    const QByteArray folder = QFile::encodeName(dir_.path()) + "/\xca\xfd\xbe\xdd";
    QCOMPARE(::mkdir(folder.constData(), 0700), 0);
    const QByteArray report = folder + "/1.txt";
    const auto remove = qScopeGuard([&] {
        ::unlink(report.constData());
        ::rmdir(folder.constData());
    });
    Application->SetExeFile(folder + "/loadtimer");
    reload::TestClock clock;
    FetchStartTick = 1000;
    clock.now = 3500;
    QVERIFY_THROWS_NO_EXCEPTION(Complete());
    QFile written;
    const int fd = ::open(report.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QVERIFY(written.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QCOMPARE(written.readAll(), reload::ReportBytes("2.5"));
    QCOMPARE(capture_.Texts(), QStringList());

    Application->SetExeFile(folder + "/missing/loadtimer");
    QString message;
    try {
        Complete();
    } catch (const EInOutError &e) {
        message = e.Message();
    }
    QCOMPARE(message, dir_.path() + QStringLiteral("/\\xca\\xfd\\xbe\\xdd/missing/1.txt: No such file or directory"));
}

int main(int argc, char *argv[])
{
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    application.Initialize();
    TestLoadReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loadreport.moc"
