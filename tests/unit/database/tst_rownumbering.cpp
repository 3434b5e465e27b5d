#include "database/rownumbering.h"

#include <QTest>

#include <algorithm>
#include <climits>
#include <vector>

using database::RowNumbering;
using database::RowOverlay;

// The data-set rows against a plain list of what each should show, the row being inserted
// ("new") among them: what a row shows must not change when that row is dropped or written,
// nor when rows published later are taken in; only where it is.
class TestRowNumbering : public QObject {
    Q_OBJECT

private slots:
    void leavingTheInsertedRow_data();
    void leavingTheInsertedRow();
    void publishedRowsJoinTheEnd_data();
    void publishedRowsJoinTheEnd();
    void rowsStopAtTheLargestInt_data();
    void rowsStopAtTheLargestInt();
};

namespace {

constexpr int kSnapshotRows = 6;

QString Shown(const RowOverlay &overlay, RowOverlay::RowRef ref)
{
    if (const RowOverlay::Values *values = overlay.Replaced(ref))
        return values->front().toString();
    return QStringLiteral("s%1").arg(ref.SnapshotRow());
}

// An overlay of kSnapshotRows snapshot rows after `edits`, a list of "d<row>" (a delete),
// "i<row>" (a written insert, shown as "i<row>") and "u<row>" (an update, shown as "u<row>"),
// row numbers of the overlay at the time.
void Apply(RowOverlay &overlay, const QString &edits)
{
    overlay.SetSnapshotRows(kSnapshotRows);
    for (const QString &edit : edits.split(u' ', Qt::SkipEmptyParts)) {
        const int row = edit.mid(1).toInt();
        if (edit.startsWith(u'd'))
            overlay.RemoveAt(row);
        else if (edit.startsWith(u'i'))
            overlay.InsertAt(row, {edit});
        else
            overlay.Replace(overlay.At(row), {edit});
    }
}

// What each data-set row shows by the numbering: the row being inserted shows "new".
QStringList ShownRows(const RowOverlay &overlay, const RowNumbering &rows, int insertingAt)
{
    QStringList shown;
    for (int row = 0; row < rows.Count(); ++row)
        shown << (row == insertingAt ? QStringLiteral("new") : Shown(overlay, rows.Origin(row)));
    return shown;
}

// What they should show: the overlay's rows in order, "new" among them where it is inserted.
QStringList ExpectedRows(const RowOverlay &overlay, int insertingAt)
{
    QStringList expected;
    for (std::int64_t row = 0; row < overlay.Count(); ++row)
        expected << Shown(overlay, overlay.At(row));
    if (insertingAt >= 0)
        expected.insert(insertingAt, QStringLiteral("new"));
    return expected;
}

} // namespace

void TestRowNumbering::leavingTheInsertedRow_data()
{
    QTest::addColumn<QString>("edits");
    QTest::addColumn<int>("insertingAt");
    QTest::addColumn<bool>("written"); // else dropped
    for (bool written : {false, true}) {
        const char *how = written ? "written" : "dropped";
        QTest::addRow("%s, unedited, first", how) << QString() << 0 << written;
        QTest::addRow("%s, unedited, between", how) << QString() << 3 << written;
        QTest::addRow("%s, appended", how) << QString() << kSnapshotRows << written;
        QTest::addRow("%s, after a delete before it", how) << "d1" << 2 << written;
        QTest::addRow("%s, next to written inserts", how) << "i2 i2 u4" << 3 << written;
        QTest::addRow("%s, all else deleted", how) << "d0 d0 d0 d0 d0 d0" << 0 << written;
        QTest::addRow("%s, in the listed rows", how) << "d4 i1 u0" << 1 << written;
        QTest::addRow("%s, in the tail", how) << "d1" << 4 << written;
    }
}

void TestRowNumbering::leavingTheInsertedRow()
{
    QFETCH(QString, edits);
    QFETCH(int, insertingAt);
    QFETCH(bool, written);
    RowOverlay overlay;
    Apply(overlay, edits);
    const RowNumbering before(overlay, insertingAt);
    const QStringList shownBefore = ShownRows(overlay, before, insertingAt);
    QCOMPARE(shownBefore, ExpectedRows(overlay, insertingAt));

    // Where each row of `before` is afterwards, and what the row being inserted became.
    std::vector<int> moved(static_cast<std::size_t>(before.Count()));
    QString became;
    if (written) {
        overlay.InsertAt(before.OverlayRowOfInserted(), {QStringLiteral("written")});
        for (int row = 0; row < before.Count(); ++row)
            moved[static_cast<std::size_t>(row)] = row;
        became = QStringLiteral("written");
    } else {
        for (int row = 0; row < before.Count(); ++row)
            moved[static_cast<std::size_t>(row)] = before.AfterDroppingInserted(row);
    }
    const RowNumbering after(overlay, -1);
    const QStringList shownAfter = ShownRows(overlay, after, -1);
    QCOMPARE(shownAfter, ExpectedRows(overlay, -1));
    QCOMPARE(after.Count(), before.Count() - (written ? 0 : 1));

    for (int row = 0; row < before.Count(); ++row) {
        const int now = moved[static_cast<std::size_t>(row)];
        if (row != insertingAt)
            QCOMPARE(shownAfter.value(now), shownBefore[row]);
        else if (written)
            QCOMPARE(shownAfter.value(now), became);
        else // its place goes to the row that followed it, the last row when it was last
            QCOMPARE(after.Nearest(now), std::min(insertingAt, after.Count() - 1));
    }
    // A move's target outside the rows: one past the end stays past it, before the first stays there.
    if (!written) {
        QCOMPARE(before.AfterDroppingInserted(-1), -1);
        QCOMPARE(after.Nearest(before.AfterDroppingInserted(INT_MAX)), after.Count() - 1);
        QCOMPARE(before.AfterDroppingInserted(before.Count()), after.Count());
    }
}

