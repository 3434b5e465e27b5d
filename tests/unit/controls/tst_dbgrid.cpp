#include "support/filetestcase.h"
#include "support/dataside.h"
#include "support/reportcatcher.h"
#include "support/sqlitefile.h"

#include "controls/dbgrid.h"
#include "controls/dbgridmodel.h"
#include "controls/dbgridview.h"
#include "controls/rowsinsightmodel.h"
#include "database/adodataset.h"
#include "database/datasource.h"
#include "core/reporting.h"
#include "engines/engine.h"
#include "core/exceptions.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

using controls::DBGridModel;
using controls::DBGridView;
using controls::RowsInSightModel;

namespace {

const char *const kFruit
    = "create table Table1(id integer primary key, name text, price real, note text);"
      "insert into Table1 values (1, 'apple', 1.5, null), (2, 'pear', 2.25, 'ripe'),"
      " (3, 'plum', 0.5, 'blue');";

// A thousand rows: many more than are in sight.
const char *const kThousand
    = "create table Table1(id integer primary key, name text, price real, note text);"
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000)"
      " insert into Table1 select i, 'name' || i, i * 0.5, null from n;";

// The window's data side with the grid over it, placed in a window beside another control.
struct GridWindow {
    explicit GridWindow(const QString &file) : side(file)
    {
        source = new TDataSource(side.root.get());
        source->SetDataSet(side.dataSet);
        grid = new TDBGrid(side.root.get());
        grid->SetBounds(0, 0, 450, 249);
        // As the stored settings set them.
        grid->SetStoredProperty(QStringLiteral("DataSource"),
                                QVariant::fromValue<QObject *>(source));
        grid->SetStoredProperty(QStringLiteral("TitleFont.Height"), -11);
        grid->SetParentWidget(&window);
        other = new QLineEdit(&window);
        other->setGeometry(0, 260, 100, 20);
        grid->SetConfirmFunction([this](QWidget *, const QString &caption, const QString &text) {
            questions << caption + QLatin1Char('|') + text;
            return answer;
        });
        tester = std::make_unique<QAbstractItemModelTester>(
            grid->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        windowTester = std::make_unique<QAbstractItemModelTester>(
            view()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    DBGridView *view() const { return grid->View(); }
    DBGridModel *model() const { return grid->Model(); }
    TCustomADODataSet &ds() const { return *side.dataSet; }
    QString cell(int row, int column) const
    {
        return model()->index(row, column).data().toString();
    }
    QString indicator(int row) const { return model()->headerData(row, Qt::Vertical).toString(); }

    void showActive()
    {
        window.resize(460, 300);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view()->setFocus();
        QTRY_VERIFY(view()->hasFocus());
    }

    // Types text into the cell at (row, column) as the user does: the first key opens the
    // editor, Enter closes it.
    void type(int row, int column, const QString &text)
    {
        view()->setCurrentIndex(view()->ViewIndex(row, column));
        QTest::keyClick(view(), text.at(0).toLatin1());
        QWidget *editor = view()->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QTest::keyClicks(editor, text.mid(1));
        const QPointer<QWidget> open = editor;
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor hands its text over from the event loop, as it does between the user's keys.
        QTRY_VERIFY(!open);
    }

    QWidget window;
    testdb::DataSide side;
    TDataSource *source = nullptr;
    TDBGrid *grid = nullptr;
    QLineEdit *other = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<QAbstractItemModelTester> windowTester;
    QStringList questions;
    bool answer = true;

    // The row of the whole result that the view's current cell is on.
    int viewRow() const
    {
        return view()->currentIndex().isValid()
                   ? view()->RowsInSightModel()->SourceRow(view()->currentIndex().row())
                   : -1;
    }
    // The view holds only the rows in sight, the active one among them, and its scroll bar
    // stands for the whole result.
    void verifySight() const
    {
        const int inSight = view()->RowsInSight();
        const int top = view()->TopRow();
        QVERIFY(inSight > 3);
        QVERIFY2(view()->model()->rowCount() <= inSight + 1,
                 qPrintable(QString::number(view()->model()->rowCount())));
        QCOMPARE(viewRow(), ds().ActiveRow());
        QVERIFY2(ds().ActiveRow() >= top && ds().ActiveRow() < top + inSight,
                 qPrintable(QStringLiteral("row %1, top %2").arg(ds().ActiveRow()).arg(top)));
        QCOMPARE(view()->RowScrollBar()->maximum(), std::max(0, model()->rowCount() - inSight));
        QCOMPARE(view()->RowScrollBar()->value(), top);
        const QModelIndex current = view()->currentIndex();
        QCOMPARE(current.data().toString(), cell(ds().ActiveRow(), current.column()));
        QVERIFY(!view()->model()->headerData(current.row(), Qt::Vertical).toString().isEmpty());
    }
};

// Delivers what waits in the event queue: the reports of failures met inside the view's
// handlers, which come once the event loop runs.
void DeliverLaterReports()
{
    QCoreApplication::sendPostedEvents();
}

// The grid's open cell editor, if any (an editor that was closed may wait to be deleted).
QLineEdit *OpenEditor(const QAbstractItemView *view)
{
    for (QLineEdit *editor : view->viewport()->findChildren<QLineEdit *>())
        if (editor->isVisible())
            return editor;
    return nullptr;
}

// The protected repeat action of a scroll bar: the step it repeats while held down.
struct ScrollBarPeek : QScrollBar {
    static SliderAction RepeatAction(const QScrollBar *bar)
    {
        return (bar->*(&ScrollBarPeek::repeatAction))();
    }
};

// Counts how often the scroll bars of a grid appear or go (the view's horizontal one and the
// data set's). Past `limit` it ends the laying out (it drops the view's layout requests and
// queued calls), so that a layout that never settles fails the test instead of holding the
// event loop for ever.
struct ScrollBarToggles : QObject {
    ScrollBarToggles(DBGridView *grid, int limit) : view(grid), limit(limit)
    {
        for (QObject *watched :
             {static_cast<QObject *>(grid), static_cast<QObject *>(grid->horizontalScrollBar()),
              static_cast<QObject *>(grid->RowScrollBar())})
            watched->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != view && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            ++count;
        return watched == view && count > limit
               && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::MetaCall);
    }
    QAbstractScrollArea *view;
    int limit;
    int count = 0;
};

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// A long text made by SQLite: `count` times `unit`.
QString Repeated(const char *unit, int count)
{
    return QStringLiteral("replace(hex(zeroblob(%1)), '00', '%2')")
        .arg(count)
        .arg(QString::fromUtf8(unit));
}

} // namespace

class TestDBGrid : public FileTestCase {
    Q_OBJECT

private slots:

    void followsOpenAndClose();
    void showsValuesFromMemory();
    void indicatorMarksActiveRow();
    void modelSurvivesEveryChange();
    void typingThenLeavingRowWrites();
    void clickMovesWithoutEditing();
    void escDiscardsRow();
    void insertKeyAndDownPastLastRow();
    void ctrlDeleteAsksFirst_data();
    void ctrlDeleteAsksFirst();
    void failedWriteKeepsRowAndInput();
    void failedWriteKeepsCurrentCellOnTheFailedRow_data();
    void failedWriteKeepsCurrentCellOnTheFailedRow();
    void untouchedNewRowDroppedOnExit_data();
    void untouchedNewRowDroppedOnExit();
    void dataSetGoesBeforeGrid();
    void movesAcrossRowsOutOfSight_data();
    void movesAcrossRowsOutOfSight();
    void scrollingTakesActiveRowAlong_data();
    void scrollingTakesActiveRowAlong();
    void pressHeldAtAnEdgeScrolls();
    void rowsArrivingBelowSightDrawNoCell_data();
    void rowsArrivingBelowSightDrawNoCell();
    void deletingAtTheEndRefillsSight();
    void resizingAndReopeningKeepActiveRowInSight();
    void columnsFitTitlesAndValuesInSight();
    void failureInsideTheViewIsReportedOnceLater_data();
    void failureInsideTheViewIsReportedOnceLater();
    void openEditorIsWrittenBeforeClose_data();
    void openEditorIsWrittenBeforeClose();
    void longValuesAreShownShortOnOneLine_data();
    void longValuesAreShownShortOnOneLine();
    void longValuesAreEditedWholeOrNotAtAll_data();
    void longValuesAreEditedWholeOrNotAtAll();
    void scrollBarsSettleWithColumnsAtTheirEdge_data();
    void scrollBarsSettleWithColumnsAtTheirEdge();
    void columnsWidenForValuesComingIntoSight_data();
    void columnsWidenForValuesComingIntoSight();
    void realsFollowTheUsersSeparator_data();
    void realsFollowTheUsersSeparator();
    void doublesShowShortestAndTypeBack_data();
    void doublesShowShortestAndTypeBack();
    void nullIsDrawnApartFromTexts();
    void ctrlZeroSetsNull_data();
    void ctrlZeroSetsNull();
    void blobsShowTheirSize_data();
    void blobsShowTheirSize();
};

void TestDBGrid::followsOpenAndClose()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    GridWindow w(file_);
    QCOMPARE(w.model()->columnCount(), 1);
    QCOMPARE(w.model()->rowCount(), 0);
    QCOMPARE(w.model()->headerData(0, Qt::Horizontal).toString(), QString());

