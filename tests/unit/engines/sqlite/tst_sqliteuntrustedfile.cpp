#include "support/snapshotfetch.h"
#include "support/sqlitefile.h"

#include "engines/engine.h"
#include "engines/sqlite/sqliteconnection.h"
#include "engines/sqlite/sqliteuntrusted.h"
#include "core/exceptions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using engines::ChangeKind;
using engines::RowChange;
using testdb::CellValue;
using testdb::ConnectTo;
using testdb::FetchAll;
using testdb::SqliteFile;

namespace {

// The change of one row of `sql`'s result: original values as read, the given columns set.
RowChange ChangeOfRow(engines::Connection &connection, const QString &sql, int row,
                      const QVariantMap &set)
{
    auto snapshot = FetchAll(connection, sql);
    RowChange change;
    change.kind = ChangeKind::Update;
    change.columns = snapshot->Columns();
    const auto n = change.columns.size();
    change.changed.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        change.original.push_back(CellValue(*snapshot, row, static_cast<int>(i)));
        change.current.push_back(change.original.back());
        const auto value = set.constFind(change.columns[i].name);
        if (value != set.cend()) {
            change.current[i] = *value;
            change.changed[i] = true;
        }
    }
    return change;
}

// The message of the exception `f` throws; empty when it throws none.
template <class F>
QString Failure(F &&f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return {};
}

// A table with a full-text index of its own, as a user keeps one.
const QString kTableWithIndex = QStringLiteral(
    "create table Table1 (ID integer primary key, Name text);"
    "create virtual table fts using fts5(Name);"
    "insert into Table1 values (1, 'first'), (2, 'second');"
    "insert into fts (rowid, Name) select ID, Name from Table1;");

} // namespace

// 1.mdb may come from anyone, and its schema is code that runs when the table is read or a row
// written: the engine's connection treats every file as a stranger's.
class TestSqliteUntrustedFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everySettingOnTheEnginesConnection_data();
    void everySettingOnTheEnginesConnection();
    void schemaThatNeedsWhatIsRefusedSaysSo_data();
    void schemaThatNeedsWhatIsRefusedSaysSo();
    void usersOwnTriggerViewAndIndexKeepWorking();
    void valueLengths_data();
    void valueLengths();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestSqliteUntrustedFile::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("1.mdb"));
}

void TestSqliteUntrustedFile::cleanup()
{
    dir_.reset();
}

void TestSqliteUntrustedFile::everySettingOnTheEnginesConnection_data()
{
    QTest::addColumn<QString>("kind"); // "dbconfig", "pragma" or "limit"
    QTest::addColumn<int>("option");   // the SQLITE_DBCONFIG_ or SQLITE_LIMIT_ constant
    QTest::addColumn<QString>("pragma");
    QTest::addColumn<int>("expected");

    QTest::newRow("defensive") << "dbconfig" << SQLITE_DBCONFIG_DEFENSIVE << QString() << 1;
    QTest::newRow("schema not trusted")
        << "dbconfig" << SQLITE_DBCONFIG_TRUSTED_SCHEMA << QString() << 0;
    QTest::newRow("no extension loading")
        << "dbconfig" << SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION << QString() << 0;
    QTest::newRow("triggers run") << "dbconfig" << SQLITE_DBCONFIG_ENABLE_TRIGGER << QString() << 1;
    QTest::newRow("cells checked") << "pragma" << 0 << "cell_size_check" << 1;
    QTest::newRow("file not mapped") << "pragma" << 0 << "mmap_size" << 0;
    QTest::newRow("value length") << "limit" << SQLITE_LIMIT_LENGTH << QString()
                                  << 256 * 1024 * 1024;
    QTest::newRow("statement length")
        << "limit" << SQLITE_LIMIT_SQL_LENGTH << QString() << 4 * 1024 * 1024;
    QTest::newRow("columns") << "limit" << SQLITE_LIMIT_COLUMN << QString() << 2000;
    QTest::newRow("expression depth") << "limit" << SQLITE_LIMIT_EXPR_DEPTH << QString() << 1000;
    QTest::newRow("compound select") << "limit" << SQLITE_LIMIT_COMPOUND_SELECT << QString() << 500;
    QTest::newRow("program size") << "limit" << SQLITE_LIMIT_VDBE_OP << QString() << 1000000;
    QTest::newRow("function arguments") << "limit" << SQLITE_LIMIT_FUNCTION_ARG << QString() << 100;
    QTest::newRow("attached") << "limit" << SQLITE_LIMIT_ATTACHED << QString() << 0;
    QTest::newRow("like pattern") << "limit" << SQLITE_LIMIT_LIKE_PATTERN_LENGTH << QString()
                                  << 50000;
    QTest::newRow("parameters") << "limit" << SQLITE_LIMIT_VARIABLE_NUMBER << QString() << 32766;
    QTest::newRow("trigger depth") << "limit" << SQLITE_LIMIT_TRIGGER_DEPTH << QString() << 100;
}

