#include "support/reloadfixture.h"
#include "support/reportcapture.h"

#include "Unit1.h"
#include "controls/dbgridmodel.h"
#include "shell/application.h"
#include "shell/guiapplication.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The load-time report 1.txt as the window's completion handler writes it: its exact bytes,
// the number text, the folder of the program file, the state folder when that folder is not
// the user's, and the reports that cannot be written.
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
    void reportGoesToTheStateFolderWhenTheProgramFolderIsNotTheUsers();
    void timeIsShownWhenNoPlaceCanBeWritten();
    void reportThatCannotReplaceTheOneBesideTheProgramSaysWhy();

private:
    void Complete(); // the completion handler, called as the data set calls it
    QString BinDir() const { return dir_.filePath(QStringLiteral("bin")); }
    QString Report() const { return dir_.filePath(QStringLiteral("bin/1.txt")); }
    QString StateHome() const { return dir_.filePath(QStringLiteral("state")); }
    QString StateReport() const { return dir_.filePath(QStringLiteral("state/loadtimer/1.txt")); }
    // A state folder that cannot be made: its parent is a file.
    QString BlockedStateHome() const { return dir_.filePath(QStringLiteral("blocked")); }

    static constexpr int kRows = 3000; // more than the open fetches itself
    QTemporaryDir dir_;
    ReportCapture capture_;
};

void TestLoadReport::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("db")));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("bin")));
    QFile blocked(BlockedStateHome());
    QVERIFY(blocked.open(QIODevice::WriteOnly));
    blocked.close();
    // Never the state folder of the user who runs the tests.
    qputenv("XDG_STATE_HOME", QFile::encodeName(StateHome()));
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
    QFile::remove(StateReport());
    qputenv("XDG_STATE_HOME", QFile::encodeName(StateHome()));
    capture_.reports.clear();
    capture_.information.clear();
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
    QVERIFY(capture_.information.empty());
    QVERIFY(!QFile::exists(StateReport()));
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

    QTest::newRow("read-only 1.txt") << "bin" << true << false;
    QTest::newRow("folder missing") << "missing" << false << false;
    QTest::newRow("folder no one may write") << "/proc" << false << false;
    QTest::newRow("1.txt is a folder") << "taken" << false << true;
}