    for (int i = 0; i < 2; ++i) {
        w.ds().Open();
        QCOMPARE(w.model()->columnCount(), 4);
        QCOMPARE(w.model()->rowCount(), 3);
        QStringList titles;
        for (int c = 0; c < 4; ++c)
            titles << w.model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, (QStringList{"id", "name", "price", "note"}));
        QCOMPARE(w.view()->currentIndex().row(), 0);
        w.ds().Close();
        QCOMPARE(w.model()->columnCount(), 1);
        QCOMPARE(w.model()->rowCount(), 0);
    }

    // A different result at the next open gets its own columns.
    w.ds().SetCommandText(QStringLiteral("select name from Table1"));
    w.ds().Open();
    QCOMPARE(w.model()->columnCount(), 1);
    QCOMPARE(w.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("name"));
}

void TestDBGrid::showsValuesFromMemory()
{
    testdb::Exec(file_, "create table Table1(i integer, r real, t text, b blob, n);"
                        "insert into Table1 values (42, 2.25, '資料', x'0001', null);");
    GridWindow w(file_);
    w.ds().Open();
    QCOMPARE(w.cell(0, 0), QStringLiteral("42"));
    QCOMPARE(w.cell(0, 1), QStringLiteral("2.25"));
    QCOMPARE(w.cell(0, 2), QStringLiteral("資料"));
    QCOMPARE(w.cell(0, 3), QStringLiteral("(BLOB, 2 bytes)"));
    QCOMPARE(w.cell(0, 4), QString());
    QVERIFY(!(w.model()->flags(w.model()->index(0, 3)) & Qt::ItemIsEditable));
    QVERIFY(w.model()->flags(w.model()->index(0, 2)) & Qt::ItemIsEditable);
    QCOMPARE(w.view()->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    QCOMPARE(w.view()->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
}

void TestDBGrid::indicatorMarksActiveRow()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    GridWindow w(file_);
    w.ds().Open();
    QCOMPARE(w.indicator(0), DBGridModel::BrowseMark());
    QCOMPARE(w.indicator(1), QString());
    w.ds().Next();
    QCOMPARE(w.indicator(0), QString());
    QCOMPARE(w.indicator(1), DBGridModel::BrowseMark());
    QCOMPARE(w.view()->currentIndex().row(), 1);
    w.ds().Edit();
    QCOMPARE(w.indicator(1), DBGridModel::EditMark());
    w.ds().Cancel();
    w.ds().Insert();
    QCOMPARE(w.indicator(1), DBGridModel::InsertMark());
    QCOMPARE(w.indicator(2), QString());
}

void TestDBGrid::modelSurvivesEveryChange()
{
    // The tester checks every signal of the model against its contents as the data set
    // opens, changes and closes.
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    GridWindow w(file_);
    TCustomADODataSet &ds = w.ds();
    ds.Open();
    QVERIFY(w.model()->setData(w.model()->index(1, 1), QStringLiteral("fig")));
    QCOMPARE(ds.State(), dsEdit);
    QCOMPARE(w.cell(1, 1), QStringLiteral("fig"));
    ds.Post();
    ds.Insert();
    QCOMPARE(w.model()->rowCount(), 4);
    w.model()->setData(w.model()->index(1, 1), QStringLiteral("new"));
    ds.Post();
    ds.Append();
    ds.Cancel();
    ds.Last();
    ds.Delete();
    QCOMPARE(w.model()->rowCount(), 3);
    ds.Close();
    ds.Open();
    QCOMPARE(w.model()->rowCount(), 3); // now in the table's order
    QCOMPARE(w.cell(1, 1), QStringLiteral("fig"));
    QCOMPARE(w.cell(2, 1), QStringLiteral("new"));
    QCOMPARE(
        testdb::Value(file_, "select group_concat(name) from (select name from Table1 order by id)")
            .toString(),
        QStringLiteral("apple,fig,new"));
}

void TestDBGrid::typingThenLeavingRowWrites()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    w.type(0, 1, QStringLiteral("kiwi"));
    QCOMPARE(w.ds().State(), dsEdit);
    QCOMPARE(w.indicator(0), DBGridModel::EditMark());
    QCOMPARE(testdb::Value(file_, "select name from Table1 where id = 1").toString(),
             QStringLiteral("apple"));
    QTest::keyClick(w.view(), Qt::Key_Tab); // within the row: nothing written yet
    QCOMPARE(w.view()->currentIndex().column(), 2);
    QCOMPARE(w.ds().State(), dsEdit);
    QTest::keyClick(w.view(), Qt::Key_Down);
    QCOMPARE(w.ds().State(), dsBrowse);
    QCOMPARE(w.ds().RecNo(), 2);
    QCOMPARE(testdb::Value(file_, "select name from Table1 where id = 1").toString(),
             QStringLiteral("kiwi"));
}

// A press on a cell makes it current, on its row, and starts no edit: the row stays browsing
// until the user types.
void TestDBGrid::clickMovesWithoutEditing()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    const QModelIndex target = w.view()->ViewIndex(1, 1);
    QTest::mouseClick(w.view()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      w.view()->visualRect(target).center());
    QCOMPARE(w.ds().ActiveRow(), 1);
    QCOMPARE(w.view()->currentIndex(), target);
    QCOMPARE(w.ds().State(), dsBrowse);
    QCOMPARE(w.indicator(1), DBGridModel::BrowseMark());
}

void TestDBGrid::escDiscardsRow()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    w.type(0, 1, QStringLiteral("kiwi"));
    w.type(0, 3, QStringLiteral("sour"));
    QTest::keyClick(w.view(), Qt::Key_Escape);
    QCOMPARE(w.ds().State(), dsBrowse);
    QCOMPARE(w.cell(0, 1), QStringLiteral("apple"));
    QCOMPARE(w.cell(0, 3), QString());
    QTest::keyClick(w.view(), Qt::Key_Down);
    QCOMPARE(testdb::Row(file_, "select name, note from Table1 where id = 1"),
             (QVariantList{QStringLiteral("apple"), QVariant()}));
}

void TestDBGrid::insertKeyAndDownPastLastRow()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    w.view()->setCurrentIndex(w.view()->ViewIndex(1, 1));
    QTest::keyClick(w.view(), Qt::Key_Insert);
    QCOMPARE(w.ds().State(), dsInsert);
    QCOMPARE(w.model()->rowCount(), 4);
    QCOMPARE(w.view()->currentIndex().row(), 1);
    w.type(1, 1, QStringLiteral("lime"));
    QTest::keyClick(w.view(), Qt::Key_Up);
    QCOMPARE(w.ds().State(), dsBrowse);
    QCOMPARE(testdb::Value(file_, "select id from Table1 where name = 'lime'").toInt(), 4);
    QCOMPARE(w.cell(1, 0), QStringLiteral("4")); // the key the database gave it

    w.view()->setCurrentIndex(w.view()->ViewIndex(3, 1));
    QTest::keyClick(w.view(), Qt::Key_Down);
    QCOMPARE(w.ds().State(), dsInsert);
    QCOMPARE(w.model()->rowCount(), 5);
    QCOMPARE(w.view()->currentIndex().row(), 4);
    QTest::keyClick(w.view(), Qt::Key_Down); // an untouched new row is not followed by another
    QCOMPARE(w.model()->rowCount(), 5);
    QTest::keyClick(w.view(), Qt::Key_Up); // and is dropped when left
    QCOMPARE(w.ds().State(), dsBrowse);
    QCOMPARE(w.model()->rowCount(), 4);
    QCOMPARE(w.view()->currentIndex().row(), 3);
    QCOMPARE(testdb::Value(file_, "select count(*) from Table1").toInt(), 4);
}