// Observed on the connection the engine opens, at the first open as at every reopen (both go
// through OpenSession).
void TestSqliteUntrustedFile::everySettingOnTheEnginesConnection()
{
    QFETCH(QString, kind);
    QFETCH(int, option);
    QFETCH(QString, pragma);
    QFETCH(int, expected);
    {
        SqliteFile file(path_);
        file.Run(u"create table Table1 (ID integer primary key);"_qs);
    }
    engines::FileIdentity identity;
    auto session = engines::sqlite::SqliteConnection::OpenSession(QFile::encodeName(path_), path_,
                                                                  identity);
    engines::sqlite::SqliteSession::Use use(*session);
    sqlite3 *db = session->Db();
    int value = -1;
    if (kind == u"dbconfig") {
        QCOMPARE(sqlite3_db_config(db, option, -1, &value), SQLITE_OK);
    } else if (kind == u"limit") {
        value = sqlite3_limit(db, option, -1);
    } else {
        sqlite3_stmt *stmt = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, qPrintable(u"pragma "_qs + pragma), -1, &stmt, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
        value = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    QCOMPARE(value, expected);
}

void TestSqliteUntrustedFile::schemaThatNeedsWhatIsRefusedSaysSo_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<bool>("edit"); // an edit of row 1's Name, else a read of the table
    QTest::addColumn<QString>("reason");

    // One ordinary edit in the grid ran the file's trigger, which rewrote the index's own
    // data and left it corrupt.
    QTest::newRow("trigger writes a full-text index's hidden table")
        << kTableWithIndex
               + u"create trigger t after update on Table1 begin "
                 "insert or replace into fts_data values (10, x'0102030405'); end;"_qs
        << true
        << "table fts_data may not be modified: it holds the internal data of the file's schema or of a "
           "full-text or other virtual table, which a trigger of the file tried to write; nothing was written";
    QTest::newRow("view calls load_extension()")
        << u"create view Table1 as select load_extension('/tmp/anything.so') as ID;"_qs << false
        << "unsafe use of load_extension(): the file's schema (a view, a trigger, a default or an index) uses it";
    QTest::newRow("view calls a function that is not innocuous")
        << u"create table T (ID integer primary key); create view Table1 as select ID, fts5_source_id() as S from T;"_qs
        << false << "unsafe use of fts5_source_id(): the file's schema";
    // SQLite marks no FTS5 table innocuous: a trigger of the file that keeps one up to date is
    // refused with the rest, and says so.
    QTest::newRow("trigger writes a full-text table")
        << kTableWithIndex
               + u"create trigger t after update on Table1 begin "
                 "update fts set Name = new.Name where rowid = new.ID; end;"_qs
        << true << "unsafe use of virtual table \"fts\": the file's schema";
}

void TestSqliteUntrustedFile::schemaThatNeedsWhatIsRefusedSaysSo()
{
    QFETCH(QString, schema);
    QFETCH(bool, edit);
    QFETCH(QString, reason);
    {
        SqliteFile file(path_);
        file.Run(schema);
    }
    auto connection = ConnectTo(path_);
    QString message;
    if (edit) {
        const RowChange change = ChangeOfRow(*connection, u"select * from Table1"_qs, 0,
                                             {{u"Name"_qs, u"changed"_qs}});
        message = Failure([&] { connection->Apply(change); });
    } else {
        message = Failure([&] { FetchAll(*connection, u"select * from Table1"_qs); });
    }
    QVERIFY2(message.startsWith(path_ + u": "_qs), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));

    if (edit) {
        // Nothing of the edit reached the file, and its index is whole.
        SqliteFile file(path_, SqliteFile::Open::ExistingOnly);
        QCOMPARE(file.Value(u"select Name from Table1 where ID = 1"_qs).toString(), u"first"_qs);
        QVERIFY2(file.Exec(u"insert into fts (fts) values ('integrity-check')"_qs),
                 qPrintable(file.LastError()));
        QCOMPARE(file.Value(u"select rowid from fts where fts match 'second'"_qs).toLongLong(), 2);
    }
}

