#include "support/snapshotfetch.h"
#include "support/sqlitefile.h"

#include "engines/engine.h"
#include "core/exceptions.h"

#include <QTemporaryDir>
#include <QTest>

using testdb::CellValue;
using testdb::ConnectTo;
using testdb::FetchAll;
using testdb::SqliteFile;
using engines::ChangeKind;
using engines::RowChange;

namespace {

// The change of one row of `sql`'s result: original values as read, the given columns set.
RowChange ChangeOfRow(engines::Connection &connection, const QString &sql, int row, ChangeKind kind,
                      const QVariantMap &set = {})
{
    auto snapshot = FetchAll(connection, sql);
    RowChange change;
    change.kind = kind;
    change.columns = snapshot->Columns();
    const auto n = change.columns.size();
    change.changed.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (kind != ChangeKind::Insert)
            change.original.push_back(CellValue(*snapshot, row, static_cast<int>(i)));
        change.current.push_back(kind == ChangeKind::Insert ? QVariant() : change.original.back());
        const auto value = set.constFind(change.columns[i].name);
        if (value != set.cend()) {
            change.current[i] = *value;
            change.changed[i] = true;
        }
    }
    return change;
}

} // namespace

class TestSqliteWriteBack : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void updateIsWrittenAndReadBack();
    void concurrentChange_data();
    void concurrentChange();
    void insertReturnsTheStoredRow();
    void deleteRemovesTheRow();
    void valuesForNumericColumns_data();
    void valuesForNumericColumns();
    void tableWithoutPrimaryKey();
    void tableWithoutRowid();
    void compositeKey();
    void unicodeIdentifiersAndNulls();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
    std::unique_ptr<SqliteFile> file_; // another program's view of the same file
    std::unique_ptr<engines::Connection> connection_;
};

void TestSqliteWriteBack::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("1.mdb"));
    file_ = std::make_unique<SqliteFile>(path_);
    QVERIFY(file_->Exec(u"create table Table1 (ID integer primary key, Name text, Age integer, Amount real, "
                        "Joined date, Note text default 'none');"
                        "insert into Table1 values (1, '王伟', 30, 10.5, '2020-01-02', 'a');"
                        "insert into Table1 values (2, 'Li', 40, null, null, 'b');"
                        "insert into Table1 values (3, 'Zhang', 50, 2.25, '2021-03-04', 'c');"_qs));
    connection_ = ConnectTo(path_);
}

void TestSqliteWriteBack::cleanup()
{
    connection_.reset();
    file_.reset();
    dir_.reset();
}

void TestSqliteWriteBack::updateIsWrittenAndReadBack()
{
    RowChange change = ChangeOfRow(*connection_, u"select * from Table1"_qs, 1, ChangeKind::Update,
                                   {{u"Name"_qs, u"李娜"_qs}, {u"Amount"_qs, u"7.75"_qs}});
    const std::vector<QVariant> stored = connection_->Apply(change);

    QCOMPARE(file_->Value(u"select Name from Table1 where ID = 2"_qs), QVariant(u"李娜"_qs));
    QCOMPARE(file_->Value(u"select typeof(Amount) || ' ' || Amount from Table1 where ID = 2"_qs),
             QVariant(u"real 7.75"_qs));
    QCOMPARE(file_->Value(u"select count(*) from Table1 where Name = 'Li'"_qs), QVariant(0LL));
    // The row as stored: the text typed into the REAL column came back as a number.
    QCOMPARE(stored.size(), 6u);
    QCOMPARE(stored[0], QVariant(2LL));
    QCOMPARE(stored[1], QVariant(u"李娜"_qs));
    QCOMPARE(stored[3], QVariant(7.75));
    QCOMPARE(stored[5], QVariant(u"b"_qs));
    QVERIFY(file_->Exec(u"select 1"_qs)); // no transaction of ours is left open:
    QVERIFY2(file_->Exec(u"begin immediate; commit"_qs), qPrintable(file_->LastError()));
}

