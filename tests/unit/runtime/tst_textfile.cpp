#include "core/exceptions.h"
#include "runtime/textfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <dlfcn.h>
#include <sys/stat.h>

// Counts the calls of umask: the process-wide mask is shared by every thread, and changing it
// even for a moment gives a file that another thread creates then the wrong mode.
namespace {
std::atomic<int> umaskCalls{0};
}

extern "C" mode_t umask(mode_t mask)
{
    ++umaskCalls;
    using Umask = mode_t (*)(mode_t);
    static const auto next = reinterpret_cast<Umask>(dlsym(RTLD_NEXT, "umask"));
    return next(mask);
}

// The replacement of a file's content by ReplaceFileContents: the mode of the new file.
class TestTextFile : public QObject {
    Q_OBJECT

private slots:
    void replacementHasTheModeOfTheFile_data();
    void replacementHasTheModeOfTheFile();
};

void TestTextFile::replacementHasTheModeOfTheFile_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::addColumn<int>("expectedMode");
    QTest::newRow("new file, umask 022") << 022 << -1 << 0644;
    QTest::newRow("new file, umask 077") << 077 << -1 << 0600;
    QTest::newRow("new file, umask 0") << 0 << -1 << 0666;
    // An existing file keeps its mode exactly, bits the umask would take away included.
    QTest::newRow("existing 0640, umask 077") << 077 << 0640 << 0640;
    QTest::newRow("existing 0606, umask 022") << 022 << 0606 << 0606;
}

void TestTextFile::replacementHasTheModeOfTheFile()
{
    QFETCH(int, mask);
    QFETCH(int, existingMode);
    QFETCH(int, expectedMode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("1.txt"));
    if (existingMode >= 0) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older and longer content\r\n");
        old.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
    }
    const mode_t before = ::umask(mode_t(mask));
    umaskCalls = 0;
    const QByteArray bytes("\xd4\xd8\xc8\xeb 1.5\r\n");
    ReplaceFileContents(QFile::encodeName(path), bytes);
    const int calls = umaskCalls;
    ::umask(before);

    QCOMPARE(calls, 0);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), expectedMode);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"1.txt"});
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
