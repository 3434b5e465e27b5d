#include "engines/blocksupply.h"
#include "engines/snapshot.h"
#include "engines/snapshotrows.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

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

// A double with exactly these bits, for NaN payloads and the like.
CellView RealBits(std::uint64_t bits)
{
    return Real(std::bit_cast<double>(bits));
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
    void manyColumns_data();
    void manyColumns();
    void nullInEveryColumn_data();
    void nullInEveryColumn();
    void rowsTakeWhatTheirValuesNeed();
    void manyRowsAcrossPagesAndBlocks();
    void directoryPagesAfterRowsOfAnyLength_data();
    void directoryPagesAfterRowsOfAnyLength();
    void rowsOfTheirOwnBlockAtDirectoryPageEdges();
    void rowsThatMeetTheirBlocksEnd_data();
    void rowsThatMeetTheirBlocksEnd();
    void rowsAppearOnlyWhenPublished();
    void appendingGoesOnAfterItEnded();
    void aReloadWritesOverTheClosedRowsMemory();
    void concurrentReaderSeesPublishedRows_data();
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

    // Integers at the edges of each stored width, for every type that holds an integer.
    using L = std::numeric_limits<std::int64_t>;
    const std::int64_t edges[] = {0,
                                  1,
                                  -1,
                                  127,
                                  128,
                                  -128,
                                  -129,
                                  255,
                                  256,
                                  32767,
                                  32768,
                                  -32768,
                                  -32769,
                                  (std::int64_t(1) << 23) - 1,
                                  std::int64_t(1) << 23,
                                  -(std::int64_t(1) << 23) - 1,
                                  2147483647,
                                  2147483648,
                                  -2147483648LL,
                                  -2147483649LL,
                                  (std::int64_t(1) << 55) - 1,
                                  std::int64_t(1) << 55,
                                  -(std::int64_t(1) << 55) - 1,
                                  L::max() - 1,
                                  L::max(),
                                  L::min() + 1,
                                  L::min()};
    const std::pair<CellType, const char *> integerTypes[] = {{CellType::Integer, "integer"},
                                                              {CellType::Boolean, "boolean"},
                                                              {CellType::Date, "date"},
                                                              {CellType::DateTime, "datetime"}};
    for (const auto &[type, name] : integerTypes) {
        for (std::int64_t v : edges)
            QTest::addRow("%s %lld", name, static_cast<long long>(v)) << Integer(v, type);
    }
    QTest::newRow("boolean 0") << Integer(0, CellType::Boolean);

    // Doubles bit for bit, whatever their low bytes hold.
    QTest::newRow("real +0") << Real(0.0);
    QTest::newRow("real -0") << Real(-0.0);
    QTest::newRow("real +inf") << Real(std::numeric_limits<double>::infinity());
    QTest::newRow("real -inf") << Real(-std::numeric_limits<double>::infinity());
    QTest::newRow("real nan with payload") << RealBits(0x7ff8'0000'dead'beefull);
    QTest::newRow("real negative nan, low payload bit") << RealBits(0xfff0'0000'0000'0001ull);
    QTest::newRow("real signalling nan") << RealBits(0x7ff4'0000'0000'0000ull);
    QTest::newRow("real smallest subnormal") << RealBits(1);
    QTest::newRow("real smallest normal") << Real(std::numeric_limits<double>::min());
    QTest::newRow("real max") << Real(std::numeric_limits<double>::max());
    QTest::newRow("real 0.5") << Real(0.5);
    QTest::newRow("real 1") << Real(1.0);
    QTest::newRow("real 41423.77") << Real(41423.77);
    QTest::newRow("real low byte only") << RealBits(0x0000'0000'0000'00ffull);
    QTest::newRow("real high byte only") << RealBits(0xff00'0000'0000'0000ull);

    // Lengths at the edges of the length's own encoding.
    static const std::string lengths[] = {std::string(1, 'a'),     std::string(14, 'b'),
                                          std::string(15, 'c'),    std::string(16, 'd'),
                                          std::string(127, 'e'),   std::string(128, 'f'),
                                          std::string(16383, 'g'), std::string(16384, 'h')};
    for (const std::string &text : lengths) {
        QTest::addRow("text of %zu", text.size()) << Bytes(text);
        QTest::addRow("blob of %zu", text.size()) << Bytes(text, CellType::Blob);
        QTest::addRow("decimal of %zu", text.size()) << Bytes(text, CellType::Decimal);
    }
    // Short values are copied in pieces of a fixed width that overlap: every byte different, so
    // that a piece put one byte off, or a byte left out, shows.
    static const std::vector<std::string> distinct = [] {
        std::vector<std::string> texts;
        for (std::size_t n : {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33}) {
            std::string t(n, '\0');
            for (std::size_t i = 0; i < n; ++i)
                t[i] = static_cast<char>('A' + i);
            texts.push_back(t);
        }
        return texts;
    }();
    for (const std::string &text : distinct)
        QTest::addRow("text of %zu different bytes", text.size()) << Bytes(text);
    static const std::string huge = [] {
        std::string s(16 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char>('a' + i % 26);
        return s;
    }();
    QTest::newRow("text of 16 MiB") << Bytes(huge);
    QTest::newRow("empty decimal") << Bytes("", CellType::Decimal);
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

void TestSnapshot::manyColumns_data()
{
    // Counts on either side of where a row starts to keep the offsets of every 16th cell, and
    // texts long enough to make a row of 2,000 columns larger than a block.
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("textBytes");
    QTest::newRow("1 column") << 1 << 0;
    QTest::newRow("2 columns") << 2 << 0;
    QTest::newRow("16 columns") << 16 << 0;
    QTest::newRow("17 columns") << 17 << 0;
    QTest::newRow("32 columns") << 32 << 0;
    QTest::newRow("33 columns") << 33 << 0;
    QTest::newRow("64 columns") << 64 << 0;
    QTest::newRow("65 columns") << 65 << 0;
    QTest::newRow("300 columns") << 300 << 0;
    QTest::newRow("2000 columns") << 2000 << 0;
    QTest::newRow("2000 columns, row larger than a block") << 2000 << 1600;
}

void TestSnapshot::manyColumns()
{
    QFETCH(int, columns);
    QFETCH(int, textBytes);
    const int n = columns;
    Snapshot snapshot(MakeColumns(n));
    // Integers of every width, texts, NULLs and doubles, so that cells differ in size.
    const auto text = [&](int r, int c) {
        return std::to_string(r * 1000 + c)
               + std::string(static_cast<std::size_t>(textBytes + c % 7), 't');
    };
    const auto cell = [&](int r, int c, const std::string &t) {
        switch (c % 4) {
        case 0:
            return Integer((std::int64_t(r) * 1000 + c) << (c % 64));
        case 1:
            return Bytes(t);
        case 2:
            return CellView{};
        default:
            return Real(r + c / 8.0);
        }
    };
    std::vector<std::string> texts(n);
    std::vector<CellView> row(n);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < n; ++c) {
            texts[c] = text(r, c);
            row[c] = cell(r, c, texts[c]);
        }
        snapshot.AppendRow(row.data());
    }
    snapshot.Publish();
    QCOMPARE(snapshot.ColumnCount(), n);
    // Last column first: a cell must not depend on the one read before it.
    for (int r = 0; r < 3; ++r) {
        for (int c = n - 1; c >= 0; --c) {
            const std::string t = text(r, c);
            CompareCells(snapshot.Cell(r, c), cell(r, c, t));
        }
    }
}

void TestSnapshot::nullInEveryColumn_data()
{
    QTest::addColumn<int>("columns");
    QTest::newRow("1 column") << 1;
    QTest::newRow("33 columns") << 33;
    QTest::newRow("2000 columns") << 2000;
}

void TestSnapshot::nullInEveryColumn()
{
    // One column at a time NULL among integers, and a row all NULL.
    QFETCH(int, columns);
    const int n = columns;
    Snapshot snapshot(MakeColumns(n));
    std::vector<CellView> row(n);
    const int step = n > 100 ? 97 : 1;
    std::vector<int> nullAt;
    for (int c = 0; c < n; c += step)
        nullAt.push_back(c);
    for (int at : nullAt) {
        for (int c = 0; c < n; ++c)
            row[c] = c == at ? CellView{} : Integer(c + 1);
        snapshot.AppendRow(row.data());
    }
    std::fill(row.begin(), row.end(), CellView{});
    snapshot.AppendRow(row.data());
    snapshot.Publish();
    for (std::size_t r = 0; r < nullAt.size(); ++r) {
        for (int c = 0; c < n; ++c)
            CompareCells(snapshot.Cell(static_cast<std::int64_t>(r), c),
                         c == nullAt[r] ? CellView{} : Integer(c + 1));
    }
    for (int c = 0; c < n; ++c)
        CompareCells(snapshot.Cell(static_cast<std::int64_t>(nullAt.size()), c), CellView{});
}

void TestSnapshot::rowsTakeWhatTheirValuesNeed()
{
    // Small integers, booleans and NULLs take about a byte each, short texts their length and a
    // byte: here 1 + 1 (a small integer), 1 (NULL), 1 + 2 (text), 1 (false), 1 + 2 (an integer
    // over 127), 1 + 1 (0.5) and the row's place in the directory.
    const std::int64_t rows = 500'000;
    Snapshot snapshot(MakeColumns(6));
    for (std::int64_t r = 0; r < rows; ++r) {
        const CellView row[] = {
            Integer(r % 100),        CellView{}, Bytes("ab"), Integer(0, CellType::Boolean),
            Integer(200 + r % 1000), Real(0.5)};
        snapshot.AppendRow(row);
    }
    snapshot.Publish();
    const std::size_t perRow = 2 + 1 + 3 + 1 + 3 + 2 + sizeof(void *);
    const std::size_t expected = rows * perRow;
    QVERIFY2(snapshot.ByteCount() <= expected + expected / 20 + 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes held for %2 bytes of rows")
                            .arg(snapshot.ByteCount())
                            .arg(expected)));
    for (std::int64_t r = 0; r < rows; r += 997) {
        CompareCells(snapshot.Cell(r, 0), Integer(r % 100));
        CompareCells(snapshot.Cell(r, 4), Integer(200 + r % 1000));
        CompareCells(snapshot.Cell(r, 5), Real(0.5));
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

    // Compact: the cells and the row directory, plus at most the unused rest of one block. Each
    // row: three tags, an integer of at most 3 bytes, a length byte (texts of 15 to 127 bytes),
    // a double of r / 4 in at most 4 bytes, and the row's address.
    const std::size_t perRow = 3 + 3 + 1 + 4 + sizeof(void *);
    const std::size_t expected = rows * perRow + payload;
    const std::size_t least = rows * (3 + sizeof(void *)) + payload;
    QVERIFY2(snapshot.ByteCount() >= least, qPrintable(QString::number(snapshot.ByteCount())));
    QVERIFY2(snapshot.ByteCount() <= expected + expected / 20 + 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes held for %2 bytes of rows")
                            .arg(snapshot.ByteCount())
                            .arg(expected)));
}

void TestSnapshot::directoryPagesAfterRowsOfAnyLength_data()
{
    // The first row's length shifts where in its block each later directory page would begin,
    // the rows before it leaving the block filled to any byte. (A sanitizer build with
    // alignment checks catches a page that is not aligned for the entries it holds.)
    QTest::addColumn<int>("firstRowExtra");
    for (int extra = 0; extra < 8; ++extra)
        QTest::addRow("fill ends %d bytes past a multiple of 8", extra) << extra;
}

void TestSnapshot::directoryPagesAfterRowsOfAnyLength()
{
    QFETCH(int, firstRowExtra);
    const std::int64_t rows = 3 * 4096 + 5; // across several directory pages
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

void TestSnapshot::rowsOfTheirOwnBlockAtDirectoryPageEdges()
{
    // A row larger than a block gets a block of its own while later small rows go on filling
    // the block before it, so a page's rows are not in the order of their blocks. Large rows
    // at the end and the start of pages (of 2,048 rows), and small ones between them.
    const std::int64_t rows = 4200;
    const std::int64_t large[] = {0, 2040, 2046, 2047, 2048, 2050, 4095, 4096};
    const auto isLarge = [&](std::int64_t r) {
        return std::find(std::begin(large), std::end(large), r) != std::end(large);
    };
    std::string big(1024 * 1024 + 512 * 1024, '\0');
    const auto bigFor = [&](std::int64_t r) {
        std::memcpy(big.data(), &r, sizeof r);
        std::memcpy(big.data() + big.size() - sizeof r, &r, sizeof r);
        return Bytes(big, CellType::Blob);
    };
    Snapshot snapshot(MakeColumns(2));
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::string text = RowText(r);
        const CellView row[] = {Integer(r), isLarge(r) ? bigFor(r) : Bytes(text)};
        snapshot.AppendRow(row);
    }
    snapshot.Publish();
    for (std::int64_t r = 0; r < rows; ++r) {
        CompareCells(snapshot.Cell(r, 0), Integer(r));
        CompareCells(snapshot.Cell(r, 1), isLarge(r) ? bigFor(r) : Bytes(RowText(r)));
    }
}

void TestSnapshot::rowsThatMeetTheirBlocksEnd_data()
{
    // A row is written straight into its block while it fits there, and written again where its
    // whole size fits when it meets the block's end: numbers before and after a value of each
    // length, so that the end falls before, inside and after the value, and rows of nearly a
    // block (the first fits a fresh block only by its exact size, the second not at all).
    // Each gathered first (AppendRow) and read cell by cell as it is written (AppendRowOf, as
    // a fetch loop writes), where a row that meets the end is gathered then.
    QTest::addColumn<bool>("readAsWritten");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("rows");
    for (const bool readAsWritten : {false, true}) {
        const char *const how = readAsWritten ? "read as written" : "gathered";
        for (const int length : {0, 14, 15, 31, 32, 127, 128, 4000, 65'536})
            QTest::addRow("%s, values of %d bytes", how, length)
                << readAsWritten << length << (3 << 20) / (length + 24) + 5;
        QTest::addRow("%s, values of nearly a block", how) << readAsWritten << (1 << 20) - 40 << 6;
        QTest::addRow("%s, values of a block", how) << readAsWritten << (1 << 20) << 4;
    }
}

void TestSnapshot::rowsThatMeetTheirBlocksEnd()
{
    QFETCH(bool, readAsWritten);
    QFETCH(int, length);
    QFETCH(int, rows);
    const auto valueOf = [&](std::int64_t r) {
        std::string value(static_cast<std::size_t>(length), static_cast<char>('a' + r % 26));
        if (length >= 8) {
            std::memcpy(value.data(), &r, sizeof r);
            std::memcpy(value.data() + value.size() - sizeof r, &r, sizeof r);
        }
        return value;
    };
    const auto rowOf = [](std::int64_t r, const std::string &value) {
        return std::vector<CellView>{Integer(r), Integer(-r * 1'000'003), Bytes(value),
                                     Integer(r << 40), Real(r * 0.5 + 0.25)};
    };
    Snapshot snapshot(MakeColumns(5));
    std::size_t payload = 0;
    bool inOrder = true;
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::string value = valueOf(r);
        payload += value.size();
        const std::vector<CellView> row = rowOf(r, value);
        if (!readAsWritten) {
            snapshot.AppendRow(row.data());
            continue;
        }
        // Asked for in order, from the first again when the row is gathered after all.
        std::size_t next = 0;
        CellView spill[5];
        snapshot.AppendRowOf(
            [&](std::size_t i) {
                if (i == 0)
                    next = 0;
                inOrder = inOrder && i == next++;
                return row[i];
            },
            spill);
    }
    QVERIFY2(inOrder, "a cell was asked for out of order");
    snapshot.Publish();
    QCOMPARE(snapshot.PublishedRows(), std::int64_t(rows));
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::string value = valueOf(r);
        const std::vector<CellView> expected = rowOf(r, value);
        for (int c = 0; c < 5; ++c)
            CompareCells(snapshot.Cell(r, c), expected[static_cast<std::size_t>(c)]);
    }
    // Rows that fit are not moved on to a new block early: at most the unused rest of a block
    // for each block's worth of rows, and the last block's (rows of a block or more each hold
    // a block of their own, rounded up to a page).
    const std::size_t perRow = 5 + 3 + 4 + 3 + 8 + 8 + sizeof(void *);
    const std::size_t expected = payload + std::size_t(rows) * perRow;
    const std::size_t slack = length >= (1 << 20) - 64 ? std::size_t(rows) * 4096 + (2u << 20)
                                                       : expected / 16 + (2u << 20);
    QVERIFY2(snapshot.ByteCount() <= expected + slack,
             qPrintable(QStringLiteral("%1 bytes held for %2 bytes of rows")
                            .arg(snapshot.ByteCount())
                            .arg(expected)));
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

void TestSnapshot::appendingGoesOnAfterItEnded()
{
    // Blocks come from the helper before the end and from the writer's own mapping after it;
    // rows on either side of it, several blocks of each, read back whole.
    Snapshot snapshot(MakeColumns(2));
    const std::string text(1000, 'x');
    const std::int64_t perPart = 8'000; // about 8 MB
    std::int64_t r = 0;
    for (; r < perPart; ++r) {
        const CellView row[] = {Integer(r), Bytes(text)};
        snapshot.AppendRow(row);
    }
    snapshot.Publish();
    const std::size_t bytesAtEnd = snapshot.ByteCount();
    snapshot.EndAppending();
    QCOMPARE(snapshot.ByteCount(), bytesAtEnd);
    for (; r < 2 * perPart; ++r) {
        const CellView row[] = {Integer(r), Bytes(text)};
        snapshot.AppendRow(row);
    }
    snapshot.Publish();
    snapshot.EndAppending();
    QCOMPARE(snapshot.PublishedRows(), 2 * perPart);
    for (r = 0; r < 2 * perPart; ++r) {
        CompareCells(snapshot.Cell(r, 0), Integer(r));
        CompareCells(snapshot.Cell(r, 1), Bytes(text));
    }
}

void TestSnapshot::aReloadWritesOverTheClosedRowsMemory()
{
    QCoreApplication::processEvents(); // what earlier cases retired goes first
    QCOMPARE(engines::BlockSupply::RetiredBlocks(), std::size_t(0));
    {
        // Rows that leave no byte zero in their blocks: every bit of a value set.
        Snapshot closed(MakeColumns(3));
        const std::string text(200, '\xff');
        const CellView row[] = {Integer(-1), RealBits(~std::uint64_t(0)), Bytes(text)};
        for (int r = 0; r < 30'000; ++r) // about 6 MiB
            closed.AppendRow(row);
        closed.Publish();
        closed.EndAppending();
    }
    const std::size_t retired = engines::BlockSupply::RetiredBlocks();
    QVERIFY(retired >= 5);

    // The open right after takes those blocks, whose bytes are not zero: every value written
    // over them reads back as it went in, the ones that take no byte or few among them.
    Snapshot reload(MakeColumns(4));
    const std::string shortText = "ab";
    const std::string longerText(40, 'z');
    const CellView kinds[][4] = {
        {CellView{}, Integer(0), Real(0.0), Bytes("")},
        {Integer(1), Real(0.5), Bytes(shortText), Bytes("", CellType::Blob)},
        {Real(-0.0), Integer(-129), CellView{}, Bytes(longerText)},
        {Integer(0, CellType::Boolean), Integer(1 << 20, CellType::Date), Real(1.0), CellView{}},
    };
    constexpr std::int64_t kRows = 200'000;
    for (std::int64_t r = 0; r < kRows; ++r)
        reload.AppendRow(kinds[r % 4]);
    reload.Publish();
    QVERIFY(engines::BlockSupply::RetiredBlocks() < retired);
    for (std::int64_t r = 0; r < kRows; ++r) {
        for (int c = 0; c < 4; ++c)
            CompareCells(reload.Cell(r, c), kinds[r % 4][c]);
    }
    // It has ended: the turn of the event loop gives back what it did not take.
    reload.EndAppending();
    QCoreApplication::processEvents();
    QCOMPARE(engines::BlockSupply::RetiredBlocks(), std::size_t(0));
}

void TestSnapshot::concurrentReaderSeesPublishedRows_data()
{
    // Three columns, and a row wide enough to start with offsets into itself.
    QTest::addColumn<int>("extraColumns");
    QTest::addColumn<qint64>("rows");
    QTest::newRow("3 columns") << 0 << qint64(200'000);
    QTest::newRow("40 columns") << 37 << qint64(20'000);
}

void TestSnapshot::concurrentReaderSeesPublishedRows()
{
    QFETCH(int, extraColumns);
    QFETCH(qint64, rows);
    const int n = 3 + extraColumns;
    Snapshot snapshot(MakeColumns(n));
    std::atomic<bool> writerFailed{false};
    // Integers of every width in the extra columns.
    const auto extra = [](std::int64_t r, int c) { return Integer((r << (c % 48)) ^ c); };

    std::thread writer([&] {
        try {
            std::vector<CellView> row(static_cast<std::size_t>(n));
            for (std::int64_t r = 0; r < rows; ++r) {
                const std::string text = RowText(r);
                row[0] = Integer(r);
                row[1] = Bytes(text);
                row[2] = r % 5 == 0 ? CellView{} : Real(r * 0.5);
                for (int c = 3; c < n; ++c)
                    row[static_cast<std::size_t>(c)] = extra(r, c);
                snapshot.AppendRow(row.data());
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
            if (id.type != CellType::Integer || id.integer != checked
                || text.bytes != RowText(checked)
                || real.type != (checked % 5 == 0 ? CellType::Null : CellType::Real)
                || (checked % 5 != 0 && real.real != checked * 0.5)
                || (n > 3
                    && snapshot.Cell(checked, n - 1).integer != extra(checked, n - 1).integer))
                ++mismatches;
        }
        if (published > 0) {
            probe = probe * 6364136223846793005ull + 1442695040888963407ull;
            const auto old = static_cast<std::int64_t>((probe >> 17)
                                                       % static_cast<std::uint64_t>(published));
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
