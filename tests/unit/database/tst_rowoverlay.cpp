/*
 * Checks that RowOverlay shows the right row at each visible position while rows are inserted,
 * removed, replaced and fetched. One test uses fixed numbers on a large snapshot. The other
 * applies the same seeded random edits to an overlay and to a string list, then compares count and
 * content after each step. Shown gives both a common text form for a row, going from position to
 * reference to values.
 */
#include "database/rowoverlay.h"

#include <QRandomGenerator>
#include <QTest>

using database::RowOverlay;

// The overlay against a plain list of what each visible row should show: a snapshot row
// ("s<n>") or an inserted row ("i<tag>"), with updates applied to either.
class TestRowOverlay : public QObject {
    Q_OBJECT

private slots:
    void identityUntilFirstChange();
    void matchesPlainList_data();
    void matchesPlainList();
};

namespace {

QString Shown(const RowOverlay &overlay, std::int64_t row)
{
    const RowOverlay::RowRef ref = overlay.At(row);
    if (const RowOverlay::Values *v = overlay.Replaced(ref))
        return v->front().toString();
    // Without replaced values the row counts as a snapshot row, so an inserted row that lost its
    // values would show up here as a mismatch.
    return QStringLiteral("s%1").arg(ref.index);
}

} // namespace

void TestRowOverlay::identityUntilFirstChange()
{
    RowOverlay overlay;
    overlay.SetSnapshotRows(1'000'000);
    QCOMPARE(overlay.Count(), 1'000'000);
    QCOMPARE(overlay.At(999'999).index, 999'999);
    overlay.Replace(overlay.At(5), {QStringLiteral("u5")});
    QCOMPARE(Shown(overlay, 5), QStringLiteral("u5"));
    overlay.RemoveAt(0); // at the front: no list is built
    QCOMPARE(overlay.Count(), 999'999);
    // With snapshot row 0 gone, visible row r is snapshot row r + 1.
    QCOMPARE(overlay.At(0).index, 1);
    overlay.SetSnapshotRows(1'000'010); // rows fetched later join the end
    QCOMPARE(overlay.Count(), 1'000'009);
    // 1'000'010 snapshot rows less the removed one leave 1'000'009, so the last visible row,
    // 1'000'008, is snapshot row 1'000'009.
    QCOMPARE(overlay.At(1'000'008).index, 1'000'009);
}

void TestRowOverlay::matchesPlainList_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 7u, 42u, 1234u})
        QTest::newRow(qPrintable(QString::number(seed))) << seed;
}

void TestRowOverlay::matchesPlainList()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    RowOverlay overlay;
    QStringList expected;
    std::int64_t snapshotRows = 0;
    const auto grow = [&](int n) {
        for (int i = 0; i < n; ++i)
            expected << QStringLiteral("s%1").arg(snapshotRows + i);
        snapshotRows += n;
        overlay.SetSnapshotRows(snapshotRows);
    };
    grow(20);
    for (int step = 0; step < 400; ++step) {
        const int count = static_cast<int>(expected.size());
        switch (random.bounded(4)) {
        case 0: {
            // The bound is exclusive, so count + 1 also allows an insert after the last row.
            const int at = random.bounded(count + 1);
            const QString tag = QStringLiteral("i%1").arg(step);
            overlay.InsertAt(at, {tag});
            expected.insert(at, tag);
            break;
        }
        case 1:
            if (count > 0) {
                const int at = random.bounded(count);
                overlay.RemoveAt(at);
                expected.removeAt(at);
            }
            break;
        case 2:
            if (count > 0) {
                const int at = random.bounded(count);
                const QString tag = QStringLiteral("u%1").arg(step);
                overlay.Replace(overlay.At(at), {tag});
                expected[at] = tag;
            }
            break;
        default:
            // Adds 0, 1 or 2 rows, so setting an unchanged snapshot size is covered too.
            grow(random.bounded(3));
            break;
        }
        QCOMPARE(overlay.Count(), expected.size());
        for (int r = 0; r < expected.size(); ++r)
            QCOMPARE(Shown(overlay, r), expected[r]);
    }
}

QTEST_APPLESS_MAIN(TestRowOverlay)
#include "tst_rowoverlay.moc"
