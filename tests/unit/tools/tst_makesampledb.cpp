/*
 * Starts the make-sample-db program as a process of its own and judges it by what it leaves
 * behind: the exit code, the error output, and the file, read through SQL queries or as raw bytes.
 * Each test works in its own temporary folder, so leftovers of one cannot affect another. Most
 * runs go through MakeSample; usageErrors starts the process itself because it has to set the
 * working directory.
 */
#include "support/toolrun.h"

#include "support/sqlitefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using testdb::SqliteFile;

namespace {

using Run = testsupport::ToolRun;

Run MakeSample(const QStringList &arguments)
{
    return testsupport::RunTool(QStringLiteral(LOADTIMER_BINARY_DIR "/make-sample-db"), arguments,
                                120'000);
}

// A file that cannot be opened gives an empty array, so two missing files would compare equal; the
// caller therefore checks both exit codes first.
QByteArray Digest(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

} // namespace

class TestMakeSampleDb : public QObject {
    Q_OBJECT

private slots:
    void writesTheSampleTable();
    void sameRowsOnEveryRun();
    void refusesToOverwriteWithoutForce();
    void usageErrors_data();
    void usageErrors();
};

void TestMakeSampleDb::writesTheSampleTable()
{
    QTemporaryDir dir;
    // The name ends in .mdb, yet the file is queried as SQLite below: the content does not follow
    // the extension.
    const QString path = dir.filePath(u"1.mdb"_qs);
    const Run run = MakeSample({path, u"--rows"_qs, u"2000"_qs});
    QCOMPARE(run.exitCode, 0);

    SqliteFile file(path);
    QCOMPARE(file.Value(u"select count(*) from Table1"_qs), QVariant(2000LL));
    // Joins all columns into one string, so an added, renamed, retyped or reordered column fails
    // here.
    QCOMPARE(
        file.Value(
            u"select group_concat(name || ' ' || type, ', ') from pragma_table_info('Table1')"_qs),
        QVariant(u"ID INTEGER, Name TEXT, Email TEXT, Age INTEGER, Amount REAL, Joined DATE"_qs));
    // With 2000 rows counted above, a range of 1 to 2000 leaves no gap as long as the IDs are
    // distinct.
    QCOMPARE(file.Value(u"select min(ID) || '-' || max(ID) from Table1"_qs),
             QVariant(u"1-2000"_qs));
    // Chinese names, some NULLs, dates as ISO text, numbers stored as numbers.
    QCOMPARE(
        file.Value(
            u"select count(*) from Table1 where Name glob '[王李张刘陈杨赵黄周吴徐孙胡朱高林何郭马罗梁宋郑谢韩唐冯于董萧欧司]*'"_qs),
        QVariant(2000LL));
    QVERIFY(file.Value(u"select count(*) from Table1 where Email is null"_qs).toLongLong() > 0);
    QVERIFY(file.Value(u"select count(*) from Table1 where Amount is null"_qs).toLongLong() > 0);
    QVERIFY(file.Value(u"select count(*) from Table1 where Joined is null"_qs).toLongLong() > 0);
    // date() returns NULL for text it cannot parse, and "is not" counts such a row where "<>"
    // would drop it. So '2024-1-5' is counted as wrong, and so is '2023-02-30', which date() turns
    // into 2023-03-02.
    QCOMPARE(
        file.Value(
            u"select count(*) from Table1 where Joined is not null and date(Joined) is not Joined"_qs),
        QVariant(0LL));
    // SQLite's column types do not force the type of a stored value, so each row is asked with
    // typeof. Age may not be NULL, Amount may.
    QCOMPARE(file.Value(u"select count(*) from Table1 where typeof(Age) <> 'integer' "
                        "or typeof(Amount) not in ('real', 'null')"_qs),
             QVariant(0LL));
    // WAL mode is recorded in the database file and would show here; the listing after it proves
    // that no journal or other side file stays next to the database.
    QCOMPARE(file.Value(u"pragma journal_mode"_qs), QVariant(u"delete"_qs));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"1.mdb"_qs});
}

// Compares whole files, not just rows, so anything that varies between runs, such as a random seed
// or the time, would break it. The second call puts the option before the path, which must make no
// difference.
void TestMakeSampleDb::sameRowsOnEveryRun()
{
    QTemporaryDir dir;
    QCOMPARE(MakeSample({dir.filePath(u"a.db"_qs), u"--rows"_qs, u"500"_qs}).exitCode, 0);
    QCOMPARE(MakeSample({u"--rows"_qs, u"500"_qs, dir.filePath(u"b.db"_qs)}).exitCode, 0);
    QCOMPARE(Digest(dir.filePath(u"a.db"_qs)), Digest(dir.filePath(u"b.db"_qs)));
}

void TestMakeSampleDb::refusesToOverwriteWithoutForce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"1.mdb"_qs);
    {
        // The inner scope closes the file, and so writes its bytes out, before the tool looks at
        // it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    const Run refused = MakeSample({path, u"--rows"_qs, u"10"_qs});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.errors.contains(u"--force"), qPrintable(refused.errors));
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
    kept.close();

    // The old content is no database, so 10 rows can only come from a file that was replaced, not
    // added to.
    QCOMPARE(MakeSample({path, u"--rows"_qs, u"10"_qs, u"--force"_qs}).exitCode, 0);
    SqliteFile file(path);
    QCOMPARE(file.Value(u"select count(*) from Table1"_qs), QVariant(10LL));
}

// The message is a part of the error text that tells the cases apart. "no row count" leaves the
// option out, while "row count missing" gives it without its value.
void TestMakeSampleDb::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing") << QStringList{} << "PATH is missing";
    QTest::newRow("no row count") << QStringList{u"x.db"_qs} << "--rows is missing";
    QTest::newRow("row count not a number")
        << QStringList{u"x.db"_qs, u"--rows"_qs, u"ten"_qs} << "\"ten\"";
    QTest::newRow("negative row count")
        << QStringList{u"x.db"_qs, u"--rows"_qs, u"-1"_qs} << "\"-1\"";
    QTest::newRow("row count missing")
        << QStringList{u"x.db"_qs, u"--rows"_qs} << "--rows needs a number";
    QTest::newRow("unknown option")
        << QStringList{u"x.db"_qs, u"--rows"_qs, u"1"_qs, u"--fast"_qs} << "\"--fast\"";
    QTest::newRow("two paths") << QStringList{u"x.db"_qs, u"y.db"_qs, u"--rows"_qs, u"1"_qs}
                               << "only one PATH";
}

void TestMakeSampleDb::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QProcess process;
    // The relative paths x.db and y.db resolve inside the temporary folder, so a file written in
    // spite of the error would show in the last check.
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(LOADTIMER_BINARY_DIR "/make-sample-db"), arguments);
    QVERIFY(process.waitForFinished(30'000));
    QCOMPARE(process.exitCode(), 2);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(errors.contains(message) && errors.contains(u"Usage:"), qPrintable(errors));
    QVERIFY(QDir(dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestMakeSampleDb)
#include "tst_makesampledb.moc"
