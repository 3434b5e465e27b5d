#include "support/rowchange.h"
#include "support/snapshotfetch.h"
#include "support/sqlitefile.h"

#include "database/backgroundfetch.h"
#include "engines/engine.h"
#include "core/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <optional>
#include <mutex>
#include <thread>

using database::BackgroundFetch;

using engines::CellType;
using testdb::CellValue;
using testdb::ConnectTo;
using testdb::FetchAll;
using testdb::SqliteFile;

namespace {

// A table of `rows` rows (ID 1..rows, a text and a real) made in one statement.
void MakeNumberedTable(const QString &path, int rows)
{
    SqliteFile file(path);
    QVERIFY(
        file.Exec(QStringLiteral(
                      "create table Table1 (ID integer primary key, Name text, Amount real);"
                      "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1)"
                      " insert into Table1 select i, 'name ' || i, i * 0.5 from n;")
                      .arg(rows)));
}

// Puts the file `from` in the place of `to` as another program would: one rename, so that the
// name never names nothing.
bool RenameOver(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Overwrites the page `page` (counted from 1) of a database file with bytes no page can hold.
bool DamagePage(const QString &path, int page, int pageSize = 4096)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(qint64(page - 1) * pageSize))
        return false;
    return file.write(QByteArray(pageSize, '\xa5')) == pageSize;
}

// While it lives, every database file SQLite opens in this process is opened read-only, as a
// file this program may not write is (a test run as the superuser could not make one): a VFS
// over the default one, which it replaces for the time.
class ReadOnlyFiles {
public:
    ReadOnlyFiles() : base_(sqlite3_vfs_find(nullptr))
    {
        vfs_ = *base_;
        vfs_.zName = "loadtimer-read-only-files";
        vfs_.pNext = nullptr;
        vfs_.xOpen = &Open;
        base() = base_;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~ReadOnlyFiles()
    {
        sqlite3_vfs_register(base_, 1);
        sqlite3_vfs_unregister(&vfs_);
    }
    ReadOnlyFiles(const ReadOnlyFiles &) = delete;
    ReadOnlyFiles &operator=(const ReadOnlyFiles &) = delete;

private:
    static sqlite3_vfs *&base()
    {
        static sqlite3_vfs *vfs = nullptr;
        return vfs;
    }
    static int Open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags,
                    int *outFlags)
    {
        if (flags & SQLITE_OPEN_MAIN_DB)
            flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
        return base()->xOpen(base(), name, file, flags, outFlags);
    }

    sqlite3_vfs *base_;
    sqlite3_vfs vfs_;
};