void TestDBGrid::ctrlDeleteAsksFirst_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("rowsLeft");
    QTest::newRow("OK") << true << 2;
    QTest::newRow("Cancel") << false << 3;
}

void TestDBGrid::ctrlDeleteAsksFirst()
{
    QFETCH(bool, answer);
    QFETCH(int, rowsLeft);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    GridWindow w(file_);
    w.answer = answer;
    w.showActive();
    w.ds().Open();
    w.view()->setCurrentIndex(w.view()->ViewIndex(1, 0));
    QTest::keyClick(w.view(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(w.questions, QStringList{QStringLiteral("Confirm|Delete record?")});
    QCOMPARE(w.model()->rowCount(), rowsLeft);
    QCOMPARE(testdb::Value(file_, "select count(*) from Table1").toInt(), rowsLeft);
    QCOMPARE(w.cell(1, 1), answer ? QStringLiteral("plum") : QStringLiteral("pear"));
}

void TestDBGrid::failedWriteKeepsRowAndInput()
{
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    testdb::ReportCatcher reports;
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    testdb::Exec(file_, "update Table1 set name = 'theirs' where id = 1");
    w.type(0, 1, QStringLiteral("mine"));
    QTest::keyClick(w.view(), Qt::Key_Down);
    QTRY_COMPARE(reports.messages.size(), 1);
    QVERIFY2(reports.messages[0].contains(QLatin1String("changed")),
             qPrintable(reports.messages[0]));
    QCOMPARE(w.view()->currentIndex().row(), 0);
    QCOMPARE(w.ds().State(), dsEdit);
    QCOMPARE(w.cell(0, 1), QStringLiteral("mine"));
    QCOMPARE(testdb::Value(file_, "select name from Table1 where id = 1").toString(),
             QStringLiteral("theirs"));
}

void TestDBGrid::failedWriteKeepsCurrentCellOnTheFailedRow_data()
{
    // "conflict": another connection changed the row; "check": the table refuses the value;
    // "new row": the same, for a row being inserted
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("action"); // how the user tries to leave the row again
    QTest::addColumn<bool>("editing");   // with the cell's editor open
    for (const char *cause : {"conflict", "check", "new row"}) {
        for (const char *action : {"click", "Down", "Up", "Tab", "PageDown", "wheel and click"}) {
            for (const bool editing : {false, true})
                QTest::addRow("%s, %s%s", cause, action, editing ? ", editor open" : "")
                    << QString::fromLatin1(cause) << QString::fromLatin1(action) << editing;
        }
    }
}

// A row whose write failed stays in edit state with the user's input, and the grid stays on
// it: whatever the user does next to leave it, and it fails again, the indicator, the
// highlighted cell and the cell that takes the next typing are on that row, in the cell the
// user was in.
void TestDBGrid::failedWriteKeepsCurrentCellOnTheFailedRow()
{
    QFETCH(QString, cause);
    QFETCH(QString, action);
    QFETCH(bool, editing);
    testdb::Exec(
        file_,
        "create table Table1(id integer primary key, name text check (name <> 'MINE2'), price real, note text);"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000)"
        " insert into Table1 select i, 'name' || i, i * 0.5, null from n;");
    testdb::ReportCatcher reports;
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    const int row = 2;
    const int column = 3;
    const bool inserting = cause == u"new row";
    if (cause == u"conflict")
        testdb::Exec(file_, "update Table1 set name = 'theirs' where id = 3");
    if (inserting) {
        w.view()->setCurrentIndex(w.view()->ViewIndex(row, 1));
        QTest::keyClick(w.view(), Qt::Key_Insert);
        QCOMPARE(w.ds().ActiveRow(), row);
    }
    w.type(row, 1, QStringLiteral("MINE2"));
    w.view()->setCurrentIndex(w.view()->ViewIndex(row, column));
    // The first attempt to leave the row fails.
    QTest::keyClick(w.view(), Qt::Key_Down);
    DeliverLaterReports();
    QCOMPARE(reports.messages.size(), 1);

    DBGridView *view = w.view();
    // The key goes to the editor when one is open; the ones it does not take go on to the grid.
    QWidget *keys = view;
    if (editing) {
        QTest::keyClick(view, Qt::Key_F2);
        keys = OpenEditor(view);
        QVERIFY(keys);
        QTest::keyClick(keys, 'n');
    }
    const QModelIndex other = view->ViewIndex(row + 3, 1);
    const auto click = [&] {
        const QPoint at = view->visualRect(other).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    if (action == u"click") {
        click();
    } else if (action == u"Down") {
        QTest::keyClick(keys, Qt::Key_Down);
    } else if (action == u"Up") {
        QTest::keyClick(keys, Qt::Key_Up);
    } else if (action == u"Tab") {
        QTest::keyClick(keys, Qt::Key_Tab);
    } else if (action == u"PageDown") {
        QTest::keyClick(keys, Qt::Key_PageDown);
    } else {
        const QPoint at = view->viewport()->rect().center();
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
        DeliverLaterReports();
        click();
    }
    DeliverLaterReports();
    QVERIFY2(reports.messages.size() >= 2, qPrintable(reports.messages.join(u'\n')));

    const auto verifyOnFailedRow = [&] {
        QCOMPARE(w.ds().State(), inserting ? dsInsert : dsEdit);
        QCOMPARE(w.ds().ActiveRow(), row);
        QCOMPARE(w.indicator(row), inserting ? DBGridModel::InsertMark() : DBGridModel::EditMark());
        QCOMPARE(view->currentIndex(), view->ViewIndex(row, column));
        QCOMPARE(view->selectionModel()->selectedIndexes(),
                 QModelIndexList{view->ViewIndex(row, column)});
        w.verifySight();
    };
    verifyOnFailedRow();
    QCOMPARE(w.cell(row, 1), QStringLiteral("MINE2"));
    if (editing) {
        // The editor's text went into the row with the move, and stays there.
        QVERIFY(!OpenEditor(view));
        QCOMPARE(w.cell(row, 3), QStringLiteral("n"));
    }

    // What the user types next goes into the cell that shows highlighted, on the failed row.
    QTest::keyClick(view, 'X');
    QLineEdit *editor = OpenEditor(view);
    QVERIFY(editor);
    QTest::keyClick(editor, '5');
    QCOMPARE(editor->text(), QStringLiteral("X5"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!OpenEditor(view));
    DeliverLaterReports();
    verifyOnFailedRow();
    QCOMPARE(w.cell(row, 1), QStringLiteral("MINE2"));
    QCOMPARE(w.cell(row, 3), QStringLiteral("X5"));
    for (int r : {row + 1, row + 3})
        QCOMPARE(w.cell(r, 3), QString());
    QCOMPARE(testdb::Value(file_, "select count(*) from Table1 where name = 'MINE2' or note = 'X5'")
                 .toInt(),
             0);
}

void TestDBGrid::untouchedNewRowDroppedOnExit_data()
{
    QTest::addColumn<bool>("typed");
    QTest::newRow("untouched") << false;
    QTest::newRow("entered") << true;
}

void TestDBGrid::untouchedNewRowDroppedOnExit()
{
    QFETCH(bool, typed);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    QTest::keyClick(w.view(), Qt::Key_Insert);
    if (typed)
        w.type(0, 1, QStringLiteral("x"));
    w.other->setFocus();
    QTRY_VERIFY(w.other->hasFocus());
    QCOMPARE(w.ds().State(), typed ? dsInsert : dsBrowse);
    QCOMPARE(w.model()->rowCount(), typed ? 4 : 3);
}

void TestDBGrid::dataSetGoesBeforeGrid()
{
    // At the end the data components go first (reverse order of creation); the grid then
    // shows nothing and does not touch them.
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    GridWindow w(file_);
    w.ds().Open();
    delete w.source;
    QCOMPARE(w.model()->rowCount(), 0);
    QCOMPARE(w.model()->columnCount(), 1);
    delete w.side.dataSet;
    delete w.side.connection;
    QCOMPARE(w.grid->DataSource(), nullptr);
}

void TestDBGrid::movesAcrossRowsOutOfSight_data()
{
    // Rows are given as pages (rows wholly in sight) plus rows.
    QTest::addColumn<int>("startPages");
    QTest::addColumn<int>("startRows");
    QTest::addColumn<int>("startColumn");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("endPages");
    QTest::addColumn<int>("endRows");
    QTest::addColumn<int>("endColumn");
    const int none = Qt::NoModifier;
    const int control = Qt::ControlModifier;
    QTest::newRow("Ctrl+End") << 0 << 0 << 1 << int(Qt::Key_End) << control << 0 << 999 << 1;
    QTest::newRow("Ctrl+Home") << 0 << 500 << 2 << int(Qt::Key_Home) << control << 0 << 0 << 2;
    QTest::newRow("PageDown") << 0 << 0 << 0 << int(Qt::Key_PageDown) << none << 1 << 0 << 0;
    QTest::newRow("PageUp") << 0 << 500 << 0 << int(Qt::Key_PageUp) << none << -1 << 500 << 0;
    QTest::newRow("Down below the last row in sight")
        << 1 << -1 << 1 << int(Qt::Key_Down) << none << 1 << 0 << 1;
    QTest::newRow("Up above the first row in sight")
        << 0 << 500 << 1 << int(Qt::Key_Up) << none << 0 << 499 << 1;
    QTest::newRow("Tab from the last cell in sight")
        << 1 << -1 << 3 << int(Qt::Key_Tab) << none << 1 << 0 << 0;
    QTest::newRow("Shift+Tab back above")
        << 0 << 500 << 0 << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << 0 << 499 << 3;
}

void TestDBGrid::movesAcrossRowsOutOfSight()
{
    QFETCH(int, startPages);
    QFETCH(int, startRows);
    QFETCH(int, startColumn);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, endPages);
    QFETCH(int, endRows);
    QFETCH(int, endColumn);
    testdb::Exec(file_, QString::fromLatin1(kThousand));
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    QVERIFY(w.view()->RowScrollBar()->isVisible() || !w.view()->isVisible());
    const int page = w.view()->RowsInSight();
    const int start = startPages * page + startRows;
    // A move from far away leaves the start row at the top of the rows in sight.
    if (start > page)
        w.ds().MoveTo(start + page);
    w.ds().MoveTo(start);
    w.view()->setCurrentIndex(w.view()->ViewIndex(start, startColumn));
    w.verifySight();
    if (start > page)
        QCOMPARE(w.view()->TopRow(), start);

    QTest::keyClick(w.view(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(w.ds().ActiveRow(), endPages * page + endRows);
    QCOMPARE(w.view()->currentIndex().column(), endColumn);
    w.verifySight();
}

void TestDBGrid::scrollingTakesActiveRowAlong_data()
{
    QTest::addColumn<bool>("conflict");
    QTest::addColumn<bool>("byKey"); // PageDown out of the editor instead of the scroll bar
    QTest::newRow("scroll bar: the row is written") << false << false;
    QTest::newRow("scroll bar: the write fails") << true << false;
    QTest::newRow("PageDown: the row is written") << false << true;
    QTest::newRow("PageDown: the write fails") << true << true;
}

void TestDBGrid::scrollingTakesActiveRowAlong()
{
    // Scrolling the active row out of sight moves it into sight, writing the row first; an
    // editor's input goes with it. When the row cannot be written, the scrolling stops.
    QFETCH(bool, conflict);
    QFETCH(bool, byKey);
    testdb::Exec(file_, QString::fromLatin1(kThousand));
    testdb::ReportCatcher reports;
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    if (conflict)
        testdb::Exec(file_, "update Table1 set name = 'theirs' where id = 1");
    w.view()->setCurrentIndex(w.view()->ViewIndex(0, 1));
    QTest::keyClick(w.view(), 'm');
    QLineEdit *editor = w.view()->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("ine")); // the editor stays open

    const int page = w.view()->RowsInSight();
    const int target = byKey ? page : 500;
    if (byKey)
        QTest::keyClick(editor, Qt::Key_PageDown);
    else
        w.view()->RowScrollBar()->setValue(500);
    DeliverLaterReports();
    if (conflict) {
        QCOMPARE(reports.messages.size(), 1);
        QCOMPARE(w.ds().ActiveRow(), 0);
        QCOMPARE(w.ds().State(), dsEdit);
        QCOMPARE(w.view()->TopRow(), 0);
        QCOMPARE(w.cell(0, 1), QStringLiteral("mine"));
        QCOMPARE(testdb::Value(file_, "select name from Table1 where id = 1").toString(),
                 QStringLiteral("theirs"));
    } else {
        QCOMPARE(reports.messages, QStringList());
        QCOMPARE(w.view()->TopRow(), byKey ? 1 : 500);
        QCOMPARE(w.ds().ActiveRow(), target);
        QCOMPARE(w.ds().State(), dsBrowse);
        QCOMPARE(testdb::Value(file_, "select name from Table1 where id = 1").toString(),
                 QStringLiteral("mine"));
        QCOMPARE(w.view()->currentIndex().data().toString(),
                 QStringLiteral("name%1").arg(target + 1));
    }
    w.verifySight();

    // Within the rows in sight, scrolling leaves the active row where it is.
    if (!conflict && !byKey) {
        w.view()->RowScrollBar()->setValue(498);
        QCOMPARE(w.ds().ActiveRow(), 500);
        QCOMPARE(w.view()->TopRow(), 498);
        w.verifySight();
    }
}

// A press on a cell, held while the pointer is at the bottom edge of the cells, scrolls down,
// the current row following the pointer; at the top edge it scrolls back up.
void TestDBGrid::pressHeldAtAnEdgeScrolls()
{
    testdb::Exec(file_, QString::fromLatin1(kThousand));
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    DBGridView *view = w.view();
    QWidget *cells = view->viewport();
    const QPoint start = view->visualRect(view->ViewIndex(2, 1)).center();
    QTest::mousePress(cells, Qt::LeftButton, Qt::NoModifier, start);
    QCOMPARE(w.ds().ActiveRow(), 2);
    const int bottom = cells->height() - 4;
    QTest::mouseMove(cells, QPoint(start.x(), bottom));
    QTRY_VERIFY(view->TopRow() >= 10);
    QVERIFY(w.ds().ActiveRow() >= view->TopRow() + view->RowsInSight() - 2);
    w.verifySight();
    QTest::mouseMove(cells, QPoint(start.x(), 2));
    QTRY_COMPARE(view->TopRow(), 0);
    QTest::mouseRelease(cells, Qt::LeftButton, Qt::NoModifier, QPoint(start.x(), 2));
    QCOMPARE(w.ds().ActiveRow(), 0);
    w.verifySight();
    // Released, it scrolls no more.
    QTest::mouseMove(cells, QPoint(start.x(), bottom));
    QTest::qWait(QApplication::doubleClickInterval() + 300);
    QCOMPARE(view->TopRow(), 0);
}

void TestDBGrid::rowsArrivingBelowSightDrawNoCell_data()
{
    QTest::addColumn<int>("top");
    QTest::newRow("the first rows in sight") << 0;
    QTest::newRow("rows further down in sight") << 40;
}

// A background fetch brings rows below the rows in sight at every step: the data set's scroll
// bar takes them in, and the cells in sight, which did not change, are not drawn again.
void TestDBGrid::rowsArrivingBelowSightDrawNoCell()
{
    QFETCH(int, top);
    // A view that makes its rows as they are read: the fetch takes long enough to come in many
    // steps, and the file stays small.
    testdb::Exec(
        file_,
        "create view Table1 as with recursive n(i) as (select 1 union all select i + 1 from n"
        " where i < 1000000) select i as id, printf('name %08d', i) as name, i * 0.5 as price, hex(zeroblob(i % 16)) as note from n;");
    GridWindow w(file_);
    w.showActive();
    QScrollBar *bar = w.view()->RowScrollBar();
    const PaintCounter cells(w.view()->viewport());
    // The paints of the cells so far, at each step of the fetch.
    QList<int> paintsAtStep;
    connect(bar, &QScrollBar::rangeChanged, bar, [&] { paintsAtStep << cells.paints; });
    w.ds().SetExecuteOptions(TExecuteOptions{eoAsyncFetch});
    w.ds().Open();
    QVERIFY(w.ds().Fetching());
    QVERIFY2(w.model()->rowCount() > top + w.view()->RowsInSight(),
             qPrintable(QString::number(w.model()->rowCount())));
    bar->setValue(top);
    QCOMPARE(w.view()->TopRow(), top);
    QTRY_VERIFY_WITH_TIMEOUT(!w.ds().Fetching(), 60000);
    QCOMPARE(w.model()->rowCount(), 1000000);
    QCOMPARE(bar->maximum(), 1000000 - w.view()->RowsInSight());
    QCOMPARE(w.view()->TopRow(), top);

    // The steps after the first paint of the rows in sight drew no cell.
    const auto drawn = std::find_if(paintsAtStep.cbegin(), paintsAtStep.cend(),
                                    [](int paints) { return paints > 0; });
    QVERIFY2(paintsAtStep.cend() - drawn >= 3,
             qPrintable(
                 QStringLiteral("%1 steps, %2 paints").arg(paintsAtStep.size()).arg(cells.paints)));
    QCOMPARE(paintsAtStep.back(), *drawn);
}

void TestDBGrid::deletingAtTheEndRefillsSight()
{
    testdb::Exec(file_, QString::fromLatin1(kThousand));
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    const int page = w.view()->RowsInSight();
    QTest::keyClick(w.view(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(w.view()->TopRow(), 1000 - page);
    for (int left = 999; left >= 997; --left) {
        QTest::keyClick(w.view(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(w.model()->rowCount(), left);
        QCOMPARE(w.view()->TopRow(), left - page);
        QCOMPARE(w.view()->model()->rowCount(), page);
        w.verifySight();
    }
    QCOMPARE(w.ds().ActiveRow(), 996);
}

void TestDBGrid::resizingAndReopeningKeepActiveRowInSight()
{
    testdb::Exec(file_, QString::fromLatin1(kThousand));
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    w.ds().MoveTo(500);
    w.verifySight();
    const int page = w.view()->RowsInSight();

    w.grid->SetBounds(0, 0, 450, 120); // fewer rows in sight
    QTRY_VERIFY(w.view()->RowsInSight() < page);
    w.verifySight();
    w.grid->SetBounds(0, 0, 450, 249);
    QTRY_COMPARE(w.view()->RowsInSight(), page);
    w.verifySight();

    // Rows removed from the end while the last rows are in sight: the rows above move in.
    QTest::keyClick(w.view(), Qt::Key_End, Qt::ControlModifier);
    w.grid->SetBounds(0, 0, 450, 400);
    QTRY_VERIFY(w.view()->RowsInSight() > page);
    QCOMPARE(w.view()->TopRow(), 1000 - w.view()->RowsInSight());
    w.verifySight();

    // A new open starts at the first row.
    w.ds().Close();
    QCOMPARE(w.view()->model()->rowCount(), 0);
    QCOMPARE(w.view()->RowScrollBar()->maximum(), 0);
    w.ds().Open();
    QCOMPARE(w.view()->TopRow(), 0);
    QCOMPARE(w.ds().ActiveRow(), 0);
    w.verifySight();
}

void TestDBGrid::columnsFitTitlesAndValuesInSight()
{
    testdb::Exec(file_,
                 "create table Table1(id integer primary key, email text, joined date, big integer,"
                 " amount real, note text, quiteALongColumnTitle integer);"
                 "insert into Table1 values (1, 'xinyi.xu316@example.org', '2013-04-27',"
                 " 9223372036854775807, -1.23456789012345e-300, 'short', 1);"
                 "insert into Table1 values (2, 'xiuying.zhang519@mail.example.cn', '2013-10-08',"
                 " -9223372036854775808, 30572.18, printf('%.300c', 'x'), 2);");
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    DBGridView *view = w.view();
    const QFontMetrics metrics = view->fontMetrics();
    const auto fits = [&](int column, const QString &text) {
        return view->columnWidth(column) > metrics.horizontalAdvance(text);
    };
    // Every value in sight shows whole, numbers at their longest included, and every title.
    for (int c : {0, 1, 2, 3, 4, 6}) {
        QVERIFY2(fits(c, w.model()->headerData(c, Qt::Horizontal).toString()),
                 qPrintable(QString::number(c)));
        for (int r = 0; r < 2; ++r)
            QVERIFY2(fits(c, w.cell(r, c)), qPrintable(w.cell(r, c)));
    }
    // A long text is cut at a width that leaves room for the other columns.
    QVERIFY(!fits(5, w.cell(1, 5)));
    QVERIFY(view->columnWidth(5) <= w.grid->Widget()->width() / 2);

    // A width the user chose stays across reloads; the others are fitted again.
    const int fitted = view->columnWidth(2);
    view->horizontalHeader()->resizeSection(1, 37);
    view->horizontalHeader()->resizeSection(2, fitted + 50);
    view->horizontalHeader()->resizeSection(2, fitted + 60);
    for (int i = 0; i < 2; ++i) {
        w.ds().Close();
        w.ds().Open();
        QCOMPARE(view->columnWidth(1), 37);
        QCOMPARE(view->columnWidth(2), fitted + 60);
        QVERIFY(fits(0, w.cell(0, 0)));
        QVERIFY(fits(3, w.cell(1, 3)));
    }
}

void TestDBGrid::failureInsideTheViewIsReportedOnceLater_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("click in the scroll bar's trough") << "trough";
    QTest::newRow("slider dragged") << "slider";
    QTest::newRow("PageDown") << "key";
    QTest::newRow("mouse wheel") << "wheel";
}

// A value the column cannot take ("abc" in a real column), then an action that takes the row
// out of sight and so writes it: the failure is reported after the view's handler has
// returned, once however often the action repeats while the report waits or is shown, the
// held scroll bar lets go, and the input stays where it was.
void TestDBGrid::failureInsideTheViewIsReportedOnceLater()
{
    QFETCH(QString, action);
    testdb::Exec(file_, QString::fromLatin1(kThousand));
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    w.view()->setCurrentIndex(w.view()->ViewIndex(0, 2));
    QTest::keyClick(w.view(), 'a');
    QLineEdit *editor = w.view()->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("bc")); // the editor stays open

    QScrollBar *bar = w.view()->RowScrollBar();
    const QPoint trough(bar->width() / 2, bar->height() * 3 / 4);
    const QPoint slider(bar->width() / 2, bar->width() + 4);
    const QPoint wheelAt = w.view()->viewport()->rect().center();
    int step = 0;
    // What the user's action does again while its failure waits or is shown.
    const auto repeat = [&] {
        ++step;
        if (action == u"trough") {
            // The press goes on: the scroll bar would step again on its timer.
            QCOMPARE(ScrollBarPeek::RepeatAction(bar), QAbstractSlider::SliderNoAction);
        } else if (action == u"slider") {
            QVERIFY(!bar->isSliderDown());
            QTest::mouseMove(bar, QPoint(slider.x(), bar->height() * 3 / 4 - step));
        } else if (action == u"key") {
            QTest::keyClick(w.view(), Qt::Key_PageDown);
        } else {
            QWheelEvent wheel(wheelAt, w.view()->viewport()->mapToGlobal(wheelAt), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QCoreApplication::sendEvent(w.view()->viewport(), &wheel);
        }
    };
    QStringList reports;
    const core::Reporter previous = core::SetReporter([&](const std::exception_ptr &error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            reports << QString::fromUtf8(e.what());
        }
        // The box is shown: the user is still at it, and events go on being handled.
        if (reports.size() == 1) {
            repeat();
            QCoreApplication::processEvents();
        }
    });

    if (action == u"trough") {
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, trough);
    } else if (action == u"slider") {
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, slider);
        QVERIFY(bar->isSliderDown());
        QTest::mouseMove(bar, QPoint(slider.x(), bar->height() / 2));
    } else if (action == u"key") {
        QTest::keyClick(editor, Qt::Key_PageDown);
    } else {
        repeat();
    }
    QCOMPARE(reports, QStringList()); // not from inside the handler
    repeat();                         // while the report waits
    QTRY_COMPARE(reports.size(), 1);
    DeliverLaterReports();
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0].contains(QLatin1String("abc")), qPrintable(reports[0]));
    if (action == u"trough" || action == u"slider")
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, trough);
    QVERIFY(!bar->isSliderDown());
    QCOMPARE(ScrollBarPeek::RepeatAction(bar), QAbstractSlider::SliderNoAction);
    core::SetReporter(previous);

    QCOMPARE(w.ds().State(), dsEdit);
    QCOMPARE(w.ds().ActiveRow(), 0);
    QCOMPARE(w.view()->TopRow(), 0);
    QCOMPARE(w.cell(0, 2), QStringLiteral("abc"));
    QCOMPARE(w.view()->currentIndex(), w.view()->ViewIndex(0, 2));
    w.verifySight();
    QCOMPARE(testdb::Value(file_, "select price from Table1 where id = 1").toDouble(), 0.5);
}

