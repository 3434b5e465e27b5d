#include "engines/blocksupply.h"

#include <QCoreApplication>
#include <QTest>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

using engines::BlockSupply;

namespace {

constexpr std::size_t kBytes = 64 * 1024;

// The blocks taken, unmapped one by one at the end as the snapshot does.
struct TakenBlocks {
    explicit TakenBlocks(std::size_t size = kBytes) : bytes(size) {}
    std::size_t bytes;
    std::vector<char *> blocks;
    ~TakenBlocks()
    {
        for (char *b : blocks)
            ::munmap(b, bytes);
    }
    char *Take(BlockSupply &supply)
    {
        blocks.reserve(blocks.size() + 1);
        blocks.push_back(supply.Take());
        return blocks.back();
    }
};

bool AllZero(const char *block, std::size_t bytes = kBytes)
{
    return std::all_of(block, block + bytes, [](char c) { return c == 0; });
}

// Whether the memory at `block` is mapped still: msync names an unmapped range.
bool Mapped(char *block, std::size_t bytes = kBytes)
{
    return ::msync(block, bytes, MS_ASYNC) == 0;
}

// Blocks of a closed snapshot as it retires them: each marked with its number.
std::vector<char *> RetireMarked(int count, std::size_t bytes = kBytes)
{
    std::vector<char *> blocks;
    for (int i = 0; i < count; ++i) {
        char *block = BlockSupply::MapPresent(bytes);
        std::memset(block, i + 1, bytes);
        blocks.push_back(block);
    }
    for (char *block : blocks)
        BlockSupply::Retire(block, bytes);
    return blocks;
}

} // namespace

class TestBlockSupply : public QObject {
    Q_OBJECT
private slots:
    void blocksAreZeroedWritableAndApart_data();
    void blocksAreZeroedWritableAndApart();
    void helperStartsAfterTheFirstBlocksAndStaysAhead();
    void stopGivesTheSparesBackAndTakingGoesOn();
    void destroyedWhileTheHelperWorks();
    void retiredBlocksServeALoadThatStartsBeforeTheEventLoopTurns();
    void retiredBlocksGoBackWhenTheEventLoopTurns_data();
    void retiredBlocksGoBackWhenTheEventLoopTurns();
};

void TestBlockSupply::blocksAreZeroedWritableAndApart_data()
{
    QTest::addColumn<std::size_t>("bytes");
    QTest::addColumn<int>("count");
    QTest::newRow("small blocks") << kBytes << 200;
    // The snapshot's size: two blocks make a run on large-page boundaries, unmapped one by one.
    QTest::newRow("blocks of 1 MiB") << (std::size_t(1) << 20) << 40;
}

void TestBlockSupply::blocksAreZeroedWritableAndApart()
{
    QFETCH(std::size_t, bytes);
    QFETCH(int, count);
    // Far more blocks than the helper keeps ready, taken as fast as possible: the writer
    // takes some of its own when the helper falls behind, and every block is one of a kind.
    BlockSupply supply(bytes);
    TakenBlocks taken(bytes);
    std::set<char *> distinct;
    for (int i = 0; i < count; ++i) {
        char *block = taken.Take(supply);
        QVERIFY2(AllZero(block, bytes),
                 qPrintable(QStringLiteral("block %1 was not zeroed").arg(i)));
        std::memset(block, i + 1, bytes);
        QVERIFY(distinct.insert(block).second);
    }
    for (std::size_t i = 0; i < taken.blocks.size(); ++i) {
        const char expected = static_cast<char>(i + 1);
        QCOMPARE(taken.blocks[i][0], expected);
        QCOMPARE(taken.blocks[i][bytes - 1], expected);
    }
    // Apart: no block overlaps another.
    for (auto it = distinct.begin(); std::next(it) != distinct.end(); ++it)
        QVERIFY(*it + bytes <= *std::next(it));
}

void TestBlockSupply::helperStartsAfterTheFirstBlocksAndStaysAhead()
{
    BlockSupply supply(kBytes);
    TakenBlocks taken;
    for (std::size_t i = 0; i < BlockSupply::BlocksBeforeHelper; ++i)
        taken.Take(supply);
    // A small result: no thread, nothing mapped ahead.
    QTest::qWait(50);
    QCOMPARE(supply.Spares(), std::size_t(0));

    // The helper maps whole runs while one more fits under the limit.
    constexpr std::size_t atLeast = BlockSupply::SpareLimit - BlockSupply::BlocksPerRun + 1;
    taken.Take(supply);
    QTRY_VERIFY(supply.Spares() >= atLeast);
    // Taking blocks makes room for more, never more than the limit.
    for (int i = 0; i < 5; ++i) {
        taken.Take(supply);
        QTRY_VERIFY(supply.Spares() >= atLeast);
        QTest::qWait(20);
        QVERIFY(supply.Spares() <= BlockSupply::SpareLimit);
    }
}