// While it lives, the database files SQLite opens in this process read as from a failing disk
// once Fail() was called: every later read of a main database file fails with EIO, as the
// system reports a sector that cannot be read. A VFS over the default one, which it replaces
// for the time.
class FailingReads {
public:
    FailingReads() : base_(sqlite3_vfs_find(nullptr))
    {
        vfs_ = *base_;
        vfs_.zName = "loadtimer-failing-reads";
        vfs_.pNext = nullptr;
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
        vfs_.xOpen = &Open;
        vfs_.xGetLastError = &GetLastError;
        State().Reset(base_);
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FailingReads()
    {
        sqlite3_vfs_register(base_, 1);
        sqlite3_vfs_unregister(&vfs_);
    }
    FailingReads(const FailingReads &) = delete;
    FailingReads &operator=(const FailingReads &) = delete;

    // From now on every read of a main database file returns `code`, errno EIO.
    void Fail(int code)
    {
        State().code.store(code);
        State().failing.store(true);
    }

private:
    struct Shared {
        sqlite3_vfs *base = nullptr;
        std::atomic<bool> failing{false};
        std::atomic<int> code{SQLITE_IOERR_READ};
        void Reset(sqlite3_vfs *vfs)
        {
            base = vfs;
            failing.store(false);
        }
    };
    // The file as SQLite holds it: our methods, then the default VFS's file behind them.
    struct File {
        sqlite3_file file;
        bool mainDb;
        sqlite3_file *Real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
    };
    static Shared &State()
    {
        static Shared state;
        return state;
    }
    static File *Of(sqlite3_file *f) { return reinterpret_cast<File *>(f); }

    static int Read(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset)
    {
        if (Of(f)->mainDb && State().failing.load()) {
            errno = EIO;
            return State().code.load();
        }
        return Of(f)->Real()->pMethods->xRead(Of(f)->Real(), buffer, amount, offset);
    }
    // The system's error of the file's last failure, as SQLite's own VFS keeps it.
    static int FileControl(sqlite3_file *f, int op, void *arg)
    {
        if (op == SQLITE_FCNTL_LAST_ERRNO && Of(f)->mainDb && State().failing.load()) {
            *static_cast<int *>(arg) = EIO;
            return SQLITE_OK;
        }
        return Of(f)->Real()->pMethods->xFileControl(Of(f)->Real(), op, arg);
    }
    static int GetLastError(sqlite3_vfs *, int, char *)
    {
        return State().failing.load() ? EIO : errno;
    }
    static int Close(sqlite3_file *f) { return Of(f)->Real()->pMethods->xClose(Of(f)->Real()); }
#define LOADTIMER_FORWARD(name, params, args) \
    static int name params \
    { \
        return Of(f)->Real()->pMethods->x##name args; \
    }
    LOADTIMER_FORWARD(Write, (sqlite3_file * f, const void *b, int n, sqlite3_int64 o),
                      (Of(f)->Real(), b, n, o))
    LOADTIMER_FORWARD(Truncate, (sqlite3_file * f, sqlite3_int64 s), (Of(f)->Real(), s))
    LOADTIMER_FORWARD(Sync, (sqlite3_file * f, int flags), (Of(f)->Real(), flags))
    LOADTIMER_FORWARD(FileSize, (sqlite3_file * f, sqlite3_int64 *s), (Of(f)->Real(), s))
    LOADTIMER_FORWARD(Lock, (sqlite3_file * f, int l), (Of(f)->Real(), l))
    LOADTIMER_FORWARD(Unlock, (sqlite3_file * f, int l), (Of(f)->Real(), l))
    LOADTIMER_FORWARD(CheckReservedLock, (sqlite3_file * f, int *r), (Of(f)->Real(), r))
    LOADTIMER_FORWARD(SectorSize, (sqlite3_file * f), (Of(f)->Real()))
    LOADTIMER_FORWARD(DeviceCharacteristics, (sqlite3_file * f), (Of(f)->Real()))
    LOADTIMER_FORWARD(ShmMap, (sqlite3_file * f, int i, int n, int w, void volatile **p),
                      (Of(f)->Real(), i, n, w, p))
    LOADTIMER_FORWARD(ShmLock, (sqlite3_file * f, int o, int n, int flags),
                      (Of(f)->Real(), o, n, flags))
    LOADTIMER_FORWARD(ShmUnmap, (sqlite3_file * f, int d), (Of(f)->Real(), d))
#undef LOADTIMER_FORWARD
    static void ShmBarrier(sqlite3_file *f)
    {
        Of(f)->Real()->pMethods->xShmBarrier(Of(f)->Real());
    }
    // No memory-mapped reads: every page comes through Read.
    static int Fetch(sqlite3_file *, sqlite3_int64, int, void **p)
    {
        *p = nullptr;
        return SQLITE_OK;
    }
    static int Unfetch(sqlite3_file *, sqlite3_int64, void *)
    {
        return SQLITE_OK;
    }

    static int Open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
    {
        static const sqlite3_io_methods methods{3,
                                                &Close,
                                                &Read,
                                                &Write,
                                                &Truncate,
                                                &Sync,
                                                &FileSize,
                                                &Lock,
                                                &Unlock,
                                                &CheckReservedLock,
                                                &FileControl,
                                                &SectorSize,
                                                &DeviceCharacteristics,
                                                &ShmMap,
                                                &ShmLock,
                                                &ShmBarrier,
                                                &ShmUnmap,
                                                &Fetch,
                                                &Unfetch};
        File *file = Of(f);
        file->file.pMethods = nullptr;
        file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        sqlite3_vfs *base = State().base;
        const int rc = base->xOpen(base, name, file->Real(), flags, outFlags);
        if (file->Real()->pMethods)
            file->file.pMethods = &methods;
        return rc;
    }

    sqlite3_vfs *base_;
    sqlite3_vfs vfs_;
};

// Leaves `path` as another program that stopped in the middle of a write leaves it: the file
// part-way changed and a hot journal beside it. The write is done on a copy and both files are
// copied while it is still open, so no process need die.
void LeaveUnfinishedWrite(const QString &path, const QString &scratch)
{
    MakeNumberedTable(scratch, 20000);
    SqliteFile writer(scratch);
    // A tiny cache spills changed pages into the file before the commit, with the journal
    // holding their old content.
    QVERIFY(writer.Exec(
        u"pragma cache_size = 2; begin; update Table1 set Name = Name || ' changed';"_qs));
    QVERIFY(QFile::exists(scratch + u"-journal"_qs));
    QVERIFY(QFile::copy(scratch, path));
    QVERIFY(QFile::copy(scratch + u"-journal"_qs, path + u"-journal"_qs));
    QVERIFY(writer.Exec(u"rollback"_qs));
}

using testsupport::OleFailure;

using Row = std::vector<QVariant>;

// One row as text that tells the types apart ("i:5|t:name 5|r:2.5|n"), for comparing whole
// results as sorted lists.
QString RowText(const Row &row)
{
    QStringList cells;
    for (const QVariant &v : row) {
        if (v.isNull())
            cells << u"n"_qs;
        else if (v.typeId() == QMetaType::LongLong)
            cells << u"i:"_qs + QString::number(v.toLongLong());
        else if (v.typeId() == QMetaType::Double)
            cells << u"r:"_qs + QString::number(v.toDouble(), 'g', 17);
        else
            cells << u"t:"_qs + v.toString();
    }
    return cells.join(u'|');
}

// Every row of the table as another program reads it, sorted.
QStringList TableRows(const QString &path)
{
    SqliteFile file(path);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(file.Handle(), "select * from Table1", -1, &stmt, nullptr) != SQLITE_OK)
        return {u"prepare failed"_qs};
    QStringList rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                row.emplace_back(qlonglong(sqlite3_column_int64(stmt, c)));
                break;
            case SQLITE_FLOAT:
                row.emplace_back(sqlite3_column_double(stmt, c));
                break;
            case SQLITE_NULL:
                row.emplace_back();
                break;
            default:
                row.emplace_back(QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, c))));
            }
        }
        rows << RowText(row);
    }
    sqlite3_finalize(stmt);
    rows.sort();
    return rows;
}

} // namespace