// Through a real reload: each load whose report can be written neither beside the program nor
// in the state folder says so once, naming the last place tried, its reason and the time (the
// old report would otherwise pass for this load's); the rows, the grid and the bar are as after
// any reload, and a later reload works as well.
void TestLoadReport::reportThatCannotBeWrittenIsShownOnce()
{
    QFETCH(QString, exeFolder);
    QFETCH(bool, readOnlyReport);
    QFETCH(bool, reportIsFolder);

    const QString folder = QDir::isAbsolutePath(exeFolder) ? exeFolder : dir_.filePath(exeFolder);
    const QByteArray oldReport = "an earlier report\r\n";
    if (readOnlyReport) {
        QFile file(Report());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(oldReport);
        file.close();
        QVERIFY(QFile::setPermissions(Report(),
                                      QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    if (reportIsFolder)
        QVERIFY(QDir(dir_.path()).mkpath(exeFolder + QStringLiteral("/1.txt")));
    Application->SetExeName(folder + QStringLiteral("/loadtimer"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(BlockedStateHome()));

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
    const QRegularExpression text(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(QStringLiteral("The load time could not be written to ")
                                   + BlockedStateHome()
                                   + QStringLiteral("/loadtimer: Not a directory. The load took "))
        + QStringLiteral("[0-9]+(\\.[0-9]+)? seconds\\.")));
    for (const ReportCapture::Report &report : capture_.reports) {
        QCOMPARE(report.caption, Application->Title());
        QVERIFY2(text.match(report.text).hasMatch(), qPrintable(report.text));
    }
    QVERIFY(capture_.information.empty());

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

    // Neither beside the program nor in the state folder: the place last tried is named with
    // the bytes that are not UTF-8 as \xNN.
    Application->SetExeFile(folder + "/missing/loadtimer");
    const QByteArray blocked = folder + "/blocked";
    QVERIFY(::close(::open(blocked.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)) == 0);
    const auto removeBlocked = qScopeGuard([&] { ::unlink(blocked.constData()); });
    qputenv("XDG_STATE_HOME", blocked);
    QString message;
    try {
        Complete();
    } catch (const EInOutError &e) {
        message = e.Message();
    }
    QCOMPARE(message, QStringLiteral("The load time could not be written to ") + dir_.path()
                          + QStringLiteral(
                              "/\\xca\\xfd\\xbe\\xdd/blocked/loadtimer: Not a directory. The load "
                              "took 2.5 seconds."));
}

// A program in a folder that is not the user's (as /usr/bin is not): the report goes to the
// state folder, the first time with a box that says where, and silently after that; nothing is
// written beside the program.
void TestLoadReport::reportGoesToTheStateFolderWhenTheProgramFolderIsNotTheUsers()
{
    const QString foreign = dir_.filePath(QStringLiteral("foreign"));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("foreign")));
    const QByteArray foreignBytes = QFile::encodeName(foreign);
    if (::geteuid() == 0)
        QCOMPARE(::chown(foreignBytes.constData(), 65534, 65534), 0); // nobody's
    else
        QCOMPARE(::chmod(foreignBytes.constData(), 0555), 0);
    const auto restore = qScopeGuard([&] { ::chmod(foreignBytes.constData(), 0755); });
    Application->SetExeName(foreign + QStringLiteral("/loadtimer"));

    reload::TestClock clock;
    FetchStartTick = 1000;
    clock.now = 3500;
    Complete();
    QCOMPARE(reload::FileBytes(StateReport()), reload::ReportBytes("2.5"));
    QCOMPARE(capture_.information.size(), std::size_t(1));
    QCOMPARE(capture_.information.front().caption, Application->Title());
    QCOMPARE(capture_.information.front().text,
             QStringLiteral(
                 "The load time was written to %1, because the program's folder %2 is not yours to "
                 "write into.")
                 .arg(StateReport(), foreign));
    QCOMPARE(QDir(foreign).entryList(QDir::Files | QDir::Hidden), QStringList());

    FetchStartTick = 4000;
    clock.now = 4016;
    Complete();
    QCOMPARE(reload::FileBytes(StateReport()), reload::ReportBytes("0.016"));
    QCOMPARE(capture_.information.size(), std::size_t(1));
    QCOMPARE(capture_.Texts(), QStringList());
    QCOMPARE(QDir(foreign).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(QDir(dir_.filePath(QStringLiteral("state/loadtimer")))
                 .entryList(QDir::Files | QDir::Hidden),
             QStringList{"1.txt"});
}

// Through a real reload, when neither place can be written: the one box gives the time as
// 1.txt would have, and the old report in the state folder stays as it was.
void TestLoadReport::timeIsShownWhenNoPlaceCanBeWritten()
{
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("state/loadtimer")));
    QFile old(StateReport());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an earlier report\r\n");
    old.close();
    QVERIFY(old.setPermissions(QFile::ReadOwner));
    Application->SetExeName(dir_.filePath(QStringLiteral("missing/loadtimer")));

    reload::TestClock clock;
    reload::FetchRecorder recorder(Form1->ADODataSet1);
    clock.now = 10000;
    Form1->Button1->Click();
    clock.now = 11250;
    QTRY_COMPARE_WITH_TIMEOUT(recorder.completions, 1, 60000);
    QCOMPARE(capture_.Texts(),
             QStringList{
                 QStringLiteral(
                     "The load time could not be written to %1: Permission denied. The load took "
                     "1.25 seconds.")
                     .arg(StateReport())});
    QCOMPARE(capture_.reports.front().caption, Application->Title());
    QVERIFY(capture_.information.empty());
    QCOMPARE(reload::FileBytes(StateReport()), QByteArray("an earlier report\r\n"));
}

// The program's folder is the user's, but the 1.txt there may not be replaced: the report goes
// to the state folder, and the box says why it is not beside the program, not that the folder
// is someone else's.
void TestLoadReport::reportThatCannotReplaceTheOneBesideTheProgramSaysWhy()
{
    QFile old(Report());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an earlier report\r\n");
    old.close();
    QVERIFY(old.setPermissions(QFile::ReadOwner));
    const auto restore = qScopeGuard(
        [&] { old.setPermissions(QFile::ReadOwner | QFile::WriteOwner); });

    reload::TestClock clock;
    FetchStartTick = 1000;
    clock.now = 3500;
    Complete();
    QCOMPARE(reload::FileBytes(StateReport()), reload::ReportBytes("2.5"));
    QCOMPARE(reload::FileBytes(Report()), QByteArray("an earlier report\r\n"));
    QCOMPARE(capture_.information.size(), std::size_t(1));
    QCOMPARE(
        capture_.information.front().text,
        QStringLiteral(
            "The load time was written to %1, because %2 could not be written: Permission denied.")
            .arg(StateReport(), Report()));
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
