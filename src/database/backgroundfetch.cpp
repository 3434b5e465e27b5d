#include "backgroundfetch.h"

#include "core/exceptions.h"
#include "core/systemerror.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QScopeGuard>

#include <chrono>

namespace database {

namespace {

// Qt's event queue locks with primitives of its own that ThreadSanitizer cannot see, so the
// hand-over of a posted call from the worker to the receiver's thread would look unsynchronised
// to it. Posting and receiving under this mutex makes the hand-over visible; calls are posted a
// few times a second, so it costs nothing.
std::mutex &HandOverMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

BackgroundFetch::BackgroundFetch(QObject *receiver, std::unique_ptr<engines::Cursor> cursor,
                                 std::shared_ptr<engines::Snapshot> snapshot,
                                 ProgressHandler onProgress, CompletionHandler onComplete,
                                 int progressIntervalMs, LoadOrigin origin)
    : receiver_(receiver), cursor_(std::move(cursor)), snapshot_(std::move(snapshot)),
      onProgress_(std::move(onProgress)), onComplete_(std::move(onComplete)),
      progressIntervalMs_(progressIntervalMs), origin_(std::move(origin)),
      shared_(std::make_shared<Shared>()), self_(std::make_shared<BackgroundFetch *>(this))
{
    Q_ASSERT(receiver && cursor_ && snapshot_);
    // The weak reference is taken here, before the worker starts: the destructor may reset
    // self_ before the worker has run a single line.
    worker_ = std::thread([this, weak = std::weak_ptr<BackgroundFetch *>(self_)] { Run(weak); });
}

BackgroundFetch::~BackgroundFetch()
{
    self_.reset(); // queued calls that arrive from now on find nothing
    shared_->cancel.store(true, std::memory_order_relaxed);
    cursor_->Cancel();
    if (worker_.joinable())
        worker_.join();
}

void BackgroundFetch::Notify()
{
    // Always under the mutex, never skipped by a count of waiters read without it: the worker's
    // publish and a waiter's count could each miss the other's store, and the waiter would then
    // sleep until the next batch, or for ever after the last. The lock costs nothing at one
    // batch of rows per call.
    std::lock_guard lock(shared_->mutex);
    shared_->published.notify_all();
}

std::int64_t BackgroundFetch::WaitForRows(std::int64_t rows)
{
    std::unique_lock lock(shared_->mutex);
    shared_->published.wait(lock, [&] {
        return snapshot_->PublishedRows() >= rows || shared_->ended.load(std::memory_order_acquire);
    });
    return snapshot_->PublishedRows();
}

bool BackgroundFetch::IsMemoryShortage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc &) {
        return true;
    } catch (const EOutOfMemory &) {
        return true;
    } catch (...) {
        return false;
    }
}

