// The grid over a PostgreSQL table: numerics (exact decimals) shown whole and with the user's
// decimal separator, typed back with it or a full stop, and the numbers PostgreSQL spells in
// words (NaN, Infinity). ctest runs the separator rows a second time under de_DE.UTF-8
// (tst_dbgridpg_comma); each run skips the other's rows.
#include "support/dataside.h"
#include "support/pgtestserver.h"
#include "support/reportcatcher.h"

#include "controls/dbgrid.h"
#include "controls/dbgridmodel.h"
#include "controls/dbgridview.h"
#include "database/adoconnection.h"
#include "database/adodataset.h"
#include "database/datasource.h"
#include "engines/engine.h"

#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QTest>

using controls::DBGridView;

namespace {

// The same name goes to CreateDatabase, the grid's connection string and the Psql calls, so the
// grid and the checks look at one database.
const QString kDatabase = QStringLiteral("tst_dbgridpg");

// The window's data side over the test server, with the grid over it in a shown window.
struct PgGrid {
    PgGrid() : side(QStringLiteral("unused.mdb"))
    {
        // The connection is pointed at the test server before any test opens the dataset; opening
        // is left to the tests, which first wait for the window to be active.
        side.connection->SetConnectionString(pgtest::ConnectionString(kDatabase));
        // An update moves a row to the end of PostgreSQL's table: the order is the key's.
        side.dataSet->SetCommandText(QStringLiteral("select * from Table1 order by id"));
        source = new TDataSource(side.root.get());
        source->SetDataSet(side.dataSet);
        grid = new TDBGrid(side.root.get());
        grid->SetBounds(0, 0, 450, 249);
        grid->SetStoredProperty(QStringLiteral("DataSource"),
                                QVariant::fromValue<QObject *>(source));
        grid->SetParentWidget(&window);
        window.resize(460, 300);
        window.show();
        window.activateWindow();
    }

    DBGridView *view() const { return grid->View(); }
    QString cell(int row, int column) const
    {
        return grid->Model()->index(row, column).data().toString();
    }
    // Types as a user does: the first character goes to the view, which must open an editor for
    // it, the rest goes to that editor, and Return ends the edit. For "3.75" the view gets "3" and
    // the editor ".75". The text must not be empty. A failed check here returns from this helper
    // only, and the calling test runs on.
    void type(int row, int column, const QString &text)
    {
        view()->setCurrentIndex(view()->ViewIndex(row, column));
        QTest::keyClick(view(), text.at(0).toLatin1());
        QWidget *editor = view()->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QTest::keyClicks(editor, text.mid(1));
        // The pointer turns null once Qt has destroyed the editor, which may happen later than the
        // key press, hence the wait below.
        const QPointer<QWidget> open = editor;
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!open);
    }

    // Members are destroyed in reverse order, so side goes first and the window is still there
    // while it does.
    QWidget window;
    testdb::DataSide side;
    TDataSource *source = nullptr;
    TDBGrid *grid = nullptr;
};

// Asks the server directly, past the grid and its dataset. Only the first row is returned, its
// fields joined by commas; no rows give a null string.
QString Psql1(const QString &sql)
{
    const auto rows = pgtest::Psql(kDatabase, sql);
    return rows.isEmpty() ? QString() : rows.front().join(u',');
}

// Indexed by grid column, so the order must stay that of the create table statement, which "select
// *" follows.
const char *const kColumns[] = {"id", "amount", "ratio", "exact"};

QString Separator()
{
    return QLocale::system().decimalPoint();
}

} // namespace

class TestDBGridPg : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { engines::FinalizeEngines(); }
    void init();
    void numericsWidenTheirColumnInSight();
    void numbersFollowTheUsersSeparator_data();
    void numbersFollowTheUsersSeparator();
};

void TestDBGridPg::initTestCase()
{
    engines::InitializeEngines();
    pgtest::CreateDatabase(kDatabase);
}

void TestDBGridPg::init()
{
    // Qt Test calls init before each test function and each data row, so an edit never reaches the
    // next row. Ids 1 to 280 hold the narrow 1.5 and ids 281 to 300 the wide amounts: id 300 gets
    // 123456789012345978.5.
    pgtest::Psql(
        kDatabase,
        QStringLiteral(
            "drop table if exists Table1;"
            "create table Table1(id integer primary key, amount numeric(40,10), ratio float8, exact numeric);"
            "insert into Table1 select i, case when i > 280 then 123456789012345678.5 + i else 1.5 end,"
            " 0.5, 2.25 from generate_series(1, 300) i;"));
}

