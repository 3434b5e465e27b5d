/*
 * Writes single-row changes through the engine's SQLite connection and checks, through a second
 * handle on the same file, what was really stored. A test reads a result, picks a row by its
 * zero-based position, builds a change from the values as read and passes it to Apply, which
 * returns the row as the file now holds it or throws with nothing written. The cases turn on how
 * the row is found again: by its key, by a hidden rowid, or by its original values. The second
 * handle also plays the other program that changes the file between the read and the write.
 */
#include "support/rowchange.h"
#include "support/snapshotfetch.h"
#include "support/sqlitefile.h"

#include "engines/engine.h"
#include "core/exceptions.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using engines::ChangeKind;
using engines::RowChange;
using testdb::CellValue;
using testdb::ConnectTo;
using testdb::FetchAll;
using testdb::SqliteFile;

namespace {

// The change of one row of `sql`'s result: original values as read, the given columns set,
// and the row's hidden identity where the result has one, as the data set gives it.
RowChange ChangeOfRow(engines::Connection &connection, const QString &sql, int row, ChangeKind kind,
                      const QVariantMap &set = {})
{
    auto cursor = connection.Execute(sql);
    // The hidden column count has to reach the snapshot, or there would be no cell behind the
    // visible columns to take the row's identity from.
    engines::Snapshot snapshot(cursor->Columns(), cursor->HiddenColumns());
    // Fetching goes on until FetchInto returns false, so `row` may name a row of any batch.
    while (cursor->FetchInto(snapshot, 1000)) {
    }
    snapshot.Publish();
    RowChange change;
    change.kind = kind;
    change.columns = snapshot.Columns();
    const auto n = change.columns.size();
    // Parallel to `columns`, as `current` is: index i means the same column in all of them.
    change.changed.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        // An insert has no row to compare with: `original` stays empty and `row` is not used.
        if (kind != ChangeKind::Insert)
            change.original.push_back(CellValue(snapshot, row, static_cast<int>(i)));
        // An untouched column of an update or delete has its current value equal to the original;
        // in an insert it is an invalid QVariant, which stands for NULL.
        change.current.push_back(kind == ChangeKind::Insert ? QVariant() : change.original.back());
        // Matching is by the result's column name. A name in `set` that the result lacks is passed
        // over silently, so a misspelt one leaves a change with nothing marked as changed.
        const auto value = set.constFind(change.columns[i].name);
        if (value != set.cend()) {
            change.current[i] = *value;
            change.changed[i] = true;
        }
    }
    // Set for an insert too: it tells that the result carries an identity, even though a new row
    // has none yet.
    change.identified = snapshot.HiddenColumnCount() > 0;
    // The identity is in the first cell behind the visible ones: with six visible columns, 0 to 5,
    // it is read from index 6.
    if (change.identified && kind != ChangeKind::Insert)
        change.identity = CellValue(snapshot, row, snapshot.ColumnCount());
    return change;
}

using testsupport::OleFailure;

} // namespace

// Two handles are open on one file during a test: `connection_` is the one under test, `file_`
// sees what it has committed. A transaction left open on either can block the other, so the tests
// also check that none is.
class TestSqliteWriteBack : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each of its data rows, so no
    // row sees what another wrote.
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
    void rowsFoundByTheirIdentity_data();
    void rowsFoundByTheirIdentity();
    void wideTableWithoutKey();
    void generatedColumns_data();
    void generatedColumns();
    void tableWithoutRowid();
    void compositeKey();
    void unicodeIdentifiersAndNulls();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
    std::unique_ptr<SqliteFile> file_; // another program's view of the same file
    std::unique_ptr<engines::Connection> connection_;
};

// The table is made before the engine connects. Rows are addressed by position later on: position
// 0 is ID 1, position 1 is ID 2, and the next generated key is 4.
void TestSqliteWriteBack::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("1.mdb"));
    file_ = std::make_unique<SqliteFile>(path_);
    // The columns are chosen for their differing affinities. Row 2 holds NULL in Amount and
    // Joined, and Note has a default, which the insert test relies on.
    QVERIFY(file_->Exec(
        u"create table Table1 (ID integer primary key, Name text, Age integer, Amount real, "
        "Joined date, Note text default 'none');"
        "insert into Table1 values (1, '王伟', 30, 10.5, '2020-01-02', 'a');"
        "insert into Table1 values (2, 'Li', 40, null, null, 'b');"
        "insert into Table1 values (3, 'Zhang', 50, 2.25, '2021-03-04', 'c');"_qs));
    connection_ = ConnectTo(path_);
}

