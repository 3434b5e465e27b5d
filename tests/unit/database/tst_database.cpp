/*
 * Drives the connection, data set, command and data source components against real SQLite files,
 * and checks both what the components report and what the file then holds. A test usually fills
 * file_ through testdb::Exec, opens it through a DataSide or through components it creates itself,
 * acts on them, and reads the table again through testdb helpers that take only the file's path.
 * Failures arrive as exceptions, whose message Failure returns, or in a ReportCatcher where no
 * caller is there to receive them. Tests with a background fetch must let the event loop run,
 * through the QTRY macros, before they rely on its end.
 */
#include "support/filetestcase.h"
#include "support/dataside.h"
#include "support/reportcatcher.h"
#include "support/rowchange.h"
#include "support/scriptedwait.h"
#include "support/sqlitefile.h"

#include "database/adocommand.h"
#include "database/adoconnection.h"
#include "database/adodataset.h"
#include "database/datasource.h"
#include "engines/engine.h"
#include "core/exceptions.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

using testdb::DataSide;

namespace {

// Many tests count on this layout: ids 1 to 3 in row order, name as column 1, note as column 3,
// and a null note in the first row.
const char *const kFruit
    = "create table Table1(id integer primary key, name text, price real, note text);"
      "insert into Table1 values (1, 'apple', 1.5, null), (2, 'pear', 2.25, 'ripe'),"
      " (3, 'plum', 0.5, 'blue');";

// Joins the names in field order, so one comparison covers the number, the order and the spelling
// of the fields, and would also show a field that should stay hidden.
QString FieldNames(const TCustomADODataSet &ds)
{
    QStringList names;
    for (int i = 0; i < ds.FieldCount(); ++i)
        names << ds.Fields()->Item(i)->FieldName();
    return names.join(QLatin1Char(','));
}

// Runs f and returns the message of the E it throws. E must be named by the caller, F is deduced.
// An exception of another type is not caught and fails the test by escaping.
template <class E, class F>
QString Failure(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return e.Message();
    }
    // An empty text means that nothing was thrown, so comparing with QString() asserts success and
    // prints the message when there is a failure after all.
    return QString();
}

// Handlers with the window's signatures, bound by name as stored settings bind them.
class FetchHandlers : public QObject {
    Q_OBJECT
public:
    // Q_INVOKABLE puts the method into the meta-object, where MethodNamed finds it; without it
    // there would be nothing to hand to BindEvent.
    Q_INVOKABLE void ADODataSet1FetchProgress(TCustomADODataSet *DataSet, int Progress,
                                              int MaxProgress, TEventStatus *EventStatus)
    {
        calls << QStringLiteral("progress %1/%2 %3")
                     .arg(Progress)
                     .arg(MaxProgress)
                     .arg(DataSet->Name());
        *EventStatus = TEventStatus::esOK;
    }
    // Error is null when the fetch succeeded, which is recorded as "-". The status argument has no
    // name because this handler leaves it as it is.
    Q_INVOKABLE void ADODataSet1FetchComplete(TCustomADODataSet *DataSet, const Exception *Error,
                                              TEventStatus *)
    {
        calls << QStringLiteral("complete %1 %2")
                     .arg(DataSet->Name(), Error ? Error->Message() : "-");
    }
    QStringList calls;
};

// Starts at methodOffset() and so looks only at the methods the object's own class declares, not
// at those inherited from QObject. An unknown name gives an invalid QMetaMethod.
QMetaMethod MethodNamed(const QObject &o, const char *name)
{
    const QMetaObject *meta = o.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (meta->method(i).name() == name)
            return meta->method(i);
    return {};
}

} // namespace

// The tests use file_, which this class does not declare itself, as the path of their database,
// and count on no file being there when they start: several first check what happens while it is
// missing.
class TestDatabase : public FileTestCase {
    Q_OBJECT

private slots:

    void opensWholeResult_data();
    void opensWholeResult();
    void failedOpenKeepsNothing_data();
    void failedOpenKeepsNothing();
    void missingFileIsTriedAgainUntilItAppears();
    void reopenDoesNotReconnect();
    void reopenFollowsTheFileAnotherProgramReplaced_data();
    void reopenFollowsTheFileAnotherProgramReplaced();
    void loadingAppliesStoredSettings();
    void loadingReportsFailuresAndGoesOn();
    void navigation();
    void bindsFetchEvents();

    void updateIsWrittenAndReadBack();
    void cancelDiscards();
    void insertShowsRowAsStored();
    void leavingUntouchedNewRowKeepsTheTarget_data();
    void leavingUntouchedNewRowKeepsTheTarget();
    void deleteRemovesRow();
    void rowsAlikeAreWrittenOneByOne_data();
    void rowsAlikeAreWrittenOneByOne();
    void failedPostKeepsInput_data();
    void failedPostKeepsInput();
    void closeWritesPendingRow_data();
    void closeWritesPendingRow();
    void destroyingDropsPendingRow();
    void fetchHandlerFailures_data();
    void fetchHandlerFailures();
    void fetchEventsWaitForEveryEngineCall_data();
    void fetchEventsWaitForEveryEngineCall();
    void readOnlyDataSetRefusesChanges();
    void otherProgramHoldsFileOpen();

    void executeReturnsCount();
    void executeFailureKeepsConnection();
    void connectionStringReadsWithoutPasswordOnceConnected_data();
    void connectionStringReadsWithoutPasswordOnceConnected();
};

void TestDatabase::opensWholeResult_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QVariantList>("lastRow");

    QTest::newRow("plain") << kFruit << "id,name,price,note" << 3
                           << QVariantList{3, QStringLiteral("plum"), 0.5, QStringLiteral("blue")};
    // A result without rows must still describe its columns; lastRow is empty because there is no
    // row to compare.
    QTest::newRow("empty table") << "create table Table1(a integer, b text);"
                                 << "a,b" << 0 << QVariantList{};
    QTest::newRow("unicode") << "create table Table1(\"名前\" text, \"Größe\" integer);"
                                "insert into Table1 values ('資料 ✓', 7);"
                             << QStringLiteral("名前,Größe") << 1
                             << QVariantList{QStringLiteral("資料 ✓"), 7};
    // The length 3 is given because the blob starts with a zero byte, at which a plain C string
    // would end.
    QTest::newRow("nulls and blobs")
        << "create table Table1(a integer, b blob, c text);"
           "insert into Table1 values (null, x'00ff10', null);"
        << "a,b,c" << 1 << QVariantList{QVariant(), QByteArray("\x00\xff\x10", 3), QVariant()};

    QStringList columns, names, values;
    QVariantList last;
    // Column i holds i * 10, from 0 in c0 to 2990 in c299, so a value that lands in the wrong
    // column is noticed.
    for (int i = 0; i < 300; ++i) {
        columns << QStringLiteral("c%1 integer").arg(i);
        names << QStringLiteral("c%1").arg(i);
        values << QString::number(i * 10);
        last << i * 10;
    }
    QTest::newRow("300 columns") << QStringLiteral("create table Table1(%1); insert into Table1 "
                                                   "values (%2);")
                                        .arg(columns.join(QLatin1Char(',')),
                                             values.join(QLatin1Char(',')))
                                 << names.join(QLatin1Char(',')) << 1 << last;
}

