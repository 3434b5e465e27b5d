#pragma once

#include "loadorigin.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>

namespace engines {
class Cursor;
class Snapshot;
} // namespace engines

class Exception;

namespace database {

class BackgroundFetch;

// Drives a data set's background fetch (eoAsyncFetch, eoAsyncFetchNonBlocking): starts the
// worker, hands what it publishes to the data set, makes a blocking move wait for rows, and
// raises the data set's progress and completion.
//
// Everything runs on the data set's thread. The worker's progress and completion arrive there
// as queued calls; while an engine call of that thread is under way (a write waiting for a
// locked file lets the event loop run: engines::UiWait) they are put off until it is over,
// since the data set or the connection is in use. Each open and
// close starts a new generation, so that a completion put off from an earlier open, or a
// progress handler that closed or reopened the data set, is told from the fetch of now.
class FetchDriver {
public:
    // What the driver does to the data set it fetches for.
    class Host {
    public:
        // Takes the rows published into the snapshot so far into the rows the user sees;
        // returns how many were added.
        virtual int AbsorbPublishedRows() = 0;
        // The data set's fetch events; a handler's failure stays with the data set.
        virtual void RaiseFetchProgress() = 0;
        virtual void RaiseFetchComplete(const Exception *error) = 0;

    protected:
        ~Host() = default;
    };

    // `context` is the data set (the thread queued calls run on; they drop when it is gone).
    FetchDriver(QObject *context, Host &host);
    ~FetchDriver();
    FetchDriver(const FetchDriver &) = delete;
    FetchDriver &operator=(const FetchDriver &) = delete;

    // Starts the worker that fetches the rest of `cursor`'s result into `snapshot`. Throws when
    // the thread cannot start. Its calls are queued, so none arrives before the caller has
    // returned to the event loop; they drop if the fetch is destroyed before it is attached.
    // `origin` names the file and the statement in the message of a load that stops.
    std::unique_ptr<BackgroundFetch> Launch(std::unique_ptr<engines::Cursor> cursor,
                                            std::shared_ptr<engines::Snapshot> snapshot,
                                            const LoadOrigin &origin = {});
    // At each open: the fetch launched for it, or null when the open fetched everything.
    // In the blocking mode a move to a row not yet there waits for it (WaitForRows).
    void Attach(std::unique_ptr<BackgroundFetch> fetch, bool blocking);
    // At each close, before anything else: the worker stops, and no event of its fetch reaches
    // a handler after the close.
    void Stop();

    // Whether a background fetch is still bringing rows.
    bool Running() const { return static_cast<bool>(fetch_); }
    // The result being fetched, for a write of one of its rows (RowChange::fetchedBy); or null.
    const engines::Cursor *Source() const;
    // In the blocking mode, waits until `snapshotRows` rows are published (or the fetch ended)
    // and takes them in; else does nothing.
    void WaitForRows(std::int64_t snapshotRows);

private:
    void Progressed();
    void Completed(std::exception_ptr error);

    QObject *context_;
    Host &host_;
    std::unique_ptr<BackgroundFetch> fetch_;
    bool blocking_ = false;
    bool progressPutOff_ = false; // a progress waits for the end of an engine call
    unsigned generation_ = 0;
};

} // namespace database
