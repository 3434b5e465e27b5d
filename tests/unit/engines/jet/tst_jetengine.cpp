#include "support/jetfiles.h"
#include "support/scriptedwait.h"

#include "engines/engine.h"
#include "engines/jet/jetconnection.h"
#include "engines/jet/jetcursor.h"
#include "engines/jet/jetreaderlaunch.h"
#include "engines/jet/jetreaderprocess.h"
#include "core/exceptions.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <random>

using engines::CellType;

namespace {

const QString kConnectionString = QStringLiteral(
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=1.mdb;Persist Security Info=False");
const QString kSelectAll = QStringLiteral("select * from Table1");
const QString kCount = QStringLiteral("select count(*) from Table1");
const QString kDamaged = QStringLiteral("1.mdb could not be read: the file appears to be damaged");

// A folder that holds 1.mdb and is the current directory while it lives, as when the program
// is started next to the file.
struct Folder {
    explicit Folder(const QByteArray &content) : previous(QDir::currentPath())
    {
        QFile f(dir.filePath(QStringLiteral("1.mdb")));
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
        QDir::setCurrent(dir.path());
    }
    ~Folder() { QDir::setCurrent(previous); }
    QString File() const { return dir.filePath(QStringLiteral("1.mdb")); }
    QByteArray Bytes() const
    {
        QFile f(File());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
    QString previous;
};

std::unique_ptr<engines::Snapshot> ReadAll(engines::Cursor &cursor)
{
    auto snapshot = std::make_unique<engines::Snapshot>(cursor.Columns());
    while (cursor.FetchInto(*snapshot, 1000)) {
    }
    snapshot->Publish();
    return snapshot;
}

std::unique_ptr<engines::Snapshot> Query(engines::Connection &connection, const QString &sql)
{
    return ReadAll(*connection.Execute(sql));
}

// Whether a cell holds what mdb-export printed for it, read by the cell's own type.
bool SameAsExported(const engines::CellView &cell, const QString &text)
{
    switch (cell.type) {
    case CellType::Null:
        return text.isEmpty();
    case CellType::Integer:
    case CellType::Boolean: // mdb-export prints 0 and 1
        return text == QString::number(cell.integer);
    case CellType::Real: {
        bool ok = false;
        const double printed = text.toDouble(&ok);
        return ok && qAbs(printed - cell.real) <= 1e-9 * std::max(1.0, qAbs(cell.real));
    }
    case CellType::DateTime: {
        QDateTime printed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        printed.setTimeZone(QTimeZone::utc());
        const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc());
        return printed.isValid() && epoch.msecsTo(printed) == cell.integer;
    }
    case CellType::Decimal: {
        const QString mine = QString::fromLatin1(cell.bytes.data(), qsizetype(cell.bytes.size()));
        return mine == text;
    }
    case CellType::Text:
        return QString::fromUtf8(cell.bytes.data(), qsizetype(cell.bytes.size())) == text;
    default:
        return false;
    }
}

QString Describe(const engines::CellView &cell)
{
    return QStringLiteral("type %1, integer %2, real %3, bytes '%4'")
        .arg(int(cell.type))
        .arg(cell.integer)
        .arg(cell.real)
        .arg(QString::fromUtf8(cell.bytes.data(), qsizetype(cell.bytes.size())));
}

QString OutcomeOf(const std::function<void()> &f)
{
    try {
        f();
        return QStringLiteral("ok");
    } catch (const EOleException &e) {
        return e.Message();
    }
}

// Writes a stand-in for the reader program: a shell script. Its path, as the engine takes it.
QByteArray StandIn(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("#!/bin/sh\n" + body + "\n");
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QFile::encodeName(path);
}

// The magic and a header of one integer column named "x", as printf reads it.
const QByteArray kHeaderOfX = "printf 'LTJ1H\\001\\000\\000\\000\\004\\001\\001\\000\\000\\000x'";

} // namespace

class TestJetEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        engines::InitializeEngines();
        QVERIFY2(QFile::exists(jetfiles::Path(QStringLiteral("testV2000.mdb"))),
                 LOADTIMER_TEST_DATA_DIR);
    }
    void cleanupTestCase() { engines::FinalizeEngines(); }
    void cleanup()
    {
        // Whatever a test did, no reader outlives it.
        QCOMPARE(jetfiles::Children().size(), std::size_t(0));
    }

    void readsTable1AsMdbExportPrintsIt_data();
    void readsTable1AsMdbExportPrintsIt();
    void statementsOutsideTheTwoAreRefused_data();
    void statementsOutsideTheTwoAreRefused();
    void damagedFilesFailCleanly_data();
    void damagedFilesFailCleanly();
    void readerThatHangsOrDiesIsAnError_data();
    void readerThatHangsOrDiesIsAnError();
    void closingMidStreamReapsTheReader();
    void neverWrites();
    void statementAfterAnotherProgramChangedTheFile_data();
    void statementAfterAnotherProgramChangedTheFile();
    void lengthsClaimedBeyondTheStreamCostNoMemory_data();
    void lengthsClaimedBeyondTheStreamCostNoMemory();
    void silentReaderIsTheUsersToGiveUp_data();
    void silentReaderIsTheUsersToGiveUp();
    void readerRunsConfined();
    void confinedReaderIsStoppedAndSaysWhy_data();
    void confinedReaderIsStoppedAndSaysWhy();
    void readerEndedFromOutsideIsSaid();
};

