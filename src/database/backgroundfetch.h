#pragma once

#include "loadorigin.h"
#include "engines/engine.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace database {

// Steps the rest of a result into a snapshot on a worker thread while the UI thread reads the
// rows already published.
//
// Progress and completion reach the receiver's thread as queued calls. Progress is coalesced:
// at most one is queued at any time and the worker posts one only every ProgressInterval, so a
// fast fetch cannot flood the event loop. Completion is posted once, after the last publish
// (no progress call comes with it: the receiver reads the final count itself).
// Destroying the fetch stops the worker within a few rows and joins it; calls it had already
// queued are dropped when they arrive.
class BackgroundFetch {
public:
    using ProgressHandler = std::function<void(std::int64_t rowsFetched)>;
    using CompletionHandler = std::function<void(std::exception_ptr error)>;

    static constexpr std::int64_t BatchRows = 2048;
    static constexpr int DefaultProgressIntervalMs = 40;

    // Starts the worker on `cursor`'s rest into `snapshot`; the handlers run on `receiver`'s
    // thread. `receiver`, `cursor` and `snapshot` are not null.
    BackgroundFetch(QObject *receiver, std::unique_ptr<engines::Cursor> cursor,
                    std::shared_ptr<engines::Snapshot> snapshot, ProgressHandler onProgress,
                    CompletionHandler onComplete,
                    int progressIntervalMs = DefaultProgressIntervalMs, LoadOrigin origin = {});
    ~BackgroundFetch();
    BackgroundFetch(const BackgroundFetch &) = delete;
    BackgroundFetch &operator=(const BackgroundFetch &) = delete;

    // True once the worker has published its last row (the completion may still be queued).
    bool Ended() const { return shared_->ended.load(std::memory_order_acquire); }

    // The result being fetched, as a write of one of its rows names it (RowChange::fetchedBy).
    const engines::Cursor *Source() const { return cursor_.get(); }

    // Blocks the calling thread until at least `rows` rows are published or the fetch ended;
    // returns the rows published then.
    std::int64_t WaitForRows(std::int64_t rows);

    // The failure of a load that stopped part-way, said as such: "The load of Table1 stopped
    // after 12,345 rows: 1.mdb: database disk image is malformed". The table is named when every
    // column of the result comes from the same one, else the origin's statement where it is
    // given ("The load of \"select * from Table1\" stopped ..."). A shortage of memory
    // (std::bad_alloc, or EOutOfMemory from an engine) becomes EOutOfMemory naming the origin's
    // source: "The load of Table1 stopped after 12,345 rows: 1.mdb: not enough memory".
    // `columns` are the result's, `rows` how many were read.
    static std::exception_ptr StoppedPartWay(const std::exception_ptr &error,
                                             const std::vector<engines::Column> &columns,
                                             std::int64_t rows, const LoadOrigin &origin = {});
    // Whether `error` is a shortage of memory, which StoppedPartWay says as such.
    static bool IsMemoryShortage(const std::exception_ptr &error);

private:
    struct Shared {
        std::atomic<bool> cancel{false};
        std::atomic<bool> ended{false};
        std::atomic<bool> progressQueued{false};
        // Taken by every wake-up, so that none can fall between a waiter's check and its sleep.
        std::mutex mutex;
        std::condition_variable published;
    };

    void Run(const std::weak_ptr<BackgroundFetch *> &weak);
    void Notify();

    QObject *receiver_; // owns this fetch, so it outlives the worker
    std::unique_ptr<engines::Cursor> cursor_;
    std::shared_ptr<engines::Snapshot> snapshot_;
    ProgressHandler onProgress_;
    CompletionHandler onComplete_;
    int progressIntervalMs_;
    LoadOrigin origin_; // for the message of a load that stops
    std::shared_ptr<Shared> shared_;
    // Queued calls hold a weak reference: once the fetch is gone they find nothing and drop.
    std::shared_ptr<BackgroundFetch *> self_;
    std::thread worker_;
};

} // namespace database
