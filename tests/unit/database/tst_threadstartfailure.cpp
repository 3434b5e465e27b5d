#include "support/filetestcase.h"
#include "support/dataside.h"
#include "support/sqlitefile.h"

#include "database/adodataset.h"

#include <QTest>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
#include <system_error>

// Starting a thread fails on demand: this program's pthread_create stands in for the C
// library's, which the standard library's threads call.
namespace {
std::atomic<bool> refuseThreads{false};
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg)
{
    if (refuseThreads.load())
        return EAGAIN;
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attr, start, arg);
}

// An open in a background mode whose worker thread cannot be started.
class TestThreadStartFailure : public FileTestCase {
    Q_OBJECT

private slots:
    void openWhoseWorkerCannotStartKeepsNothing_data();
    void openWhoseWorkerCannotStartKeepsNothing();
};

void TestThreadStartFailure::openWhoseWorkerCannotStartKeepsNothing_data()
{
    QTest::addColumn<int>("option");
    QTest::newRow("eoAsyncFetch") << int(eoAsyncFetch);
    QTest::newRow("eoAsyncFetchNonBlocking") << int(eoAsyncFetchNonBlocking);
}

void TestThreadStartFailure::openWhoseWorkerCannotStartKeepsNothing()
{
    QFETCH(int, option);
    testdb::Exec(file_, "create table Table1(id integer primary key, name text);"
                        "insert into Table1 values (1, 'apple'), (2, 'pear');");
    // The views hear of a new structure in pairs of notifications, or not at all. (The counts
    // outlive the data set, which closes, and so notifies, when it goes.)
    int begun = 0;
    int ended = 0;
    testdb::DataSide side(file_);
    TCustomADODataSet &ds = *side.dataSet;
    ds.SetExecuteOptions(TExecuteOptions{TExecuteOption(option)});
    QObject::connect(&ds, &TCustomADODataSet::StructureAboutToChange, &ds, [&] { ++begun; });
    QObject::connect(&ds, &TCustomADODataSet::StructureChanged, &ds, [&] { ++ended; });

    refuseThreads = true;
    bool failed = false;
    try {
        ds.Open();
    } catch (const std::system_error &) {
        failed = true;
    }
    refuseThreads = false;
    QVERIFY(failed);
    QCOMPARE(begun, ended);
    QVERIFY(!ds.Active());
    QVERIFY(!ds.Fetching());
    QCOMPARE(ds.RecordCount(), 0);

    // Nothing of the failed open is left in the way of the next one.
    ds.Open();
    QCOMPARE(begun, ended);
    QCOMPARE(ds.RecordCount(), 2);
    QTRY_VERIFY(!ds.Fetching());
}

QTEST_GUILESS_MAIN(TestThreadStartFailure)
#include "tst_threadstartfailure.moc"