void TestJetEngine::readsTable1AsMdbExportPrintsIt_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("locale"); // of this process, empty for the test's own
    QTest::newRow("Jet 3") << "testV1997.mdb" << QByteArray();
    QTest::newRow("Jet 4") << "testV2000.mdb" << QByteArray();
    QTest::newRow("ACE 14") << "testV2010.accdb" << QByteArray();
    QTest::newRow("Jet 4, German locale") << "testV2000.mdb" << QByteArray("de_DE.UTF-8");
}

void TestJetEngine::readsTable1AsMdbExportPrintsIt()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, locale);
    const std::vector<QStringList> exported = jetfiles::Export(jetfiles::Path(file));
    QVERIFY2(exported.size() > 1, "mdb-export printed no rows");

    const QByteArray previousLocale = std::setlocale(LC_ALL, nullptr);
    const QByteArray previousEnv = qgetenv("LC_ALL");
    auto restore = qScopeGuard([&] {
        std::setlocale(LC_ALL, previousLocale.constData());
        qputenv("LC_ALL", previousEnv);
    });
    if (!locale.isEmpty()) {
        if (!std::setlocale(LC_ALL, locale.constData()))
            QSKIP("the locale is not installed");
        qputenv("LC_ALL", locale); // which must not reach the reader (it gets no environment)
    }

    Folder folder(jetfiles::Bytes(file));
    const std::unique_ptr<engines::Connection> connection = engines::Connect(kConnectionString);
    QVERIFY(!connection->CanUpdate());
    const auto rows = Query(*connection, kSelectAll);

    QStringList names;
    for (const engines::Column &c : rows->Columns())
        names << c.name;
    QCOMPARE(names, exported[0]);
    // Table1 of these files: two texts, byte, integer, long, double, date, currency, yes/no.
    const std::vector<CellType> types{CellType::Text,     CellType::Text,    CellType::Integer,
                                      CellType::Integer,  CellType::Integer, CellType::Real,
                                      CellType::DateTime, CellType::Decimal, CellType::Boolean};
    for (std::size_t c = 0; c < types.size(); ++c)
        QCOMPARE(int(rows->Columns()[c].declaredType), int(types[c]));
    // Named as every engine names a column's table: by its own name, without a schema.
    for (const engines::Column &c : rows->Columns()) {
        QCOMPARE(c.sourceTable, u"Table1"_qs);
        QVERIFY(c.sourceSchema.isEmpty());
    }

    QCOMPARE(rows->PublishedRows(), std::int64_t(exported.size() - 1));
    for (std::int64_t r = 0; r < rows->PublishedRows(); ++r) {
        const QStringList &expected = exported[std::size_t(r + 1)];
        QCOMPARE(expected.size(), rows->ColumnCount());
        for (int c = 0; c < rows->ColumnCount(); ++c)
            QVERIFY2(SameAsExported(rows->Cell(r, c), expected[c]),
                     qPrintable(QStringLiteral("row %1, %2: '%3' printed, %4 read")
                                    .arg(r)
                                    .arg(names[c], expected[c], Describe(rows->Cell(r, c)))));
    }

    for (const QString &count : {kCount, QStringLiteral("  SELECT COUNT( * )\tFROM table1 ")}) {
        const auto result = Query(*connection, count);
        QCOMPARE(result->ColumnCount(), 1);
        QCOMPARE(result->PublishedRows(), std::int64_t(1));
        QCOMPARE(int(result->Cell(0, 0).type), int(CellType::Integer));
        QCOMPARE(result->Cell(0, 0).integer, std::int64_t(exported.size() - 1));
    }
}

