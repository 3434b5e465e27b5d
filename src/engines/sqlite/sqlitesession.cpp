#include "sqlitesession.h"

namespace engines::sqlite {

SqliteSession::Use::Use(SqliteSession &session, Priority priority) : session_(session)
{
    std::atomic<int> &waiting = session.foregroundWaiting_;
    if (priority == Priority::Background) {
        // A mutex hands itself to whoever asks first when it is released, and the worker,
        // relocking at once, would nearly always win: it waits for the UI thread instead.
        for (int w = waiting.load(std::memory_order_acquire); w > 0; w = waiting.load(std::memory_order_acquire))
            waiting.wait(w, std::memory_order_acquire);
        session.mutex_.lock();
        return;
    }
    if (session.mutex_.try_lock())
        return;
    waiting.fetch_add(1, std::memory_order_acq_rel);
    session.mutex_.lock();
    if (waiting.fetch_sub(1, std::memory_order_acq_rel) == 1)
        waiting.notify_all();
}

} // namespace engines::sqlite
