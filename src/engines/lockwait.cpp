/*
 * Holds the one lock-wait hook in an atomic pointer, which threads may swap or read without a
 * mutex.
 */
#include "lockwait.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace engines {

namespace {
std::atomic<LockWaitHook *> hook{nullptr};
}

LockWaitHook *SetLockWaitHook(LockWaitHook *h)
{
    return hook.exchange(h);
}

LockWaitHook *CurrentLockWaitHook()
{
    return hook.load();
}

bool OnUiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    // Without an application object no thread counts as the UI thread.
    return app && QThread::currentThread() == app->thread();
}

} // namespace engines