void TestJetEngine::statementsOutsideTheTwoAreRefused_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("update") << "update Table1 set A = 'x'";
    QTest::newRow("delete") << "delete from Table1";
    QTest::newRow("other table") << "select * from Table2";
    QTest::newRow("trailing semicolon") << "select * from Table1;";
    QTest::newRow("two statements") << "select * from Table1; drop table Table1";
}

void TestJetEngine::statementsOutsideTheTwoAreRefused()
{
    QFETCH(QString, sql);
    Folder folder(jetfiles::Bytes(QStringLiteral("testV2000.mdb")));
    const auto connection = engines::Connect(kConnectionString);
    const QString outcome = OutcomeOf([&] { Query(*connection, sql); });
    QVERIFY2(outcome.contains(QLatin1String("not supported on a read-only Jet file")),
             qPrintable(outcome));
    QCOMPARE(folder.Bytes(), jetfiles::Bytes(QStringLiteral("testV2000.mdb")));
}

void TestJetEngine::damagedFilesFailCleanly_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("mustFail"); // else reading it whole is fine too

    const QByteArray jet4 = jetfiles::Bytes(QStringLiteral("testV2000.mdb"));
    const QByteArray jet3 = jetfiles::Bytes(QStringLiteral("testV1997.mdb"));
    QTest::newRow("Jet header only") << jet4.left(20) << true;
    QTest::newRow("first page only") << jet4.left(4096) << true;
    QTest::newRow("truncated in the catalog") << jet4.left(4 * 4096) << true;
    QTest::newRow("truncated before Table1") << jet4.left(16 * 4096) << true;
    QTest::newRow("zeros beyond the first page")
        << jet4.left(4096) + QByteArray(jet4.size() - 4096, '\0') << true;

    // Random bytes over the pages of the system catalog: some hide Table1, some break its
    // definition, some crash mdbtools, some touch nothing that matters.
    for (const auto &[name, file, pageSize] :
         {std::tuple{"Jet 3", &jet3, 2048}, std::tuple{"Jet 4", &jet4, 4096}}) {
        for (unsigned seed = 1; seed <= 8; ++seed) {
            std::mt19937 random(seed);
            QByteArray damaged = *file;
            std::uniform_int_distribution<int> offset(pageSize, 6 * pageSize - 1);
            std::uniform_int_distribution<int> byte(0, 255);
            for (int i = 0; i < 256; ++i)
                damaged[offset(random)] = char(byte(random));
            QTest::addRow("%s, random bytes over the catalog, seed %u", name, seed)
                << damaged << false;
        }
    }
}