// Both handles are closed before the directory is removed, since some platforms do not delete a
// file that is still open.
void TestSqliteWriteBack::cleanup()
{
    connection_.reset();
    file_.reset();
    dir_.reset();
}

void TestSqliteWriteBack::updateIsWrittenAndReadBack()
{
    // Position 1 is ID 2. Amount is given as the text "7.75", as it would arrive from an editor,
    // and its original value is NULL.
    RowChange change = ChangeOfRow(*connection_, u"select * from Table1"_qs, 1, ChangeKind::Update,
                                   {{u"Name"_qs, u"李娜"_qs}, {u"Amount"_qs, u"7.75"_qs}});
    const std::vector<QVariant> stored = connection_->Apply(change);

    QCOMPARE(file_->Value(u"select Name from Table1 where ID = 2"_qs), QVariant(u"李娜"_qs));
    // typeof shows the storage class, which the value by itself would hide: text left in the
    // column would print the same 7.75.
    QCOMPARE(file_->Value(u"select typeof(Amount) || ' ' || Amount from Table1 where ID = 2"_qs),
             QVariant(u"real 7.75"_qs));
    // The old name is gone, so the row was changed in place and not added a second time.
    QCOMPARE(file_->Value(u"select count(*) from Table1 where Name = 'Li'"_qs), QVariant(0LL));
    // The row as stored: the text typed into the REAL column came back as a number.
    QCOMPARE(stored.size(), 6u);
    // The returned values stand in the order of the result's columns: 0 is ID, 1 Name, 3 Amount, 5
    // Note.
    QCOMPARE(stored[0], QVariant(2LL));
    QCOMPARE(stored[1], QVariant(u"李娜"_qs));
    QCOMPARE(stored[3], QVariant(7.75));
    QCOMPARE(stored[5], QVariant(u"b"_qs));
    QVERIFY(file_->Exec(u"select 1"_qs)); // no transaction of ours is left open:
    // "begin immediate" asks for the write lock at once, so it fails if the engine's connection
    // still holds a write transaction.
    QVERIFY2(file_->Exec(u"begin immediate; commit"_qs), qPrintable(file_->LastError()));
}

// A conflict is judged by the columns being written, not by the whole row: another program's new
// Name stops an update of Name, its new Note does not.
void TestSqliteWriteBack::concurrentChange_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("otherProgram");
    QTest::addColumn<QString>("message"); // empty: written

    // The kind travels through the data table as an int and is turned back with ChangeKind(kind).
    const int update = int(ChangeKind::Update), remove = int(ChangeKind::Delete);
    const QString removed
        = u"The row cannot be written: it was removed from the table \"Table1\" by someone else "
          "since it was read"_qs;
    QTest::newRow("update of a changed column")
        << update << "update Table1 set Name = 'theirs' where ID = 1"
        << "The row cannot be written: it was changed by someone else since it was read; it now holds Name = 'theirs'";
    QTest::newRow("update of a removed row")
        << update << "delete from Table1 where ID = 1" << removed;
    // Here both changes must survive: Name from this program, Note from the other.
    QTest::newRow("update beside another column's change")
        << update << "update Table1 set Note = 'theirs' where ID = 1" << QString();
    QTest::newRow("delete of a removed row")
        << remove << "delete from Table1 where ID = 1" << removed;
    // Text that is not UTF-8 reads as other text: the write's condition cannot find it as read.
    QTest::newRow("update of a value that cannot be matched as read")
        << update << "update Table1 set Name = cast(x'ff41' as text) where ID = 1"
        << "The row cannot be written: the table \"Table1\" holds it unchanged, but the value of column Name could "
           "not be matched exactly as it was read. Nothing was written; this is a fault of the program, please "
           "report it";
}

