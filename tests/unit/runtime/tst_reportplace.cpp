#include "runtime/reportplace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Where the load-time report goes: the rule for the program's folder, the state folder the
// environment names, and the state folder that is refused.
class TestReportPlace : public QObject {
    Q_OBJECT

private slots:
    void programFolderRule_data();
    void programFolderRule();
    void stateReportFile_data();
    void stateReportFile();
    void stateFolderIsMadeForTheUserAlone();
    void refusedStateFolder_data();
    void refusedStateFolder();
    void failedWriteBesideTheProgramGoesToTheStateFolder();

private:
    QTemporaryDir dir_;
};

namespace {

uid_t NobodyUid()
{
    const struct passwd *entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : uid_t(65534);
}

QByteArray Bytes(const QString &path)
{
    return QFile::encodeName(path);
}

// The rule as `user` sees it: `user` is the process's own user, or (only for root) another
// one, for whom the check runs in a child process that has become that user, since what the
// system lets a user write is only known as that user.
bool CheckedAs(const QByteArray &folder, uid_t user)
{
    if (user == ::geteuid() || user == 0)
        return IsUsersProgramFolder(folder, user);
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t group = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0
            || ::setresuid(user, user, user) != 0)
            ::_exit(2);
        ::_exit(IsUsersProgramFolder(folder, user) ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)
        || WEXITSTATUS(status) == 2)
        qFatal("the check as another user could not run");
    return WEXITSTATUS(status) == 1;
}

} // namespace

void TestReportPlace::programFolderRule_data()
{
    QTest::addColumn<QString>("folder");     // "tmp/..." is made in a scratch folder
    QTest::addColumn<bool>("ownedByNobody"); // the folder made is given to nobody (needs root)
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("checkedAs"); // "me", "root" or "nobody"
    QTest::addColumn<bool>("users");

    QTest::newRow("a folder of the user's") << "tmp/own" << false << 0755 << "me" << true;
    QTest::newRow("a folder the user owns but may not write into")
        << "tmp/readonly" << false << 0555 << "me" << (::geteuid() == 0);
    QTest::newRow("a read-only folder, as its owner")
        << "tmp/nobodys-readonly" << true << 0555 << "nobody" << false;
    QTest::newRow("a writable folder, as its owner")
        << "tmp/nobodys" << true << 0700 << "nobody" << true;
    QTest::newRow("another user's folder, open to all")
        << "tmp/foreign" << true << 0777 << "me" << false;
    QTest::newRow("root, a folder of root's elsewhere")
        << "tmp/roots" << false << 0755 << "root" << true;
    QTest::newRow("root, /usr/bin") << "/usr/bin" << false << 0 << "root" << false;
    QTest::newRow("root, /usr/local/bin") << "/usr/local/bin" << false << 0 << "root" << false;
    QTest::newRow("root, /etc") << "/etc" << false << 0 << "root" << false;
    QTest::newRow("root, /") << "/" << false << 0 << "root" << false;
    QTest::newRow("root, a link to /usr/bin")
        << "tmp/link-to-usr-bin" << false << 0 << "root" << false;
    QTest::newRow("a folder that does not exist") << "tmp/missing" << false << 0 << "me" << false;
}