void TestSqliteWriteBack::concurrentChange_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("otherProgram");
    QTest::addColumn<bool>("conflict");

    const int update = int(ChangeKind::Update), remove = int(ChangeKind::Delete);
    QTest::newRow("update of a changed column") << update << "update Table1 set Name = 'theirs' where ID = 1" << true;
    QTest::newRow("update of a removed row") << update << "delete from Table1 where ID = 1" << true;
    QTest::newRow("update beside another column's change")
        << update << "update Table1 set Note = 'theirs' where ID = 1" << false;
    QTest::newRow("delete of a removed row") << remove << "delete from Table1 where ID = 1" << true;
}

void TestSqliteWriteBack::concurrentChange()
{
    QFETCH(int, kind);
    QFETCH(QString, otherProgram);
    QFETCH(bool, conflict);

    RowChange change = ChangeOfRow(*connection_, u"select * from Table1"_qs, 0, ChangeKind(kind),
                                   kind == int(ChangeKind::Update) ? QVariantMap{{u"Name"_qs, u"ours"_qs}} : QVariantMap{});
    QVERIFY(file_->Exec(otherProgram));
    const QVariant dumpBefore = file_->Value(u"select group_concat(quote(ID) || quote(Name) || quote(Note), '|') from Table1"_qs);

    if (conflict) {
        try {
            connection_->Apply(change);
            QFAIL("the change was written over another program's");
        } catch (const EOleException &e) {
            QVERIFY2(e.Message().contains(u"changed or removed by someone else"), qPrintable(e.Message()));
        }
        QCOMPARE(file_->Value(u"select group_concat(quote(ID) || quote(Name) || quote(Note), '|') from Table1"_qs),
                 dumpBefore);
    } else {
        connection_->Apply(change);
        QCOMPARE(file_->Value(u"select Name || ' ' || Note from Table1 where ID = 1"_qs), QVariant(u"ours theirs"_qs));
    }
    QVERIFY2(file_->Exec(u"begin immediate; commit"_qs), qPrintable(file_->LastError()));
}

void TestSqliteWriteBack::insertReturnsTheStoredRow()
{
    RowChange change = ChangeOfRow(*connection_, u"select * from Table1"_qs, 0, ChangeKind::Insert,
                                   {{u"Name"_qs, u"新人"_qs}, {u"Age"_qs, u"21"_qs}});
    const std::vector<QVariant> stored = connection_->Apply(change);
    QCOMPARE(stored.size(), 6u);
    QCOMPARE(stored[0], QVariant(4LL)); // the generated key
    QCOMPARE(stored[1], QVariant(u"新人"_qs));
    QCOMPARE(stored[2], QVariant(21LL));
    QVERIFY(!stored[3].isValid());
    QCOMPARE(stored[5], QVariant(u"none"_qs)); // the column's default
    QCOMPARE(file_->Value(u"select typeof(Age) || Name from Table1 where ID = 4"_qs), QVariant(u"integer新人"_qs));

    // A row with nothing entered takes every default.
    RowChange empty = ChangeOfRow(*connection_, u"select * from Table1"_qs, 0, ChangeKind::Insert);
    QCOMPARE(connection_->Apply(empty)[0], QVariant(5LL));
    QCOMPARE(file_->Value(u"select count(*) from Table1"_qs), QVariant(5LL));
}

void TestSqliteWriteBack::deleteRemovesTheRow()
{
    RowChange change = ChangeOfRow(*connection_, u"select * from Table1"_qs, 1, ChangeKind::Delete);
    QVERIFY(connection_->Apply(change).empty());
    QCOMPARE(file_->Value(u"select group_concat(ID) from Table1"_qs), QVariant(u"1,3"_qs));
}

