/*
 * Runs a data set over copies of Jet files: background fetches that run to their end, a close
 * straight after an open, and edits that must be refused. Each test first makes a JetFolder, which
 * writes the copy as 1.mdb and makes its folder current, and then a DataSide that is given just
 * that bare name. Handlers bound before the open count what the fetch reports. Two tests end by
 * closing the data set and comparing the file's bytes with those copied in, and after each test
 * jetfiles::Children() must be empty.
 */
#include "support/jetfiles.h"

#include "support/dataside.h"
#include "support/reportcatcher.h"

#include "controls/dbgrid.h"
#include "controls/dbgridmodel.h"
#include "controls/dbgridview.h"
#include "database/adodataset.h"
#include "database/datasource.h"
#include "engines/engine.h"
#include "core/exceptions.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTest>

using controls::DBGridView;

namespace {

// The fetch handlers of the window, counting what reaches them.
class Handlers : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void ADODataSet1FetchProgress(TCustomADODataSet *, int, int, TEventStatus *)
    {
        ++progress;
    }
    Q_INVOKABLE void ADODataSet1FetchComplete(TCustomADODataSet *, const Exception *error,
                                              TEventStatus *)
    {
        ++completed;
        // A null error means the fetch succeeded, so an empty failure together with a raised count
        // stands for success.
        failure = error ? error->Message() : QString();
    }
    int progress = 0;
    int completed = 0;
    QString failure;
};

QMetaMethod MethodNamed(const QObject &object, const char *name)
{
    const QMetaObject *meta = object.metaObject();
    // Starting at methodOffset() skips the methods inherited from QObject, so only the class's own
    // ones can match; the first of that name wins.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (meta->method(i).name() == name)
            return meta->method(i);
    return {};
}

// 1.mdb, a copy of a shared Jet file, in a folder that is the current directory meanwhile.
struct JetFolder {
    // Members are initialised in the order they are declared, so the temporary folder exists and
    // the old current directory is noted before the body changes it.
    explicit JetFolder(const QString &shared)
        : original(jetfiles::Bytes(shared)), previous(QDir::currentPath())
    {
        QFile f(dir.filePath(QStringLiteral("1.mdb")));
        if (f.open(QIODevice::WriteOnly))
            f.write(original);
        QDir::setCurrent(dir.path());
    }
    // The body runs before the members are destroyed, so the process has left the folder by the
    // time QTemporaryDir removes it.
    ~JetFolder() { QDir::setCurrent(previous); }
    QByteArray Bytes() const
    {
        QFile f(dir.filePath(QStringLiteral("1.mdb")));
        // A file that cannot be opened reads as empty, which fails the comparison with a non-empty
        // original instead of passing unnoticed.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
    QByteArray original;
    QString previous;
};

const QString kReadOnly = QStringLiteral(
    "Cannot modify a read-only dataset: the database file is opened read-only");

} // namespace

class TestJetDataSet : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { engines::InitializeEngines(); }
    void cleanupTestCase() { engines::FinalizeEngines(); }
    // Runs after each data row too, when the test's own locals are already destroyed.
    void cleanup() { QCOMPARE(jetfiles::Children().size(), std::size_t(0)); }

    void backgroundFetchCompletes_data();
    void backgroundFetchCompletes();
    void closeDuringFetchStopsTheReader();
    void editsAreRefusedOncePerAttempt();
};

void TestJetDataSet::backgroundFetchCompletes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("option");
    // Three files with two options each give six rows; the option travels as an int and is cast
    // back to TExecuteOption in the test.
    for (const char *file : {"testV1997.mdb", "testV2000.mdb", "testV2010.accdb"}) {
        QTest::addRow("%s, eoAsyncFetch", file) << file << int(eoAsyncFetch);
        QTest::addRow("%s, eoAsyncFetchNonBlocking", file) << file << int(eoAsyncFetchNonBlocking);
    }
}

void TestJetDataSet::backgroundFetchCompletes()
{
    QFETCH(QString, file);
    QFETCH(int, option);
    JetFolder folder(file);
    // Declared after the folder and so destroyed before it: the data set is gone when the
    // directory changes back and the copy is removed.
    testdb::DataSide side(QStringLiteral("1.mdb"));
    Handlers handlers;
    side.dataSet->OnFetchProgress.Bind(&handlers,
                                       MethodNamed(handlers, "ADODataSet1FetchProgress"));
    side.dataSet->OnFetchComplete.Bind(&handlers,
                                       MethodNamed(handlers, "ADODataSet1FetchComplete"));
    side.dataSet->SetExecuteOptions(TExecuteOptions{TExecuteOption(option)});
    side.dataSet->Open();
    // Keeps processing events until the completion has been counted, or fails at the timeout.
    QTRY_COMPARE(handlers.completed, 1);
    QCOMPARE(handlers.failure, QString());
    // The export has one entry more than the table has rows: testV2000.mdb, with its 2 rows, gives
    // 3 entries.
    QCOMPARE(side.dataSet->RecordCount(), int(jetfiles::Export(jetfiles::Path(file)).size() - 1));
    QVERIFY(!side.dataSet->CanModify());
    side.dataSet->Close();
    QCOMPARE(folder.Bytes(), folder.original);
}