// What belongs to the user's data: a trigger writing a table of the file, a view with
// ordinary functions, a full-text table read and searched directly.
void TestSqliteUntrustedFile::usersOwnTriggerViewAndIndexKeepWorking()
{
    {
        SqliteFile file(path_);
        file.Run(kTableWithIndex
                 + u"create table Log (ID integer, Was text, Now text);"
                   "create trigger t after update on Table1 begin "
                   "insert into Log values (old.ID, old.Name, new.Name); end;"
                   "create view Shown as select ID, upper(substr(Name, 1, 3)) as Short, "
                   "coalesce(null, length(Name)) as Length from Table1;"_qs);
    }
    auto connection = ConnectTo(path_);
    const RowChange change = ChangeOfRow(*connection, u"select * from Table1"_qs, 1,
                                         {{u"Name"_qs, u"third"_qs}});
    connection->Apply(change);

    auto log = FetchAll(*connection, u"select * from Log"_qs);
    QCOMPARE(log->PublishedRows(), 1);
    QCOMPARE(CellValue(*log, 0, 1).toString(), u"second"_qs);
    QCOMPARE(CellValue(*log, 0, 2).toString(), u"third"_qs);

    auto shown = FetchAll(*connection, u"select * from Shown order by ID"_qs);
    QCOMPARE(shown->PublishedRows(), 2);
    QCOMPARE(CellValue(*shown, 1, 1).toString(), u"THI"_qs);
    QCOMPARE(CellValue(*shown, 1, 2).toLongLong(), 5);

    auto found = FetchAll(*connection, u"select rowid, Name from fts where fts match 'first'"_qs);
    QCOMPARE(found->PublishedRows(), 1);
    QCOMPARE(CellValue(*found, 0, 0).toLongLong(), 1);
    auto checked = FetchAll(*connection, u"insert into fts (fts) values ('integrity-check')"_qs);
    QCOMPARE(checked->PublishedRows(), 0);
}

void TestSqliteUntrustedFile::valueLengths_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<qint64>("length"); // of the value that loads; -1: none loads
    QTest::addColumn<QString>("message");

    // A large value the file holds, a scanned document in a blob column, loads whole.
    QTest::newRow("100 MB value in the file")
        << u"create table Table1 (ID integer primary key, Data blob);"
           "insert into Table1 values (1, zeroblob(100000000));"_qs
        << qint64(100000000) << QString();
    // A value longer than a file is let make is refused before it is made, not after it took
    // the memory.
    QTest::newRow("value longer than the limit made by a view")
        << u"create view Table1 as select 1 as ID, zeroblob(%1) as Data;"_qs.arg(
               engines::sqlite::UntrustedValueLimit + 1)
        << qint64(-1)
        << "a value is longer than the 268,435,456 bytes this program reads or writes in one cell";
}

void TestSqliteUntrustedFile::valueLengths()
{
    QFETCH(QString, schema);
    QFETCH(qint64, length);
    QFETCH(QString, message);
    {
        SqliteFile file(path_);
        file.Run(schema);
    }
    auto connection = ConnectTo(path_);
    if (length < 0) {
        const QString failure = Failure([&] { FetchAll(*connection, u"select * from Table1"_qs); });
        QCOMPARE(failure, path_ + u": "_qs + message + u" (string or blob too big)"_qs);
        return;
    }
    auto snapshot = FetchAll(*connection, u"select * from Table1"_qs);
    QCOMPARE(snapshot->PublishedRows(), 1);
    QCOMPARE(qint64(snapshot->Cell(0, 1).bytes.size()), length);
}

QTEST_MAIN(TestSqliteUntrustedFile)
#include "tst_sqliteuntrustedfile.moc"