void TestDatabase::opensWholeResult()
{
    QFETCH(QString, sql);
    QFETCH(QString, fields);
    QFETCH(int, rows);
    QFETCH(QVariantList, lastRow);
    testdb::Exec(file_, sql);

    DataSide side(file_);
    side.dataSet->Open();
    QVERIFY(side.dataSet->Active());
    QCOMPARE(side.dataSet->State(), dsBrowse);
    QCOMPARE(FieldNames(*side.dataSet), fields);
    QCOMPARE(side.dataSet->RecordCount(), rows);
    // RecNo counts from 1; 0 stands for having no row at all.
    QCOMPARE(side.dataSet->RecNo(), rows > 0 ? 1 : 0);
    if (rows == 0) {
        // With no rows the data set is at its beginning and at its end at once.
        QVERIFY(side.dataSet->Eof() && side.dataSet->Bof());
        return;
    }
    side.dataSet->Last();
    for (int c = 0; c < lastRow.size(); ++c) {
        const QVariant value = side.dataSet->Fields()->Item(c)->Value();
        // Nullness is compared on its own first, since a null and an empty text both give an empty
        // toString().
        QCOMPARE(value.isNull(), lastRow[c].isNull());
        // Values are compared as text because the integer type the engine delivers need not be the
        // int written in the table of expectations.
        if (!value.isNull())
            QCOMPARE(value.toString(), lastRow[c].toString());
    }
}

void TestDatabase::failedOpenKeepsNothing_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("message");
    // Every message names the file (%1), as the connection string gives it.
    QTest::newRow("missing file") << QString()
                                  << "%1 could not be opened: No such file or directory";
    QTest::newRow("Table1 missing") << "create table Other(a);"
                                    << "%1: no such table: Table1";
    // "garbage" is a marker and not SQL: the test then writes bytes that are no database instead
    // of executing it.
    QTest::newRow("not a database") << "garbage"
                                    << "%1: file is not a database";
}

void TestDatabase::failedOpenKeepsNothing()
{
    QFETCH(QString, sql);
    QFETCH(QString, message);
    // The QFile lives only in this block, so its destructor has flushed and closed the file before
    // the data set opens it.
    if (sql == QLatin1String("garbage")) {
        QFile f(file_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    } else if (!sql.isEmpty()) {
        testdb::Exec(file_, sql);
    }

    DataSide side(file_);
    // The spy is connected before the open, as a change announced during the failing call would
    // otherwise go unseen.
    QSignalSpy structure(side.dataSet, &TCustomADODataSet::StructureChanged);
    QCOMPARE(Failure<EOleException>([&] { side.dataSet->Open(); }), message.arg(file_));
    QVERIFY(!side.dataSet->Active());
    QCOMPARE(side.dataSet->FieldCount(), 0);
    QCOMPARE(side.dataSet->RecordCount(), 0);
    QCOMPARE(structure.count(), 0);
    // The negation binds before ==, so this reads: the file is absent exactly when the row gave no
    // SQL.
    QVERIFY(!QFile::exists(file_) == sql.isEmpty()); // a missing file is never created
}

void TestDatabase::missingFileIsTriedAgainUntilItAppears()
{
    DataSide side(file_);
    QSignalSpy connects(side.connection, &TADOConnection::AfterConnect);
    // The second attempt shows that the first failure left nothing behind that would turn the next
    // open into a false success or a different error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY_THROWS_EXCEPTION(EOleException, side.dataSet->Open());
        QVERIFY(!side.connection->Connected());
    }
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    side.dataSet->Open();
    QCOMPARE(side.dataSet->RecordCount(), 3);
    // Three opens were tried, but AfterConnect belongs to the one that succeeded.
    QCOMPARE(connects.count(), 1);
}

void TestDatabase::reopenDoesNotReconnect()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    DataSide side(file_);
    QSignalSpy connects(side.connection, &TADOConnection::AfterConnect);
    QSignalSpy disconnects(side.connection, &TADOConnection::AfterDisconnect);
    // Each round opens and closes twice. The second call of each pair must do nothing, and the
    // connection must outlive the close, which the two signal counts at the end confirm.
    for (int i = 0; i < 3; ++i) {
        side.dataSet->SetActive(true);
        side.dataSet->SetActive(true); // already open: nothing
        QCOMPARE(side.dataSet->RecordCount(), 3);
        side.dataSet->SetActive(false);
        side.dataSet->SetActive(false);
        QCOMPARE(side.dataSet->FieldCount(), 0);
        QVERIFY(side.connection->Connected());
    }
    QCOMPARE(connects.count(), 1);
    QCOMPARE(disconnects.count(), 0);
}

void TestDatabase::reopenFollowsTheFileAnotherProgramReplaced_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("deleted"); // else renamed over by a file of two rows
    // The first mode is the empty list, meaning no background fetch. The others hold one option
    // each, whose name also names the test row.
    const QStringList modes[] = {
        {}, {QStringLiteral("eoAsyncFetch")}, {QStringLiteral("eoAsyncFetchNonBlocking")}};
    for (const QStringList &mode : modes) {
        const QByteArray name = mode.isEmpty() ? QByteArray("no background fetch")
                                               : mode.front().toLatin1();
        QTest::addRow("%s, renamed over", name.constData()) << mode << false;
        QTest::addRow("%s, deleted", name.constData()) << mode << true;
    }
}