void TestDBGrid::openEditorIsWrittenBeforeClose_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("written");
    QTest::newRow("written") << 1 << "kiwi" << true;
    QTest::newRow("refused") << 2 << "abc" << false;
}

// The text of an open editor is the user's input as much as the row buffer is: closing the
// data set (a reload) writes it, or, when it cannot be written, fails and keeps it.
void TestDBGrid::openEditorIsWrittenBeforeClose()
{
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(bool, written);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    w.view()->setCurrentIndex(w.view()->ViewIndex(0, column));
    QTest::keyClick(w.view(), typed.at(0).toLatin1());
    QLineEdit *editor = w.view()->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QTest::keyClicks(editor, typed.mid(1));

    bool failed = false;
    try {
        w.ds().Close();
    } catch (const EOleException &) {
        failed = true;
    }
    QCOMPARE(failed, !written);
    const QVariantList row = testdb::Row(file_, "select name, price from Table1 where id = 1");
    if (written) {
        QVERIFY(!w.ds().Active());
        QCOMPARE(row, (QVariantList{typed, 1.5}));
    } else {
        QVERIFY(w.ds().Active());
        QCOMPARE(w.ds().State(), dsEdit);
        QCOMPARE(w.cell(0, column), typed);
        QCOMPARE(w.view()->currentIndex(), w.view()->ViewIndex(0, column));
        QCOMPARE(row, (QVariantList{QStringLiteral("apple"), 1.5}));
    }
}

