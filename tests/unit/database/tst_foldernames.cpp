#include "support/dataside.h"
#include "support/jetfiles.h"
#include "support/sqlitefile.h"

#include "database/adodataset.h"
#include "database/field.h"
#include "engines/engine.h"
#include "engines/sqlite/sqliteerror.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include <sqlite3.h>

namespace {

// 数据 in GB18030: a folder name of older Chinese systems, which is no UTF-8 (Qt would read it
// as two U+FFFD).
const QByteArray kGb18030Name("\xca\xfd\xbe\xdd");

// A folder of that name inside a temporary one, the current directory meanwhile; the database
// is put there under the name the program looks for, 1.mdb.
struct Gb18030Folder {
    Gb18030Folder()
    {
        char here[PATH_MAX];
        previous = ::getcwd(here, sizeof here);
        path = QFile::encodeName(dir.path()) + '/' + kGb18030Name;
        if (::mkdir(path.constData(), 0700) != 0 || ::chdir(path.constData()) != 0)
            qFatal("cannot make and enter the folder %s", path.constData());
    }
    // QTemporaryDir, which goes through QString, could not remove the folder: it is emptied
    // and removed here.
    ~Gb18030Folder()
    {
        [[maybe_unused]] const int rc = ::chdir(previous.constData());
        if (DIR *entries = ::opendir(path.constData())) {
            while (const dirent *entry = ::readdir(entries)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    ::unlink((path + '/' + entry->d_name).constData());
            }
            ::closedir(entries);
        }
        ::rmdir(path.constData());
    }
    QByteArray File() const { return path + "/1.mdb"; }
    // The file made elsewhere (the helpers take a QString path, which cannot name this
    // folder), then moved in.
    void Put(const QString &made) const
    {
        if (::rename(QFile::encodeName(made).constData(), File().constData()) != 0)
            qFatal("cannot move %s into the folder", qPrintable(made));
    }
    void Leave() const { QVERIFY(::chdir(QFile::encodeName(dir.path()).constData()) == 0); }

    QTemporaryDir dir;
    QByteArray path;
    QByteArray previous;
};

// The value of one query, on a connection of the test's own to the file at `file` (bytes).
QVariant ValueIn(const QByteArray &file, const char *sql)
{
    sqlite3 *db = nullptr;
    QVariant value;
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            value = QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

} // namespace

// A program started in a folder whose name is not UTF-8: the database there opens, its rows
// load, an edit reaches the file, and a message names the file readably.
class TestFolderNames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { engines::InitializeEngines(); }
    void cleanupTestCase() { engines::FinalizeEngines(); }
    void databaseInTheFolderLoads_data();
    void databaseInTheFolderLoads();
    void editReachesTheFileAfterTheFolderWasLeft();
    void messageNamesTheFileReadably();
    void connectingNamesTheFullPath_data();
    void connectingNamesTheFullPath();
};

void TestFolderNames::databaseInTheFolderLoads_data()
{
    QTest::addColumn<QString>("jetFile"); // empty: a SQLite file
    QTest::addColumn<int>("rows");
    QTest::newRow("SQLite") << QString() << 3;
    QTest::newRow("Jet") << QStringLiteral("testV2000.mdb") << -1;
}

void TestFolderNames::databaseInTheFolderLoads()
{
    QFETCH(QString, jetFile);
    QFETCH(int, rows);
    Gb18030Folder folder;
    const QString made = folder.dir.filePath(QStringLiteral("made.mdb"));
    if (jetFile.isEmpty()) {
        testdb::Exec(made, "create table Table1(id integer primary key, name text);"
                           "insert into Table1(name) values ('a'), ('b'), ('c');");
    } else {
        QFile f(made);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(jetfiles::Bytes(jetFile));
        f.close();
        rows = int(jetfiles::Export(jetfiles::Path(jetFile)).size()) - 1;
    }
    folder.Put(made);

    testdb::DataSide side(QStringLiteral("1.mdb"));
    QVERIFY_THROWS_NO_EXCEPTION(side.dataSet->Open());
    QVERIFY(side.dataSet->Active());
    QCOMPARE(side.dataSet->RecordCount(), rows);
    side.dataSet->Close();
}