void TestRowNumbering::publishedRowsJoinTheEnd_data()
{
    QTest::addColumn<QString>("edits");
    QTest::addColumn<int>("insertingAt"); // -1: none
    QTest::addColumn<int>("published");   // more than the kSnapshotRows taken in

    QTest::newRow("unedited") << QString() << -1 << 3;
    QTest::newRow("after deletes and inserts") << "d0 i2 d5 u1" << -1 << 4;
    QTest::newRow("all deleted") << "d0 d0 d0 d0 d0 d0" << -1 << 2;
    QTest::newRow("while inserting between") << "i1" << 2 << 3;
    QTest::newRow("while appending") << "d2" << kSnapshotRows - 1 << 3;
    QTest::newRow("while inserting into none") << "d0 d0 d0 d0 d0 d0" << 0 << 1;
    QTest::newRow("none published") << "d3" << 1 << 0;
}

void TestRowNumbering::publishedRowsJoinTheEnd()
{
    QFETCH(QString, edits);
    QFETCH(int, insertingAt);
    QFETCH(int, published);
    RowOverlay overlay;
    Apply(overlay, edits);
    const RowNumbering before(overlay, insertingAt);
    const QStringList shownBefore = ShownRows(overlay, before, insertingAt);
    QCOMPARE(shownBefore, ExpectedRows(overlay, insertingAt));
    const int countBefore = before.Count();
    // What a wait for each row to come asks for: one more snapshot row each.
    std::vector<std::int64_t> waitedFor;
    for (int k = 0; k < published; ++k)
        waitedFor.push_back(before.SnapshotRowsFor(countBefore + k));

    const int added = before.RowsToTakeIn(kSnapshotRows + published);
    QCOMPARE(added, published);
    overlay.SetSnapshotRows(overlay.SnapshotRows() + added);
    const RowNumbering after(overlay, insertingAt);
    const QStringList shownAfter = ShownRows(overlay, after, insertingAt);
    QCOMPARE(shownAfter, ExpectedRows(overlay, insertingAt));

    QCOMPARE(after.Count(), countBefore + added);
    QCOMPARE(shownAfter.mid(0, countBefore), shownBefore);
    for (int k = 0; k < added; ++k) {
        QCOMPARE(shownAfter[countBefore + k], QStringLiteral("s%1").arg(kSnapshotRows + k));
        // Taking in as many rows as a wait for the row asked for makes it the last row.
        RowOverlay upTo;
        Apply(upTo, edits);
        upTo.SetSnapshotRows(waitedFor[static_cast<std::size_t>(k)]);
        QCOMPARE(RowNumbering(upTo, insertingAt).Count(), countBefore + k + 1);
    }
    QCOMPARE(after.RowsToTakeIn(kSnapshotRows + published), 0);
}

void TestRowNumbering::rowsStopAtTheLargestInt_data()
{
    QTest::addColumn<qint64>("taken");
    QTest::addColumn<int>("deleted"); // of those taken in
    QTest::addColumn<bool>("inserting");
    QTest::addColumn<qint64>("published");
    QTest::addColumn<int>("added");

    constexpr qint64 max = INT_MAX;
    QTest::newRow("far from it") << qint64(10) << 0 << false << qint64(20) << 10;
    QTest::newRow("up to it") << max - 5 << 0 << false << max + 100 << 5;
    QTest::newRow("exactly to it") << max - 5 << 0 << false << max << 5;
    QTest::newRow("a row being inserted counts") << max - 5 << 0 << true << max + 100 << 4;
    QTest::newRow("deleted rows make room") << max - 5 << 3 << false << max + 100 << 8;
    QTest::newRow("deleted, and inserting") << max - 5 << 3 << true << max + 100 << 7;
    QTest::newRow("full") << max << 0 << false << max + 1 << 0;
    QTest::newRow("full with the row being inserted") << max - 1 << 0 << true << max + 1 << 0;
}

void TestRowNumbering::rowsStopAtTheLargestInt()
{
    QFETCH(qint64, taken);
    QFETCH(int, deleted);
    QFETCH(bool, inserting);
    QFETCH(qint64, published);
    QFETCH(int, added);
    RowOverlay overlay; // its rows are the snapshot's as they are: no row is listed
    overlay.SetSnapshotRows(taken);
    for (int i = 0; i < deleted; ++i)
        overlay.RemoveAt(0);
    const RowNumbering before(overlay, inserting ? 0 : -1);
    QCOMPARE(before.RowsToTakeIn(published), added);
    overlay.SetSnapshotRows(taken + added);
    const RowNumbering after(overlay, inserting ? 0 : -1);
    QCOMPARE(static_cast<qint64>(after.Count()), before.Count() + qint64(added));
    if (published > taken + added)
        QCOMPARE(after.Count(), INT_MAX);
    QCOMPARE(after.RowsToTakeIn(published), 0);
}

QTEST_APPLESS_MAIN(TestRowNumbering)
#include "tst_rownumbering.moc"