// Each reload used to read the file the connection had opened first, and to report success,
// after another program had deleted it or put another file in its place.
void TestDatabase::reopenFollowsTheFileAnotherProgramReplaced()
{
    QFETCH(QStringList, options);
    QFETCH(bool, deleted);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    DataSide side(file_);
    // The options apply from the next open on, so they have to be set before it.
    side.dataSet->SetExecuteOptions(TExecuteOptions::FromIdentifiers(options));
    side.dataSet->Open();
    // Lets the event loop run until the background fetch is over; before that the row count may
    // not be final. Without a background fetch the condition holds at once.
    QTRY_VERIFY(!side.dataSet->Fetching());
    QCOMPARE(side.dataSet->RecordCount(), 3);
    side.dataSet->Close();

    if (deleted) {
        QVERIFY(QFile::remove(file_));
        // The data set was closed, but its connection is still there, so it is the open that has
        // to notice that the path no longer leads to a file.
        QCOMPARE(Failure<EOleException>([&] { side.dataSet->Open(); }),
                 file_
                     + QStringLiteral(
                         " was deleted or moved away by another program after it was opened"));
        QVERIFY(!side.dataSet->Active());
        return;
    }
    // The replacement is written under another name first and then moved over the path in one
    // step, so the path leads to a complete database at every moment.
    const QString other = file_ + QStringLiteral(".new");
    testdb::Exec(other, QStringLiteral("create table Table1(id integer primary key, name text);"
                                       "insert into Table1 values (7, 'fig'), (8, 'kiwi');"));
    // std::rename replaces an existing target on POSIX systems, whereas QFile::rename refuses to
    // overwrite one. The result 0 means success.
    QCOMPARE(
        std::rename(QFile::encodeName(other).constData(), QFile::encodeName(file_).constData()), 0);
    side.dataSet->Open();
    QTRY_VERIFY(!side.dataSet->Fetching());
    QCOMPARE(side.dataSet->RecordCount(), 2);
    // The new file has two columns where the old one had four, so fields remembered from the first
    // open would show here as well as old rows.
    QCOMPARE(FieldNames(*side.dataSet), QStringLiteral("id,name"));
    QCOMPARE(side.dataSet->FieldByName("name")->AsString(), QStringLiteral("fig"));
}

void TestDatabase::loadingAppliesStoredSettings()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    TComponent root;
    auto *connection = new TADOConnection(&root);
    auto *dataSet = new TADODataSet(&root);
    auto *source = new TDataSource(&root);
    auto *command = new TADOCommand(&root);
    // All four are set loading before any property is stored. Active is stored below before the
    // data set even has its Connection, so acting on it at once would be too early.
    for (TComponent *c : {static_cast<TComponent *>(connection), static_cast<TComponent *>(dataSet),
                          static_cast<TComponent *>(source), static_cast<TComponent *>(command)})
        c->BeginLoading();

    connection->SetStoredProperty("ConnectionString", testdb::ConnectionString(file_));
    connection->SetStoredProperty("LoginPrompt", false);
    connection->SetStoredProperty("Mode", QStringLiteral("cmShareDenyNone"));
    connection->SetStoredProperty("Provider", QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
    connection->SetStoredProperty("Connected", true);
    dataSet->SetStoredProperty("CommandText", QStringLiteral("select * from Table1"));
    dataSet->SetStoredProperty("CursorType", QStringLiteral("ctStatic"));
    dataSet->SetStoredProperty("ExecuteOptions", QStringList());
    dataSet->SetStoredProperty("Parameters", QVariantList());
    dataSet->SetStoredProperty("Active", true);
    command->SetStoredProperty("CommandText", QStringLiteral("select count(*) from Table1"));
    command->SetStoredProperty("Parameters", QVariantList());
    // An unknown identifier is refused and leaves the stored value alone: the checks below still
    // find ctStatic and empty options.
    QVERIFY_THROWS_EXCEPTION(EReadError,
                             dataSet->SetStoredProperty("CursorType", QStringLiteral("ctBogus")));
    QVERIFY_THROWS_EXCEPTION(EReadError,
                             dataSet->SetStoredProperty("ExecuteOptions", QStringList{"eoBogus"}));

    // References, as the reader resolves them.
    dataSet->SetStoredProperty("Connection", QVariant::fromValue<QObject *>(connection));
    source->SetStoredProperty("DataSet", QVariant::fromValue<QObject *>(dataSet));
    command->SetStoredProperty("Connection", QVariant::fromValue<QObject *>(connection));
    QCOMPARE(dataSet->Connection(), connection);
    QCOMPARE(source->DataSet(), dataSet);
    QCOMPARE(command->Connection(), connection);

    QVERIFY(!connection->Connected()); // only noted while loading
    QVERIFY(!dataSet->Active());
    QCOMPARE(connection->Mode(), cmShareDenyNone);
    QCOMPARE(dataSet->CursorType(), ctStatic);
    // LockType and the other properties that were not stored above are checked for their defaults
    // here, in between some that were stored.
    QCOMPARE(dataSet->LockType(), ltOptimistic);
    QCOMPARE(dataSet->CommandType(), cmdText);
    QCOMPARE(dataSet->CacheSize(), 1);
    QCOMPARE(dataSet->MaxRecords(), 0);
    QVERIFY(dataSet->EnableBCD());
    QVERIFY(source->AutoEdit());
    QVERIFY(dataSet->ExecuteOptions().Empty());
    QVERIFY(connection->KeepConnection());
    QCOMPARE(connection->CursorLocation(), clUseClient);

    QSignalSpy connects(connection, &TADOConnection::AfterConnect);
    // The connection finishes loading first and connects; the data set then opens over it. A
    // single AfterConnect shows that the data set did not connect a second time.
    connection->Loaded();
    dataSet->Loaded();
    source->Loaded();
    command->Loaded();
    QCOMPARE(connects.count(), 1);
    QVERIFY(dataSet->Active());
    QCOMPARE(dataSet->RecordCount(), 3);

    dataSet->SetExecuteOptions({eoAsyncFetchNonBlocking});
    // 64 is the value ADO itself gives to adAsyncFetchNonBlocking (0x40).
    QCOMPARE(dataSet->ExecuteOptions().AdoValue(), 64);
    QVERIFY(dataSet->Active()); // stored for the next open only
}

void TestDatabase::loadingReportsFailuresAndGoesOn()
{
    // A missing file: the connection's failure is reported at once; the data set, whose open
    // could only fail the same way, stays closed without a second report, and an open later
    // tries again.
    testdb::ReportCatcher reports;
    // Nothing has been written to file_ yet, so the connect that loading asks for must fail.
    DataSide side(file_);
    side.connection->BeginLoading();
    side.dataSet->BeginLoading();
    // While loading, both calls only note the wish. Neither can throw here, and the failure comes
    // out of Loaded() as a report.
    side.connection->SetConnected(true);
    side.dataSet->SetActive(true);
    side.connection->Loaded();
    const QString missing = file_
                            + QStringLiteral(" could not be opened: No such file or directory");
    QCOMPARE(reports.messages, QStringList{missing});
    // This state is what tells a failure during loading from a connection that was never tried; it
    // ends with the successful open at the end of the test.
    QVERIFY(side.connection->FailedWhenLoaded());
    side.dataSet->Loaded();
    // The same single message as before: the data set's own Loaded() has added none.
    QCOMPARE(reports.messages, QStringList{missing});
    QVERIFY(!side.connection->Connected());
    QVERIFY(!side.dataSet->Active());
    // An explicit open has a caller, so its failure is thrown and not reported.
    QVERIFY_THROWS_EXCEPTION(EOleException, side.dataSet->Open());
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    side.dataSet->Open();
    QVERIFY(side.dataSet->Active());
    QVERIFY(!side.connection->FailedWhenLoaded());
}