void TestSqliteWriteBack::valuesForNumericColumns_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("stored"); // typeof || ' ' || value, or empty when refused

    QTest::newRow("text into INTEGER") << "Age" << QVariant(u"abc"_qs) << QString();
    QTest::newRow("empty text into INTEGER") << "Age" << QVariant(u""_qs) << QString();
    QTest::newRow("text into REAL") << "Amount" << QVariant(u"12,5"_qs) << QString();
    QTest::newRow("infinity into REAL") << "Amount" << QVariant(u"inf"_qs) << QString();
    QTest::newRow("number text into INTEGER") << "Age" << QVariant(u" 42 "_qs) << "integer 42";
    QTest::newRow("real text into INTEGER") << "Age" << QVariant(u"42.5"_qs) << "real 42.5";
    QTest::newRow("number text into REAL") << "Amount" << QVariant(u"-1e3"_qs) << "real -1000.0";
    QTest::newRow("NULL into INTEGER") << "Age" << QVariant() << "null ";
    QTest::newRow("text into DATE") << "Joined" << QVariant(u"2024-02-29"_qs) << "text 2024-02-29";
    QTest::newRow("number into TEXT") << "Name" << QVariant(7LL) << "text 7";
}

void TestSqliteWriteBack::valuesForNumericColumns()
{
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(QString, stored);

    RowChange change = ChangeOfRow(*connection_, u"select * from Table1"_qs, 0, ChangeKind::Update,
                                   {{column, value}, {u"Note"_qs, u"touched"_qs}});
    const QString query = QStringLiteral("select typeof(%1) || ' ' || ifnull(%1, '') from Table1 where ID = 1").arg(column);
    const QVariant before = file_->Value(query);
    if (stored.isEmpty()) {
        try {
            connection_->Apply(change);
            QFAIL("the value was written");
        } catch (const EOleException &e) {
            QVERIFY2(e.Message().contains(u'"' + value.toString() + u'"') && e.Message().contains(u'"' + column + u'"'),
                     qPrintable(e.Message()));
        }
        QCOMPARE(file_->Value(query), before);
        QCOMPARE(file_->Value(u"select Note from Table1 where ID = 1"_qs), QVariant(u"a"_qs)); // nothing written
    } else {
        connection_->Apply(change);
        QCOMPARE(file_->Value(query), QVariant(stored));
    }
}

void TestSqliteWriteBack::tableWithoutPrimaryKey()
{
    QVERIFY(file_->Exec(u"create table Loose (a text, b integer);"
                        "insert into Loose values ('x', 1), ('y', 2), ('y', 2), (null, 3);"_qs));

    // Found by all its original values, NULL included.
    RowChange change = ChangeOfRow(*connection_, u"select * from Loose"_qs, 3, ChangeKind::Update, {{u"b"_qs, 30LL}});
    connection_->Apply(change);
    QCOMPARE(file_->Value(u"select b from Loose where a is null"_qs), QVariant(30LL));

    // Two rows alike cannot be told apart: nothing is written.
    RowChange twin = ChangeOfRow(*connection_, u"select * from Loose"_qs, 1, ChangeKind::Update, {{u"b"_qs, 20LL}});
    try {
        connection_->Apply(twin);
        QFAIL("a row that cannot be told apart was written");
    } catch (const EOleException &e) {
        QVERIFY2(e.Message().contains(u"2 rows"), qPrintable(e.Message()));
    }
    QCOMPARE(file_->Value(u"select count(*) from Loose where b = 2"_qs), QVariant(2LL));

    // With the rowid in the result, the same row is found by it.
    RowChange byRowid = ChangeOfRow(*connection_, u"select rowid, * from Loose"_qs, 2, ChangeKind::Update, {{u"b"_qs, 20LL}});
    connection_->Apply(byRowid);
    QCOMPARE(file_->Value(u"select group_concat(b) from (select b from Loose order by rowid)"_qs), QVariant(u"1,2,20,30"_qs));
    RowChange deleteByRowid = ChangeOfRow(*connection_, u"select rowid, * from Loose"_qs, 1, ChangeKind::Delete);
    connection_->Apply(deleteByRowid);
    QCOMPARE(file_->Value(u"select group_concat(b) from (select b from Loose order by rowid)"_qs), QVariant(u"1,20,30"_qs));
}