void TestSqliteWriteBack::concurrentChange()
{
    QFETCH(int, kind);
    QFETCH(QString, otherProgram);
    QFETCH(QString, message);

    // A value the condition cannot match is there before the row is read.
    const bool before = otherProgram.contains(u"cast(");
    // The order matters: in the other rows the foreign statement has to run between the read and
    // the Apply, since a change made before the read would simply be read as the original value
    // and cause no conflict.
    if (before)
        QVERIFY(file_->Exec(otherProgram));
    // An update sets Name to "ours"; a delete carries no new values, just the originals of the row
    // with ID 1.
    RowChange change = ChangeOfRow(
        *connection_, u"select * from Table1"_qs, 0, ChangeKind(kind),
        kind == int(ChangeKind::Update) ? QVariantMap{{u"Name"_qs, u"ours"_qs}} : QVariantMap{});
    if (!before)
        QVERIFY(file_->Exec(otherProgram));
    // Taken after the other program's write, so any difference later comes from Apply. quote()
    // turns NULL into the word NULL; without it one NULL would make the whole concatenation NULL,
    // and group_concat would skip that row.
    const QVariant dumpBefore = file_->Value(
        u"select group_concat(quote(ID) || quote(Name) || quote(Note), '|') from Table1"_qs);

    if (!message.isEmpty()) {
        try {
            connection_->Apply(change);
            // Reaching this line means Apply returned normally, which would have hidden the
            // conflict from the user.
            QFAIL("the change was written over another program's");
        } catch (const EOleException &e) {
            QCOMPARE(e.Message(), message);
        }
        // The refused change must leave the other program's version exactly as it was, including
        // the case where the row is gone.
        QCOMPARE(
            file_->Value(
                u"select group_concat(quote(ID) || quote(Name) || quote(Note), '|') from Table1"_qs),
            dumpBefore);
    } else {
        connection_->Apply(change);
        // An update that wrote all columns back would have put the old Note "a" over "theirs"; the
        // expected text shows that just the changed column was written.
        QCOMPARE(file_->Value(u"select Name || ' ' || Note from Table1 where ID = 1"_qs),
                 QVariant(u"ours theirs"_qs));
    }
    // Refused or written, the transaction must be closed: the other program can take the write
    // lock again.
    QVERIFY2(file_->Exec(u"begin immediate; commit"_qs), qPrintable(file_->LastError()));
}

void TestSqliteWriteBack::insertReturnsTheStoredRow()
{
    // Position 0 has no meaning for an insert. Name and Age are marked as changed, the other four
    // columns are not.
    RowChange change = ChangeOfRow(*connection_, u"select * from Table1"_qs, 0, ChangeKind::Insert,
                                   {{u"Name"_qs, u"新人"_qs}, {u"Age"_qs, u"21"_qs}});
    const std::vector<QVariant> stored = connection_->Apply(change);
    QCOMPARE(stored.size(), 6u);
    // The table holds IDs 1 to 3, so SQLite gives the new row 4, and the caller learns it from the
    // returned values.
    QCOMPARE(stored[0], QVariant(4LL)); // the generated key
    QCOMPARE(stored[1], QVariant(u"新人"_qs));
    QCOMPARE(stored[2], QVariant(21LL));
    // Amount was not entered and has no default: it comes back as NULL, an invalid QVariant.
    QVERIFY(!stored[3].isValid());
    // The default applies because the untouched column is left out of the insert; a NULL written
    // explicitly would have been stored instead of it.
    QCOMPARE(stored[5], QVariant(u"none"_qs)); // the column's default
    QCOMPARE(file_->Value(u"select typeof(Age) || Name from Table1 where ID = 4"_qs),
             QVariant(u"integer新人"_qs));

    // A row with nothing entered takes every default.
    RowChange empty = ChangeOfRow(*connection_, u"select * from Table1"_qs, 0, ChangeKind::Insert);
    // No column is marked as changed, yet a row must still be made: it gets key 5.
    QCOMPARE(connection_->Apply(empty)[0], QVariant(5LL));
    QCOMPARE(file_->Value(u"select count(*) from Table1"_qs), QVariant(5LL));
}

// A deleted row has nothing to read back, so Apply returns an empty list. Position 1 is ID 2,
// which leaves 1 and 3.
void TestSqliteWriteBack::deleteRemovesTheRow()
{
    RowChange change = ChangeOfRow(*connection_, u"select * from Table1"_qs, 1, ChangeKind::Delete);
    QVERIFY(connection_->Apply(change).empty());
    QCOMPARE(file_->Value(u"select group_concat(ID) from Table1"_qs), QVariant(u"1,3"_qs));
}