// A numeric is a number: it is not cut like a long text, and a column fitted to the first
// rows widens when wider numerics come into sight.
void TestDBGridPg::numericsWidenTheirColumnInSight()
{
    PgGrid w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.side.dataSet->Open();
    QTRY_COMPARE(w.grid->Model()->rowCount(), 300);
    DBGridView *view = w.view();
    view->setFocus();
    // Taken while the narrow amounts of the first rows are in sight, as the base for the
    // comparison at the end.
    const int atOpen = view->columnWidth(1);
    // Ctrl+End goes to the last record, index 299 counted from zero, which brings the wide amounts
    // into view.
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(w.side.dataSet->ActiveRow(), 299);
    const QFontMetrics metrics = view->fontMetrics();
    for (int r = view->TopRow(); r < view->TopRow() + view->RowsInSight(); ++r)
        QVERIFY2(view->columnWidth(1) > metrics.horizontalAdvance(w.cell(r, 1)),
                 qPrintable(w.cell(r, 1)));
    QVERIFY(view->columnWidth(1) > atOpen);
    QCOMPARE(w.grid->Model()->index(299, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
             int(Qt::AlignRight));
}

// The stored column always has a full stop, as the server prints it; only typed and shown follow
// the locale. Column 1 has ten decimals, so 3.75 comes back as 3.7500000000.
void TestDBGridPg::numbersFollowTheUsersSeparator_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // as psql prints it
    QTest::addColumn<QString>("shown");
    QTest::newRow(". numeric") << "." << 1 << "3.75"
                               << "3.7500000000"
                               << "3.7500000000";
    QTest::newRow(". numeric, NaN") << "." << 1 << "nan"
                                    << "NaN"
                                    << "NaN";
    // Infinity is typed into column 3 because PostgreSQL refuses it in a numeric with a declared
    // precision, such as column 1.
    QTest::newRow(". numeric, Infinity") << "." << 3 << "Infinity"
                                         << "Infinity"
                                         << "Infinity";
    QTest::newRow(". numeric, -Infinity") << "." << 3 << "-infinity"
                                          << "-Infinity"
                                          << "-Infinity";
    QTest::newRow(". float8, -Infinity") << "." << 2 << "-Infinity"
                                         << "-Infinity"
                                         << "-Infinity";
    QTest::newRow(". float8, NaN") << "." << 2 << "NaN"
                                   << "NaN"
                                   << "NaN";
    QTest::newRow(". float8, 2^53") << "." << 2 << "9.007199254740992e+15"
                                    << "9.007199254740992e+15"
                                    << "9.007199254740992e+15";
    QTest::newRow(", numeric") << "," << 1 << "3,75"
                               << "3.7500000000"
                               << "3,7500000000";
    // The full stop is accepted under a comma locale too, and the minus sign has to open the
    // editor as a digit does.
    QTest::newRow(", numeric, full stop") << "," << 1 << "-0.5"
                                          << "-0.5000000000"
                                          << "-0,5000000000";
    QTest::newRow(", float8") << "," << 2 << "0,25"
                              << "0.25"
                              << "0,25";
    // Without a declared scale nothing is padded: the three decimals typed are the three shown.
    QTest::newRow(", numeric, unconstrained") << "," << 3 << "1,125"
                                              << "1.125"
                                              << "1,125";
}

// What is typed lands in the server as that number; the grid shows it back in the user's form.
void TestDBGridPg::numbersFollowTheUsersSeparator()
{
    QFETCH(QString, separator);
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    if (Separator() != separator)
        QSKIP("needs a locale whose decimal point is this row's (see tst_dbgridpg_comma)");
    // Set up ahead of the grid, so that reports made while it opens are caught as well.
    testdb::ReportCatcher reports;
    PgGrid w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.side.dataSet->Open();
    w.view()->setFocus();
    // Checks the separator on untouched values first, so a display fault is not taken for an
    // editing one.
    QCOMPARE(w.cell(0, 1), QStringLiteral("1") + Separator() + QStringLiteral("5000000000"));
    QCOMPARE(w.cell(0, 2), QStringLiteral("0") + Separator() + QStringLiteral("5"));
    w.type(0, column, typed);
    // Return has ended the edit of the cell; Down then leaves the row before the server is asked
    // for the value.
    QTest::keyClick(w.view(), Qt::Key_Down);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(reports.messages, QStringList());
    QCOMPARE(Psql1(QStringLiteral("select %1 from Table1 where id = 1").arg(kColumns[column])),
             stored);
    QCOMPARE(w.cell(0, column), shown);
    // Reopening reads the row again, so the second comparison does not rest on what the edit left
    // in the grid.
    w.side.dataSet->Close();
    w.side.dataSet->Open();
    QCOMPARE(w.cell(0, column), shown);
}

QTEST_MAIN(TestDBGridPg)
#include "tst_dbgridpg.moc"