void TestDBGrid::longValuesAreShownShortOnOneLine_data()
{
    QTest::addColumn<QString>("sql"); // the value, as SQLite makes it
    QTest::addColumn<QString>("shown");
    const QString x1000(1000, u'x');
    const QString hanzi1000 = QString(1000, QChar(0x8CC7));
    QString emoji499 = QStringLiteral("a");
    for (int i = 0; i < 499; ++i)
        emoji499 += QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("line breaks")
        << "'a' || char(10) || 'b' || char(13, 10) || 'c' || char(13) || 'd' || char(8232) || 'e'"
        << "a b c d e";
    QTest::newRow("as long as is shown") << Repeated("x", 1000) << x1000;
    QTest::newRow("one more") << Repeated("x", 1001) << x1000 + QChar(0x2026);
    QTest::newRow("5,000,000 characters") << Repeated("x", 5000000) << x1000 + QChar(0x2026);
    QTest::newRow("three bytes each") << Repeated("資", 5000) << hanzi1000 + QChar(0x2026);
    // The thousandth unit is the first half of a character: the cut comes before it.
    QTest::newRow("pairs of units") << "'a' || " + Repeated("😀", 600) << emoji499 + QChar(0x2026);
    QTest::newRow("line breaks past the cut")
        << Repeated("x", 999) + " || char(10) || " + Repeated("y", 10)
        << QString(999, u'x') + u' ' + QChar(0x2026);
}