// SQLite would keep most unsuitable text in a numeric column as text; the engine is expected to
// refuse it. The expected storage class follows the column's affinity.
void TestSqliteWriteBack::valuesForNumericColumns_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("stored"); // typeof || ' ' || value, or empty when refused

    QTest::newRow("text into INTEGER") << "Age" << QVariant(u"abc"_qs) << QString();
    QTest::newRow("empty text into INTEGER") << "Age" << QVariant(u""_qs) << QString();
    // With a decimal comma the text is no number to SQLite, so it is refused and not cut to 12.
    QTest::newRow("text into REAL") << "Amount" << QVariant(u"12,5"_qs) << QString();
    QTest::newRow("infinity into REAL") << "Amount" << QVariant(u"inf"_qs) << QString();
    // SQLite stores a bound NaN as NULL, so without a refusal the user's value would vanish
    // without a word.
    QTest::newRow("NaN into REAL")
        << "Amount" << QVariant(std::numeric_limits<double>::quiet_NaN()) << QString();
    // Spaces around a number do not matter: " 42 " is stored as the integer 42.
    QTest::newRow("number text into INTEGER") << "Age" << QVariant(u" 42 "_qs) << "integer 42";
    // INTEGER affinity converts when nothing is lost; 42.5 has a fraction and stays a real number.
    QTest::newRow("real text into INTEGER") << "Age" << QVariant(u"42.5"_qs) << "real 42.5";
    // The text is stored as a real number, and SQLite prints it with a fraction: -1e3 becomes
    // -1000.0.
    QTest::newRow("number text into REAL") << "Amount" << QVariant(u"-1e3"_qs) << "real -1000.0";
    // The expected text ends in a space, from "null" || ' ' || ''. That keeps a stored NULL apart
    // from the empty string that marks a refusal.
    QTest::newRow("NULL into INTEGER") << "Age" << QVariant() << "null ";
    // SQLite gives a column declared "date" NUMERIC affinity, but a date is ordinary text there
    // and must not be refused like "abc" in Age.
    QTest::newRow("text into DATE") << "Joined" << QVariant(u"2024-02-29"_qs) << "text 2024-02-29";
    // TEXT affinity turns the number 7 into the text "7".
    QTest::newRow("number into TEXT") << "Name" << QVariant(7LL) << "text 7";
}

void TestSqliteWriteBack::valuesForNumericColumns()
{
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(QString, stored);

    // Note is changed along with the tested column, so that a refusal can be shown to stop the
    // whole row: if the value is refused, Note must still be "a".
    RowChange change = ChangeOfRow(*connection_, u"select * from Table1"_qs, 0, ChangeKind::Update,
                                   {{column, value}, {u"Note"_qs, u"touched"_qs}});
    // ifnull keeps the text from becoming NULL as a whole when the column is NULL.
    const QString query = QStringLiteral(
                              "select typeof(%1) || ' ' || ifnull(%1, '') from Table1 where ID = 1")
                              .arg(column);
    const QVariant before = file_->Value(query);
    if (stored.isEmpty()) {
        try {
            connection_->Apply(change);
            QFAIL("the value was written");
        } catch (const EOleException &e) {
            // The message spells the value "NaN", which is not how QVariant turns it into text, so
            // it is named here by hand.
            const bool nan = value.typeId() == QMetaType::Double && std::isnan(value.toDouble());
            const QString typed = nan ? u"NaN"_qs : value.toString();
            // The user must be able to tell which entry was refused: both the value as typed and
            // the column appear in quotes. For empty text this looks for a bare pair of quotes.
            QVERIFY2(e.Message().contains(u'"' + typed + u'"')
                         && e.Message().contains(u'"' + column + u'"'),
                     qPrintable(e.Message()));
        }
        QCOMPARE(file_->Value(query), before);
        QCOMPARE(file_->Value(u"select Note from Table1 where ID = 1"_qs),
                 QVariant(u"a"_qs)); // nothing written
    } else {
        connection_->Apply(change);
        QCOMPARE(file_->Value(query), QVariant(stored));
    }
}

void TestSqliteWriteBack::tableWithoutPrimaryKey()
{
    // The rows get rowids 1 to 4. Rows 2 and 3 are alike in all columns, and row 4 has NULL in
    // `a`, which a plain "a = NULL" would not find.
    QVERIFY(file_->Exec(u"create table Loose (a text, b integer);"
                        "insert into Loose values ('x', 1), ('y', 2), ('y', 2), (null, 3);"
                        "create view LooseView as select * from Loose;"_qs));

    // Found by its rowid, NULL or not.
    RowChange change = ChangeOfRow(*connection_, u"select * from Loose"_qs, 3, ChangeKind::Update,
                                   {{u"b"_qs, 30LL}});
    connection_->Apply(change);
    QCOMPARE(file_->Value(u"select b from Loose where a is null"_qs), QVariant(30LL));

    // A view has no rowid: its rows are found by all their original values, and two rows alike
    // cannot be told apart there: nothing is written.
    RowChange twin = ChangeOfRow(*connection_, u"select * from LooseView"_qs, 1, ChangeKind::Update,
                                 {{u"b"_qs, 20LL}});
    // The view's result has no hidden column, so this change has its original values and nothing
    // else to go by.
    QVERIFY(!twin.identified);
    // The values ('y', 2) fit two rows, and the message gives their number instead of one of them
    // being picked.
    QVERIFY2(OleFailure([&] { connection_->Apply(twin); }).contains(u"2 rows"),
             "a row of two alike was written");
    QCOMPARE(file_->Value(u"select count(*) from Loose where b = 2"_qs), QVariant(2LL));

    // With the rowid in the result, the same row is found by it.
    RowChange byRowid = ChangeOfRow(*connection_, u"select rowid, * from Loose"_qs, 2,
                                    ChangeKind::Update, {{u"b"_qs, 20LL}});
    // Position 2 is rowid 3. Of the two rows alike only that one changes: 1,2,2,30 becomes
    // 1,2,20,30.
    connection_->Apply(byRowid);
    QCOMPARE(file_->Value(u"select group_concat(b) from (select b from Loose order by rowid)"_qs),
             QVariant(u"1,2,20,30"_qs));
    RowChange deleteByRowid = ChangeOfRow(*connection_, u"select rowid, * from Loose"_qs, 1,
                                          ChangeKind::Delete);
    // Position 1 is rowid 2, the remaining twin; its removal leaves 1,20,30.
    connection_->Apply(deleteByRowid);
    QCOMPARE(file_->Value(u"select group_concat(b) from (select b from Loose order by rowid)"_qs),
             QVariant(u"1,20,30"_qs));
}