void TestJetEngine::damagedFilesFailCleanly()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, mustFail);
    Folder folder(content);
    const int descriptors = jetfiles::OpenDescriptors();
    for (const QString &sql : {kSelectAll, kCount}) {
        std::int64_t rows = -1;
        const QString outcome = OutcomeOf([&] {
            const auto connection = engines::Connect(kConnectionString);
            rows = Query(*connection, sql)->PublishedRows();
        });
        if (outcome == u"ok") {
            QVERIFY2(!mustFail, "a damaged file read as if it were whole");
            QVERIFY(rows == (sql == kCount ? 1 : 2));
        } else {
            // A connection string's file is named by its full path.
            QVERIFY2(outcome == folder.File() + u' ' + kDamaged.section(u' ', 1)
                         || outcome
                                == folder.File()
                                       + QStringLiteral(
                                           ": The table \"Table1\" does not exist in the database"),
                     qPrintable(outcome));
            if (mustFail)
                QCOMPARE(outcome, folder.File() + u' ' + kDamaged.section(u' ', 1));
        }
        QCOMPARE(jetfiles::Children().size(), std::size_t(0));
        QCOMPARE(jetfiles::OpenDescriptors(), descriptors);
    }
    QCOMPARE(folder.Bytes(), content);
}

void TestJetEngine::readerThatHangsOrDiesIsAnError_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("silent from the start") << QByteArray("exec sleep 600");
    QTest::newRow("silent after the columns") << kHeaderOfX + "\nexec sleep 600";
    QTest::newRow("crashes at once") << QByteArray("kill -SEGV $$");
    QTest::newRow("crashes mid-row") << kHeaderOfX + "\nprintf 'R\\001\\002'\nkill -SEGV $$";
    QTest::newRow("exits with an error") << QByteArray("exit 3");
    QTest::newRow("stops after the columns") << kHeaderOfX;
    QTest::newRow("ends with the wrong count")
        << kHeaderOfX + "\nprintf 'E\\002\\000\\000\\000\\000\\000\\000\\000'";
    QTest::newRow("writes garbage") << QByteArray("printf 'GIF89a'");
}

void TestJetEngine::readerThatHangsOrDiesIsAnError()
{
    QFETCH(QByteArray, script);
    QTemporaryDir dir;
    Folder folder(jetfiles::Bytes(QStringLiteral("testV2000.mdb")));
    engines::jet::JetConnection connection("1.mdb", QStringLiteral("1.mdb"),
                                           StandIn(dir, QStringLiteral("reader"), script));
    QCOMPARE(OutcomeOf([&] { Query(connection, kSelectAll); }), kDamaged);
}

void TestJetEngine::closingMidStreamReapsTheReader()
{
    QTemporaryDir dir;
    Folder folder(jetfiles::Bytes(QStringLiteral("testV2000.mdb")));
    engines::jet::JetConnection connection(
        "1.mdb", QStringLiteral("1.mdb"),
        StandIn(dir, QStringLiteral("reader"), kHeaderOfX + "\nexec sleep 600"));
    const int descriptors = jetfiles::OpenDescriptors();
    auto cursor = connection.Execute(kSelectAll);
    QCOMPARE(cursor->Columns().size(), std::size_t(1));
    QCOMPARE(jetfiles::Children().size(), std::size_t(1));
    cursor.reset();
    QCOMPARE(jetfiles::Children().size(), std::size_t(0));
    QCOMPARE(jetfiles::OpenDescriptors(), descriptors);
}

void TestJetEngine::neverWrites()
{
    const QByteArray original = jetfiles::Bytes(QStringLiteral("testV2000.mdb"));
    Folder folder(original);
    const auto connection = engines::Connect(kConnectionString);
    QVERIFY(!connection->CanUpdate());
    const auto rows = Query(*connection, kSelectAll);
    for (engines::ChangeKind kind :
         {engines::ChangeKind::Update, engines::ChangeKind::Insert, engines::ChangeKind::Delete}) {
        engines::RowChange change;
        change.kind = kind;
        change.columns = rows->Columns();
        change.original.assign(change.columns.size(), QVariant(QStringLiteral("a")));
        change.current.assign(change.columns.size(), QVariant(QStringLiteral("b")));
        change.changed.assign(change.columns.size(), true);
        const QString outcome = OutcomeOf([&] { connection->Apply(change); });
        QCOMPARE(outcome, folder.File()
                              + QStringLiteral(
                                  " is opened read-only: changes cannot be written to a Jet file"));
    }
    QCOMPARE(folder.Bytes(), original);
}