void TestSqliteWriteBack::tableWithoutRowid()
{
    QVERIFY(file_->Exec(u"create table Codes (Code text primary key, Label text) without rowid;"
                        "insert into Codes values ('a', 'one'), ('b', 'two');"_qs));
    RowChange change = ChangeOfRow(*connection_, u"select * from Codes"_qs, 1, ChangeKind::Update,
                                   {{u"Code"_qs, u"c"_qs}, {u"Label"_qs, u"three"_qs}});
    const std::vector<QVariant> stored = connection_->Apply(change);
    QCOMPARE(stored[0], QVariant(u"c"_qs));
    QCOMPARE(stored[1], QVariant(u"three"_qs));
    QCOMPARE(file_->Value(u"select group_concat(Code || Label) from Codes"_qs), QVariant(u"aone,cthree"_qs));

    RowChange insert = ChangeOfRow(*connection_, u"select * from Codes"_qs, 0, ChangeKind::Insert,
                                   {{u"Code"_qs, u"d"_qs}, {u"Label"_qs, u"four"_qs}});
    QCOMPARE(connection_->Apply(insert)[1], QVariant(u"four"_qs));
    QCOMPARE(file_->Value(u"select count(*) from Codes"_qs), QVariant(3LL));
}

void TestSqliteWriteBack::compositeKey()
{
    QVERIFY(file_->Exec(u"create table Pairs (a integer, b integer, v text, primary key (a, b));"
                        "insert into Pairs values (1, 1, 'x'), (1, 2, 'x');"_qs));
    RowChange change = ChangeOfRow(*connection_, u"select * from Pairs order by b"_qs, 1, ChangeKind::Update,
                                   {{u"v"_qs, u"y"_qs}});
    connection_->Apply(change);
    QCOMPARE(file_->Value(u"select group_concat(v) from (select v from Pairs order by b)"_qs), QVariant(u"x,y"_qs));

    // Without the whole key in the result the row is named by all it holds: still one row.
    RowChange partial = ChangeOfRow(*connection_, u"select a, v from Pairs order by b"_qs, 0, ChangeKind::Update,
                                    {{u"v"_qs, u"z"_qs}});
    connection_->Apply(partial);
    QCOMPARE(file_->Value(u"select group_concat(v) from (select v from Pairs order by b)"_qs), QVariant(u"z,y"_qs));
}

void TestSqliteWriteBack::unicodeIdentifiersAndNulls()
{
    QVERIFY(file_->Exec(u"create table \"表 \"\"一\"\"\" (\"编号\" integer primary key, \"名 字\" text, \"图\" blob);"
                        "insert into \"表 \"\"一\"\"\" values (1, null, x'00ff');"_qs));
    const QString select = u"select * from \"表 \"\"一\"\"\""_qs;
    RowChange change = ChangeOfRow(*connection_, select, 0, ChangeKind::Update,
                                   {{u"名 字"_qs, u"王'; drop table Table1; --"_qs}, {u"图"_qs, QByteArray("\x01\x00", 2)}});
    for (const engines::Column &column : change.columns) { // its own name, unquoted, as every engine names it
        QCOMPARE(column.sourceTable, u"表 \"一\""_qs);
        QVERIFY(column.sourceSchema.isEmpty());
    }
    connection_->Apply(change);
    QCOMPARE(file_->Value(u"select \"名 字\" from \"表 \"\"一\"\"\""_qs), QVariant(u"王'; drop table Table1; --"_qs));
    QCOMPARE(file_->Value(u"select hex(\"图\") from \"表 \"\"一\"\"\""_qs), QVariant(u"0100"_qs));
    QCOMPARE(file_->Value(u"select count(*) from Table1"_qs), QVariant(3LL));

    // Back to NULL, matched on the value written before.
    RowChange back = ChangeOfRow(*connection_, select, 0, ChangeKind::Update, {{u"名 字"_qs, QVariant()}});
    connection_->Apply(back);
    QCOMPARE(file_->Value(u"select typeof(\"名 字\") from \"表 \"\"一\"\"\""_qs), QVariant(u"null"_qs));
}

QTEST_GUILESS_MAIN(TestSqliteWriteBack)
#include "tst_sqlitewriteback.moc"