void TestReportPlace::programFolderRule()
{
    QFETCH(QString, folder);
    QFETCH(bool, ownedByNobody);
    QFETCH(int, mode);
    QFETCH(QString, checkedAs);
    QFETCH(bool, users);
    const bool root = ::geteuid() == 0;
    if ((ownedByNobody || checkedAs == u"nobody") && !root)
        QSKIP("needs root: a folder is given to another user, and looked at as that user");
    if (checkedAs == u"root" && folder.startsWith(u"tmp/roots") && !root)
        QSKIP("needs root: the folder made must be root's");

    QByteArray path = Bytes(folder);
    if (folder.startsWith(u"tmp/")) {
        QVERIFY(dir_.isValid());
        // Another user checked in a child process must reach the folder.
        QVERIFY(QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner
                                                       | QFile::ExeOwner | QFile::ReadOther
                                                       | QFile::ExeOther));
        path = Bytes(dir_.filePath(folder.mid(4)));
        if (folder.endsWith(u"link-to-usr-bin")) {
            QVERIFY(QFile::link(QStringLiteral("/usr/bin"), QFile::decodeName(path)));
        } else if (!folder.endsWith(u"missing")) {
            QCOMPARE(::mkdir(path.constData(), 0700), 0);
            if (ownedByNobody)
                QCOMPARE(::chown(path.constData(), NobodyUid(), 65534), 0);
            QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
        }
    }
    const uid_t user = checkedAs == u"root"     ? 0
                       : checkedAs == u"nobody" ? NobodyUid()
                                                : ::geteuid();
    QCOMPARE(CheckedAs(path, user), users);
}

void TestReportPlace::stateReportFile_data()
{
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("XDG_STATE_HOME set") << QByteArray("/home/u") << QByteArray("/srv/state")
                                        << QByteArray("/srv/state/loadtimer/1.txt");
    QTest::newRow("XDG_STATE_HOME with a trailing slash")
        << QByteArray("/home/u") << QByteArray("/srv/state/")
        << QByteArray("/srv/state/loadtimer/1.txt");
    QTest::newRow("XDG_STATE_HOME unset") << QByteArray("/home/u") << QByteArray()
                                          << QByteArray("/home/u/.local/state/loadtimer/1.txt");
    QTest::newRow("XDG_STATE_HOME relative") << QByteArray("/home/u") << QByteArray("state")
                                             << QByteArray("/home/u/.local/state/loadtimer/1.txt");
    QTest::newRow("HOME with a trailing slash")
        << QByteArray("/home/u/") << QByteArray()
        << QByteArray("/home/u/.local/state/loadtimer/1.txt");
    QTest::newRow("HOME is /") << QByteArray("/") << QByteArray()
                               << QByteArray("/.local/state/loadtimer/1.txt");
    QTest::newRow("name not in UTF-8") << QByteArray("/home/\xca\xfd") << QByteArray()
                                       << QByteArray("/home/\xca\xfd/.local/state/loadtimer/1.txt");
    QTest::newRow("neither absolute") << QByteArray("home") << QByteArray("state") << QByteArray();
}

void TestReportPlace::stateReportFile()
{
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, stateHome);
    QFETCH(QByteArray, file);
    QCOMPARE(StateReportFile(ReportEnvironment{1000, home, stateHome}), file);
}

// A program in a folder that is not the user's: the report goes to the state folder, whose
// missing folders are made for the user alone; the first report there is said to be the first.
void TestReportPlace::stateFolderIsMadeForTheUserAlone()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QByteArray home = Bytes(scratch.path());
    const ReportEnvironment environment{::geteuid(), home, QByteArray()};
    ReportOutcome outcome = WriteLoadReport("/usr/bin/loadtimer", environment, "report\r\n");
    const QByteArray file = home + "/.local/state/loadtimer/1.txt";
    QVERIFY(outcome.written);
    QCOMPARE(outcome.path, file);
    QCOMPARE(outcome.programFolder, QByteArray("/usr/bin"));
    QVERIFY(outcome.inStateFolder);
    QVERIFY(outcome.firstInStateFolder);
    for (const char *folder : {"/.local", "/.local/state", "/.local/state/loadtimer"}) {
        struct stat st {};
        QCOMPARE(::stat((home + folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
    }
    QFile written(QFile::decodeName(file));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("report\r\n"));

    outcome = WriteLoadReport("/usr/bin/loadtimer", environment, "second\r\n");
    QVERIFY(outcome.written);
    QVERIFY(outcome.inStateFolder);
    QVERIFY(!outcome.firstInStateFolder);
    QCOMPARE(QDir(QFile::decodeName(home + "/.local/state/loadtimer"))
                 .entryList(QDir::Files | QDir::Hidden),
             QStringList{"1.txt"});
}

void TestReportPlace::refusedStateFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("a symbolic link") << "link" << ELOOP;
    QTest::newRow("another user's") << "foreign" << EACCES;
    QTest::newRow("a file") << "file" << ENOTDIR;
    QTest::newRow("to be made in another user's folder") << "inside foreign" << EACCES;
}