// Each row of this table gives a schema, a query and the number of hidden columns its result must
// have: 1 where the rowid is added, 0 where the visible key suffices or a rowid cannot be had. An
// `after` ending in " rows" expects a refusal naming how many rows matched.
void TestSqliteWriteBack::rowsFoundByTheirIdentity_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("select");
    QTest::addColumn<int>("hidden"); // the result's hidden columns
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("column"); // set to "new" (not for a delete)
    QTest::addColumn<QString>("dump");   // the table afterwards, as one text
    QTest::addColumn<QString>("after");  // what it reads, or a part of the message
    const int update = int(ChangeKind::Update), remove = int(ChangeKind::Delete);

    // Three rows alike in all columns: nothing but the rowid tells them apart.
    const QString twins
        = u"create table T (a text, b text); insert into T values ('x', 'y'), ('x', 'y'), ('x', 'y');"_qs;
    // Ordered by rowid, so the place of "xnew" in the text shows which of the twins was written.
    const QString dump = u"select group_concat(a || b) from (select * from T order by _rowid_)"_qs;
    QTest::newRow("rows alike, one changed")
        << twins << "select * from T" << 1 << update << 1 << "b" << dump << "xy,xnew,xy";
    QTest::newRow("rows alike, one deleted")
        << twins << "select * from T" << 1 << remove << 2 << "" << dump << "xy,xy";
    // In descending order position 0 is the last row, rowid 3. A write that went by position in
    // the table would change the first one.
    QTest::newRow("rows alike, a result of some columns")
        << twins << "select b from T where a = 'x' order by rowid desc" << 1 << update << 0 << "b"
        << dump << "xy,xy,xnew";
    QTest::newRow("rows alike, an alias of the table")
        << twins << "select t.b from T as t" << 1 << update << 2 << "b" << dump << "xy,xy,xnew";
    // A text primary key is not the rowid itself, and `a` and `b` are the same in both rows.
    const QString keyed = u"create table T (k text primary key, a text, b text);"
                          "insert into T values ('1', 'x', 'y'), ('2', 'x', 'y');"_qs;
    // The result already holds the unique `k`, so no rowid is added.
    QTest::newRow("a key in the result names the row")
        << keyed << "select * from T" << 0 << update << 1 << "b" << dump << "xy,xnew";
    // Without `k` the two rows look the same, so the rowid has to come along.
    QTest::newRow("a key not in the result")
        << keyed << "select a, b from T" << 1 << update << 1 << "b" << dump << "xy,xnew";
    // A real column called rowid hides the rowid under that name; it can still be reached as oid
    // or _rowid_, and the dump orders by oid for the same reason.
    QTest::newRow("a column named rowid")
        << "create table T (rowid text, b text); insert into T values ('x', 'y'), ('x', 'y');"
        << "select * from T" << 1 << update << 1 << "b"
        << "select group_concat(rowid || b) from (select * from T order by oid)"
        << "xy,xnew";
    // SQLite compares column names without regard to case, so "OID" hides oid as well, and _rowid_
    // is the one name left.
    QTest::newRow("columns named rowid and oid")
        << "create table T (rowid text, OID text, b text); insert into T values ('x', 'x', 'y'), ('x', 'x', 'y');"
        << "select * from T" << 1 << update << 0 << "rowid"
        << "select group_concat(rowid || b) from (select * from T order by _rowid_)"
        << "newy,xy";
    // With all three names taken, the rowid cannot be asked for. The row is sought by its values,
    // which fit both rows, so the write is refused; the dump is empty because it is not run.
    QTest::newRow("columns with every name of the rowid: as without it")
        << "create table T (rowid text, oid text, _rowid_ text, b text); insert into T values ('x', 'x', 'x', 'y'), "
           "('x', 'x', 'x', 'y');"
        << "select * from T" << 0 << update << 0 << "b"
        << ""
        << "2 rows";
    // A table declared "without rowid" has a primary key, and that names the row: position 1 is
    // the one with key "z".
    QTest::newRow("without rowid, by its key")
        << "create table T (a text primary key, b text) without rowid; insert into T values ('x', 'y'), ('z', 'y');"
        << "select * from T" << 0 << update << 1 << "b"
        << "select group_concat(a || b) from (select * from T order by a)"
        << "xy,znew";
    QTest::newRow("a view: as without a rowid")
        << twins + u"create view V as select * from T;"_qs << "select * from V" << 0 << update << 0
        << "b" << dump << "3 rows";
    // Each of the three rows of T meets the single row of U, so the result again holds three rows
    // alike.
    QTest::newRow("a join: as without a rowid")
        << twins + u"create table U (c text); insert into U values ('x');"_qs
        << "select T.* from T join U on T.a = U.c" << 0 << update << 0 << "b" << dump << "3 rows";
    // One row of the result stands for three rows of the table, so a write to it has no single
    // target.
    QTest::newRow("distinct rows: as without a rowid")
        << twins << "select distinct b from T" << 0 << update << 0 << "b" << dump << "3 rows";
}