class TestSqliteEngine : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectFailures_data();
    void connectFailures();
    void dataSourceIsRelativeToTheCurrentDirectory();
    void manyColumns();
    void unicodeNullsAndBlobs();
    void fileSharedWithAnotherProgram();
    void connectRefusesWhatIsNoDatabaseFile_data();
    void connectRefusesWhatIsNoDatabaseFile();
    void messagesNameTheFileAndTheSystemsReason_data();
    void messagesNameTheFileAndTheSystemsReason();
    void damagedPageStopsTheBackgroundLoadAndSaysWhere();
    void readOnlyFileSaysWhatCannotBeDone_data();
    void readOnlyFileSaysWhatCannotBeDone();
    void statementsFollowTheFileOnceReplaced_data();
    void statementsFollowTheFileOnceReplaced();
    void writesRefusedOnceTheFileIsReplaced_data();
    void writesRefusedOnceTheFileIsReplaced();
    void rowsWrittenDuringTheFetchArriveOnce_data();
    void rowsWrittenDuringTheFetchArriveOnce();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestSqliteEngine::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("1.mdb"));
}

void TestSqliteEngine::cleanup()
{
    dir_.reset();
}

void TestSqliteEngine::connectFailures_data()
{
    QTest::addColumn<QString>("content"); // what 1.mdb holds: "none", "random", "jet"
    QTest::addColumn<QString>("connectionString");
    QTest::addColumn<QString>("exceptionClass");
    QTest::addColumn<QString>("message");

    const QString jet = QStringLiteral(
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Persist Security Info=False");
    QTest::newRow("missing file") << "none" << jet << "EOleException"
                                  << "1.mdb could not be opened: No such file or directory";
    QTest::newRow("not a database") << "random" << jet << "EOleException"
                                    << "1.mdb: file is not a database";
    QTest::newRow("provider in other case")
        << "none" << QStringLiteral("provider=MICROSOFT.JET.OLEDB.4.0;data source=%1")
        << "EOleException"
        << "1.mdb could not be opened: No such file or directory";
    QTest::newRow("unknown provider")
        << "none" << QStringLiteral("Provider=SQLOLEDB.1;Data Source=%1") << "EOleException"
        << "SQLOLEDB.1";
    QTest::newRow("no provider") << "none" << QStringLiteral("Data Source=%1") << "EOleException"
                                 << "Provider";
    QTest::newRow("no data source")
        << "none" << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0") << "EOleException"
        << "Data Source";
    QTest::newRow("malformed string")
        << "none" << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source='%1")
        << "EDatabaseError"
        << "malformed at character 46";
}

void TestSqliteEngine::connectFailures()
{
    QFETCH(QString, content);
    QFETCH(QString, connectionString);
    QFETCH(QString, exceptionClass);
    QFETCH(QString, message);

    if (content == u"random") {
        QFile file(path_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QRandomGenerator random(7);
        QByteArray bytes(8192, '\0');
        for (char &b : bytes)
            b = static_cast<char>(random.bounded(256));
        file.write(bytes);
    } else if (content == u"jet") {
        QVERIFY(QFile::copy(QStringLiteral(LOADTIMER_TEST_DATA_DIR "/jet/testV2000.mdb"), path_));
    }
    const QByteArray before = content == u"none" ? QByteArray() : [this] {
        QFile f(path_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    try {
        engines::Connect(connectionString.contains(u"%1") ? connectionString.arg(path_)
                                                          : connectionString);
        QFAIL("the connection opened");
    } catch (const Exception &e) {
        QCOMPARE(QString::fromLatin1(e.ClassName()), exceptionClass);
        QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
    }
    if (content != u"none") {
        QFile f(path_);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == before); // looked at, never touched
    }
}

void TestSqliteEngine::dataSourceIsRelativeToTheCurrentDirectory()
{
    MakeNumberedTable(path_, 3);
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_->path()));
    auto connection = engines::Connect(
        u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=1.mdb;Persist Security Info=False"_qs);
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(FetchAll(*connection, u"select * from Table1"_qs)->PublishedRows(), 3);
}

void TestSqliteEngine::manyColumns()
{
    QStringList definitions, values;
    for (int i = 1; i <= 300; ++i) {
        definitions << QStringLiteral("C%1 integer").arg(i);
        values << QString::number(i * 10);
    }
    {
        SqliteFile file(path_);
        QVERIFY(
            file.Exec(QStringLiteral("create table Table1 (%1); insert into Table1 values (%2); "
                                     "insert into Table1 values (%2);")
                          .arg(definitions.join(u", "), values.join(u", "))));
    }
    auto connection = ConnectTo(path_);
    auto snapshot = FetchAll(*connection, u"select * from Table1"_qs);
    QCOMPARE(snapshot->ColumnCount(), 300);
    QCOMPARE(snapshot->PublishedRows(), 2);
    for (int i = 0; i < 300; ++i) {
        QCOMPARE(snapshot->Columns()[i].name, QStringLiteral("C%1").arg(i + 1));
        QCOMPARE(CellValue(*snapshot, 1, i), QVariant(qlonglong(i + 1) * 10));
    }
}

void TestSqliteEngine::unicodeNullsAndBlobs()
{
    {
        SqliteFile file(path_);
        QVERIFY(file.Exec(
            u"create table Table1 (\"编号\" integer primary key, \"名字\" text, \"Données\" blob, "
            "\"say \"\"hi\"\"\" real);"
            "insert into Table1 values (1, '王伟 😀', x'00ff0001', 1.5);"
            "insert into Table1 values (2, '', x'', null);"
            "insert into Table1 values (3, null, null, -0.25);"_qs));
    }
    auto connection = ConnectTo(path_);
    auto s = FetchAll(*connection, u"select * from Table1"_qs);
    QCOMPARE(s->PublishedRows(), 3);
    QCOMPARE(s->Columns()[0].name, u"编号"_qs);
    QCOMPARE(s->Columns()[1].name, u"名字"_qs);
    QCOMPARE(s->Columns()[2].name, u"Données"_qs);
    QCOMPARE(s->Columns()[3].name, u"say \"hi\""_qs);
    QCOMPARE(s->Columns()[1].sourceColumn, u"名字"_qs);

    QCOMPARE(CellValue(*s, 0, 1), QVariant(u"王伟 😀"_qs));
    QCOMPARE(s->Cell(0, 2).type, CellType::Blob);
    QCOMPARE(CellValue(*s, 0, 2), QVariant(QByteArray("\x00\xff\x00\x01", 4)));
    QCOMPARE(CellValue(*s, 0, 3), QVariant(1.5));

    // Empty text and an empty blob are values, not NULL.
    QCOMPARE(s->Cell(1, 1).type, CellType::Text);
    QCOMPARE(s->Cell(1, 1).bytes.size(), 0u);
    QCOMPARE(s->Cell(1, 2).type, CellType::Blob);
    QCOMPARE(s->Cell(1, 2).bytes.size(), 0u);
    QCOMPARE(s->Cell(1, 3).type, CellType::Null);

    QCOMPARE(s->Cell(2, 1).type, CellType::Null);
    QCOMPARE(s->Cell(2, 2).type, CellType::Null);
}

void TestSqliteEngine::fileSharedWithAnotherProgram()
{
    MakeNumberedTable(path_, 10);

    // Another program reading the file meanwhile.
    SqliteFile reader(path_);
    QVERIFY(reader.Exec(u"begin; select count(*) from Table1;"_qs));
    {
        auto connection = ConnectTo(path_);
        QCOMPARE(FetchAll(*connection, u"select * from Table1"_qs)->PublishedRows(), 10);
    }
    QVERIFY(reader.Exec(u"commit"_qs));

    // Another program in the middle of a write: we still open and read the committed rows.
    SqliteFile writer(path_);
    QVERIFY(writer.Exec(u"begin immediate; insert into Table1 (Name) values ('pending');"_qs));
    auto connection = ConnectTo(path_);
    QCOMPARE(FetchAll(*connection, u"select * from Table1"_qs)->PublishedRows(), 10);

    // Our own write waits for the other program's short lock instead of failing at once.
    // Between its retries our connection holds a shared lock for a moment; the other
    // program's commit then has to wait for it, as any program sharing a file does.
    writer.SetBusyTimeout(testdb::kOtherProgramWaitMs);
    std::atomic<bool> released{false};
    bool committed = false;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        committed = writer.Exec(u"commit"_qs);
    });
    engines::RowChange change;
    change.kind = engines::ChangeKind::Insert;
    auto cursor = connection->Execute(u"select * from Table1"_qs);
    change.columns = cursor->Columns();
    cursor.reset();
    change.current = {QVariant(), QVariant(u"ours"_qs), QVariant()};
    change.changed = {false, true, false};
    try {
        connection->Apply(change);
    } catch (const Exception &e) {
        other.join();
        QFAIL(qPrintable(e.Message()));
    }
    other.join();
    QVERIFY(released);
    QVERIFY2(committed, qPrintable(writer.LastError()));
    SqliteFile check(path_);
    QCOMPARE(check.Value(u"select count(*) from Table1"_qs), QVariant(12LL));
    QCOMPARE(check.Value(u"select Name from Table1 where ID = 12"_qs), QVariant(u"ours"_qs));
}