void TestJetDataSet::closeDuringFetchStopsTheReader()
{
    JetFolder folder(QStringLiteral("testV2000.mdb"));
    testdb::DataSide side(QStringLiteral("1.mdb"));
    Handlers handlers;
    side.dataSet->OnFetchComplete.Bind(&handlers,
                                       MethodNamed(handlers, "ADODataSet1FetchComplete"));
    // Both options use the same data set, so the second round also shows that it opens again after
    // a fetch was cut short.
    for (int option : {int(eoAsyncFetch), int(eoAsyncFetchNonBlocking)}) {
        side.dataSet->SetExecuteOptions(TExecuteOptions{TExecuteOption(option)});
        side.dataSet->Open();
        side.dataSet->Close();
        // Checked before any events are processed: Close() itself must have ended the reader by
        // the time it returns.
        QCOMPARE(jetfiles::Children().size(), std::size_t(0));
    }
    // Gives a completion that is still queued the chance to arrive; without this the zero below
    // could merely mean that no event had run.
    QCoreApplication::processEvents();
    QCOMPARE(handlers.completed, 0); // nothing of a closed fetch reaches the handler
}

void TestJetDataSet::editsAreRefusedOncePerAttempt()
{
    JetFolder folder(QStringLiteral("testV2000.mdb"));
    testdb::ReportCatcher reports;
    QWidget window;
    testdb::DataSide side(QStringLiteral("1.mdb"));
    auto *source = new TDataSource(side.root.get());
    source->SetDataSet(side.dataSet);
    auto *grid = new TDBGrid(side.root.get());
    grid->SetBounds(0, 0, 450, 249);
    grid->SetStoredProperty(QStringLiteral("DataSource"), QVariant::fromValue<QObject *>(source));
    grid->SetParentWidget(&window);
    QStringList questions;
    // Answers yes to whatever is asked, so a deletion would not be held back by the answer, and
    // keeps the text so that a needless question shows up at the end.
    grid->SetConfirmFunction([&](QWidget *, const QString &, const QString &text) {
        questions << text;
        return true;
    });
    window.resize(460, 300);
    window.show();
    window.activateWindow();
    // The view can take keyboard focus only in an active window, so this comes before setFocus().
    QVERIFY(QTest::qWaitForWindowActive(&window));
    side.dataSet->Open();
    DBGridView *view = grid->View();
    view->setFocus();
    view->setCurrentIndex(view->ViewIndex(0, 0));

    // Typing into a cell, F2, Insert and Ctrl+Delete: each attempt says why, once, and opens
    // no editor; Ctrl+Delete does not first ask to delete what cannot be deleted.
    const std::vector<std::pair<int, Qt::KeyboardModifiers>> attempts{
        {Qt::Key_X, Qt::NoModifier},
        {Qt::Key_F2, Qt::NoModifier},
        {Qt::Key_Insert, Qt::NoModifier},
        {Qt::Key_Delete, Qt::ControlModifier}};
    for (const auto &[key, modifiers] : attempts) {
        // Emptied for each key, so the comparison below demands exactly one message per attempt,
        // neither none nor two.
        reports.messages.clear();
        QTest::keyClick(view, Qt::Key(key), modifiers);
        QCoreApplication::sendPostedEvents(); // the grid reports once its handler has returned
        QCOMPARE(reports.messages, QStringList{kReadOnly});
        QCOMPARE(side.dataSet->State(), dsBrowse);
        // An item view's cell editors are children of its viewport, so an open one would be found
        // there.
        QVERIFY(!view->viewport()->findChild<QLineEdit *>());
    }
    QCOMPARE(questions, QStringList());
    // Both rows are still there after the four keys, so Ctrl+Delete removed nothing.
    QCOMPARE(side.dataSet->RecordCount(), 2);

    // The data set itself refuses the same way.
    for (const auto &operation : std::vector<std::function<void()>>{
             [&] { side.dataSet->Edit(); }, [&] { side.dataSet->Insert(); },
             [&] { side.dataSet->Append(); }, [&] { side.dataSet->Delete(); }}) {
        try {
            operation();
            // QFAIL records the failure and returns from the test, so the handler below cannot
            // take it for the expected refusal.
            QFAIL("a change was accepted");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.Message(), kReadOnly);
        }
    }
    side.dataSet->Close();
    QCOMPARE(folder.Bytes(), folder.original);
}

// The grid and its window are widgets and need the full application object this macro makes.
QTEST_MAIN(TestJetDataSet)
#include "tst_jetdataset.moc"
