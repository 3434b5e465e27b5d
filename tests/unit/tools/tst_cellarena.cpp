// loadbench's engine reference keeps every value of a table in one arena with narrow offsets,
// taken modulo their width: 100,000,000 sample rows hold 9 GiB of values against offsets of 32
// bits. An arena with 8-bit offsets crosses the same wrap with a few hundred bytes.
#include "cellarena.h"

#include <QTest>

#include <stdexcept>
#include <vector>

using loadbench::BasicCellArena;
using loadbench::CellArena;

namespace {

using SmallArena = BasicCellArena<std::uint8_t>;

struct Cell {
    int kind;
    QByteArray bytes;
};

// Appends text cells of the given sizes, with a null and an integer after every third, so that
// the wrap falls before, inside and after fixed and empty cells; returns what was appended.
std::vector<Cell> Fill(SmallArena &arena, const QList<int> &sizes)
{
    std::vector<Cell> cells;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        QByteArray text(sizes[i], Qt::Uninitialized);
        for (qsizetype b = 0; b < text.size(); ++b)
            text[b] = char('a' + (i + b) % 26);
        arena.AppendBytes(SmallArena::Text, text.constData(), std::size_t(text.size()));
        cells.push_back({SmallArena::Text, text});
        if (i % 3 == 2) {
            arena.AppendNull();
            cells.push_back({SmallArena::Null, {}});
            const std::int64_t v = -i;
            arena.AppendInteger(v);
            cells.push_back(
                {SmallArena::Integer, QByteArray(reinterpret_cast<const char *>(&v), sizeof v)});
        }
    }
    return cells;
}

} // namespace

class TestCellArena : public QObject {
    Q_OBJECT

private slots:
    void readsBackEveryCellInOrder_data();
    void readsBackEveryCellInOrder();
    void refusesAValueTheOffsetsCannotSpan();
    void costsAThirtyTwoBitOffsetAndATypeByteACell();
};

void TestCellArena::readsBackEveryCellInOrder_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("within the first 256 bytes") << QList<int>{3, 0, 17, 40, 1};
    QTest::newRow("the wrap inside a value") << QList<int>{200, 100, 5};
    QTest::newRow("a value ending on the wrap") << QList<int>{128, 120, 0, 9};
    QTest::newRow("the largest value, twice") << QList<int>{255, 255, 255};
    QList<int> many;
    for (int i = 0; i < 200; ++i)
        many << (i * 37) % 251;
    QTest::newRow("a hundred wraps") << many;
}

void TestCellArena::readsBackEveryCellInOrder()
{
    QFETCH(QList<int>, sizes);
    SmallArena arena;
    const std::vector<Cell> expected = Fill(arena, sizes);
    QCOMPARE(arena.Cells(), expected.size());

    std::vector<Cell> read;
    arena.ForEachCell([&](SmallArena::CellKind kind, const char *data, std::size_t size) {
        read.push_back({int(kind), QByteArray(data, qsizetype(size))});
    });
    QCOMPARE(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        QCOMPARE(read[i].kind, expected[i].kind);
        QCOMPARE(read[i].bytes, expected[i].bytes);
    }
}

void TestCellArena::refusesAValueTheOffsetsCannotSpan()
{
    SmallArena arena;
    const QByteArray text(256, 'x');
    QVERIFY_THROWS_EXCEPTION(std::length_error,
                             arena.AppendBytes(SmallArena::Blob, text.constData(), 256));
    QCOMPARE(arena.Cells(), std::size_t(0)); // nothing half-appended
}

// The arena is the memory the program's snapshot is measured against (memory / engine): a
// wider offset would make every snapshot look smaller than a plain client's copy.
void TestCellArena::costsAThirtyTwoBitOffsetAndATypeByteACell()
{
    CellArena arena;
    arena.AppendInteger(7);
    arena.AppendReal(0.5);
    arena.AppendBytes(CellArena::Text, "abc", 3);
    arena.AppendNull();
    QCOMPARE(arena.ByteCount(), std::size_t(8 + 8 + 3 + 0 + 4 * (4 + 1)));
}

QTEST_GUILESS_MAIN(TestCellArena)
#include "tst_cellarena.moc"
