#include "engines/snapshot.h"

#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

using engines::CellType;
using engines::CellView;
using engines::Column;
using engines::Snapshot;

Q_DECLARE_METATYPE(CellView)

namespace {

std::vector<Column> MakeColumns(int n)
{
    std::vector<Column> columns(n);
    for (int i = 0; i < n; ++i)
        columns[i].name = QStringLiteral("c%1").arg(i);
    return columns;
}

CellView Integer(std::int64_t v, CellType type = CellType::Integer)
{
    CellView c;
    c.type = type;
    c.integer = v;
    return c;
}

CellView Real(double v)
{
    CellView c;
    c.type = CellType::Real;
    c.real = v;
    return c;
}

CellView Bytes(std::string_view bytes, CellType type = CellType::Text)
{
    CellView c;
    c.type = type;
    c.bytes = bytes;
    return c;
}

void CompareCells(const CellView &actual, const CellView &expected)
{
    QCOMPARE(actual.type, expected.type);
    switch (expected.type) {
    case CellType::Null:
        break;
    case CellType::Real:
        QCOMPARE(std::memcmp(&actual.real, &expected.real, sizeof(double)), 0);
        break;
    case CellType::Text:
    case CellType::Blob:
    case CellType::Decimal:
        QCOMPARE(actual.bytes.size(), expected.bytes.size());
        QVERIFY(actual.bytes == expected.bytes);
        break;
    default:
        QCOMPARE(actual.integer, expected.integer);
        break;
    }
}

// The row a writer and a reader agree on without sharing anything but the snapshot.
std::string RowText(std::int64_t row)
{
    return "row " + std::to_string(row) + std::string(static_cast<std::size_t>(row % 37), 'x');
}

} // namespace

class TestSnapshot : public QObject {
    Q_OBJECT

private slots:
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void valueLargerThanABlock();
    void manyColumns();
    void manyRowsAcrossPagesAndBlocks();
    void directoryPagesAfterRowsOfAnyLength_data();
    void directoryPagesAfterRowsOfAnyLength();
    void rowsAppearOnlyWhenPublished();
    void concurrentReaderSeesPublishedRows();
};

void TestSnapshot::valuesRoundTrip_data()
{
    QTest::addColumn<CellView>("cell");
    static const std::string blob("\0\x01\xff\0bytes", 9);
    static const std::string unicode("名字 Ünïcødé 😀");
    QTest::newRow("null") << CellView{};
    QTest::newRow("integer min") << Integer(std::numeric_limits<std::int64_t>::min());
    QTest::newRow("integer max") << Integer(std::numeric_limits<std::int64_t>::max());
    QTest::newRow("real") << Real(-1234.5678e-300);
    QTest::newRow("real nan") << Real(std::numeric_limits<double>::quiet_NaN());
    QTest::newRow("empty text") << Bytes("");
    QTest::newRow("unicode text") << Bytes(unicode);
    QTest::newRow("blob with zero bytes") << Bytes(blob, CellType::Blob);
    QTest::newRow("empty blob") << Bytes("", CellType::Blob);
    QTest::newRow("boolean") << Integer(1, CellType::Boolean);
    QTest::newRow("date") << Integer(-719162, CellType::Date);
    QTest::newRow("datetime") << Integer(1700000000123, CellType::DateTime);
    QTest::newRow("decimal") << Bytes("-123.4500", CellType::Decimal);
}

void TestSnapshot::valuesRoundTrip()
{
    QFETCH(CellView, cell);
    // The value between neighbours of other kinds, so that a slot or an offset that is off by
    // one shows in them too.
    Snapshot snapshot(MakeColumns(3));
    const CellView before = Bytes("before");
    const CellView after = Integer(42);
    const CellView row[] = {before, cell, after};
    snapshot.AppendRow(row);
    snapshot.AppendRow(row);
    snapshot.Publish();
    QCOMPARE(snapshot.PublishedRows(), 2);
    for (int r = 0; r < 2; ++r) {
        CompareCells(snapshot.Cell(r, 0), before);
        CompareCells(snapshot.Cell(r, 1), cell);
        CompareCells(snapshot.Cell(r, 2), after);
    }
}

void TestSnapshot::valueLargerThanABlock()
{
    Snapshot snapshot(MakeColumns(2));
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31);
    const CellView small[] = {Integer(1), Bytes("small")};
    const CellView large[] = {Integer(2), Bytes(big, CellType::Blob)};
    snapshot.AppendRow(small);
    snapshot.AppendRow(large);
    snapshot.AppendRow(small);
    snapshot.Publish();

    CompareCells(snapshot.Cell(0, 1), Bytes("small"));
    CompareCells(snapshot.Cell(1, 1), Bytes(big, CellType::Blob));
    CompareCells(snapshot.Cell(2, 1), Bytes("small"));
    QVERIFY(snapshot.ByteCount() >= big.size());
    QVERIFY(snapshot.ByteCount() < big.size() + 2 * 1024 * 1024);
}

void TestSnapshot::manyColumns()
{
    const int n = 300;
    Snapshot snapshot(MakeColumns(n));
    std::vector<std::string> texts(n);
    std::vector<CellView> row(n);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < n; ++c) {
            texts[c] = std::to_string(r * 1000 + c);
            row[c] = c % 3 == 0 ? Integer(r * 1000 + c) : c % 3 == 1 ? Bytes(texts[c]) : CellView{};
        }
        snapshot.AppendRow(row.data());
    }
    snapshot.Publish();
    QCOMPARE(snapshot.ColumnCount(), n);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < n; ++c) {
            const std::string text = std::to_string(r * 1000 + c);
            CompareCells(snapshot.Cell(r, c), c % 3 == 0 ? Integer(r * 1000 + c) : c % 3 == 1 ? Bytes(text) : CellView{});
        }
    }
}