// A cell shows at most a thousand characters on one line, however long its value; what the
// grid writes and edits is the whole value.
void TestDBGrid::longValuesAreShownShortOnOneLine()
{
    QFETCH(QString, sql);
    QFETCH(QString, shown);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    testdb::Exec(file_, QStringLiteral("update Table1 set note = %1 where id = 2").arg(sql));
    GridWindow w(file_);
    w.ds().Open();
    QCOMPARE(w.cell(1, 3), shown);
    const QString whole = testdb::Value(file_, "select note from Table1 where id = 2").toString();
    if (whole.size() <= DBGridModel::LongestEditedText)
        QCOMPARE(w.model()->index(1, 3).data(Qt::EditRole).toString(), whole);
    // The row being edited shows its buffer the same way.
    w.ds().MoveTo(1);
    w.ds().Edit();
    QCOMPARE(w.cell(1, 3), shown);
}

void TestDBGrid::longValuesAreEditedWholeOrNotAtAll_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("editable");
    QTest::newRow("30,000 characters") << 30000 << true;
    QTest::newRow("as many as the editor takes") << int(DBGridModel::LongestEditedText) << true;
    QTest::newRow("one more") << int(DBGridModel::LongestEditedText) + 1 << false;
    QTest::newRow("1,000,000 characters") << 1000000 << false;
}

// The cell editor holds a value whole, and what it writes is the whole value with the
// user's change; a value longer than it can hold is not edited in place, and the user is
// told so, once.
void TestDBGrid::longValuesAreEditedWholeOrNotAtAll()
{
    QFETCH(int, length);
    QFETCH(bool, editable);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    testdb::Exec(
        file_,
        QStringLiteral("update Table1 set note = %1 where id = 1").arg(Repeated("n", length)));
    testdb::ReportCatcher reports;
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    w.view()->setCurrentIndex(w.view()->ViewIndex(0, 3));
    QTest::keyClick(w.view(), Qt::Key_F2);
    QLineEdit *editor = w.view()->viewport()->findChild<QLineEdit *>();
    if (editable) {
        QVERIFY(editor);
        QCOMPARE(editor->text().size(), length);
        QTest::keyClick(editor, Qt::Key_Home);
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, QStringLiteral("AB"));
        const QPointer<QWidget> open = editor;
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!open);
        QTest::keyClick(w.view(), Qt::Key_Down);
        QCOMPARE(w.ds().State(), dsBrowse);
        QCOMPARE(testdb::Value(file_, "select note from Table1 where id = 1").toString(),
                 QStringLiteral("AB") + QString(length - 2, u'n'));
    } else {
        QVERIFY(!editor || !editor->isVisible());
        QTest::keyClick(w.view(), Qt::Key_F2); // again, before the report is shown
        QTRY_COMPARE(reports.messages.size(), 1);
        DeliverLaterReports();
        QCOMPARE(reports.messages.size(), 1);
        QVERIFY2(
            reports.messages[0].contains(QLatin1String("note"))
                && reports.messages[0].contains(QString::number(DBGridModel::LongestEditedText)),
            qPrintable(reports.messages[0]));
        QCOMPARE(w.ds().State(), dsBrowse);
        QCOMPARE(testdb::Value(file_, "select length(note) from Table1 where id = 1").toInt(),
                 length);
    }
    DeliverLaterReports();
    QCOMPARE(reports.messages.size(), editable ? 0 : 1);
}

// Sizes of a scroll bar in the scroll bar cases, known only at run time.
constexpr int kBar = -1;
constexpr int kBarLessOne = -2;
constexpr int kHalfBar = -3;

// Eight columns of the kinds a server table has (a key, a text with a tab and quotes, a decimal,
// a time stamp, a flag, a mostly empty blob, a real, a text with nulls), `rows` rows of them.
QString EightColumnTable(int rows)
{
    return QStringLiteral(
               "create table Table1(id integer primary key, label varchar(40), amount numeric(12,3),"
               " stamp timestamptz, flag bool, payload bytea, ratio real, remark text);"
               "with recursive n(i) as (select 1 union all select i + 1 from n where i < ")
           + QString::number(rows)
           + QStringLiteral(
               ") insert into Table1 select i, 'item \"' || i || '\"' || char(9) || 'it''s', i * 1.125,"
               " '2026-12-17 10:' || printf('%02d', i % 60) || ':00+00', i % 2,"
               " case when i % 50 = 0 then x'0102' end, i / 7.0, case when i % 3 = 0 then 'r' || i end"
               " from n;");
}