void TestSqliteEngine::connectRefusesWhatIsNoDatabaseFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // %1: the file as the connection string names it
    QTest::newRow("directory") << "directory"
                               << "%1 is a directory, not a database file";
    QTest::newRow("named pipe") << "fifo"
                                << "%1 is a named pipe (FIFO), not a database file";
    QTest::newRow("link to a device") << "device"
                                      << "%1 is a character device, not a database file";
    QTest::newRow("loop of links") << "loop"
                                   << "%1 could not be opened: Too many levels of symbolic links";
    QTest::newRow("no read permission") << "unreadable"
                                        << "%1 could not be opened: Permission denied";
}

// A named pipe used to block the first open for ever, before any window showed; a directory or
// a loop of links gave SQLite's "unable to open database file" without the file or the reason.
void TestSqliteEngine::connectRefusesWhatIsNoDatabaseFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const QByteArray path = QFile::encodeName(path_);
    if (kind == u"directory") {
        QVERIFY(QDir().mkdir(path_));
    } else if (kind == u"fifo") {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == u"device") {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path_));
    } else if (kind == u"loop") {
        QCOMPARE(::symlink(path.constData(), path.constData()), 0);
    } else {
        if (::geteuid() == 0)
            QSKIP("the superuser reads any file");
        MakeNumberedTable(path_, 1);
        QVERIFY(QFile::setPermissions(path_, QFileDevice::WriteOwner));
    }

    // Were the open to wait on the pipe, this opens its other end after a while, so that the
    // test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool released = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (finished.wait_for(lock, std::chrono::seconds(20), [&] { return done; })
            || kind != u"fifo")
            return;
        released = true;
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    const QString failure = OleFailure([&] { ConnectTo(path_); });
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    QVERIFY2(!released, "the open waited on the named pipe");
    QCOMPARE(failure, message.arg(path_));
}