void TestDatabase::navigation()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    ds.Open();
    // Connected after Open, so that the move to the first row is not among the counted ones.
    QSignalSpy moves(&ds, &TCustomADODataSet::CurrentRowChanged);
    QVERIFY(ds.Bof());
    ds.Next();
    QCOMPARE(ds.FieldByName("name")->AsString(), QStringLiteral("pear"));
    ds.Last();
    QVERIFY(ds.Eof());
    QCOMPARE(ds.RecNo(), 3);
    // MoveBy returns the rows really moved, with their sign: 0 from the last row onwards, and -2
    // for the way back from row 3 to row 1.
    QCOMPARE(ds.MoveBy(5), 0);
    QVERIFY(ds.Eof());
    QCOMPARE(ds.MoveBy(-2), -2);
    QCOMPARE(ds.RecNo(), 1);
    ds.Prior();
    QVERIFY(ds.Bof());
    ds.SetRecNo(2);
    QCOMPARE(ds.FieldByName("id")->AsInteger(), 2);
    // Next (to 2), Last (to 3), MoveBy(-2) (to 1) and SetRecNo(2) each change the row. MoveBy(5)
    // at the end and Prior at the beginning do not, and must not signal.
    QCOMPARE(moves.count(), 4);
}

void TestDatabase::bindsFetchEvents()
{
    TComponent root;
    auto *dataSet = new TADODataSet(&root);
    dataSet->SetName(QStringLiteral("ADODataSet1"));
    FetchHandlers handlers;
    dataSet->BindEvent("OnFetchProgress", &handlers,
                       MethodNamed(handlers, "ADODataSet1FetchProgress"));
    dataSet->BindEvent("OnFetchComplete", &handlers,
                       MethodNamed(handlers, "ADODataSet1FetchComplete"));
    // The completion handler's parameters do not fit the progress event, so the binding is
    // refused. The earlier binding survives, as the call further down still reaches the progress
    // handler.
    QVERIFY_THROWS_EXCEPTION(EReadError,
                             dataSet->BindEvent("OnFetchProgress", &handlers,
                                                MethodNamed(handlers, "ADODataSet1FetchComplete")));
    QVERIFY_THROWS_EXCEPTION(EReadError,
                             dataSet->BindEvent("OnBogus", &handlers,
                                                MethodNamed(handlers, "ADODataSet1FetchComplete")));
    // Starts with a value the handler does not set, so finding esOK afterwards proves that the
    // pointer reached the handler.
    TEventStatus status = TEventStatus::esCantDeny;
    dataSet->OnFetchProgress(dataSet, 5, 10, &status);
    QCOMPARE(status, TEventStatus::esOK);
    const EOleException error(QStringLiteral("gone"), 1);
    dataSet->OnFetchComplete(dataSet, &error, &status);
    QCOMPARE(handlers.calls,
             (QStringList{"progress 5/10 ADODataSet1", "complete ADODataSet1 gone"}));
}

void TestDatabase::updateIsWrittenAndReadBack()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    ds.Open();
    ds.Next();
    ds.Edit();
    QCOMPARE(ds.State(), dsEdit);
    ds.FieldByName("name")->SetAsString(QStringLiteral("quince"));
    ds.FieldByName("price")->SetAsString(QStringLiteral("3.75"));
    // Reads the file by its path and not through the data set, which already shows the new text.
    QCOMPARE(testdb::Value(file_, "select name from Table1 where id = 2").toString(),
             QStringLiteral("pear")); // nothing written before the post
    ds.Next();                        // leaving the row writes it
    QCOMPARE(ds.State(), dsBrowse);
    QCOMPARE(ds.RecNo(), 3);
    QCOMPARE(testdb::Row(file_, "select name, price from Table1 where id = 2"),
             (QVariantList{QStringLiteral("quince"), 3.75}));
    // The data set's own copy of the row was updated by the write, without a new open.
    ds.Prior();
    QCOMPARE(ds.FieldByName("name")->AsString(), QStringLiteral("quince"));

    // After a close the copy is gone, so the price now has to come from the file.
    ds.Close();
    ds.Open();
    ds.Next();
    QCOMPARE(ds.FieldByName("price")->AsString(), QStringLiteral("3.75"));
}

void TestDatabase::cancelDiscards()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    ds.Open();
    ds.Edit();
    ds.FieldByName("name")->SetAsString(QStringLiteral("changed"));
    QVERIFY(ds.Modified());
    ds.Cancel();
    QCOMPARE(ds.State(), dsBrowse);
    QCOMPARE(ds.FieldByName("name")->AsString(), QStringLiteral("apple"));
    // Leaving a row writes what is pending. Moving on after the cancel therefore shows that
    // nothing was kept for a later write.
    ds.Next();
    QCOMPARE(testdb::Value(file_, "select name from Table1 where id = 1").toString(),
             QStringLiteral("apple"));
}

void TestDatabase::insertShowsRowAsStored()
{
    // The insert names only the name column, so id and qty are filled by SQLite. The two rows get
    // the ids 1 and 2, which makes 3 the next one.
    testdb::Exec(file_, "create table Table1(id integer primary key, name text, "
                        "qty integer default 5);"
                        "insert into Table1(name) values ('a'), ('b');");
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    ds.Open();
    QSignalSpy inserted(&ds, &TCustomADODataSet::RowsInserted);
    ds.Next();
    ds.Insert(); // before the active row
    QCOMPARE(ds.State(), dsInsert);
    // The new row counts at once, before it is stored, and takes the place of the active row: a,
    // (new), b.
    QCOMPARE(ds.RecordCount(), 3);
    QCOMPARE(ds.RecNo(), 2);
    QVERIFY(ds.FieldByName("id")->IsNull());
    ds.FieldByName("name")->SetAsString(QStringLiteral("new"));
    ds.Post();
    QCOMPARE(ds.State(), dsBrowse);
    // The row is announced once for the insert and the post together, not again when the stored
    // values replace the typed ones.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(ds.RecordCount(), 3);
    QCOMPARE(ds.RecNo(), 2);
    // The row as stored: the generated key and the column's default.
    QCOMPARE(ds.FieldByName("id")->AsInteger(), 3);
    QCOMPARE(ds.FieldByName("qty")->AsInteger(), 5);
    // RowValue counts rows and columns from 0, unlike RecNo: row 2 is the third one, where b has
    // moved to.
    QCOMPARE(ds.RowValue(2, 1).toString(), QStringLiteral("b"));
    QCOMPARE(testdb::Row(file_, "select name, qty from Table1 where id = 3"),
             (QVariantList{QStringLiteral("new"), 5}));

    // An untouched new row is dropped when the user moves away.
    ds.Append();
    QCOMPARE(ds.RecordCount(), 4);
    ds.First();
    QCOMPARE(ds.RecordCount(), 3);
    QCOMPARE(testdb::Value(file_, "select count(*) from Table1").toInt(), 3);
}