void TestDBGrid::scrollBarsSettleWithColumnsAtTheirEdge_data()
{
    // The grid is sized so that its fitted columns are wider than the viewport beside the vertical
    // scroll bar, by `widthSlack` pixels less than the bar's width (they fit only where the bar is
    // not), and so that eight rows fill the viewport's height up to `heightRemainder` pixels
    // (under the horizontal bar's height, they fit only where that bar is not). The negative
    // values stand for the bars' sizes at run time.
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("widthSlack");
    QTest::addColumn<int>("heightRemainder");
    QTest::newRow("many rows, columns and rows to the viewport's edges") << 300 << 0 << 0;
    QTest::newRow("many rows, half of each bar to spare") << 300 << kHalfBar << kHalfBar;
    QTest::newRow("many rows, a pixel short of each bar") << 300 << kBarLessOne << kBarLessOne;
    QTest::newRow("many rows, room for the horizontal bar below the rows")
        << 300 << kHalfBar << kBar;
    QTest::newRow("eight rows, half of each bar to spare") << 8 << kHalfBar << kHalfBar;
    QTest::newRow("eight rows, a pixel short of each bar") << 8 << kBarLessOne << kBarLessOne;
}

void TestDBGrid::scrollBarsSettleWithColumnsAtTheirEdge()
{
    QFETCH(int, rows);
    QFETCH(int, widthSlack);
    QFETCH(int, heightRemainder);
    testdb::Exec(file_, EightColumnTable(rows));
    GridWindow w(file_);
    DBGridView *view = w.view();
    QScrollBar *across = view->horizontalScrollBar();
    QScrollBar *down = view->RowScrollBar();

    // The fitted widths and the room around the viewport, measured in a grid wide enough for all.
    w.grid->SetBounds(0, 0, 900, 400);
    w.window.resize(1000, 500);
    w.showActive();
    w.ds().Open();
    QTRY_VERIFY(!across->isVisible());
    const int columns = view->horizontalHeader()->length();
    const int rowHeight = view->verticalHeader()->defaultSectionSize();
    const QSize around = w.grid->Widget()->size() - view->maximumViewportSize();
    const int downWidth = down->sizeHint().width();
    const int acrossHeight = across->sizeHint().height();
    QVERIFY(acrossHeight < rowHeight);
    const auto pixels = [](int value, int bar) {
        return value == kBar          ? bar
               : value == kBarLessOne ? bar - 1
               : value == kHalfBar    ? bar / 2
                                      : value;
    };
    w.ds().Close();

    // The columns are fitted again at the size under test, as a reload does.
    w.grid->SetBounds(0, 0, columns + around.width() + pixels(widthSlack, downWidth),
                      8 * rowHeight + around.height() + pixels(heightRemainder, acrossHeight));
    const ScrollBarToggles toggles(view, 50);
    w.ds().Open();
    QCOMPARE(view->horizontalHeader()->length(), columns);

    // Laying out settles after a few rounds of the event loop: the bars come or go a few times
    // at most, then stay.
    for (int round = 0; round < 100; ++round)
        QCoreApplication::processEvents();
    QVERIFY2(
        toggles.count <= 4,
        qPrintable(QStringLiteral("the scroll bars came or went %1 times").arg(toggles.count)));

    // The bars that stay are those the sizes call for: every row and column can be reached.
    const QSize viewport = view->viewport()->size();
    QCOMPARE(across->isVisible(), columns > viewport.width());
    QCOMPARE(down->isVisible(), rows * rowHeight > viewport.height());
    QCOMPARE(down->maximum(), std::max(0, rows - view->RowsInSight()));
    if (across->isVisible()) {
        QVERIFY(across->maximum() > 0);
        across->setValue(across->maximum());
        QVERIFY(view->visualRect(view->model()->index(0, 7)).right() < viewport.width());
    }
}

void TestDBGrid::columnsWidenForValuesComingIntoSight_data()
{
    QTest::addColumn<QString>("move");
    QTest::newRow("Ctrl+End") << "Ctrl+End";
    QTest::newRow("scroll bar to the end") << "bar";
    QTest::newRow("first wide row at the bottom") << "edge";
}

// Three hundred rows, the last twenty of them with wider values: seven-digit keys, a real of
// nine places, a long text. The columns were fitted to the first rows at the open.
void TestDBGrid::columnsWidenForValuesComingIntoSight()
{
    QFETCH(QString, move);
    testdb::Exec(file_,
                 "create table Table1(id integer primary key, ratio real, label text, big integer);"
                 "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300)"
                 " insert into Table1 select case when i > 280 then 1999700 + i else i end,"
                 " case when i > 280 then 0.333333343 else 0.5 end,"
                 " case when i > 280 then printf('%.300c', 'w') else 'a' end,"
                 " case when i > 280 then 4000000000000 + i else i end from n;");
    GridWindow w(file_);
    w.grid->SetBounds(0, 0, 380, 249); // the columns fit at the open, not once widened
    w.showActive();
    w.ds().Open();
    DBGridView *view = w.view();
    QVERIFY(view->horizontalHeader()->length() < view->viewport()->width());
    const QFontMetrics metrics = view->fontMetrics();
    const int page = view->RowsInSight();
    // The width the user gave a column stays as it is.
    view->horizontalHeader()->resizeSection(3, 40);
    const int labelAtOpen = view->columnWidth(2);

    if (move == u"Ctrl+End") {
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    } else if (move == u"bar") {
        view->RowScrollBar()->setValue(view->RowScrollBar()->maximum());
    } else {
        view->RowScrollBar()->setValue(280 - page
                                       + 1); // row 280, the first wide one, is the last in sight
        QCOMPARE(view->TopRow() + page - 1, 280);
    }
    // Every number in sight shows whole; the long text widens its column up to the cap only.
    for (int r = view->TopRow(); r < view->TopRow() + page; ++r)
        for (int c : {0, 1})
            QVERIFY2(view->columnWidth(c) > metrics.horizontalAdvance(w.cell(r, c)),
                     qPrintable(w.cell(r, c)));
    QVERIFY(view->columnWidth(2) > labelAtOpen);
    QVERIFY(view->columnWidth(2) <= w.grid->Widget()->width() / 2);
    QCOMPARE(view->columnWidth(3), 40);
    // The wider columns can be scrolled to.
    // The columns grew wider than the grid: they can be scrolled to.
    QVERIFY(view->horizontalHeader()->length() > view->viewport()->width());
    QTRY_VERIFY(view->horizontalScrollBar()->isVisible());
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    QVERIFY(view->visualRect(view->ViewIndex(view->TopRow(), 3)).right()
            < view->viewport()->width());
    view->horizontalScrollBar()->setValue(0);

    // Back among the narrow values, no column grows narrower by itself.
    const QList<int> widened{view->columnWidth(0), view->columnWidth(1), view->columnWidth(2)};
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(view->TopRow(), 0);
    QCOMPARE((QList<int>{view->columnWidth(0), view->columnWidth(1), view->columnWidth(2)}),
             widened);
    QCOMPARE(view->columnWidth(3), 40);
}

void TestDBGrid::realsFollowTheUsersSeparator_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QVariant>("stored"); // invalid: the write is refused
    QTest::addColumn<QString>("shown");
    QTest::newRow(". full stop") << QChar(u'.') << "3.75" << QVariant(3.75) << "3.75";
    QTest::newRow(". exponent") << QChar(u'.') << "2.5e3" << QVariant(2500.0) << "2500";
    QTest::newRow(". a comma is no group separator")
        << QChar(u'.') << "1,234" << QVariant() << "1,234";
    QTest::newRow(", comma") << QChar(u',') << "3,75" << QVariant(3.75) << "3,75";
    QTest::newRow(", full stop") << QChar(u'.') << "3.75" << QVariant(3.75) << "3,75";
    QTest::newRow(", comma, three places") << QChar(u',') << "1,234" << QVariant(1.234) << "1,234";
    QTest::newRow(", a full stop is no group separator")
        << QChar(u',') << "1.234,5" << QVariant() << "1.234,5";
}