void TestSqliteEngine::messagesNameTheFileAndTheSystemsReason_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message"); // %1: the file
    QTest::newRow("journal cannot be created") << "journal is a directory"
                                               << "%1: disk I/O error: Is a directory";
    QTest::newRow("damaged page met by the fetch") << "damaged page"
                                                   << "%1: database disk image is malformed";
    // Read through a memory map, this would end the program with SIGBUS instead.
    QTest::newRow("file truncated by another program during the fetch")
        << "truncated"
        << "%1: database disk image is malformed";
    // A healthy file on a failing disk is not damaged: the user was told it was. SQLite's own
    // VFS reports EIO as a sign of a damaged file system (SQLITE_IOERR_CORRUPTFS).
    const QString unreadable = u"%1: the file could not be read: "_qs
                               + QString::fromLocal8Bit(std::strerror(EIO));
    QTest::newRow("disk fails to read during the fetch") << "read fails" << unreadable;
    QTest::newRow("disk fails to read during the fetch, as SQLite's VFS says it")
        << "read fails corruptfs" << unreadable;
}

void TestSqliteEngine::messagesNameTheFileAndTheSystemsReason()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    const int rows = 5000;
    MakeNumberedTable(path_, rows);
    std::optional<FailingReads> disk;
    if (fault.startsWith(u"read fails"))
        disk.emplace();
    auto connection = ConnectTo(path_);
    QString failure;
    if (fault == u"journal is a directory") {
        // The write's journal cannot be made: the system's reason is what tells why.
        auto cursor = connection->Execute(u"select * from Table1"_qs);
        engines::RowChange change;
        change.columns = cursor->Columns();
        cursor.reset();
        QVERIFY(QDir().mkdir(path_ + u"-journal"_qs));
        change.original = {QVariant(1LL), QVariant(u"name 1"_qs), QVariant(0.5)};
        change.current = {QVariant(1LL), QVariant(u"changed"_qs), QVariant(0.5)};
        change.changed = {false, true, false};
        failure = OleFailure([&] { connection->Apply(change); });
    } else {
        const int pages = static_cast<int>(QFileInfo(path_).size() / 4096);
        QVERIFY(pages > 10);
        if (fault == u"damaged page")
            QVERIFY(DamagePage(path_, pages * 2 / 3));
        auto cursor = connection->Execute(u"select * from Table1"_qs);
        engines::Snapshot snapshot(cursor->Columns());
        failure = OleFailure([&] {
            if (fault == u"truncated") {
                cursor->FetchInto(snapshot, 100);
                QVERIFY(::truncate(QFile::encodeName(path_).constData(), 4 * 4096) == 0);
            } else if (disk) {
                cursor->FetchInto(snapshot, 100);
                disk->Fail(fault.endsWith(u"corruptfs") ? SQLITE_IOERR_CORRUPTFS
                                                        : SQLITE_IOERR_READ);
            }
            while (cursor->FetchInto(snapshot, 100)) {
            }
        });
        QVERIFY(snapshot.AppendedRows() > 0);
        QVERIFY(snapshot.AppendedRows() < rows);
    }
    QCOMPARE(failure, message.arg(path_));
}