void TestDatabase::leavingUntouchedNewRowKeepsTheTarget_data()
{
    QTest::addColumn<int>("insertAt");   // the RecNo of the Insert, or 0 for an Append
    QTest::addColumn<QString>("action"); // what leaves the new row
    QTest::addColumn<QString>("name");   // the active row's afterwards; empty: a new row
    QTest::addColumn<int>("recNo");
    // The rows while inserting before pear: apple, (new), pear, plum.
    QTest::newRow("to a row after it") << 2 << "recno 4"
                                       << "plum" << 3;
    QTest::newRow("to a row before it") << 2 << "recno 1"
                                        << "apple" << 1;
    // While the new row is there, pear is number 3. Once the new row is dropped pear is number 2,
    // and that is where the move must end, not on the plum that is number 3 by then.
    QTest::newRow("to the row that follows it") << 2 << "recno 3"
                                                << "pear" << 2;
    QTest::newRow("next") << 2 << "next"
                          << "pear" << 2;
    QTest::newRow("prior") << 2 << "prior"
                           << "apple" << 1;
    // Counted from the new row at 2, two on is plum at 4, which is number 3 after the drop.
    QTest::newRow("two on") << 2 << "moveby 2"
                            << "plum" << 3;
    QTest::newRow("last") << 2 << "last"
                          << "plum" << 3;
    // There are only four rows, so a number beyond them leads to the last one.
    QTest::newRow("past the end") << 2 << "recno 9"
                                  << "plum" << 3;
    QTest::newRow("first, from the first") << 1 << "next"
                                           << "apple" << 1;
    // The appended row is the last, so there is nothing to move on to; the move ends on the last
    // stored row.
    QTest::newRow("next, from an appended row") << 0 << "next"
                                                << "plum" << 3;
    QTest::newRow("another insert") << 2 << "insert"
                                    << "" << 2;
    // The dropped row was number 4, behind plum, and the new one takes the same place at the end.
    QTest::newRow("another insert, after an append") << 0 << "insert"
                                                     << "" << 4;
    QTest::newRow("an append") << 2 << "append"
                               << "" << 4;
}

// A move away from a new row the user has not touched drops it: the move ends on the row it
// aimed at, wherever that row now is.
void TestDatabase::leavingUntouchedNewRowKeepsTheTarget()
{
    QFETCH(int, insertAt);
    QFETCH(QString, action);
    QFETCH(QString, name);
    QFETCH(int, recNo);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    ds.Open();
    if (insertAt == 0) {
        ds.Append();
    } else {
        ds.SetRecNo(insertAt);
        ds.Insert();
    }
    QCOMPARE(ds.RecordCount(), 4);

    // The action is a word with an optional number. value(1) gives an empty string when there is
    // none, as for "next", and the number is then 0 and goes unused.
    const QStringList words = action.split(u' ');
    const int number = words.value(1).toInt();
    if (words[0] == u"recno")
        ds.SetRecNo(number);
    else if (words[0] == u"next")
        ds.Next();
    else if (words[0] == u"prior")
        ds.Prior();
    else if (words[0] == u"moveby")
        ds.MoveBy(number);
    else if (words[0] == u"last")
        ds.Last();
    else if (words[0] == u"insert")
        ds.Insert();
    else
        ds.Append();

    // An empty name in the table stands for another new row: the state is then dsInsert, and the
    // row count stays 4 because one unsaved row has replaced the other.
    QCOMPARE(ds.State(), name.isEmpty() ? dsInsert : dsBrowse);
    QCOMPARE(ds.RecordCount(), name.isEmpty() ? 4 : 3);
    QCOMPARE(ds.RecNo(), recNo);
    QCOMPARE(ds.FieldByName("name")->AsString(), name);
    // The stored rows show in their order around a new row.
    QStringList shown;
    for (int row = 0; row < ds.RecordCount(); ++row)
        shown << ds.RowValue(row, 1).toString();
    QStringList expected{QStringLiteral("apple"), QStringLiteral("pear"), QStringLiteral("plum")};
    // recNo counts from 1 and the list from 0. For a new row at 2 the expected names are apple, an
    // empty one, pear, plum.
    if (name.isEmpty())
        expected.insert(recNo - 1, QString());
    QCOMPARE(shown, expected);
    QCOMPARE(testdb::Value(file_, "select count(*) from Table1").toInt(), 3);
}

void TestDatabase::deleteRemovesRow()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    ds.Open();
    // Starts on the middle row so that the three deletes cover the three cases: the next row moves
    // up (plum), the last row goes and the one before it becomes active (apple), and no row is
    // left.
    ds.Next();
    ds.Delete();
    QCOMPARE(ds.RecordCount(), 2);
    QCOMPARE(ds.FieldByName("name")->AsString(), QStringLiteral("plum"));
    ds.Delete();
    QCOMPARE(ds.RecordCount(), 1);
    QCOMPARE(ds.FieldByName("name")->AsString(), QStringLiteral("apple"));
    ds.Delete();
    QVERIFY(ds.IsEmpty());
    // With no rows left there is no active one; ActiveRow counts from 0, so -1 is not a row.
    QCOMPARE(ds.ActiveRow(), -1);
    QCOMPARE(testdb::Value(file_, "select count(*) from Table1").toInt(), 0);
}

void TestDatabase::rowsAlikeAreWrittenOneByOne_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("no background fetch") << QStringList();
    QTest::newRow("eoAsyncFetch") << QStringList{QStringLiteral("eoAsyncFetch")};
    QTest::newRow("eoAsyncFetchNonBlocking")
        << QStringList{QStringLiteral("eoAsyncFetchNonBlocking")};
}

