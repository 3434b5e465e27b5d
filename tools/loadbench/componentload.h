#pragma once

#include "stallmeter.h"

#include "database/adotypes.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

class TComponent;
class TADOConnection;
class TADODataSet;
class TADOCommand;
class TDataSource;
class TDBGrid;

namespace loadbench {

struct ComponentSample {
    double openMs = 0.0; // start tick to the return of Open() (first rows in the grid)
    double loadMs = 0.0; // start tick to the completion event
    StallMeter::Summary stall;
    std::size_t snapshotBytes = 0;
    std::ptrdiff_t rssAddedBytes = 0; // after completion, against the closed state
    std::size_t rssAfterBytes = 0;
    std::int64_t rows = 0;
    int progressEvents = 0;
    // CPU time spent during the load by the UI thread and by every other thread (the fetch):
    // set against the load's wall time they tell waiting for a processor from working.
    double uiCpuMs = 0.0;
    double otherCpuMs = 0.0;
    // The close of the data set right after the load (the window's close frees the rows the
    // same way): set by the run, not by Run(), which leaves the data set open.
    double closeMs = 0.0;
};

// The program's data side built in code: a connection, "select * from Table1" in a data set,
// a data source and a grid in a shown window, so that a load pays for the model and the view
// as it does in the program. The connection stays open between loads, as the program's does.
class ComponentLoad {
public:
    explicit ComponentLoad(const QString &connectionString);
    ~ComponentLoad();

    // Closes the data set, then times one load with the given options and a real event loop:
    // a background mode (eoAsyncFetch, eoAsyncFetchNonBlocking), whose load ends at the
    // completion event, or none, the synchronous open the window makes at start-up, which
    // returns with every row (its open and its load are the same time). Throws the open's
    // error, or the completion's error as Exception.
    //
    // Closed as `start` says: Closed, the close's events handled before the load (the window's
    // first open, with nothing closed just before: the memory it takes is fresh); Reload, the
    // open right after the close with no event between, as the buttons' handlers reload (the
    // load may take the memory of the rows just closed). rssAddedBytes is against the closed
    // state before the load for Closed, and is left 0 for Reload, whose closed state comes
    // only after the close that follows it (see ClosedResidentBytes).
    //
    // With `meter` Off the stall meter does not run (the sample's stall stays empty): its 1 ms
    // timer wakes the UI thread a thousand times a second, which on one processor takes the
    // fetch thread's time (1-4 % of a background load), and no reference pays that.
    enum class Start { Closed, Reload };
    enum class Meter { On, Off };
    ComponentSample Run(TExecuteOptions options, Start start = Start::Closed,
                        Meter meter = Meter::On);
    // The resident memory with the data set closed and its close's events handled.
    std::size_t ClosedResidentBytes();
    // Times the window's count of the rows ("select count(*) from Table1" through a command on
    // the same connection, as the caption's), returning the milliseconds and setting `rows`.
    double TimeCount(std::int64_t &rows);
    void Close();
    // Times Close() with the events it posts (the grid letting go of the rows), in
    // milliseconds; 0 when the data set is closed already.
    double TimeClose();

private:
    std::unique_ptr<TComponent> root_;
    TADOConnection *connection_ = nullptr;
    TADODataSet *dataSet_ = nullptr;
    TDataSource *source_ = nullptr;
    TDBGrid *grid_ = nullptr;
    TADOCommand *count_ = nullptr;
    QWidget window_;
    StallMeter stall_;
};

} // namespace loadbench