void TestJetEngine::statementAfterAnotherProgramChangedTheFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("deleted")
        << "delete"
        << "1.mdb was deleted or moved away by another program after it was opened";
    QTest::newRow("a pipe put in its place") << "fifo"
                                             << "1.mdb is a named pipe (FIFO), not a database file";
    QTest::newRow("another Jet file put in its place")
        << "replace"
        << "1.mdb: The table \"Table1\" does not exist in the database";
}

// Each statement opens the file by its name anew for its reader, so a file put in its place is what
// is read; a file that is gone used to be reported as a damaged one, and a pipe kept the reader
// waiting until it was given up on, as damaged too.
void TestJetEngine::statementAfterAnotherProgramChangedTheFile()
{
    QFETCH(QString, change);
    QFETCH(QString, outcome);
    Folder folder(jetfiles::Bytes(QStringLiteral("testV2000.mdb")));
    const auto connection = engines::Connect(kConnectionString);
    QCOMPARE(Query(*connection, kSelectAll)->PublishedRows(), std::int64_t(2));
    QVERIFY(QFile::remove(folder.File()));
    if (change == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(folder.File()).constData(), 0600), 0);
    } else if (change == u"replace") {
        QFile f(folder.File());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(jetfiles::Bytes(QStringLiteral("test2V2000.mdb")));
    }
    // "1.mdb" in the row is the full path the connection string's file is named by.
    QCOMPARE(OutcomeOf([&] { Query(*connection, kSelectAll); }), folder.File() + outcome.mid(5));
    QCOMPARE(jetfiles::Children().size(), std::size_t(0));
}

namespace {

// The peak of this process's resident memory since the last ResetPeakMemory(), in bytes.
qint64 PeakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace

void TestJetEngine::lengthsClaimedBeyondTheStreamCostNoMemory_data()
{
    // Streams a few bytes long whose lengths claim 1 GiB (the longest value the reader may
    // send), in each place a length is read. Numbers are in this machine's byte order.
    const auto u32 = [](std::uint32_t v) {
        return QByteArray(reinterpret_cast<const char *>(&v), 4);
    };
    const QByteArray gib = u32(1u << 30);
    const QByteArray headerOfX = QByteArray("LTJ1H") + u32(1) + '\4' + '\1' + u32(1) + 'x';
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("a column's name") << QByteArray("LTJ1H") + u32(1) + '\4' + '\3' + gib + "ab";
    QTest::newRow("a text cell") << headerOfX + 'R' + '\3' + gib + "abc";
    QTest::newRow("a blob cell") << headerOfX + 'R' + '\4' + gib + QByteArray(100000, 'b');
    QTest::newRow("an error's message") << headerOfX + 'X' + '\2' + gib + "no such";
}

void TestJetEngine::lengthsClaimedBeyondTheStreamCostNoMemory()
{
    QFETCH(QByteArray, stream);
    const int fd = ::memfd_create("stream", MFD_CLOEXEC);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, stream.constData(), std::size_t(stream.size())), ssize_t(stream.size()));
    QCOMPARE(::lseek(fd, 0, SEEK_SET), off_t(0));
    ResetPeakMemory();
    const qint64 before = PeakMemory();
    QVERIFY(before > 0);
    const QString outcome = OutcomeOf([&] {
        engines::jet::JetCursor cursor(
            std::make_unique<engines::jet::JetReaderProcess>(fd, QStringLiteral("1.mdb")));
        engines::Snapshot snapshot(cursor.Columns());
        while (cursor.FetchInto(snapshot, 1000)) {
        }
    });
    QCOMPARE(outcome, kDamaged);
    const qint64 grown = PeakMemory() - before;
    QVERIFY2(grown < 64 * 1024 * 1024,
             qPrintable(QStringLiteral("the peak grew by %1 bytes").arg(grown)));
}

void TestJetEngine::silentReaderIsTheUsersToGiveUp_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("waitMs"); // how long the user waits before giving up
    QTest::newRow("silent from the start, given up soon") << QByteArray("exec sleep 600") << 0;
    QTest::newRow("silent after the columns, waited for past the silence limit")
        << kHeaderOfX + "\nexec sleep 600" << engines::jet::JetReaderProcess::SilenceLimitMs + 500;
}

