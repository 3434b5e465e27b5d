#pragma once

#include "pgsession.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace engines::postgres {

// The fetch connections of one engine connection: one libpq connection runs one statement at a
// time, so background fetches stream on a connection of their own while the UI thread counts
// and writes on the main one. The connection is opened at the first fetch and kept for the next.
//
// A fetch that is abandoned mid-stream leaves its connection busy. It is handed to a thread of
// its own that cancels the statement on the server and reads away the rest, then puts the
// connection back (or drops it when that fails): the UI thread never waits for the server.
class PgFetchPool : public std::enable_shared_from_this<PgFetchPool> {
public:
    using Opener = std::function<std::unique_ptr<PgSession>()>;

    // An idle fetch connection, else one that is being made idle when that takes no more than
    // a moment, else a new one from `open` (not null).
    std::shared_ptr<PgSession> Acquire(const Opener &open);

    // A fetch connection back from its cursor; `busy` when its statement still runs.
    static void GiveBack(const std::weak_ptr<PgFetchPool> &pool, std::shared_ptr<PgSession> session,
                         bool busy);

    // For the end of the process: waits (at most `timeoutMs`) until every abandoned statement
    // is stopped. A recycler still running then touches nothing more, and busy connections
    // given back later are closed at once, until AllowRecyclers().
    static void WaitForRecyclers(int timeoutMs);
    static void AllowRecyclers();
    static int RecyclersRunning(); // for tests

    // A recycler's time to stop a statement and read away the rest (the cancel request itself
    // is a connection to the server, which answers it at once).
    static constexpr int DrainTimeoutMs = 5000;
    // What the end of the process waits for the recyclers: their drain and a margin.
    static constexpr int ShutdownWaitMs = DrainTimeoutMs + 2000;
    static constexpr int WaitForRecycledMs = 100;

private:
    void PutIdle(std::shared_ptr<PgSession> session);
    void RecyclerEnded();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<PgSession> idle_;
    int recycling_ = 0;
};

} // namespace engines::postgres
