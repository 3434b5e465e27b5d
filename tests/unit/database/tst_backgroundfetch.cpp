#include "database/backgroundfetch.h"
#include "core/exceptions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <new>
#include <thread>

using database::BackgroundFetch;

using engines::CellType;
using engines::CellView;

namespace {

// What leaves the cursor at its failing row.
enum class Failure { EngineError, UnaskedAbort, OutOfMemory };

// Yields `total` rows (id, id * 2), read from `table` when one is given; optionally throws
// (an engine error, or `failure`) after `failAt` rows or holds the worker at `pauseAt` until
// released, so a test can act while the fetch is mid-way.
class CountingCursor : public engines::Cursor {
public:
    explicit CountingCursor(std::int64_t total, std::int64_t failAt = -1,
                            Failure failure = Failure::EngineError, const QString &table = {})
        : total_(total), failAt_(failAt), failure_(failure)
    {
        columns_ = {
            {QStringLiteral("id"), table, table.isEmpty() ? QString() : QStringLiteral("id"),
             CellType::Integer, QString()},
            {QStringLiteral("twice"), table, table.isEmpty() ? QString() : QStringLiteral("twice"),
             CellType::Integer, QString()}};
    }

    const std::vector<engines::Column> &Columns() const override { return columns_; }

    bool DoFetchInto(engines::Snapshot &into, std::int64_t maxRows) override
    {
        for (std::int64_t i = 0; i < maxRows && next_ < total_; ++i, ++next_) {
            if (cancel_.load(std::memory_order_relaxed))
                throw EAbort(QStringLiteral("cancelled"));
            while (next_ == pauseAt.load() && !cancel_.load())
                QThread::yieldCurrentThread();
            if (next_ == failAt_) {
                switch (failure_) {
                case Failure::EngineError:
                    throw EOleException(QStringLiteral("disk I/O error"), 10);
                case Failure::UnaskedAbort:
                    throw EAbort(QStringLiteral("The fetch was cancelled"));
                case Failure::OutOfMemory:
                    throw std::bad_alloc();
                }
            }
            CellView cells[2];
            cells[0].type = cells[1].type = CellType::Integer;
            cells[0].integer = next_;
            cells[1].integer = next_ * 2;
            into.AppendRow(cells);
        }
        return next_ < total_;
    }

    void Cancel() override { cancel_.store(true); }

    std::atomic<std::int64_t> pauseAt{-1};

private:
    std::vector<engines::Column> columns_;
    std::int64_t total_;
    std::int64_t failAt_;
    Failure failure_;
    std::int64_t next_ = 0;
    std::atomic<bool> cancel_{false};
};

struct Recorder {
    std::vector<std::int64_t> progress;
    int completions = 0;
    QString error;
    Qt::HANDLE progressThread = nullptr;
};

std::unique_ptr<BackgroundFetch>
StartFetch(QObject *receiver, std::unique_ptr<CountingCursor> cursor,
           std::shared_ptr<engines::Snapshot> snapshot, Recorder &r,
           int progressIntervalMs = BackgroundFetch::DefaultProgressIntervalMs)
{
    return std::make_unique<BackgroundFetch>(
        receiver, std::move(cursor), std::move(snapshot),
        [&r](std::int64_t rows) {
            r.progressThread = QThread::currentThreadId();
            r.progress.push_back(rows);
        },
        [&r](std::exception_ptr error) {
            ++r.completions;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const Exception &e) {
                    r.error = e.Message();
                } catch (const std::exception &e) {
                    r.error = QString::fromLocal8Bit(e.what());
                }
            }
        },
        progressIntervalMs);
}

std::shared_ptr<engines::Snapshot> NewSnapshot()
{
    CountingCursor shape(0);
    return std::make_shared<engines::Snapshot>(shape.Columns());
}

} // namespace

class tst_BackgroundFetch : public QObject {
    Q_OBJECT

private slots:
    void deliversEveryRowInOrderAndCompletesOnce();
    void errorPartWayCompletesWithTheErrorAndKeepsTheRows();
    void destroyingMidFetchDropsQueuedEvents();
    void waitForRowsBlocksUntilTheRowArrives();
    void anyFailureEndsTheFetchWakesWaitersAndSaysWhere_data();
    void anyFailureEndsTheFetchWakesWaitersAndSaysWhere();
};

void tst_BackgroundFetch::deliversEveryRowInOrderAndCompletesOnce()
{
    QObject receiver;
    Recorder r;
    auto snapshot = NewSnapshot();
    const std::int64_t total = 300000;
    auto fetch = StartFetch(&receiver, std::make_unique<CountingCursor>(total), snapshot, r);

    QTRY_COMPARE_WITH_TIMEOUT(r.completions, 1, 30000);
    QCoreApplication::processEvents(); // nothing further may arrive
    QCOMPARE(r.completions, 1);
    QVERIFY(r.error.isEmpty());
    QVERIFY(fetch->Ended());

    QCOMPARE(snapshot->PublishedRows(), total);
    for (std::int64_t row = 0; row < total; row += 997) {
        QCOMPARE(snapshot->Cell(row, 0).integer, row);
        QCOMPARE(snapshot->Cell(row, 1).integer, row * 2);
    }
    // Progress arrives on the receiver's thread and never goes backwards.
    if (!r.progress.empty())
        QCOMPARE(r.progressThread, QThread::currentThreadId());
    QVERIFY(std::is_sorted(r.progress.begin(), r.progress.end()));
    for (std::int64_t rows : r.progress)
        QVERIFY(rows <= total);
}