// The user saw "database disk image is malformed." alone, with part of the table in the grid.
void TestSqliteEngine::damagedPageStopsTheBackgroundLoadAndSaysWhere()
{
    MakeNumberedTable(path_, 20000);
    QVERIFY(DamagePage(path_, static_cast<int>(QFileInfo(path_).size() / 4096) * 2 / 3));
    auto connection = ConnectTo(path_);
    auto cursor = connection->ExecuteForBackground(u"select * from Table1"_qs);
    auto snapshot = std::make_shared<engines::Snapshot>(cursor->Columns());
    QObject receiver;
    QString failure;
    int completions = 0;
    BackgroundFetch fetch(
        &receiver, std::move(cursor), snapshot, [](std::int64_t) {},
        [&](std::exception_ptr error) {
            ++completions;
            try {
                if (error)
                    std::rethrow_exception(error);
            } catch (const Exception &e) {
                failure = e.Message();
            }
        });
    QTRY_COMPARE(completions, 1);
    const std::int64_t rows = snapshot->PublishedRows();
    QVERIFY(rows > 0 && rows < 20000);
    QCOMPARE(failure,
             QStringLiteral(
                 "The load of Table1 stopped after %1 rows: %2: database disk image is malformed")
                 .arg(QLocale(QLocale::English).toString(qlonglong(rows)), path_));
}

void TestSqliteEngine::readOnlyFileSaysWhatCannotBeDone_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("message");
    QTest::newRow("a write left unfinished by another program")
        << "unfinished write"
        << "%1 cannot be read: another program left a write to it unfinished, and that write cannot be "
           "rolled back because the file is read-only for this program";
    QTest::newRow("a change of ours")
        << "rollback journal"
        << "%1 cannot be written: the file is read-only for this program";
    QTest::newRow("a change of ours, write-ahead log")
        << "write-ahead log"
        << "%1 cannot be written: the file is read-only for this program";
}

// Both used to be SQLite's bare "attempt to write a readonly database".
void TestSqliteEngine::readOnlyFileSaysWhatCannotBeDone()
{
    QFETCH(QString, fixture);
    QFETCH(QString, message);
    const bool unfinishedWrite = fixture == u"unfinished write";
    if (unfinishedWrite)
        LeaveUnfinishedWrite(path_, dir_->filePath(u"scratch.mdb"_qs));
    else
        MakeNumberedTable(path_, 3);
    if (fixture == u"write-ahead log") {
        SqliteFile file(path_);
        QCOMPARE(file.Value(u"pragma journal_mode = wal"_qs), QVariant(u"wal"_qs));
    }
    const ReadOnlyFiles readOnly;
    if (unfinishedWrite) {
        QCOMPARE(OleFailure([&] { ConnectTo(path_); }), message.arg(path_));
        return;
    }
    auto connection = ConnectTo(path_);
    engines::RowChange change;
    change.columns = connection->Execute(u"select * from Table1"_qs)->Columns();
    change.original = {QVariant(1LL), QVariant(u"name 1"_qs), QVariant(0.5)};
    change.current = {QVariant(1LL), QVariant(u"changed"_qs), QVariant(0.5)};
    change.changed = {false, true, false};
    QCOMPARE(OleFailure([&] { connection->Apply(change); }), message.arg(path_));
}

void TestSqliteEngine::statementsFollowTheFileOnceReplaced_data()
{
    QTest::addColumn<bool>("background");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message"); // empty: the new file's 7 rows are read
    for (const bool background : {false, true}) {
        const char *mode = background ? "background" : "foreground";
        QTest::addRow("%s, renamed over", mode) << background << "rename" << QString();
        QTest::addRow("%s, deleted and made anew", mode) << background << "recreate" << QString();
        QTest::addRow("%s, deleted", mode)
            << background << "delete"
            << "%1 was deleted or moved away by another program after it was opened";
        QTest::addRow("%s, a pipe put in its place", mode)
            << background << "fifo"
            << "%1 is a named pipe (FIFO), not a database file";
    }
}