void TestSnapshot::manyRowsAcrossPagesAndBlocks()
{
    // Enough rows for several directory pages and several blocks.
    const std::int64_t rows = 50'000;
    Snapshot snapshot(MakeColumns(3));
    std::size_t payload = 0;
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::string text = RowText(r);
        payload += text.size();
        const CellView row[] = {Integer(r), Bytes(text), Real(r * 0.25)};
        snapshot.AppendRow(row);
    }
    snapshot.Publish();
    QCOMPARE(snapshot.PublishedRows(), rows);
    for (std::int64_t r = 0; r < rows; ++r) {
        CompareCells(snapshot.Cell(r, 0), Integer(r));
        CompareCells(snapshot.Cell(r, 1), Bytes(RowText(r)));
        CompareCells(snapshot.Cell(r, 2), Real(r * 0.25));
    }

    // Compact: the cells and the row directory, plus at most the unused rest of one block.
    const std::size_t perRow = 3 * 9 + sizeof(void *);
    const std::size_t expected = rows * perRow + payload;
    QVERIFY2(snapshot.ByteCount() >= expected, qPrintable(QString::number(snapshot.ByteCount())));
    QVERIFY2(snapshot.ByteCount() <= expected + expected / 20 + 64 * 1024,
             qPrintable(QStringLiteral("%1 bytes held for %2 bytes of rows").arg(snapshot.ByteCount()).arg(expected)));
}

void TestSnapshot::directoryPagesAfterRowsOfAnyLength_data()
{
    // The first row's length sets where in its block the next directory page would begin:
    // every other row is one type byte and one 8-byte slot, so the rows before each page
    // leave the block filled to that many bytes past a multiple of 8. (A sanitizer build
    // with alignment checks catches a page that is not aligned for the addresses it holds.)
    QTest::addColumn<int>("firstRowExtra");
    for (int extra = 0; extra < 8; ++extra)
        QTest::addRow("fill ends %d bytes past a multiple of 8", extra) << extra;
}

void TestSnapshot::directoryPagesAfterRowsOfAnyLength()
{
    QFETCH(int, firstRowExtra);
    const std::int64_t rows = 3 * 4096 + 5; // into the third directory page
    Snapshot snapshot(MakeColumns(1));
    const std::string first(static_cast<std::size_t>(firstRowExtra), 'a');
    const CellView head[] = {Bytes(first)};
    snapshot.AppendRow(head);
    for (std::int64_t r = 1; r < rows; ++r) {
        const CellView row[] = {Integer(r * 7)};
        snapshot.AppendRow(row);
    }
    snapshot.Publish();
    QCOMPARE(snapshot.PublishedRows(), rows);
    CompareCells(snapshot.Cell(0, 0), Bytes(first));
    for (std::int64_t r = 1; r < rows; ++r)
        CompareCells(snapshot.Cell(r, 0), Integer(r * 7));
}

void TestSnapshot::rowsAppearOnlyWhenPublished()
{
    Snapshot snapshot(MakeColumns(1));
    const CellView row[] = {Integer(7)};
    snapshot.AppendRow(row);
    snapshot.AppendRow(row);
    QCOMPARE(snapshot.AppendedRows(), 2);
    QCOMPARE(snapshot.PublishedRows(), 0);
    snapshot.Publish();
    QCOMPARE(snapshot.PublishedRows(), 2);
    snapshot.AppendRow(row);
    QCOMPARE(snapshot.PublishedRows(), 2);
}

void TestSnapshot::concurrentReaderSeesPublishedRows()
{
    const std::int64_t rows = 200'000;
    Snapshot snapshot(MakeColumns(3));
    std::atomic<bool> writerFailed{false};

    std::thread writer([&] {
        try {
            for (std::int64_t r = 0; r < rows; ++r) {
                const std::string text = RowText(r);
                const CellView row[] = {Integer(r), Bytes(text), r % 5 == 0 ? CellView{} : Real(r * 0.5)};
                snapshot.AppendRow(row);
                if (r % 97 == 0)
                    snapshot.Publish();
            }
            snapshot.Publish();
        } catch (...) {
            writerFailed = true;
            snapshot.Publish();
        }
    });

    // The reader checks every row once it is published, and rereads older ones meanwhile:
    // published rows must neither move nor change while the writer goes on.
    std::int64_t checked = 0;
    std::int64_t mismatches = 0;
    std::uint64_t probe = 1;
    while (checked < rows && !writerFailed) {
        const std::int64_t published = snapshot.PublishedRows();
        for (; checked < published; ++checked) {
            const CellView id = snapshot.Cell(checked, 0);
            const CellView text = snapshot.Cell(checked, 1);
            const CellView real = snapshot.Cell(checked, 2);
            if (id.type != CellType::Integer || id.integer != checked || text.bytes != RowText(checked)
                || real.type != (checked % 5 == 0 ? CellType::Null : CellType::Real)
                || (checked % 5 != 0 && real.real != checked * 0.5))
                ++mismatches;
        }
        if (published > 0) {
            probe = probe * 6364136223846793005ull + 1442695040888963407ull;
            const auto old = static_cast<std::int64_t>((probe >> 17) % static_cast<std::uint64_t>(published));
            if (snapshot.Cell(old, 0).integer != old || snapshot.Cell(old, 1).bytes != RowText(old))
                ++mismatches;
        }
    }
    writer.join();
    QVERIFY(!writerFailed);
    QCOMPARE(mismatches, 0);
    QCOMPARE(checked, rows);
}

QTEST_GUILESS_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