// On the UI thread with the wait box installed, a reader that falls silent is waited for as
// long as the user wants, with the box saying so; giving up ends the reader.
void TestJetEngine::silentReaderIsTheUsersToGiveUp()
{
    QFETCH(QByteArray, script);
    QFETCH(int, waitMs);
    QTemporaryDir dir;
    Folder folder(jetfiles::Bytes(QStringLiteral("testV2000.mdb")));
    engines::jet::JetConnection connection("1.mdb", QStringLiteral("1.mdb"),
                                           StandIn(dir, QStringLiteral("reader"), script));
    ScriptedWait user;
    QElapsedTimer waited;
    user.answer = [&](int pause) {
        if (pause == 1)
            waited.start();
        return waited.elapsed() < waitMs || pause < 3;
    };
    QCOMPARE(OutcomeOf([&] {
                 const engines::UiWait load; // the component's one wait for the whole load
                 Query(connection, kSelectAll);
             }),
             QStringLiteral("1.mdb: reading the file was stopped"));
    QCOMPARE(user.begun, QStringList{QStringLiteral("Waiting for 1.mdb: reading the file...")});
    QCOMPARE(user.ended, 1);
    QVERIFY(waited.elapsed() >= waitMs);
}

namespace {

// The reader with the test probes: statements "probe ..." that make it, once confined, do what
// a hostile file could make it do (tools/jet-reader).
QByteArray ProbingReader()
{
    return QByteArrayLiteral(LOADTIMER_BINARY_DIR "/loadtimer-jet-reader-probes");
}

QByteArray ProcFile(pid_t pid, const char *name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// The value of a "Name:\tvalue" line of /proc/PID/status.
QByteArray StatusField(const QByteArray &status, const QByteArray &name)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

// The soft and hard values of a line of /proc/PID/limits ("Max cpu time  10  11  seconds").
QStringList LimitOf(const QByteArray &limits, const QString &name)
{
    for (const QString &line : QString::fromLatin1(limits).split(u'\n')) {
        if (line.startsWith(name))
            return line.mid(name.size())
                .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
                .mid(0, 2);
    }
    return {};
}

} // namespace

// While a reader runs, it has no new privileges, its system call filter, an empty environment,
// its limits, and no descriptor but its output, the database (open for reading only) and its
// report pipe. Before, it inherited the program's environment and descriptors and ran
// unconfined and unlimited.
void TestJetEngine::readerRunsConfined()
{
    Folder folder(jetfiles::Bytes(QStringLiteral("testV2000.mdb")));
    engines::jet::JetConnection connection("1.mdb", QStringLiteral("1.mdb"), ProbingReader());
    auto cursor = connection.Execute(QStringLiteral("probe hold")); // the columns, then blocked
    const std::vector<pid_t> children = jetfiles::Children();
    QCOMPARE(children.size(), std::size_t(1));
    const pid_t pid = children[0];

    const QByteArray status = ProcFile(pid, "status");
    QCOMPARE(StatusField(status, "NoNewPrivs"), QByteArray("1"));
    QCOMPARE(StatusField(status, "Seccomp"), QByteArray("2")); // a filter
    QCOMPARE(ProcFile(pid, "environ"), QByteArray());

    const engines::jet::ReaderLimits expected = engines::jet::JetReaderProcess::LimitsFor(
        QFileInfo(folder.File()).size());
    QVERIFY(expected.cpuSeconds >= 10);
    const QByteArray limits = ProcFile(pid, "limits");
    const QString cpu = QString::number(expected.cpuSeconds);
    QCOMPARE(LimitOf(limits, QStringLiteral("Max cpu time")),
             QStringList({cpu, QString::number(expected.cpuSeconds + 1)}));
    if (engines::jet::launch::kCanLimitAddressSpace) {
        const QString bytes = QString::number(expected.addressSpaceBytes);
        QCOMPARE(LimitOf(limits, QStringLiteral("Max address space")), QStringList({bytes, bytes}));
    }
    QCOMPARE(LimitOf(limits, QStringLiteral("Max file size")), QStringList({"0", "0"}));
    QCOMPARE(LimitOf(limits, QStringLiteral("Max core file size")), QStringList({"0", "0"}));
    const QString descriptors = QString::number(engines::jet::launch::kMaxDescriptors);
    QCOMPARE(LimitOf(limits, QStringLiteral("Max open files")),
             QStringList({descriptors, descriptors}));

    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    QCOMPARE(QDir(fdDir).entryList(QDir::Files | QDir::System, QDir::Name),
             QStringList({"1", "3", "4"}));
    const QString database = QString::number(engines::jet::launch::kDatabaseFd);
    QCOMPARE(QFileInfo(fdDir + u'/' + database).symLinkTarget(),
             QFileInfo(folder.File()).canonicalFilePath());
    const QByteArray flags = StatusField(
        ProcFile(pid, qPrintable(QStringLiteral("fdinfo/") + database)), "flags");
    QCOMPARE(flags.toInt(nullptr, 8) & O_ACCMODE, O_RDONLY);

    cursor.reset();
    QCOMPARE(jetfiles::Children().size(), std::size_t(0));
}

void TestJetEngine::confinedReaderIsStoppedAndSaysWhy_data()
{
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("outcome");
    const QString rules = QStringLiteral(
        "1.mdb could not be read: the reader broke its rules (system call %1) and was stopped");
    QTest::newRow("opens another file") << "open-file" << rules.arg(u"openat");
    QTest::newRow("makes a socket") << "socket" << rules.arg(u"socket");
    QTest::newRow("starts a program") << "exec" << rules.arg(u"execve");
    QTest::newRow("forks") << "fork" << rules.arg(u"clone");
    const QString memory = QStringLiteral(
        "1.mdb could not be read: the reader ran out of memory (it may use 1024 MiB)");
    QTest::newRow("allocates without end through GLib") << "allocate-glib" << memory;
    QTest::newRow("allocates without end through new") << "allocate-new" << memory;
    // The probe lowers its limit to 1 s, as the real one would take long to reach.
    QTest::newRow("computes without end")
        << "spin"
        << "1.mdb could not be read: the reader was stopped after using 1 s of processor time";
}

// A reader that a file makes do what it must not is stopped, and the message names the file
// and why; before, the probes were not stopped at all (or were only given up on as damaged
// after the silence, or took all the memory there was).
void TestJetEngine::confinedReaderIsStoppedAndSaysWhy()
{
    QFETCH(QString, probe);
    QFETCH(QString, outcome);
    if (probe.startsWith(u"allocate") && !engines::jet::launch::kCanLimitAddressSpace)
        QSKIP("a sanitizer build runs the reader without an address space limit");
    Folder folder(jetfiles::Bytes(QStringLiteral("testV2000.mdb")));
    engines::jet::JetConnection connection("1.mdb", QStringLiteral("1.mdb"), ProbingReader());
    QCOMPARE(OutcomeOf([&] { Query(connection, QStringLiteral("probe ") + probe); }), outcome);
    QCOMPARE(jetfiles::Children().size(), std::size_t(0));
    QCOMPARE(folder.Bytes(), jetfiles::Bytes(QStringLiteral("testV2000.mdb")));
}

// A reader ended by a signal that no crash or limit sends is said as such, not as a damaged
// file.
void TestJetEngine::readerEndedFromOutsideIsSaid()
{
    QTemporaryDir dir;
    Folder folder(jetfiles::Bytes(QStringLiteral("testV2000.mdb")));
    engines::jet::JetConnection connection(
        "1.mdb", QStringLiteral("1.mdb"),
        StandIn(dir, QStringLiteral("reader"), kHeaderOfX + "\nkill -TERM $$"));
    QCOMPARE(
        OutcomeOf([&] { Query(connection, kSelectAll); }),
        QStringLiteral(
            "1.mdb could not be read: the reader was ended by the signal SIGTERM from outside"));
}

QTEST_GUILESS_MAIN(TestJetEngine)
#include "tst_jetengine.moc"