// A real shows with the user's decimal separator, the one 1.txt uses, and takes it typed, as
// well as a full stop; the file holds the same real either way. ctest runs this case a second
// time under de_DE.UTF-8 (tst_dbgrid_comma); each run skips the other's rows.
void TestDBGrid::realsFollowTheUsersSeparator()
{
    QFETCH(QChar, separator);
    QFETCH(QString, typed);
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    const bool comma = QString::fromLatin1(QTest::currentDataTag()).startsWith(u',');
    if (QLocale::system().decimalPoint() != (comma ? QStringLiteral(",") : QStringLiteral(".")))
        QSKIP("needs a locale whose decimal point is this row's (see tst_dbgrid_comma)");
    Q_UNUSED(separator);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    testdb::ReportCatcher reports;
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    QCOMPARE(w.cell(0, 2), comma ? QStringLiteral("1,5") : QStringLiteral("1.5"));
    QCOMPARE(w.cell(2, 2), comma ? QStringLiteral("0,5") : QStringLiteral("0.5"));
    w.type(0, 2, typed);
    QTest::keyClick(w.view(), Qt::Key_Down);
    DeliverLaterReports();
    const QVariantList row = testdb::Row(file_,
                                         "select typeof(price), price from Table1 where id = 1");
    if (stored.isValid()) {
        QCOMPARE(reports.messages, QStringList());
        QCOMPARE(row, (QVariantList{QStringLiteral("real"), stored}));
    } else {
        QCOMPARE(reports.messages.size(), 1);
        QVERIFY2(reports.messages[0].contains(typed), qPrintable(reports.messages[0]));
        QCOMPARE(row, (QVariantList{QStringLiteral("real"), 1.5}));
    }
    QCOMPARE(w.cell(0, 2), shown);
}

void TestDBGrid::doublesShowShortestAndTypeBack_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sql"); // the same real as SQLite reads it
    QTest::newRow("2^53") << "9.007199254740992e+15"
                          << "9007199254740992.0";
    QTest::newRow("largest") << "1.7976931348623157e+308"
                             << "1.7976931348623157e308";
    QTest::newRow("a float's nine places") << "0.333333343"
                                           << "0.333333343";
    QTest::newRow("infinity") << "Infinity"
                              << "9e999";
    QTest::newRow("minus infinity") << "-Infinity"
                                    << "-9e999";
}

// A real typed as the grid shows it is stored as that very double, and shows the same again
// after a reload.
void TestDBGrid::doublesShowShortestAndTypeBack()
{
    QFETCH(QString, typed);
    QFETCH(QString, sql);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    testdb::ReportCatcher reports;
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    w.type(0, 2, typed);
    QTest::keyClick(w.view(), Qt::Key_Down);
    DeliverLaterReports();
    QCOMPARE(reports.messages, QStringList());
    QCOMPARE(
        testdb::Value(file_, QStringLiteral("select price = %1 from Table1 where id = 1").arg(sql))
            .toInt(),
        1);
    const QString shown = QString(typed).replace(u'.', QLocale::system().decimalPoint());
    QCOMPARE(w.cell(0, 2), shown);
    w.ds().Close();
    w.ds().Open();
    QCOMPARE(w.cell(0, 2), shown);
    testdb::Exec(file_, QStringLiteral("update Table1 set price = %1 where id = 2").arg(sql));
    w.ds().Close();
    w.ds().Open();
    QCOMPARE(w.cell(1, 2), shown);
}

// NULL is drawn so that neither an empty text nor the text "NULL" can be taken for it.
void TestDBGrid::nullIsDrawnApartFromTexts()
{
    testdb::Exec(
        file_,
        "create table Table1(id integer primary key, t text, n integer);"
        "insert into Table1 values (1, null, null), (2, '', 7), (3, 'NULL', null), (4, null, 8);");
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    DBGridView *view = w.view();
    view->setCurrentIndex(view->ViewIndex(0, 0)); // no cell of the column looked at is current
    const auto drawn = [&](int row, int column) {
        return view->viewport()->grab(view->visualRect(view->ViewIndex(row, column))).toImage();
    };
    const QImage null = drawn(0, 1);
    const QImage empty = drawn(1, 1);
    const QImage word = drawn(2, 1);
    QCOMPARE(drawn(3, 1), null);
    QVERIFY(null != empty);
    QVERIFY(null != word);
    QVERIFY(empty != word);
    // An empty text is blank, as a cell of no value is.
    QImage blank = empty;
    blank.fill(empty.pixel(empty.width() / 2, empty.height() / 2));
    QCOMPARE(empty, blank);
    // In a number column too, and the column is wide enough for the word.
    QVERIFY(drawn(0, 2) != drawn(1, 2));
    QCOMPARE(drawn(0, 2), drawn(2, 2));
    QVERIFY(view->columnWidth(2) > view->fontMetrics().horizontalAdvance(QStringLiteral("NULL")));
}

void TestDBGrid::ctrlZeroSetsNull_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>(
        "typed"); // into the editor, left open; empty: the grid is in browse state
    QTest::newRow("text, in browse state") << 1 << "";
    QTest::newRow("text, over the open editor") << 1 << "kiwi";
    QTest::newRow("number, in browse state") << 2 << "";
    QTest::newRow("number, over the open editor") << 2 << "7";
}

// Ctrl+0 sets the current cell to NULL as an edit of the row, which is written when the row
// is left; over an open editor, the NULL takes the place of what it holds.
void TestDBGrid::ctrlZeroSetsNull()
{
    QFETCH(int, column);
    QFETCH(QString, typed);
    testdb::Exec(file_, QString::fromLatin1(kFruit));
    testdb::ReportCatcher reports;
    GridWindow w(file_);
    w.showActive();
    w.ds().Open();
    DBGridView *view = w.view();
    view->setCurrentIndex(view->ViewIndex(0, column));
    QWidget *target = view;
    if (!typed.isEmpty()) {
        QTest::keyClick(view, typed.at(0).toLatin1());
        QLineEdit *editor = view->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QTest::keyClicks(editor, typed.mid(1));
        target = editor;
    }
    const QPointer<QWidget> open = target;
    QTest::keyClick(target, Qt::Key_0, Qt::ControlModifier);
    if (!typed.isEmpty())
        QTRY_VERIFY(!open || !open->isVisible());
    QCOMPARE(w.ds().State(), dsEdit);
    QCOMPARE(w.indicator(0), DBGridModel::EditMark());
    QVERIFY(w.ds().RowValue(0, column).isNull());
    QCOMPARE(view->currentIndex(), view->ViewIndex(0, column));
    QCOMPARE(testdb::Value(file_, QStringLiteral("select typeof(%1) from Table1 where id = 1")
                                      .arg(column == 1 ? "name" : "price"))
                 .toString(),
             column == 1 ? QStringLiteral("text") : QStringLiteral("real"));

    QTest::keyClick(view, Qt::Key_Down);
    DeliverLaterReports();
    QCOMPARE(reports.messages, QStringList());
    QCOMPARE(w.ds().State(), dsBrowse);
    QCOMPARE(testdb::Value(file_, QStringLiteral("select typeof(%1) from Table1 where id = 1")
                                      .arg(column == 1 ? "name" : "price"))
                 .toString(),
             QStringLiteral("null"));
    QVERIFY(w.ds().RowValue(0, column).isNull());
}

void TestDBGrid::blobsShowTheirSize_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << "zeroblob(0)"
                           << "(BLOB, empty)";
    QTest::newRow("one byte") << "x'01'"
                              << "(BLOB, 1 byte)";
    QTest::newRow("5000 bytes") << "zeroblob(5000)"
                                << "(BLOB, 5000 bytes)";
    QTest::newRow("3 MiB") << "zeroblob(3145728)"
                           << "(BLOB, 3145728 bytes)";
}

void TestDBGrid::blobsShowTheirSize()
{
    QFETCH(QString, sql);
    QFETCH(QString, shown);
    testdb::Exec(file_,
                 QStringLiteral("create table Table1(id integer primary key, b blob, note text);"
                                "insert into Table1 values (1, %1, 'x');")
                     .arg(sql));
    GridWindow w(file_);
    w.ds().Open();
    QCOMPARE(w.cell(0, 1), shown);
    // The row being edited shows its buffer's blob the same way.
    w.ds().Edit();
    w.ds().FieldByName(QStringLiteral("note"))->SetAsString(QStringLiteral("y"));
    QCOMPARE(w.cell(0, 1), shown);
}

QTEST_MAIN(TestDBGrid)
#include "tst_dbgrid.moc"