// A result of one table with a rowid carries it, hidden, and a write finds its row by it: rows
// alike in every column are written one by one. Where it is not safe to ask for the rowid (a
// view, a join, distinct rows) or the table has none, the result is as it always was.
void TestSqliteWriteBack::rowsFoundByTheirIdentity()
{
    QFETCH(QString, schema);
    QFETCH(QString, select);
    QFETCH(int, hidden);
    QFETCH(int, kind);
    QFETCH(int, row);
    QFETCH(QString, column);
    QFETCH(QString, dump);
    QFETCH(QString, after);
    QVERIFY2(file_->Exec(schema), qPrintable(file_->LastError()));

    // The identity is no column of the result.
    auto cursor = connection_->Execute(select);
    // Checked on a cursor of its own, before anything is written.
    QCOMPARE(cursor->HiddenColumns(), hidden);
    QStringList names;
    for (const engines::Column &c : cursor->Columns())
        names << c.name;
    cursor.reset();
    QStringList expected;
    // The same query is prepared directly in SQLite, with nothing added. Equal names show that the
    // hidden column does not appear in the result and that asking for it renamed no other column.
    sqlite3_stmt *plain = nullptr;
    QCOMPARE(sqlite3_prepare_v2(file_->Handle(), select.toUtf8().constData(), -1, &plain, nullptr),
             SQLITE_OK);
    for (int c = 0; c < sqlite3_column_count(plain); ++c)
        expected << QString::fromUtf8(sqlite3_column_name(plain, c));
    // Finalized before the comparison, because a failing QCOMPARE leaves the function at once and
    // would leave the statement open on `file_`.
    sqlite3_finalize(plain);
    QCOMPARE(names, expected);

    // A delete has an empty column name and so an empty set.
    QVariantMap set;
    if (!column.isEmpty())
        set.insert(column, u"new"_qs);
    RowChange change = ChangeOfRow(*connection_, select, row, ChangeKind(kind), set);
    const QString failure = OleFailure([&] { connection_->Apply(change); });
    // Marks the refused cases; none of the expected dumps ends this way. The function returns here
    // because there is nothing written to compare.
    if (after.endsWith(u" rows")) {
        QVERIFY2(failure.contains(after), qPrintable(failure));
        return;
    }
    QCOMPARE(failure, QString());
    QCOMPARE(file_->Value(dump).toString(), after);
}

