#include "sqlitesession.h"

#include "engines/uiwait.h"

namespace engines::sqlite {

namespace {

// Steps of SQLite's virtual machine between two looks at the wait: a few microseconds of
// work, so that a look costs nothing a statement would notice.
constexpr int kStepsPerLook = 4000;

int LookAtTheWait(void *)
{
    UiWait *wait = UiWait::Current();
    return wait && !wait->Check() ? 1 : 0;
}

} // namespace

SqliteSession::Use::Use(SqliteSession &session, Priority priority) : session_(session)
{
    std::atomic<int> &waiting = session.foregroundWaiting_;
    if (priority == Priority::Background) {
        // A mutex hands itself to whoever asks first when it is released, and the worker,
        // relocking at once, would nearly always win: it waits for the UI thread instead.
        for (int w = waiting.load(std::memory_order_acquire); w > 0;
             w = waiting.load(std::memory_order_acquire))
            waiting.wait(w, std::memory_order_acquire);
        session.mutex_.lock();
    } else if (!session.mutex_.try_lock()) {
        waiting.fetch_add(1, std::memory_order_acq_rel);
        session.mutex_.lock();
        if (waiting.fetch_sub(1, std::memory_order_acq_rel) == 1)
            waiting.notify_all();
    }
    session.holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // (A background result's first rows are read by the UI thread too.)
    if (const UiWait *wait = UiWait::Current(); wait && wait->Attended()) {
        sqlite3_progress_handler(session.db_, kStepsPerLook, &LookAtTheWait, nullptr);
        watched_ = true;
    }
}

SqliteSession::Use::~Use()
{
    if (watched_)
        sqlite3_progress_handler(session_.db_, 0, nullptr, nullptr);
    session_.lockWait.Release();
    session_.holder_.store(std::thread::id(), std::memory_order_relaxed);
    session_.mutex_.unlock();
}

} // namespace engines::sqlite