std::exception_ptr BackgroundFetch::StoppedPartWay(const std::exception_ptr &error,
                                                   const std::vector<engines::Column> &columns,
                                                   std::int64_t rows, const LoadOrigin &origin)
{
    const QString &source = origin.source;
    QString table;
    for (const engines::Column &column : columns) {
        if (column.sourceTable.isEmpty() || (!table.isEmpty() && column.sourceTable != table)) {
            table.clear();
            break;
        }
        table = column.sourceTable;
    }
    if (table.isEmpty() && !origin.statement.isEmpty())
        table = QLatin1Char('"') + origin.statement + QLatin1Char('"');
    const QString count
        = QLocale(QLocale::English, QLocale::UnitedStates).toString(qlonglong(rows));
    // The count keeps its English digit grouping in every language, as the other numbers of
    // the messages do.
    const auto stopped = [&](const QString &reason) {
        const char *context = "database::BackgroundFetch";
        if (table.isEmpty()) {
            return (rows == 1
                        ? QCoreApplication::translate(context, "The load stopped after %1 row: %2")
                        : QCoreApplication::translate(context,
                                                      "The load stopped after %1 rows: %2"))
                .arg(count, reason);
        }
        return (rows == 1 ? QCoreApplication::translate(context,
                                                        "The load of %1 stopped after %2 row: %3")
                          : QCoreApplication::translate(context,
                                                        "The load of %1 stopped after %2 rows: %3"))
            .arg(table, count, reason);
    };
    if (IsMemoryShortage(error)) {
        // Whatever ran short (the snapshot's blocks, SQLite's own allocation, a copy on the
        // way), the user is told the same thing: what could not be held.
        const QString reason = source.isEmpty()
                                   ? QCoreApplication::translate("database::BackgroundFetch",
                                                                 "not enough memory")
                                   : QCoreApplication::translate("database::BackgroundFetch",
                                                                 "%1: not enough memory")
                                         .arg(source);
        return std::make_exception_ptr(EOutOfMemory(stopped(reason)));
    }
    try {
        std::rethrow_exception(error);
    } catch (const EOleException &e) {
        return std::make_exception_ptr(EOleException(stopped(e.Message()), e.ErrorCode()));
    } catch (const Exception &e) {
        // An abort no one asked for among them: the load did stop, and the user is told.
        return std::make_exception_ptr(EDatabaseError(stopped(e.Message())));
    } catch (const std::exception &e) {
        return std::make_exception_ptr(EDatabaseError(stopped(core::ExceptionText(e))));
    } catch (...) {
        return std::make_exception_ptr(EDatabaseError(
            stopped(QCoreApplication::translate("database::BackgroundFetch", "unknown failure"))));
    }
}

void BackgroundFetch::Run(const std::weak_ptr<BackgroundFetch *> &weak)
{
    using Clock = std::chrono::steady_clock;
    auto post = [this, weak](auto call) {
        const std::lock_guard handOver(HandOverMutex());
        QMetaObject::invokeMethod(
            receiver_,
            [weak, call] {
                {
                    const std::lock_guard handOver(HandOverMutex());
                }
                if (auto alive = weak.lock())
                    call(**alive);
            },
            Qt::QueuedConnection);
    };

    std::exception_ptr error;
    {
        // However the worker leaves, the fetch has ended for a waiter: a blocking move to a row
        // that will never come returns instead of sleeping for ever.
        const auto markEnded = qScopeGuard([this] {
            snapshot_->EndAppending();
            snapshot_->Publish();
            std::lock_guard lock(shared_->mutex);
            shared_->ended.store(true, std::memory_order_release);
            shared_->published.notify_all();
        });
        auto lastProgress = Clock::now();
        try {
            bool more = true;
            while (more && !shared_->cancel.load(std::memory_order_relaxed)) {
                more = cursor_->FetchInto(*snapshot_, BatchRows);
                snapshot_->Publish();
                Notify();
                const auto now = Clock::now();
                if (more && now - lastProgress >= std::chrono::milliseconds(progressIntervalMs_)
                    && !shared_->progressQueued.exchange(true, std::memory_order_acq_rel)) {
                    lastProgress = now;
                    post([](BackgroundFetch &self) {
                        self.shared_->progressQueued.store(false, std::memory_order_release);
                        const ProgressHandler handler = self.onProgress_;
                        handler(self.snapshot_->PublishedRows());
                    });
                }
            }
        } catch (...) {
            // Cancelled by the destructor: nothing may be reported. Anything else (an abort the
            // engine raised on its own included) stopped the load, and completes it with the error.
            if (shared_->cancel.load(std::memory_order_relaxed))
                return;
            try {
                error = StoppedPartWay(std::current_exception(), snapshot_->Columns(),
                                       snapshot_->AppendedRows(), origin_);
            } catch (...) {
                error = std::current_exception();
            }
        }
    }
    if (shared_->cancel.load(std::memory_order_relaxed))
        return;
    post([error](BackgroundFetch &self) {
        // The handler may destroy the fetch (a completed data set lets it go): call a copy.
        const CompletionHandler complete = self.onComplete_;
        complete(error);
    });
}

} // namespace database
