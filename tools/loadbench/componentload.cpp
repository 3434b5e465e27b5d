/*
 * Builds a connection, data set, data source, count command and grid in code, shows the grid in a
 * window, and times opens and closes of the data set there. The constructor wires the components
 * once. Each Run() then closes the data set, opens it with the given options, waits in an event
 * loop if the rows are fetched in the background, and gathers times, CPU use and memory into one
 * sample. Callbacks set on the data set carry the completion time and any fetch error back to
 * Run().
 */
#include "componentload.h"

#include "memoryprobe.h"

#include "controls/dbgrid.h"
#include "database/adocommand.h"
#include "database/adoconnection.h"
#include "database/adodataset.h"
#include "database/datasource.h"
#include "core/component.h"
#include "core/exceptions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <sys/resource.h>
#include <time.h>

#include <optional>

namespace loadbench {

namespace {

// Counts the calling thread alone, so both readings of a difference must come from the same
// thread.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace

ComponentLoad::ComponentLoad(const QString &connectionString)
    : root_(std::make_unique<TComponent>())
{
    connection_ = new TADOConnection(root_.get());
    connection_->SetName(QStringLiteral("ADOConnection1"));
    connection_->SetConnectionString(connectionString);
    connection_->SetLoginPrompt(false);
    connection_->SetMode(cmShareDenyNone);
    dataSet_ = new TADODataSet(root_.get());
    dataSet_->SetName(QStringLiteral("ADODataSet1"));
    dataSet_->SetConnection(connection_);
    dataSet_->SetCommandText(QStringLiteral("select * from Table1"));
    dataSet_->SetCursorType(ctStatic);
    source_ = new TDataSource(root_.get());
    source_->SetName(QStringLiteral("DataSource1"));
    source_->SetDataSet(dataSet_);
    count_ = new TADOCommand(root_.get());
    count_->SetName(QStringLiteral("ADOCommand1"));
    count_->SetConnection(connection_);
    count_->SetCommandText(QStringLiteral("select count(*) from Table1"));
    grid_ = new TDBGrid(root_.get());
    grid_->SetName(QStringLiteral("DBGrid1"));
    grid_->SetBounds(0, 0, 784, 480);
    grid_->SetDataSource(source_);
    grid_->SetParentWidget(&window_);
    // Loaded() comes last, when every property and every link between the components is set.
    for (TComponent *c : {static_cast<TComponent *>(connection_),
                          static_cast<TComponent *>(dataSet_), static_cast<TComponent *>(source_),
                          static_cast<TComponent *>(count_), static_cast<TComponent *>(grid_)})
        c->Loaded();

    // The window's first show and paint are handled here, so that they do not fall into the first
    // timed load.
    window_.resize(800, 500);
    window_.show();
    QCoreApplication::processEvents();
}

ComponentLoad::~ComponentLoad()
{
    Close();
}

void ComponentLoad::Close()
{
    dataSet_->Close();
    QCoreApplication::processEvents();
}

double ComponentLoad::TimeClose()
{
    QElapsedTimer clock;
    clock.start();
    Close();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

double ComponentLoad::TimeCount(std::int64_t &rows)
{
    QElapsedTimer clock;
    clock.start();
    // The clock runs until the value has been read from the recordset, so the time holds the
    // execution and the fetch of the one row.
    const std::unique_ptr<TADORecordset> result = count_->Execute();
    rows = result->Fields()->Item(0)->AsInteger();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

std::size_t ComponentLoad::ClosedResidentBytes()
{
    Close();
    return ResidentBytes();
}

ComponentSample ComponentLoad::Run(TExecuteOptions options, Start start, Meter meter)
{
    std::size_t closedRss = 0;
    if (start == Start::Closed) {
        Close();
        closedRss = ResidentBytes();
    } else {
        dataSet_->Close();
    }
    ComponentSample sample;
    const bool background = options.Contains(eoAsyncFetch)
                            || options.Contains(eoAsyncFetchNonBlocking);

    dataSet_->SetExecuteOptions(options);
    QEventLoop loop;
    QElapsedTimer clock;
    // Completion may arrive while Open() is still running. quit() has no effect on a loop that has
    // not started, so without this flag exec() would wait for an event already past.
    bool completed = false;
    std::optional<QString> failure;
    dataSet_->OnFetchProgress = [&](TCustomADODataSet *, int, int, TEventStatus *) {
        ++sample.progressEvents;
    };
    dataSet_->OnFetchComplete = [&](TCustomADODataSet *, const Exception *error, TEventStatus *) {
        // Taken first, so that the loop's return and the work after it are not counted in the
        // load.
        sample.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        completed = true;
        if (error)
            failure = error->Message();
        loop.quit();
    };

    const bool metered = meter == Meter::On;
    if (metered)
        stall_.Start();
    const double uiCpuStart = ThreadCpuMs();
    const double processCpuStart = ProcessCpuMs();
    clock.start();
    try {
        dataSet_->Open();
    } catch (...) {
        // Run() reuses the same meter, so a failed open stops it before the error goes on to the
        // caller.
        if (metered)
            stall_.Stop();
        throw;
    }
    sample.openMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!background)
        sample.loadMs = sample.openMs; // no completion event: the open returned with every row
    else if (!completed)
        loop.exec();
    if (metered)
        sample.stall = stall_.Stop();
    sample.uiCpuMs = ThreadCpuMs() - uiCpuStart;
    // The process clock includes this thread: with 900 ms for the process and 200 ms here, the
    // other threads used 700 ms.
    sample.otherCpuMs = ProcessCpuMs() - processCpuStart - sample.uiCpuMs;
    dataSet_->OnFetchProgress = nullptr;
    dataSet_->OnFetchComplete = nullptr;
    // The callback only stores the error and it is thrown here, since an exception must not travel
    // through Qt's event loop.
    if (failure)
        throw Exception(*failure);

    QCoreApplication::processEvents(); // the grid paints the rows it shows now
    sample.rows = dataSet_->RecordCount();
    sample.snapshotBytes = dataSet_->SnapshotByteCount();
    sample.rssAfterBytes = ResidentBytes();
    // Subtracted as signed values, because the resident size can also shrink: 90 MiB after 100 MiB
    // gives -10 MiB, not a huge unsigned number.
    if (start == Start::Closed)
        sample.rssAddedBytes = static_cast<std::ptrdiff_t>(sample.rssAfterBytes)
                               - static_cast<std::ptrdiff_t>(closedRss);
    return sample;
}

} // namespace loadbench