void TestBlockSupply::stopGivesTheSparesBackAndTakingGoesOn()
{
    BlockSupply supply(kBytes);
    TakenBlocks taken;
    for (std::size_t i = 0; i <= BlockSupply::BlocksBeforeHelper; ++i)
        taken.Take(supply);
    QTRY_VERIFY(supply.Spares() > BlockSupply::SpareLimit - BlockSupply::BlocksPerRun);

    supply.Stop();
    QCOMPARE(supply.Spares(), std::size_t(0));
    // Later blocks come from the writer's own mapping; no helper starts again.
    for (int i = 0; i < 10; ++i)
        QVERIFY(AllZero(taken.Take(supply)));
    QTest::qWait(50);
    QCOMPARE(supply.Spares(), std::size_t(0));
    supply.Stop(); // twice is harmless
}

void TestBlockSupply::destroyedWhileTheHelperWorks()
{
    // The destructor stops a helper that is mapping or waiting, at any moment.
    for (int round = 0; round < 50; ++round) {
        TakenBlocks taken;
        auto supply = std::make_unique<BlockSupply>(kBytes);
        for (int i = 0; i < 3 + round % 5; ++i)
            taken.Take(*supply);
        supply.reset();
    }
}

void TestBlockSupply::retiredBlocksServeALoadThatStartsBeforeTheEventLoopTurns()
{
    const std::vector<char *> retired = RetireMarked(3);
    QCOMPARE(BlockSupply::RetiredBlocks(), std::size_t(3));

    // A reload: the next supply takes the closed snapshot's blocks first, as they were (no
    // zeroing: what was written there is there), more than its helper's threshold included.
    BlockSupply supply(kBytes);
    TakenBlocks taken;
    for (int i = 0; i < 3; ++i) {
        char *block = taken.Take(supply);
        QVERIFY(std::find(retired.begin(), retired.end(), block) != retired.end());
        QVERIFY(block[0] != 0 && block[kBytes - 1] == block[0]);
    }
    QCOMPARE(BlockSupply::RetiredBlocks(), std::size_t(0));
    QCOMPARE(supply.Spares(), std::size_t(0)); // nothing mapped ahead while retired blocks last
    // Then fresh ones.
    QVERIFY(AllZero(taken.Take(supply)));
    QVERIFY(std::find(retired.begin(), retired.end(), taken.blocks.back()) == retired.end());

    // Blocks retired while it loads, the event loop turning meanwhile, stay for it until it
    // stops: then what it did not take goes back.
    const std::vector<char *> more = RetireMarked(2);
    QVERIFY(std::find(more.begin(), more.end(), taken.Take(supply)) != more.end());
    QCoreApplication::processEvents();
    QCOMPARE(BlockSupply::RetiredBlocks(), std::size_t(1));
    supply.Stop();
    QCOMPARE(BlockSupply::RetiredBlocks(), std::size_t(0));
    for (char *block : more) {
        if (std::find(taken.blocks.begin(), taken.blocks.end(), block) == taken.blocks.end())
            QVERIFY(!Mapped(block));
    }
}

void TestBlockSupply::retiredBlocksGoBackWhenTheEventLoopTurns_data()
{
    QTest::addColumn<QString>("before");
    // Nothing loads before the turn: a closed data set holds no memory afterwards.
    QTest::newRow("the event loop turns") << QStringLiteral("turn");
    // A supply that took none neither gives them back when it stops nor keeps them past it.
    QTest::newRow("a supply that took none stops") << QStringLiteral("stop");
    // A shortage made by the tests is not served by retired blocks: armed, it empties them.
    QTest::newRow("mappings refused") << QStringLiteral("refuse");
}

void TestBlockSupply::retiredBlocksGoBackWhenTheEventLoopTurns()
{
    QFETCH(QString, before);
    const std::vector<char *> retired = RetireMarked(2);
    // A block of another size is not kept beside them.
    char *other = BlockSupply::MapPresent(2 * kBytes);
    BlockSupply::Retire(other, 2 * kBytes);
    QVERIFY(!Mapped(other, 2 * kBytes));
    QCOMPARE(BlockSupply::RetiredBlocks(), std::size_t(2));

    if (before == QLatin1String("stop")) {
        BlockSupply idle(kBytes);
        idle.Stop();
        QCOMPARE(BlockSupply::RetiredBlocks(), std::size_t(2));
        QCoreApplication::processEvents();
    } else if (before == QLatin1String("refuse")) {
        BlockSupply::FailMappingsAfter(1);
        QCOMPARE(BlockSupply::RetiredBlocks(), std::size_t(0));
        // Retired meanwhile: unmapped at once.
        char *block = BlockSupply::MapPresent(kBytes);
        BlockSupply::Retire(block, kBytes);
        QVERIFY(!Mapped(block));
        BlockSupply::FailMappingsAfter(-1);
    } else {
        QCoreApplication::processEvents();
    }
    QCOMPARE(BlockSupply::RetiredBlocks(), std::size_t(0));
    for (char *block : retired)
        QVERIFY(!Mapped(block));
    BlockSupply supply(kBytes);
    TakenBlocks taken;
    QVERIFY(AllZero(taken.Take(supply)));
}

QTEST_GUILESS_MAIN(TestBlockSupply)
#include "tst_blocksupply.moc"
