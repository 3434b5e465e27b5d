#include "database/backgroundfetch.h"
#include "database/fetchdriver.h"
#include "core/exceptions.h"
#include "engines/uiwait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

#include <functional>
#include <utility>

using database::BackgroundFetch;
using database::FetchDriver;

// The fetch driver on its own, with a host that records what it is told: the events of a
// fetch that an open or a close has left behind must not reach the data set of now.
class TestFetchDriver : public QObject {
    Q_OBJECT

private slots:
    void completionPutOffFromAnEarlierOpenIsDropped();
    void progressHandlerThatClosesOrReopens_data();
    void progressHandlerThatClosesOrReopens();
    void waitForRows_data();
    void waitForRows();
};

namespace {

constexpr int kTimeoutMs = 30000;

// `total` rows of one integer column, then an engine error when `fails`.
class RowsCursor : public engines::Cursor {
public:
    RowsCursor(std::int64_t total, bool fails) : total_(total), fails_(fails) {}

    const std::vector<engines::Column> &Columns() const override { return Shape(); }

    bool DoFetchInto(engines::Snapshot &into, std::int64_t maxRows) override
    {
        for (std::int64_t i = 0; i < maxRows && next_ < total_; ++i, ++next_) {
            engines::CellView cell;
            cell.type = engines::CellType::Integer;
            cell.integer = next_;
            into.AppendRow(&cell);
        }
        if (next_ == total_ && fails_)
            throw EOleException(QStringLiteral("disk I/O error"), 10);
        return next_ < total_;
    }

    void Cancel() override {}

    static const std::vector<engines::Column> &Shape()
    {
        static const std::vector<engines::Column> columns{
            {QStringLiteral("ID"), QString(), QString(), engines::CellType::Integer, QString()}};
        return columns;
    }

private:
    std::int64_t total_;
    bool fails_;
    std::int64_t next_ = 0;
};

struct Host : FetchDriver::Host {
    int taken = 0;
    int progress = 0;
    QStringList completions;              // "ok" or the error
    std::function<void()> onNextProgress; // runs once

    int AbsorbPublishedRows() override
    {
        ++taken;
        return 0;
    }
    void RaiseFetchProgress() override
    {
        ++progress;
        if (onNextProgress)
            std::exchange(onNextProgress, nullptr)();
    }
    void RaiseFetchComplete(const Exception *error) override
    {
        completions << (error ? error->Message() : QStringLiteral("ok"));
    }
};

// The data set the driver fetches for: counts the queued calls delivered to it.
class Context : public QObject {
public:
    int queuedCalls = 0;

    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::MetaCall)
            ++queuedCalls;
        return QObject::event(e);
    }
};

// What an open does: the first rows are already there, the worker fetches the rest.
std::shared_ptr<engines::Snapshot> Open(FetchDriver &driver, std::int64_t rows, bool fails,
                                        bool blocking = true)
{
    auto snapshot = std::make_shared<engines::Snapshot>(RowsCursor::Shape());
    driver.Attach(driver.Launch(std::make_unique<RowsCursor>(rows, fails), snapshot), blocking);
    return snapshot;
}

} // namespace

void TestFetchDriver::completionPutOffFromAnEarlierOpenIsDropped()
{
    // A failed fetch completes while a write waits for a locked file; before the write is over
    // the data set is closed and opened again. The error belongs to the fetch that is gone:
    // the new fetch completes, once, with its own result.
    Context context;
    Host host;
    FetchDriver driver(&context, host);
    Open(driver, 10, true);
    {
        const engines::UiWait call; // an engine call of the UI thread under way
        QTRY_COMPARE_WITH_TIMEOUT(context.queuedCalls, 1, kTimeoutMs); // the completion, put off
        QCOMPARE(host.completions, QStringList());
        QCOMPARE(host.taken, 0);
        QVERIFY(driver.Running());

        driver.Stop();
        Open(driver, 10, false);
    }
    QTRY_COMPARE_WITH_TIMEOUT(host.completions.size(), 1, kTimeoutMs);
    QCoreApplication::processEvents();
    QCOMPARE(host.completions, QStringList{QStringLiteral("ok")});
    QVERIFY(!driver.Running());
    QCOMPARE(driver.Source(), nullptr);
}

void TestFetchDriver::progressHandlerThatClosesOrReopens_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::newRow("closes") << false;
    QTest::newRow("reopens") << true;
}

void TestFetchDriver::progressHandlerThatClosesOrReopens()
{
    // The last progress comes before the completion; its handler closes the data set (and
    // opens it again). The failed fetch's completion is not raised after that.
    QFETCH(bool, reopen);
    Context context;
    Host host;
    FetchDriver driver(&context, host);
    Open(driver, 10, true);
    host.onNextProgress = [&] {
        driver.Stop();
        if (reopen)
            Open(driver, 10, false);
    };
    QTRY_VERIFY_WITH_TIMEOUT(host.progress >= 1, kTimeoutMs);
    if (reopen) // the new fetch completes, and only it
        QTRY_COMPARE_WITH_TIMEOUT(host.completions.size(), 1, kTimeoutMs);
    else
        QVERIFY(!driver.Running());
    QCoreApplication::processEvents();
    QCOMPARE(host.completions, reopen ? QStringList{QStringLiteral("ok")} : QStringList());
}

void TestFetchDriver::waitForRows_data()
{
    QTest::addColumn<bool>("blocking");
    QTest::newRow("blocking: waits and takes them in") << true;
    QTest::newRow("non-blocking: returns at once") << false;
}

void TestFetchDriver::waitForRows()
{
    QFETCH(bool, blocking);
    Context context;
    Host host;
    FetchDriver driver(&context, host);
    const std::int64_t rows = 3 * BackgroundFetch::BatchRows;
    const auto snapshot = Open(driver, rows, false, blocking);
    driver.WaitForRows(rows);
    if (blocking) {
        QCOMPARE(snapshot->PublishedRows(), rows);
        QCOMPARE(host.taken, 1);
    } else {
        QCOMPARE(host.taken, 0);
    }
    QCOMPARE(host.completions, QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(host.completions, QStringList{QStringLiteral("ok")}, kTimeoutMs);
    QVERIFY(host.taken >= 1);
    // Once the fetch is over nothing is left to wait for.
    const int taken = host.taken;
    driver.WaitForRows(rows + 1);
    QCOMPARE(host.taken, taken);
}

QTEST_GUILESS_MAIN(TestFetchDriver)
#include "tst_fetchdriver.moc"