void TestFolderNames::editReachesTheFileAfterTheFolderWasLeft()
{
    Gb18030Folder folder;
    const QString made = folder.dir.filePath(QStringLiteral("made.mdb"));
    testdb::Exec(made, "create table Table1(id integer primary key, name text);"
                       "insert into Table1(name) values ('a'), ('b');");
    folder.Put(made);
    testdb::DataSide side(QStringLiteral("1.mdb"));
    TCustomADODataSet &ds = *side.dataSet;
    QVERIFY_THROWS_NO_EXCEPTION(ds.Open());
    // The file is followed by the folder it was opened in, not by the current one.
    folder.Leave();
    ds.Close();
    QVERIFY_THROWS_NO_EXCEPTION(ds.Open());
    QCOMPARE(ds.RecordCount(), 2);
    ds.Edit();
    ds.FieldByName("name")->SetAsString(QStringLiteral("changed"));
    QVERIFY_THROWS_NO_EXCEPTION(ds.Post());
    QCOMPARE(ValueIn(folder.File(), "select name from Table1 where id = 1").toString(),
             QStringLiteral("changed"));
}

void TestFolderNames::messageNamesTheFileReadably()
{
    Gb18030Folder folder;
    const QString made = folder.dir.filePath(QStringLiteral("made.mdb"));
    testdb::Exec(made, "create table Table1(id integer primary key)");
    folder.Put(made);
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(folder.File().constData(), &db, SQLITE_OPEN_READONLY, nullptr),
             SQLITE_OK);
    const auto close = qScopeGuard([db] { sqlite3_close(db); });
    // In the current folder the file goes by its bare name; elsewhere by its path, the bytes
    // that are not UTF-8 written as \xNN, not as U+FFFD.
    QCOMPARE(engines::sqlite::DatabaseName(db), QStringLiteral("1.mdb"));
    folder.Leave();
    QCOMPARE(engines::sqlite::DatabaseName(db),
             folder.dir.path() + QStringLiteral("/\\xca\\xfd\\xbe\\xdd/1.mdb"));
}

void TestFolderNames::connectingNamesTheFullPath_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("after"); // the text after the file's name
    QTest::newRow("missing")
        << "missing"
        << " could not be opened: No such file or directory. The program opens 1.mdb in the "
           "folder it was started in, %1"; // the box adds the full stop
    QTest::newRow("a folder") << "folder"
                              << " is a directory, not a database file";
    QTest::newRow("no database") << "text"
                                 << ": file is not a database";
    QTest::newRow("damaged Jet file") << "jet"
                                      << " could not be read: the file appears to be damaged";
}

// The program's connection string names 1.mdb in the current folder: whatever is wrong with
// it, the message names it by its full path, readably, so that the user learns which folder
// was searched; a missing file also names the folder the program was started in.
void TestFolderNames::connectingNamesTheFullPath()
{
    QFETCH(QString, kind);
    QFETCH(QString, after);
    Gb18030Folder folder;
    if (kind == u"folder") {
        QCOMPARE(::mkdir(folder.File().constData(), 0700), 0);
    } else if (kind != u"missing") {
        const QString made = folder.dir.filePath(QStringLiteral("made.mdb"));
        QFile file(made);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == u"jet")
            file.write(QByteArray("\0\1\0\0Standard Jet DB\0", 20) + QByteArray(4096 - 20, '\0'));
        else
            file.write(QByteArray(4096, 'x'));
        file.close();
        folder.Put(made);
    }
    const auto removeFolder = qScopeGuard([&] { ::rmdir(folder.File().constData()); });
    const QString shownFolder = folder.dir.path() + QStringLiteral("/\\xca\\xfd\\xbe\\xdd");
    QString message;
    try {
        engines::Connect(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=1.mdb"))
            ->Execute(QStringLiteral("select * from Table1"));
    } catch (const Exception &e) {
        message = e.Message();
    }
    QCOMPARE(message, shownFolder + QStringLiteral("/1.mdb") + after.arg(shownFolder));
}

QTEST_GUILESS_MAIN(TestFolderNames)
#include "tst_foldernames.moc"