// A table without a key whose rows hold the same values: SQLite's rowid tells them apart, so
// each is written alone, without ever being a field of the data set. Such a row could not be
// changed or deleted ("3 rows of the table hold the same values").
void TestDatabase::rowsAlikeAreWrittenOneByOne()
{
    QFETCH(QStringList, options);
    testdb::Exec(file_, QStringLiteral("create table Table1(a text, b integer);"
                                       "insert into Table1 values ('x', 1), ('x', 1), ('x', 1);"));
    // Puts the whole table into one text, such as "x1,x1,x1". The inner select sorts by rowid
    // because group_concat on its own takes the rows in no promised order.
    const auto table = [&] {
        return testdb::Value(
                   file_,
                   "select group_concat(a || b) from (select a, b from Table1 order by rowid)")
            .toString();
    };
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    ds.SetExecuteOptions(TExecuteOptions::FromIdentifiers(options));
    ds.Open();
    QTRY_VERIFY(!ds.Fetching());
    QCOMPARE(FieldNames(ds), QStringLiteral("a,b"));
    // Columns 0 and 1 are a and b. Asking for a third must give nothing, so the rowid is not to be
    // had as an extra column.
    QVERIFY(!ds.RowValue(0, 2).isValid());

    // The middle of the three equal rows is taken: a write that looked for the values would change
    // all of them, or perhaps the first.
    ds.SetRecNo(2);
    ds.Edit();
    ds.FieldByName("b")->SetAsString(QStringLiteral("20"));
    // Posts through Failure so that an error shows its message in the comparison instead of ending
    // the test as an unexpected exception.
    QCOMPARE(Failure<EOleException>([&] { ds.Post(); }), QString());
    QCOMPARE(table(), QStringLiteral("x1,x20,x1"));
    // Again, by the identity the write read back.
    ds.Edit();
    ds.FieldByName("a")->SetAsString(QStringLiteral("y"));
    QCOMPARE(Failure<EOleException>([&] { ds.Post(); }), QString());
    QCOMPARE(table(), QStringLiteral("x1,y20,x1"));

    // A new row like the others, then changed: by the rowid its insert returned.
    ds.Append();
    // Types the very values the other rows hold, so the new row too can be told apart only by its
    // rowid.
    ds.FieldByName("a")->SetAsString(QStringLiteral("x"));
    ds.FieldByName("b")->SetAsString(QStringLiteral("1"));
    QCOMPARE(Failure<EOleException>([&] { ds.Post(); }), QString());
    QCOMPARE(table(), QStringLiteral("x1,y20,x1,x1"));
    ds.Edit();
    ds.FieldByName("b")->SetAsString(QStringLiteral("4"));
    QCOMPARE(Failure<EOleException>([&] { ds.Post(); }), QString());
    QCOMPARE(table(), QStringLiteral("x1,y20,x1,x4"));

    // Row 3 is the remaining original x1. It must go alone, leaving y20 and the changed x4 around
    // it.
    ds.SetRecNo(3);
    QCOMPARE(Failure<EOleException>([&] { ds.Delete(); }), QString());
    QCOMPARE(table(), QStringLiteral("x1,y20,x4"));
    QCOMPARE(ds.RecordCount(), 3);
    QCOMPARE(FieldNames(ds), QStringLiteral("a,b"));
}

void TestDatabase::failedPostKeepsInput_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("otherProgram");
    QTest::addColumn<QString>("message");
    // The statement of another program runs between the open and the edit, so the row in the file
    // no longer matches the one the data set has read.
    QTest::newRow("conflict") << "name"
                              << "mine"
                              << "update Table1 set name = 'theirs' where id = 1"
                              << "changed";
    QTest::newRow("row removed") << "name"
                                 << "mine"
                                 << "delete from Table1 where id = 1"
                                 << "removed from the table";
    // No other program is involved: id is an integer primary key, and SQLite itself refuses the
    // text "abc" for it.
    QTest::newRow("rejected value") << "id"
                                    << "abc" << QString() << "abc";
}