// A row of a table without a key is found by its rowid: a condition on every one of 2,000
// columns was deeper than SQLite takes ("Expression tree is too large (maximum depth 1000)").
// The result has as many columns as SQLite allows, so no rowid beside them: every value names
// the row.
void TestSqliteWriteBack::wideTableWithoutKey()
{
    QStringList names, values;
    for (int i = 0; i < 2000; ++i) {
        names << QStringLiteral("c%1").arg(i);
        values << QString::number(i);
    }
    // Column c0 holds 0, c1 holds 1 and so on. Both rows are inserted alike, then c1999 of the
    // second becomes -1, so they differ in the very last column: a match that left it out would
    // find two rows.
    QVERIFY(file_->Exec(
        QStringLiteral(
            "create table Wide (%1); insert into Wide values (%2); insert into Wide values (%2);"
            "update Wide set c1999 = -1 where rowid = 2;")
            .arg(names.join(u", "), values.join(u", "))));
    RowChange change = ChangeOfRow(*connection_, u"select * from Wide"_qs, 1, ChangeKind::Update,
                                   {{u"c7"_qs, 70LL}});
    QCOMPARE(change.columns.size(), 2000u);
    std::vector<QVariant> stored;
    QCOMPARE(OleFailure([&] { stored = connection_->Apply(change); }), QString());
    // For a result with an identity, Apply returns one value more than there are visible columns.
    QCOMPARE(stored.size(), change.columns.size() + (change.identified ? 1 : 0));
    QCOMPARE(stored[7], QVariant(70LL));
    // Position 1 is the second row, so 70 appears second and the first row keeps its 7.
    QCOMPARE(file_->Value(u"select group_concat(c7) from (select c7 from Wide order by rowid)"_qs),
             QVariant(u"7,70"_qs));

    // One column fewer leaves room for the rowid.
    QVERIFY(file_->Exec(u"alter table Wide drop column c0; update Wide set c1999 = 0"_qs));
    // With c0 gone, c7 has moved from index 7 to 6; the change is unaffected because ChangeOfRow
    // looks the column up by name.
    RowChange twin = ChangeOfRow(*connection_, u"select * from Wide"_qs, 0, ChangeKind::Update,
                                 {{u"c7"_qs, 71LL}});
    QVERIFY(twin.identified);
    QCOMPARE(OleFailure([&] { connection_->Apply(twin); }), QString());
    // The first row is now 71, the second keeps the 70 written above.
    QCOMPARE(file_->Value(u"select group_concat(c7) from (select c7 from Wide order by rowid)"_qs),
             QVariant(u"71,70"_qs));
}

// A stored column is kept in the file, a virtual one is computed when it is read; both must behave
// the same to the caller.
void TestSqliteWriteBack::generatedColumns_data()
{
    QTest::addColumn<QString>("kind"); // how the table keeps it
    QTest::newRow("stored") << "stored";
    QTest::newRow("virtual") << "virtual";
}

// What the table computes is read back after every write: the grid showed the value from
// before the write until the next load. Changing it is refused, by its name: it was "not a
// column of the table".
void TestSqliteWriteBack::generatedColumns()
{
    QFETCH(QString, kind);
    QVERIFY(file_->Exec(
        QStringLiteral("create table Orders (ID integer primary key, Qty integer, Price integer, "
                       "Total integer generated always as (Qty * Price) %1);"
                       "insert into Orders (Qty, Price) values (2, 3);")
            .arg(kind)));
    const QString select = u"select * from Orders"_qs;
    // Just Qty is changed, but index 3, Total, must come back as 10 * 3 = 30 and not as the 6 that
    // was read before.
    RowChange update = ChangeOfRow(*connection_, select, 0, ChangeKind::Update,
                                   {{u"Qty"_qs, 10LL}});
    QCOMPARE(connection_->Apply(update)[3], QVariant(30LL));
    QCOMPARE(file_->Value(u"select Total from Orders"_qs), QVariant(30LL));

    // Total is left unmarked, so the insert does not name it; SQLite would reject a value for it.
    // It comes back as 4 * 5 = 20, beside the generated key 2.
    RowChange insert = ChangeOfRow(*connection_, select, 0, ChangeKind::Insert,
                                   {{u"Qty"_qs, 4LL}, {u"Price"_qs, 5LL}});
    const std::vector<QVariant> inserted = connection_->Apply(insert);
    QCOMPARE(inserted[0], QVariant(2LL));
    QCOMPARE(inserted[3], QVariant(20LL));

    RowChange total = ChangeOfRow(*connection_, select, 0, ChangeKind::Update,
                                  {{u"Total"_qs, 7LL}});
    QCOMPARE(
        OleFailure([&] { connection_->Apply(total); }),
        u"The column \"Total\" is generated by the table \"Orders\" from its other columns and cannot be changed"_qs);
    // The refused change left both totals as computed.
    QCOMPARE(file_->Value(u"select group_concat(Total) from Orders"_qs), QVariant(u"30,20"_qs));
}