// A loadtimer state folder that is not the user's own folder could lead the report anywhere:
// nothing is written, through it or into it, and the outcome names it with the reason.
void TestReportPlace::refusedStateFolder()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    if ((kind == u"foreign" || kind == u"inside foreign") && ::geteuid() != 0)
        QSKIP("needs root: the folder is given to another user");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QByteArray state = Bytes(scratch.path()) + "/state";
    const QByteArray folder = state + "/loadtimer";
    const QByteArray elsewhere = Bytes(scratch.path()) + "/elsewhere";
    QCOMPARE(::mkdir(state.constData(), 0700), 0);
    QCOMPARE(::mkdir(elsewhere.constData(), 0777), 0);
    if (kind == u"link") {
        QCOMPARE(::symlink(elsewhere.constData(), folder.constData()), 0);
    } else if (kind == u"foreign") {
        QCOMPARE(::mkdir(folder.constData(), 0777), 0);
        QCOMPARE(::chown(folder.constData(), NobodyUid(), 65534), 0);
    } else if (kind == u"inside foreign") {
        // Even root makes no folder of its own among another user's files.
        QCOMPARE(::chmod(state.constData(), 0777), 0);
        QCOMPARE(::chown(state.constData(), NobodyUid(), 65534), 0);
    } else {
        QFile file(QFile::decodeName(folder));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const ReportOutcome outcome = WriteLoadReport(
        "/usr/bin/loadtimer", ReportEnvironment{::geteuid(), "/nonexistent", state}, "report\r\n");
    QVERIFY(!outcome.written);
    QCOMPARE(outcome.path, kind == u"inside foreign" ? state : folder);
    QCOMPARE(outcome.error, error);
    QVERIFY(!outcome.reason.isEmpty());
    QVERIFY(!QFile::exists(QFile::decodeName(elsewhere + "/1.txt")));
    if (kind == u"foreign")
        QVERIFY(!QFile::exists(QFile::decodeName(folder + "/1.txt")));
    if (kind == u"inside foreign")
        QVERIFY(!QFile::exists(QFile::decodeName(folder)));
}

// The program's folder is the user's, but 1.txt there may not be replaced: the report goes to
// the state folder, and the old report beside the program stays as it was.
void TestReportPlace::failedWriteBesideTheProgramGoesToTheStateFolder()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QByteArray bin = Bytes(scratch.path()) + "/bin";
    QCOMPARE(::mkdir(bin.constData(), 0700), 0);
    QFile old(QFile::decodeName(bin + "/1.txt"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old\r\n");
    old.close();
    QVERIFY(old.setPermissions(QFile::ReadOwner));

    const QByteArray state = Bytes(scratch.path()) + "/state";
    const ReportOutcome outcome = WriteLoadReport(
        bin + "/loadtimer", ReportEnvironment{::geteuid(), "/nonexistent", state}, "report\r\n");
    QVERIFY(outcome.written);
    QCOMPARE(outcome.path, state + "/loadtimer/1.txt");
    QCOMPARE(outcome.programFolder, bin);
    QVERIFY(outcome.firstInStateFolder);
    // The box that says where the report went says why it did not go beside the program.
    QVERIFY(outcome.besideError != 0);
    QCOMPARE(outcome.besideReason, QString::fromLocal8Bit(::strerror(outcome.besideError)));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old\r\n"));
}

QTEST_GUILESS_MAIN(TestReportPlace)
#include "tst_reportplace.moc"
