/*
 * Retries a lock every 10 ms until the timeout or, where the user is told of the wait, until Pause
 * reports false. Install registers the object with SQLite, which calls Handler whenever a lock
 * blocks it; Release clears the message Handler put up.
 */
#include "sqlitelockwait.h"

#include "engines/uiwait.h"

#include <thread>
#include <utility>
#include <QCoreApplication>

namespace engines::sqlite {

namespace {
constexpr std::chrono::milliseconds kSleep{10};
}

void SqliteLockWait::Install(sqlite3 *db, const QString &file, int timeoutMs)
{
    file_ = file;
    timeout_ = std::chrono::milliseconds(timeoutMs);
    // SQLite keeps this bare pointer, so the object must neither move nor die while the connection
    // can still wait.
    sqlite3_busy_handler(db, &SqliteLockWait::Handler, this);
}

int SqliteLockWait::Handler(void *self, int count)
{
    auto &w = *static_cast<SqliteLockWait *>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        w.start_ = now; // a new wait: each lock a statement asks for starts one
    const auto waited = now - w.start_;

    UiWait *wait = UiWait::Current();
    if (!wait || !wait->Attended()) {
        // Tested before sleeping: a timeout of 25 ms sleeps at about 0, 10 and 20 ms and gives up
        // at 30, while 0 never sleeps. Returning 0 makes SQLite stop retrying.
        if (waited >= w.timeout_)
            return 0;
        std::this_thread::sleep_for(kSleep);
        return 1;
    }
    // With the user told, the user decides how long to wait: no timeout.
    if (waited >= TellAfter && !w.told_) {
        w.told_ = wait;
        wait->Tell(LockWaitText(w.file_));
    }
    return wait->Pause(kSleep) ? 1 : 0;
}

void SqliteLockWait::Release()
{
    // Cleared first, so the next use can tell again; the pointer is followed only while it is
    // still the current wait.
    UiWait *told = std::exchange(told_, nullptr);
    if (told && told == UiWait::Current())
        told->Tell({});
}

QString LockWaitText(const QString &file)
{
    return QCoreApplication::translate(
               "engines::sqlite::SqliteLockWait",
               "%1 is locked by another program.\nWaiting until the other program releases it...")
        .arg(file);
}

QString LockedMessage(const QString &file, LockedWhile what)
{
    switch (what) {
    case LockedWhile::Opening:
        return QCoreApplication::translate(
                   "engines::sqlite::SqliteLockWait",
                   "%1 is locked by another program: it could not be opened")
            .arg(file);
    case LockedWhile::Reading:
        return QCoreApplication::translate(
                   "engines::sqlite::SqliteLockWait",
                   "%1 is locked by another program: the table could not be read")
            .arg(file);
    case LockedWhile::Writing:
        break;
    }
    return QCoreApplication::translate(
               "engines::sqlite::SqliteLockWait",
               "%1 is locked by another program: the change was not written")
        .arg(file);
}

} // namespace engines::sqlite
