#pragma once

#include "sqlitecells.h"
#include "sqlitelockwait.h"

#include <QString>

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace engines::sqlite {

// The rows this connection wrote (inserted or updated, as stored afterwards) while one of its
// background statements runs, for the caller whose view is fetched by that statement, in the
// statement's columns.
//
// A running SQLite statement may or may not see later changes made by its own connection: a
// row inserted, or moved by a key change, to a place the statement has not reached yet is
// stepped when the statement gets there, although the user's own view already holds it. No
// other program's change can reach the statement meanwhile (its read lock, or its snapshot in
// WAL mode, keeps them out), so the rows it may see twice are exactly this connection's
// writes, and of those the ones its caller holds are the caller's own writes (another caller
// of the connection, with a view of its own, must see them as any change of the table). The
// statement skips a stepped row that equals a recorded one, cell for cell, and takes that row
// off the record; a row written again or deleted leaves the record, so that what is recorded
// is always a row the table holds as recorded.
//
// A statement that carries the rowid of its table as a hidden column (SqliteCursor) has it in
// every recorded row as well, so that a match is always the written row itself, as with a key.
// Without either, two rows of a table may be equal in every cell. The record then cannot tell
// the written row from its twin: the fetch skips the first equal row it meets. Where the
// written row lies behind the fetch (an updated row in the table's order) and its twin ahead,
// the twin is skipped in its place and the grid shows one copy fewer than the table holds
// until the next load. An inserted row goes to the table's end, so the fetch meets it in any
// case and the count comes out right.
struct WrittenRows {
    const void *owner = nullptr; // the statement's cursor, as a change names it (fetchedBy)
    std::vector<std::pair<QString, QString>> columns; // each column's source table and column
    std::vector<KeptRow> rows;
};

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

    // Holds the connection for a scope. Inside a UI-thread engine call that the user may be
    // told about (UiWait), the statements run meanwhile look at that wait every few thousand
    // steps of SQLite's machine: they let the window paint, and end with SQLITE_INTERRUPT
    // when the user gives up.
    class Use {
    public:
        explicit Use(SqliteSession &session, Priority priority = Priority::Foreground);
        ~Use();
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;

    private:
        SqliteSession &session_;
        bool watched_ = false; // the progress handler is installed for this use
    };

    // How the connection waits for another program's lock (its busy handler's state).
    SqliteLockWait lockWait;
    // The file's name as the user gave it, for what the user is told.
    QString displayName;

    // The records of the background statements running now; used only while holding the
    // session (Use), by whichever thread holds it.
    void Watch(WrittenRows *record)
    {
        Q_ASSERT(HeldHere() && record);
        watchers_.push_back(record);
    }
    void Unwatch(WrittenRows *record)
    {
        Q_ASSERT(HeldHere());
        std::erase(watchers_, record);
    }
    const std::vector<WrittenRows *> &Watchers() const
    {
        Q_ASSERT(HeldHere());
        return watchers_;
    }
    // Whether the calling thread holds the session now (a Use of it is open there).
    bool HeldHere() const
    {
        return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    sqlite3 *db_;
    std::vector<WrittenRows *> watchers_;
    std::mutex mutex_;
    std::atomic<std::thread::id> holder_{}; // the thread inside a Use, for HeldHere()
    std::atomic<int> foregroundWaiting_{0};
};

} // namespace engines::sqlite
