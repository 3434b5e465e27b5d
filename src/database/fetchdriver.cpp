#include "fetchdriver.h"

#include "backgroundfetch.h"
#include "core/exceptions.h"
#include "core/systemerror.h"
#include "engines/uiwait.h"

#include <QCoreApplication>

namespace database {

FetchDriver::FetchDriver(QObject *context, Host &host) : context_(context), host_(host)
{
    Q_ASSERT(context);
}

FetchDriver::~FetchDriver() = default;

std::unique_ptr<BackgroundFetch> FetchDriver::Launch(std::unique_ptr<engines::Cursor> cursor,
                                                     std::shared_ptr<engines::Snapshot> snapshot,
                                                     const LoadOrigin &origin)
{
    return std::make_unique<BackgroundFetch>(
        context_, std::move(cursor), std::move(snapshot), [this](std::int64_t) { Progressed(); },
        [this](std::exception_ptr error) { Completed(error); },
        BackgroundFetch::DefaultProgressIntervalMs, origin);
}

void FetchDriver::Attach(std::unique_ptr<BackgroundFetch> fetch, bool blocking)
{
    ++generation_;
    blocking_ = fetch && blocking;
    fetch_ = std::move(fetch);
}

void FetchDriver::Stop()
{
    fetch_.reset();
    ++generation_;
}

const engines::Cursor *FetchDriver::Source() const
{
    return fetch_ ? fetch_->Source() : nullptr;
}

void FetchDriver::WaitForRows(std::int64_t snapshotRows)
{
    if (!fetch_ || !blocking_)
        return;
    fetch_->WaitForRows(snapshotRows);
    host_.AbsorbPublishedRows();
}

void FetchDriver::Progressed()
{
    // Arrived while a write or a count waits for a locked file: taken in once it is over.
    if (engines::UiWait::UnderWay()) {
        if (!progressPutOff_) {
            progressPutOff_ = true;
            engines::UiWait::Afterwards(context_, [this] {
                progressPutOff_ = false;
                if (fetch_)
                    Progressed();
            });
        }
        return;
    }
    host_.AbsorbPublishedRows();
    host_.RaiseFetchProgress();
}

void FetchDriver::Completed(std::exception_ptr error)
{
    if (engines::UiWait::UnderWay()) {
        engines::UiWait::Afterwards(context_, [this, error, generation = generation_] {
            if (generation == generation_ && fetch_)
                Completed(error);
        });
        return;
    }
    const unsigned generation = generation_;
    host_.AbsorbPublishedRows();
    // The last progress shows every row, so a bar ranged by the row count ends full.
    host_.RaiseFetchProgress();
    if (generation != generation_ || !fetch_)
        return;     // the progress handler closed or reopened the data set
    fetch_.reset(); // the worker has ended; nothing of it is left to wait for

    if (!error) {
        host_.RaiseFetchComplete(nullptr);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        host_.RaiseFetchComplete(&e);
    } catch (const std::exception &e) {
        const Exception wrapped(core::ExceptionText(e));
        host_.RaiseFetchComplete(&wrapped);
    } catch (...) {
        const Exception unknown(
            QCoreApplication::translate("database::FetchDriver", "The fetch failed"));
        host_.RaiseFetchComplete(&unknown);
    }
}

} // namespace database
