#pragma once

#include <QString>

#include <sqlite3.h>

#include <chrono>

namespace engines {
class UiWait;
}

namespace engines::sqlite {

// How a connection waits for a lock another program holds on its file (its busy handler).
// On a worker thread, and on the UI thread without a WaitHook, it sleeps and retries up to
// the timeout. Inside a UI-thread engine call that the user is told about (UiWait) it is one
// more thing that call waits for: after a moment the box says that another program holds the
// file, and the wait lasts until the lock goes or the user gives up.
//
// Used only by the thread that holds the connection (SqliteSession::Use).
class SqliteLockWait {
public:
    // Most locks last a few milliseconds: only a longer one is worth telling about.
    static constexpr std::chrono::milliseconds TellAfter{50};

    void Install(sqlite3 *db, const QString &file, int timeoutMs);

    // The UI thread leaves the connection: the lock it told about is no longer waited for.
    void Release();

private:
    static int Handler(void *self, int count);

    QString file_;
    std::chrono::milliseconds timeout_{0};
    std::chrono::steady_clock::time_point start_;
    UiWait *told_ = nullptr; // the wait told of the lock during this use of the connection
};

// What the user is told while a lock another program holds on `file` is waited for.
QString LockWaitText(const QString &file);

// What an operation that failed on a file another program holds locked tells the user.
enum class LockedWhile { Opening, Reading, Writing };
QString LockedMessage(const QString &file, LockedWhile what);

// Whether an extended result code says the file was locked by another connection. The codes
// of the engine's own errors that are no SQLite result (HRESULTs such as E_FAIL, 0x80004005)
// are negative, and their low byte says nothing.
inline bool IsBusy(int code)
{
    return code >= 0 && (code & 0xff) == SQLITE_BUSY;
}

} // namespace engines::sqlite