void TestSqliteWriteBack::tableWithoutRowid()
{
    QVERIFY(file_->Exec(u"create table Codes (Code text primary key, Label text) without rowid;"
                        "insert into Codes values ('a', 'one'), ('b', 'two');"_qs));
    // The key itself changes from "b" to "c". With no rowid to hold on to, the row has to be found
    // by the old key and read back by the new one.
    RowChange change = ChangeOfRow(*connection_, u"select * from Codes"_qs, 1, ChangeKind::Update,
                                   {{u"Code"_qs, u"c"_qs}, {u"Label"_qs, u"three"_qs}});
    const std::vector<QVariant> stored = connection_->Apply(change);
    QCOMPARE(stored[0], QVariant(u"c"_qs));
    QCOMPARE(stored[1], QVariant(u"three"_qs));
    QCOMPARE(file_->Value(u"select group_concat(Code || Label) from Codes"_qs),
             QVariant(u"aone,cthree"_qs));

    RowChange insert = ChangeOfRow(*connection_, u"select * from Codes"_qs, 0, ChangeKind::Insert,
                                   {{u"Code"_qs, u"d"_qs}, {u"Label"_qs, u"four"_qs}});
    // The new row, too, can be read back only by its key, as there is no last rowid to ask for.
    QCOMPARE(connection_->Apply(insert)[1], QVariant(u"four"_qs));
    QCOMPARE(file_->Value(u"select count(*) from Codes"_qs), QVariant(3LL));
}

void TestSqliteWriteBack::compositeKey()
{
    QVERIFY(file_->Exec(u"create table Pairs (a integer, b integer, v text, primary key (a, b));"
                        "insert into Pairs values (1, 1, 'x'), (1, 2, 'x');"_qs));
    // Both rows share a = 1 and v = 'x', so a match on part of the key would hit the two of them.
    // Position 1 is the row with b = 2.
    RowChange change = ChangeOfRow(*connection_, u"select * from Pairs order by b"_qs, 1,
                                   ChangeKind::Update, {{u"v"_qs, u"y"_qs}});
    connection_->Apply(change);
    QCOMPARE(file_->Value(u"select group_concat(v) from (select v from Pairs order by b)"_qs),
             QVariant(u"x,y"_qs));

    // Without the whole key in the result the row is named by all it holds: still one row.
    RowChange partial = ChangeOfRow(*connection_, u"select a, v from Pairs order by b"_qs, 0,
                                    ChangeKind::Update, {{u"v"_qs, u"z"_qs}});
    // The rows now read (1, 'x') and (1, 'y'), so position 0 is still one distinct row, although
    // `b` is not in the result.
    connection_->Apply(partial);
    QCOMPARE(file_->Value(u"select group_concat(v) from (select v from Pairs order by b)"_qs),
             QVariant(u"z,y"_qs));
}

void TestSqliteWriteBack::unicodeIdentifiersAndNulls()
{
    // The table is really called 表 "一": it contains a space and double quotes, which must be
    // doubled again whenever the name is put into a statement. The text column starts as NULL.
    QVERIFY(file_->Exec(
        u"create table \"表 \"\"一\"\"\" (\"编号\" integer primary key, \"名 字\" text, \"图\" blob);"
        "insert into \"表 \"\"一\"\"\" values (1, null, x'00ff');"_qs));
    const QString select = u"select * from \"表 \"\"一\"\"\""_qs;
    // The new text holds a quote and a whole statement, so it must reach SQLite as a value and not
    // as part of the SQL. The blob is built with its length, 2, as its second byte is zero and
    // would otherwise end it.
    RowChange change = ChangeOfRow(
        *connection_, select, 0, ChangeKind::Update,
        {{u"名 字"_qs, u"王'; drop table Table1; --"_qs}, {u"图"_qs, QByteArray("\x01\x00", 2)}});
    for (const engines::Column &column :
         change.columns) { // its own name, unquoted, as every engine names it
        QCOMPARE(column.sourceTable, u"表 \"一\""_qs);
        QVERIFY(column.sourceSchema.isEmpty());
    }
    // The original text is NULL, which "=" does not match in SQL, so the comparison has to allow
    // for it.
    connection_->Apply(change);
    QCOMPARE(file_->Value(u"select \"名 字\" from \"表 \"\"一\"\"\""_qs),
             QVariant(u"王'; drop table Table1; --"_qs));
    // Both bytes arrived, the zero included.
    QCOMPARE(file_->Value(u"select hex(\"图\") from \"表 \"\"一\"\"\""_qs), QVariant(u"0100"_qs));
    // Table1 still has its three rows: the text was stored, not run.
    QCOMPARE(file_->Value(u"select count(*) from Table1"_qs), QVariant(3LL));

    // Back to NULL, matched on the value written before.
    RowChange back = ChangeOfRow(*connection_, select, 0, ChangeKind::Update,
                                 {{u"名 字"_qs, QVariant()}});
    // An invalid QVariant marked as changed writes NULL, which differs from a column left alone.
    connection_->Apply(back);
    QCOMPARE(file_->Value(u"select typeof(\"名 字\") from \"表 \"\"一\"\"\""_qs),
             QVariant(u"null"_qs));
}

// Runs without a GUI application, so no display is needed. The .moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSqliteWriteBack)
#include "tst_sqlitewriteback.moc"