void TestDatabase::failedPostKeepsInput()
{
    QFETCH(QString, field);
    QFETCH(QString, input);
    QFETCH(QString, otherProgram);
    QFETCH(QString, message);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    ds.Open();
    if (!otherProgram.isEmpty())
        testdb::Exec(file_, otherProgram);
    // Taken after the other program's change, so the later comparison shows only whether the
    // failed write altered anything.
    const QVariantList before = testdb::Row(
        file_, "select count(*), group_concat(id || name) from Table1");

    ds.Edit();
    ds.FieldByName(field)->SetAsString(input);
    // The move is what writes the row, so the failure comes out of Next() and the move must not
    // happen: the state stays dsEdit on row 1, still with the user's text.
    const QString error = Failure<EOleException>([&] { ds.Next(); });
    QVERIFY2(error.contains(message, Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(ds.State(), dsEdit);
    QCOMPARE(ds.RecNo(), 1);
    QCOMPARE(ds.FieldByName(field)->Value().toString(), input);
    QCOMPARE(testdb::Row(file_, "select count(*), group_concat(id || name) from Table1"), before);

    ds.Cancel();
    QCOMPARE(ds.FieldByName("name")->AsString(), QStringLiteral("apple")); // the static copy
}

void TestDatabase::closeWritesPendingRow_data()
{
    QTest::addColumn<QString>("pending"); // edit, insert or untouched insert
    QTest::addColumn<QString>("input");   // typed into name, or handed over by a view
    QTest::addColumn<bool>("handedOver");
    QTest::addColumn<QString>("idInput"); // typed into id: "abc" is refused by the engine
    QTest::addColumn<QString>("names");   // the table afterwards
    QTest::newRow("edit") << "edit"
                          << "pending" << false << QString() << "pending,pear,plum";
    // The insert is made at the first row, but the table is listed by id, and the new row gets the
    // highest one and so comes last.
    QTest::newRow("insert") << "insert"
                            << "new" << false << QString() << "apple,pear,plum,new";
    QTest::newRow("untouched insert")
        << "insert" << QString() << false << QString() << "apple,pear,plum";
    QTest::newRow("input a view hands over")
        << "edit"
        << "from view" << true << QString() << "from view,pear,plum";
    QTest::newRow("write refused") << "edit"
                                   << "refused" << false << "abc"
                                   << "apple,pear,plum";
}

// A close writes the user's pending row first; when it cannot, the data set stays open with
// the input and the failure passes on to the caller.
void TestDatabase::closeWritesPendingRow()
{
    QFETCH(QString, pending);
    QFETCH(QString, input);
    QFETCH(bool, handedOver);
    QFETCH(QString, idInput);
    QFETCH(QString, names);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    ds.Open();
    if (pending == u"edit")
        ds.Edit();
    else
        ds.Insert();
    if (handedOver) {
        // Stands for a cell editor that still holds text. It lives only in this block, so the
        // connection ends with it, and the close below must ask for the text while it is alive.
        QObject view;
        // The field is filled only when the data set asks during the close. The data set must
        // therefore ask before it decides whether something is pending and writes it.
        QObject::connect(&ds, &TCustomADODataSet::PendingInputWanted, &view,
                         [&] { ds.FieldByName("name")->SetAsString(input); });
        ds.Close();
    } else {
        if (!input.isEmpty())
            ds.FieldByName("name")->SetAsString(input);
        if (!idInput.isEmpty())
            ds.FieldByName("id")->SetAsString(idInput);
        if (idInput.isEmpty()) {
            ds.Close();
        } else {
            // The refused write passes out of Close(), and the checks that follow make sure that
            // nothing the user typed was lost with it.
            const QString error = Failure<EOleException>([&] { ds.Close(); });
            QVERIFY2(error.contains(idInput), qPrintable(error));
            QVERIFY(ds.Active());
            QCOMPARE(ds.State(), dsEdit);
            QCOMPARE(ds.RecordCount(), 3);
            QCOMPARE(ds.FieldByName("name")->AsString(), input);
            QCOMPARE(ds.FieldByName("id")->AsString(), idInput);
            // Without the cancel the second close would try the same write and fail again.
            ds.Cancel();
            ds.Close(); // nothing pending any more
        }
    }
    QCOMPARE(ds.State(), dsInactive);
    QCOMPARE(
        testdb::Value(file_, "select group_concat(name) from (select name from Table1 order by id)")
            .toString(),
        names);
    ds.Open();
    // Names are separated by commas, so there is one row more than commas: "apple,pear,plum,new"
    // has three commas and stands for four rows.
    QCOMPARE(ds.RecordCount(), int(names.count(QLatin1Char(',')) + 1));
}

void TestDatabase::destroyingDropsPendingRow()
{
    // Nothing can be reported while the components are destroyed: the pending row goes, even
    // one whose write would fail.
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    // Declared outside the block, so that it is still listening while the components are
    // destroyed.
    testdb::ReportCatcher reports;
    {
        DataSide side(file_);
        side.dataSet->Open();
        side.dataSet->Edit();
        // This text would make a write fail, so an attempt during the destruction could not pass
        // unnoticed: it would have to report something or throw. The name below would show a write
        // that went through.
        side.dataSet->FieldByName("id")->SetAsString(QStringLiteral("abc"));
        side.dataSet->FieldByName("name")->SetAsString(QStringLiteral("dropped"));
    }
    QCOMPARE(reports.messages, QStringList());
    QCOMPARE(testdb::Value(file_, "select count(*) from Table1 where name = 'dropped'").toInt(), 0);
}

void TestDatabase::fetchHandlerFailures_data()
{
    QTest::addColumn<QString>("handler"); // the one that fails
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("reported");
    const QStringList none;
    // The one row that expects a report; the same exception from the progress handler, in the last
    // row, must stay silent.
    QTest::newRow("completion: a file not written")
        << "complete"
        << "EInOutError" << QStringList{"1.txt: No space left on device"};
    QTest::newRow("completion: anything else") << "complete"
                                               << "EDatabaseError" << none;
    QTest::newRow("completion: not ours") << "complete"
                                          << "std::runtime_error" << none;
    QTest::newRow("progress: a file not written") << "progress"
                                                  << "EInOutError" << none;
}

// A failure that leaves a fetch handler stops neither the fetch nor the program, and is not
// shown, except a file that could not be written by the completion handler: the user would
// read the old file's content as the result of this load.
void TestDatabase::fetchHandlerFailures()
{
    QFETCH(QString, handler);
    QFETCH(QString, failure);
    QFETCH(QStringList, reported);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    testdb::ReportCatcher reports;
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    // Throws what the row names. The last line is reached for the remaining name and throws a type
    // outside the program's own exceptions.
    const auto fail = [failure] {
        if (failure == u"EInOutError")
            throw EInOutError(QStringLiteral("1.txt: No space left on device"), ENOSPC);
        if (failure == u"EDatabaseError")
            throw EDatabaseError(QStringLiteral("not shown"));
        throw std::runtime_error("not shown");
    };
    int completions = 0;
    ds.OnFetchProgress = [&](TCustomADODataSet *, int, int, TEventStatus *) {
        if (handler == u"progress")
            fail();
    };
    ds.OnFetchComplete = [&](TCustomADODataSet *, const Exception *, TEventStatus *) {
        // Counted before the handler throws, otherwise the wait below would never see the
        // completion in the rows where this handler fails.
        ++completions;
        if (handler == u"complete")
            fail();
    };
    ds.SetExecuteOptions(TExecuteOptions{eoAsyncFetch});
    ds.Open();
    // Waits for the completion, which must come also when the progress handler fails. More than
    // one call would fail the later checks of no row here, only this count.
    QTRY_COMPARE(completions, 1);
    QCOMPARE(reports.messages, reported);
    QVERIFY(ds.Active());
    QCOMPARE(ds.RecordCount(), 3);
}

void TestDatabase::fetchEventsWaitForEveryEngineCall_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("a write") << "Apply";
    QTest::newRow("a statement") << "Execute";
}

// An engine call of the UI thread that waits for a lock lets the event loop run (the box is
// shown): the fetch's completion, on its way before the call began, is taken in once the call
// is over, not in the middle of it. The call is made straight on the connection's engine, as a
// call site that knows nothing of the fetch would make it. (Taken in during the call, the
// completion would end the fetch, whose cursor then waits for the connection that the call
// holds: the test hangs until the test runner gives up on it.)
void TestDatabase::fetchEventsWaitForEveryEngineCall()
{
    QFETCH(QString, call);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    int completions = 0;
    ds.OnFetchComplete = [&](TCustomADODataSet *, const Exception *, TEventStatus *) {
        ++completions;
    };
    ds.SetExecuteOptions(TExecuteOptions{eoAsyncFetch});
    ds.Open();
    // The event loop has not run since the open, so the completion cannot have been taken in yet.
    // Were the fetch already over here, the rest of the test would show nothing.
    QVERIFY(ds.Fetching());
    engines::Connection &engine = side.connection->EngineConnection();
    // The change is built from row 0, the one with id 1, as read directly through the engine.
    // Column 3 is note.
    engines::RowChange change = testsupport::ChangeOf(
        testsupport::ReadAll(engine, "select * from Table1"), 0, engines::ChangeKind::Update);
    testsupport::Set(change, 3, QStringLiteral("by us"));

    testdb::SqliteFile other(file_);
    other.SetBusyTimeout(testdb::kOtherProgramWaitMs);
    // "begin immediate" takes SQLite's write lock at once and keeps it until the commit, so the
    // engine's own write has to wait. The locked change concerns row 3, so it does not conflict
    // with the write to row 1.
    other.Run("begin immediate; update Table1 set note = 'by other' where id = 3");
    ScriptedWait box;
    int completionsMeanwhile = 0;
    // Runs during the wait, inside the engine call. Processing events here gives the completion
    // its chance to come too early, and the highest count seen is kept for the check after the
    // call.
    box.answer = [&](int pause) {
        QCoreApplication::processEvents(); // as the window's box lets the UI thread do
        completionsMeanwhile = std::max(completionsMeanwhile, completions);
        // The lock is released only at pause 50, so that the completion has had many rounds to
        // arrive before the call can finish.
        if (pause == 50)
            other.Run("commit");
        QTest::qSleep(2);
        return true;
    };
    if (call == u"Apply")
        engine.Apply(change);
    else
        engine.Execute(QStringLiteral("update Table1 set note = 'by us' where id = 1"));
    QCOMPARE(box.begun.size(), 1);
    QVERIFY(box.pauses >= 50);
    // No completion was taken in while the call ran. The data set also still counts as fetching
    // right after it, because the event loop has not run again since.
    QCOMPARE(completionsMeanwhile, 0);
    QVERIFY(ds.Fetching());

    // Now the event loop runs freely and the completion that was held back must arrive, once.
    QTRY_COMPARE(completions, 1);
    QVERIFY(!ds.Fetching());
    QCOMPARE(other.Value("select note from Table1 where id = 1").toString(),
             QStringLiteral("by us"));
}

void TestDatabase::readOnlyDataSetRefusesChanges()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    // Set before the open, so the data set is read-only from its first row on.
    ds.SetLockType(ltReadOnly);
    ds.Open();
    QVERIFY(!ds.CanModify());
    // The four operations share one signature, so pointers to them fit in one list and each is
    // called on the same data set.
    for (auto op : {&TCustomADODataSet::Edit, &TCustomADODataSet::Insert,
                    &TCustomADODataSet::Append, &TCustomADODataSet::Delete}) {
        const QString message = Failure<EDatabaseError>([&] { (ds.*op)(); });
        QVERIFY2(message.contains(QLatin1String("read-only")), qPrintable(message));
        // The refusal must come before the state changes. The row count after the loop shows that
        // Insert and Append left no new row behind either.
        QCOMPARE(ds.State(), dsBrowse);
    }
    QCOMPARE(ds.RecordCount(), 3);
}

