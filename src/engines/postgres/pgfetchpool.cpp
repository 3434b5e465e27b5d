#include "pgfetchpool.h"

#include <chrono>
#include <thread>

namespace engines::postgres {

namespace {

struct Recyclers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    // Set once the end of the process no longer waits for the recyclers: one that ends later
    // may find the process's static objects (Qt's, the TLS library's) already destroyed.
    bool closed = false;
};

// Held by every recycler thread as well, so that the threads never outlive what they touch.
std::shared_ptr<Recyclers> AllRecyclers()
{
    static const auto recyclers = std::make_shared<Recyclers>();
    return recyclers;
}

} // namespace

std::shared_ptr<PgSession> PgFetchPool::Acquire(const Opener &open)
{
    Q_ASSERT(open);
    {
        std::unique_lock lock(mutex_);
        if (!idle_ && recycling_ > 0)
            changed_.wait_for(lock, std::chrono::milliseconds(WaitForRecycledMs),
                              [this] { return idle_ || recycling_ == 0; });
        if (std::shared_ptr<PgSession> session = std::exchange(idle_, nullptr)) {
            if (!session->IsBroken())
                return session;
        }
    }
    return open();
}

void PgFetchPool::PutIdle(std::shared_ptr<PgSession> session)
{
    std::shared_ptr<PgSession> surplus;
    {
        std::lock_guard lock(mutex_);
        if (idle_)
            surplus = std::move(session); // one kept connection is enough
        else
            idle_ = std::move(session);
    }
    changed_.notify_all();
}

void PgFetchPool::RecyclerEnded()
{
    {
        std::lock_guard lock(mutex_);
        --recycling_;
    }
    changed_.notify_all();
}

void PgFetchPool::GiveBack(const std::weak_ptr<PgFetchPool> &pool,
                           std::shared_ptr<PgSession> session, bool busy)
{
    if (!session)
        return;
    if (!busy) {
        if (auto alive = pool.lock(); alive && !session->IsBroken())
            alive->PutIdle(std::move(session));
        return;
    }
    if (auto alive = pool.lock()) {
        std::lock_guard lock(alive->mutex_);
        ++alive->recycling_;
    }
    std::shared_ptr<Recyclers> all = AllRecyclers();
    {
        std::lock_guard lock(all->mutex);
        if (all->closed) {
            // Too late to stop the statement politely: closing the connection ends it.
            if (auto alive = pool.lock())
                alive->RecyclerEnded();
            return;
        }
        ++all->running;
    }
    std::thread([pool, all, session = std::move(session)]() mutable {
        const bool usable = session->CancelAndDrain(DrainTimeoutMs);
        std::unique_lock lock(all->mutex);
        if (all->closed) {
            // The process is ending without us: the connection and the pool are left as they
            // are, since closing them would run code whose static objects may be gone.
            for (;;)
                all->ended.wait(lock);
        }
        lock.unlock();
        if (auto alive = pool.lock()) {
            if (usable)
                alive->PutIdle(std::move(session));
            alive->RecyclerEnded();
        }
        session.reset();
        lock.lock();
        --all->running;
        all->ended.notify_all();
    }).detach();
}

void PgFetchPool::WaitForRecyclers(int timeoutMs)
{
    const std::shared_ptr<Recyclers> all = AllRecyclers();
    std::unique_lock lock(all->mutex);
    all->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return all->running == 0; });
    all->closed = true;
}

void PgFetchPool::AllowRecyclers()
{
    const std::shared_ptr<Recyclers> all = AllRecyclers();
    std::lock_guard lock(all->mutex);
    all->closed = false;
}

int PgFetchPool::RecyclersRunning()
{
    const std::shared_ptr<Recyclers> all = AllRecyclers();
    std::lock_guard lock(all->mutex);
    return all->running;
}

} // namespace engines::postgres