// The connection used to keep reading the file it opened first, however often the table was
// loaded again after another program had deleted or replaced it.
void TestSqliteEngine::statementsFollowTheFileOnceReplaced()
{
    QFETCH(bool, background);
    QFETCH(QString, change);
    QFETCH(QString, message);
    MakeNumberedTable(path_, 3000);
    auto connection = ConnectTo(path_);
    auto execute = [&](const QString &sql) {
        return background ? connection->ExecuteForBackground(sql) : connection->Execute(sql);
    };
    // A fetch that runs on the old file meanwhile reads it to the end.
    auto running = execute(u"select * from Table1"_qs);
    engines::Snapshot old(running->Columns());
    QVERIFY(running->FetchInto(old, 10));

    const QString other = dir_->filePath(u"other.mdb"_qs);
    if (change == u"rename") {
        MakeNumberedTable(other, 7);
        QVERIFY(RenameOver(other, path_));
    } else if (change == u"recreate") {
        QVERIFY(QFile::remove(path_));
        MakeNumberedTable(path_, 7);
    } else if (change == u"delete") {
        QVERIFY(QFile::remove(path_));
    } else {
        QVERIFY(QFile::remove(path_));
        QCOMPARE(::mkfifo(QFile::encodeName(path_).constData(), 0600), 0);
    }

    if (message.isEmpty()) {
        auto cursor = execute(u"select * from Table1"_qs);
        engines::Snapshot fresh(cursor->Columns());
        while (cursor->FetchInto(fresh, 1000)) {
        }
        QCOMPARE(fresh.AppendedRows(), 7);
    } else {
        QCOMPARE(OleFailure([&] { execute(u"select * from Table1"_qs); }), message.arg(path_));
    }
    while (running->FetchInto(old, 1000)) {
    }
    QCOMPARE(old.AppendedRows(), 3000);
}

void TestSqliteEngine::writesRefusedOnceTheFileIsReplaced_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("renamed over")
        << "rename"
        << "%1 was replaced by another file after the table was read: the change was not "
           "written; load the table again to change the new file";
    QTest::newRow("deleted")
        << "delete"
        << "%1 was deleted or moved away by another program after it was opened: the change "
           "was not written";
}

// SQLite refused these writes too, but as "attempt to write a readonly database".
void TestSqliteEngine::writesRefusedOnceTheFileIsReplaced()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    MakeNumberedTable(path_, 3);
    auto connection = ConnectTo(path_);
    engines::RowChange update;
    {
        auto cursor = connection->Execute(u"select * from Table1"_qs);
        update.columns = cursor->Columns();
    }
    update.original = {QVariant(1LL), QVariant(u"name 1"_qs), QVariant(0.5)};
    update.current = {QVariant(1LL), QVariant(u"changed"_qs), QVariant(0.5)};
    update.changed = {false, true, false};

    // The old file stays reachable under a second name, to show that nothing went to it.
    const QString kept = dir_->filePath(u"kept.mdb"_qs);
    QCOMPARE(::link(QFile::encodeName(path_).constData(), QFile::encodeName(kept).constData()), 0);
    if (change == u"rename") {
        const QString other = dir_->filePath(u"other.mdb"_qs);
        MakeNumberedTable(other, 3);
        QVERIFY(RenameOver(other, path_));
    } else {
        QVERIFY(QFile::remove(path_));
    }
    QCOMPARE(OleFailure([&] { connection->Apply(update); }), message.arg(path_));
    SqliteFile old(kept);
    QCOMPARE(old.Value(u"select Name from Table1 where ID = 1"_qs), QVariant(u"name 1"_qs));
    if (change == u"rename") {
        SqliteFile now(path_);
        QCOMPARE(now.Value(u"select Name from Table1 where ID = 1"_qs), QVariant(u"name 1"_qs));
    }
}

void TestSqliteEngine::rowsWrittenDuringTheFetchArriveOnce_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("generatedKey"); // the first new row leaves its ID to the table
    QTest::addColumn<QString>("values");    // of row i

    const QString columns
        = u"create table Table1 (ID integer primary key, Name text, Amount real)"_qs;
    const QString all = u"select * from Table1"_qs;
    const QString numbered = u"i, 'name ' || i, i * 0.5"_qs;
    QTest::newRow("integer key") << columns << all << true << numbered;
    QTest::newRow("without rowid") << columns + u" without rowid"_qs << all << false << numbered;
    QTest::newRow("no key") << u"create table Table1 (ID integer, Name text, Amount real)"_qs << all
                            << true << numbered;
    QTest::newRow("in the order of an index")
        << columns + u"; create index Names on Table1 (Name)"_qs
        << u"select * from Table1 order by Name"_qs << true << numbered;
    // Rows alike two by two, each written one told apart from its twin by the rowid alone,
    // which the fetch carries hidden, and so does its record of the rows written meanwhile.
    QTest::newRow("no key, rows alike")
        << u"create table Table1 (ID integer, Name text, Amount real)"_qs << all << true
        << u"i / 2, 'name ' || (i / 2), 0.5"_qs;
}

