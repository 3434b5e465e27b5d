#pragma once

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace engines::sqlite {

// One open SQLite connection, shared by the UI thread and a fetch worker, and the turn-taking
// between them. The connection runs without SQLite's own per-call mutex (which costs about a
// third of a fetch's time): instead every use holds the session's lock, the worker for a
// batch of rows at a time, so that the two threads never use the connection at once. The
// UI thread goes first: a worker gives way at the end of its batch while the UI thread waits,
// so a count or an edit during a fetch waits for a few dozen rows at most.
class SqliteSession {
public:
    explicit SqliteSession(sqlite3 *db) : db_(db) {}
    ~SqliteSession() { sqlite3_close_v2(db_); }
    SqliteSession(const SqliteSession &) = delete;
    SqliteSession &operator=(const SqliteSession &) = delete;

    sqlite3 *Db() const { return db_; }

    enum class Priority { Foreground, Background };

    // Holds the connection for a scope.
    class Use {
    public:
        explicit Use(SqliteSession &session, Priority priority = Priority::Foreground);
        ~Use() { session_.mutex_.unlock(); }
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;

    private:
        SqliteSession &session_;
    };

private:
    sqlite3 *db_;
    std::mutex mutex_;
    std::atomic<int> foregroundWaiting_{0};
};

} // namespace engines::sqlite