void tst_BackgroundFetch::errorPartWayCompletesWithTheErrorAndKeepsTheRows()
{
    QObject receiver;
    Recorder r;
    auto snapshot = NewSnapshot();
    auto fetch = StartFetch(&receiver, std::make_unique<CountingCursor>(100000, 5000), snapshot, r);

    QTRY_COMPARE_WITH_TIMEOUT(r.completions, 1, 30000);
    QCOMPARE(r.error, QStringLiteral("The load stopped after 5,000 rows: disk I/O error"));
    QCOMPARE(snapshot->PublishedRows(), 5000);
    QCOMPARE(snapshot->Cell(4999, 0).integer, 4999);
}

void tst_BackgroundFetch::destroyingMidFetchDropsQueuedEvents()
{
    QObject receiver;
    Recorder r;
    auto snapshot = NewSnapshot();
    auto cursor = std::make_unique<CountingCursor>(1000000);
    cursor->pauseAt = 50000;
    // No interval: the first batch posts a progress call at once, which stays queued because
    // the event loop does not run until the fetch is gone.
    auto fetch = StartFetch(&receiver, std::move(cursor), snapshot, r, 0);
    fetch->WaitForRows(BackgroundFetch::BatchRows * 10);
    fetch.reset(); // must return promptly although the worker is held at its pause

    const auto rowsAtClose = snapshot->PublishedRows();
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(r.completions, 0);
    QVERIFY(r.progress.empty());
    QVERIFY(rowsAtClose < 1000000);
}

void tst_BackgroundFetch::waitForRowsBlocksUntilTheRowArrives()
{
    QObject receiver;
    Recorder r;
    auto snapshot = NewSnapshot();
    const std::int64_t total = 200000;
    auto fetch = StartFetch(&receiver, std::make_unique<CountingCursor>(total), snapshot, r);

    QVERIFY(fetch->WaitForRows(total) == total);
    QCOMPARE(snapshot->Cell(total - 1, 0).integer, total - 1);
    // Asking beyond the end returns once the fetch has ended.
    QCOMPARE(fetch->WaitForRows(total + 10), total);
    QTRY_COMPARE(r.completions, 1);
}

void tst_BackgroundFetch::anyFailureEndsTheFetchWakesWaitersAndSaysWhere_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("message");
    QTest::newRow("engine error, one table")
        << int(Failure::EngineError) << "Table1"
        << "The load of Table1 stopped after 12,345 rows: disk I/O error";
    QTest::newRow("abort no one asked for")
        << int(Failure::UnaskedAbort) << QString()
        << "The load stopped after 12,345 rows: The fetch was cancelled";
    QTest::newRow("out of memory")
        << int(Failure::OutOfMemory) << "Table1"
        << "The load of Table1 stopped after 12,345 rows: not enough memory";
}

// An abort the fetch had not asked for left the worker without marking the fetch ended or
// waking anyone: a blocking wait for a later row slept for ever and no completion came.
void tst_BackgroundFetch::anyFailureEndsTheFetchWakesWaitersAndSaysWhere()
{
    QFETCH(int, failure);
    QFETCH(QString, table);
    QFETCH(QString, message);
    QObject receiver;
    Recorder r;
    auto cursor = std::make_unique<CountingCursor>(100000, 12345, Failure(failure), table);
    cursor->pauseAt = 12345; // held before the failing row until a waiter waits
    CountingCursor *held = cursor.get();
    auto snapshot = std::make_shared<engines::Snapshot>(cursor->Columns());
    auto fetch = StartFetch(&receiver, std::move(cursor), snapshot, r);

    std::atomic<bool> woken{false};
    std::atomic<std::int64_t> rowsSeen{-1};
    BackgroundFetch *const waited = fetch.get();
    std::thread waiter([&woken, &rowsSeen, waited] {
        rowsSeen = waited->WaitForRows(50000); // beyond the failure: only the end wakes it
        woken = true;
    });
    // Should the waiter never wake, it is left asleep on a fetch that is never destroyed, so
    // that the failure is reported instead of ending the run.
    auto leaveAsleep = qScopeGuard([&] {
        if (!waiter.joinable())
            return;
        if (woken) {
            waiter.join();
        } else {
            waiter.detach();
            (void)fetch.release();
        }
    });
    QTRY_COMPARE(snapshot->PublishedRows(), 12288); // the batches before the held one
    held->pauseAt = -1;
    QTRY_VERIFY(woken.load());
    waiter.join();
    QCOMPARE(rowsSeen.load(), 12345);
    QVERIFY(fetch->Ended());
    QTRY_COMPARE(r.completions, 1);
    QCOMPARE(r.error, message);
}

QTEST_GUILESS_MAIN(tst_BackgroundFetch)
#include "tst_backgroundfetch.moc"