// The user writes rows while the fetch is part-way: new rows and rows moved ahead of it (by a
// key change, or by a new name in the order of an index) lie where the fetch has not been yet.
// The user's view (the rows fetched, with the user's own rows as the writes returned them)
// must end with every row of the table once.
void TestSqliteEngine::rowsWrittenDuringTheFetchArriveOnce()
{
    QFETCH(QString, schema);
    QFETCH(QString, sql);
    QFETCH(bool, generatedKey);
    QFETCH(QString, values);
    const int rows = 5000;
    {
        SqliteFile file(path_);
        QVERIFY2(
            file.Exec(
                schema
                + QStringLiteral(
                      "; with recursive n(i) as (select 1 union all select i + 1 from n where i < %1)"
                      " insert into Table1 select %2 from n;")
                      .arg(rows)
                      .arg(values)),
            qPrintable(file.LastError()));
    }
    auto connection = ConnectTo(path_);
    auto cursor = connection->ExecuteForBackground(sql);
    // The rows with their hidden identity after their values, as the data set keeps them.
    engines::Snapshot snapshot(cursor->Columns(), cursor->HiddenColumns());
    QVERIFY(cursor->FetchInto(snapshot, 1000));
    const std::size_t n = cursor->Columns().size();
    const auto storedRow = [&](std::int64_t r) {
        Row values;
        for (int c = 0; c < snapshot.StoredColumnCount(); ++c)
            values.push_back(CellValue(snapshot, r, c));
        return values;
    };

    std::vector<Row> view;
    for (std::int64_t r = 0; r < snapshot.AppendedRows(); ++r)
        view.push_back(storedRow(r));
    // Writes as the data set does: the row as the user saw it, the columns set, and the row
    // as stored in its place in the view.
    auto write = [&](engines::ChangeKind kind, int at, const QVariantMap &set) {
        engines::RowChange change;
        change.kind = kind;
        change.columns = snapshot.Columns();
        change.original = kind == engines::ChangeKind::Insert
                              ? Row(n)
                              : Row(view[at].begin(), view[at].begin() + n);
        change.current = change.original;
        change.changed.assign(change.columns.size(), false);
        change.fetchedBy = cursor.get();
        change.identified = snapshot.HiddenColumnCount() > 0;
        if (change.identified && kind != engines::ChangeKind::Insert)
            change.identity = view[at][n];
        for (std::size_t c = 0; c < change.columns.size(); ++c) {
            const auto value = set.constFind(change.columns[c].name);
            if (value != set.cend()) {
                change.current[c] = *value;
                change.changed[c] = true;
            }
        }
        Row stored = connection->Apply(change);
        if (kind == engines::ChangeKind::Insert)
            view.push_back(std::move(stored));
        else if (kind == engines::ChangeKind::Delete)
            view.erase(view.begin() + at);
        else
            view[at] = std::move(stored);
    };
    using engines::ChangeKind;
    QVariantMap first{{u"Name"_qs, u"new 1"_qs}, {u"Amount"_qs, 1.25}};
    if (!generatedKey)
        first[u"ID"_qs] = rows + 10;
    write(ChangeKind::Insert, -1, first);
    write(ChangeKind::Insert, -1, {{u"ID"_qs, rows + 20}, {u"Name"_qs, u"new 2"_qs}});
    write(ChangeKind::Update, 4, {{u"ID"_qs, rows + 30}, {u"Name"_qs, u"zz moved"_qs}});
    write(ChangeKind::Update, 5, {{u"Name"_qs, u"renamed"_qs}});
    write(ChangeKind::Update, 6, {{u"ID"_qs, rows + 40}, {u"Name"_qs, u"zz once"_qs}});
    write(ChangeKind::Update, 6, {{u"ID"_qs, rows + 41}, {u"Name"_qs, u"zz twice"_qs}});
    write(ChangeKind::Insert, -1, {{u"ID"_qs, rows + 50}, {u"Name"_qs, u"zz gone again"_qs}});
    write(ChangeKind::Delete, static_cast<int>(view.size()) - 1, {});
    write(ChangeKind::Delete, 7, {});

    const std::int64_t before = snapshot.AppendedRows();
    while (cursor->FetchInto(snapshot, 1000)) {
    }
    for (std::int64_t r = before; r < snapshot.AppendedRows(); ++r)
        view.push_back(storedRow(r));

    QStringList shown;
    for (const Row &row : view)
        shown << RowText(Row(row.begin(), row.begin() + n));
    shown.sort();
    const QStringList table = TableRows(path_);
    QCOMPARE(table.size(), rows + 2 - 1);
    QCOMPARE(shown, table);
}

QTEST_GUILESS_MAIN(TestSqliteEngine)
#include "tst_sqliteengine.moc"
