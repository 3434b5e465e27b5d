#pragma once

#include <QString>

#include <sqlite3.h>

#include <chrono>

namespace engines {
class LockWaitHook;
}

namespace engines::sqlite {

// How a connection waits for a lock another program holds on its file (its busy handler).
// On a worker thread, and on the UI thread without a LockWaitHook, it sleeps and retries up
// to the timeout. On the UI thread with a hook it waits a moment without telling (most locks
// last only a few milliseconds), then tells the hook and lets the UI go on between retries
// until the lock goes or the user stops waiting.
//
// Used only by the thread that holds the connection (SqliteSession::Use).
class SqliteLockWait {
public:
    static constexpr std::chrono::milliseconds TellAfter{250};
    static constexpr int PauseMs = 50;

    void Install(sqlite3 *db, const QString &file, int timeoutMs);

    // The UI thread leaves the connection: a wait it told about is over.
    void Release();

private:
    static int Handler(void *self, int count);

    QString file_;
    std::chrono::milliseconds timeout_{0};
    std::chrono::steady_clock::time_point start_;
    LockWaitHook *told_ = nullptr; // the hook told (Begin) during this use of the connection
    bool gaveUp_ = false;          // and the user stopped waiting
};

// What an operation that failed on a file another program holds locked tells the user.
enum class LockedWhile { Opening, Reading, Writing };
QString LockedMessage(const QString &file, LockedWhile what);

// Whether an extended result code says the file was locked by another connection.
inline bool IsBusy(int code)
{
    return (code & 0xff) == SQLITE_BUSY;
}

} // namespace engines::sqlite