void TestDatabase::otherProgramHoldsFileOpen()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    testdb::SqliteFile other(file_);
    other.SetBusyTimeout(testdb::kOtherProgramWaitMs);
    // Outside a transaction SQLite commits each statement by itself, so the other program keeps
    // the file open but holds no lock when the data set writes.
    other.Run("update Table1 set note = 'by other' where id = 3");   // it writes...
    QCOMPARE(other.Value("select count(*) from Table1").toInt(), 3); // ...and reads

    DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    ds.Open();
    ds.Edit();
    ds.FieldByName("note")->SetAsString(QStringLiteral("by us"));
    ds.Post();
    QCOMPARE(other.Value("select note from Table1 where id = 1").toString(),
             QStringLiteral("by us"));

    // The other program's new row appears only after the close and the open below, which read the
    // table again.
    other.Run("insert into Table1 values (4, 'fig', 9, null)");
    QCOMPARE(ds.RecordCount(), 3); // a static copy until the next open
    ds.Close();
    ds.Open();
    QCOMPARE(ds.RecordCount(), 4);
    ds.Last();
    QCOMPARE(ds.FieldByName("name")->AsString(), QStringLiteral("fig"));
}

void TestDatabase::executeReturnsCount()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    TComponent root;
    auto *connection = new TADOConnection(&root);
    connection->SetConnectionString(testdb::ConnectionString(file_));
    auto *command = new TADOCommand(&root);
    command->SetConnection(connection);
    command->SetCommandText(QStringLiteral("select count(*) from Table1"));

    QVERIFY(!connection->Connected());
    // The caller owns the returned recordset; its fields are reached through it, so it has to be
    // kept while they are read.
    std::unique_ptr<TADORecordset> result = command->Execute(); // connects on demand
    QVERIFY(connection->Connected());
    QCOMPARE(result->Fields()->Count(), 1);
    QCOMPARE(result->Fields()->Item(0)->Value().toLongLong(), 3);
    QCOMPARE(result->Fields()->Item(0)->AsInteger(), 3);
    // The result has the single field 0, and an index beyond it raises an exception instead of
    // returning null.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, result->Fields()->Item(1));
}

void TestDatabase::executeFailureKeepsConnection()
{
    // The file is a good database that only lacks the table, so connecting works and the statement
    // alone fails.
    testdb::Exec(file_, "create table Other(a);");
    TComponent root;
    auto *connection = new TADOConnection(&root);
    connection->SetConnectionString(testdb::ConnectionString(file_));
    auto *command = new TADOCommand(&root);
    command->SetConnection(connection);
    command->SetCommandText(QStringLiteral("select count(*) from Table1"));
    QSignalSpy connects(connection, &TADOConnection::AfterConnect);
    // The second round shows that the connection is still usable after a failed statement: it
    // gives the same engine error, and the signal count stays at one connect.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(Failure<EOleException>([&] { command->Execute(); }),
                 file_ + QStringLiteral(": no such table: Table1"));
        QVERIFY(connection->Connected());
    }
    QCOMPARE(connects.count(), 1);
}

void TestDatabase::connectionStringReadsWithoutPasswordOnceConnected_data()
{
    // Each extra starts with a semicolon because it is appended to a complete connection string.
    // The rows use both spellings of the password key, Password and Pwd.
    QTest::addColumn<QString>("extra");
    QTest::addColumn<bool>("kept");
    QTest::newRow("not persisted (the default)") << u";Password=s3cret"_qs << false;
    QTest::newRow("Persist Security Info=False")
        << u";Persist Security Info=False;Pwd=s3cret"_qs << false;
    QTest::newRow("Persist Security Info=True")
        << u";Persist Security Info=True;Password=s3cret"_qs << true;
}

// As ADO does: the password goes from the component's string once connected, unless asked to
// persist; a failed connect keeps it, for the next try.
void TestDatabase::connectionStringReadsWithoutPasswordOnceConnected()
{
    QFETCH(QString, extra);
    QFETCH(bool, kept);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    TComponent root;
    auto *connection = new TADOConnection(&root);
    // The path goes through a directory that does not exist, so the connect must fail whatever the
    // rest of the string says.
    const QString missing
        = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1.gone/1.mdb").arg(file_)
          + extra;
    connection->SetConnectionString(missing);
    QVERIFY_THROWS_EXCEPTION(Exception, connection->Open());
    // Compared as a whole: a failed connect may not change any part of the string, the password
    // included.
    QCOMPARE(connection->ConnectionString(), missing);

    const QString text = testdb::ConnectionString(file_) + extra;
    connection->SetConnectionString(text);
    connection->Open();
    QVERIFY(connection->Connected());
    if (kept) {
        QCOMPARE(connection->ConnectionString(), text);
    } else {
        QVERIFY2(!connection->ConnectionString().contains(u"s3cret"_qs),
                 qPrintable(connection->ConnectionString()));
        // What it reads still names the same database: the file engine needs no password.
        connection->Close();
        // Connects with the string as it now reads, which shows that removing the password has not
        // damaged the rest.
        connection->Open();
        QVERIFY(connection->Connected());
        QVERIFY2(connection->ConnectionString().contains(file_),
                 qPrintable(connection->ConnectionString()));
    }
}

// Runs with a QCoreApplication and no display. The event loop it offers is enough for the
// background fetches and the QTRY waits.
QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
