#include "paintthreads.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <memory>

namespace shell {

namespace {

// Long enough for a loaded machine to start a handful of threads; a thread that failed to start
// never comes, and then the start-up should not wait for it longer than this.
constexpr int kStartTimeoutMs = 5000;

// Under ThreadSanitizer the threads are left to Qt: started together, they all go back to the
// pool's list of idle threads at once, under the pool's futex-based mutex, which the tool cannot
// see (Qt is not built with it), and the list's growth is reported as a race between them. The
// report lies wholly inside Qt; a suppression of it would name QArrayData's reallocation and hide
// races of our own code on any Qt container with it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kLeftToQt = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kLeftToQt = true;
#else
constexpr bool kLeftToQt = false;
#endif
#else
constexpr bool kLeftToQt = false;
#endif

} // namespace

void KeepPaintThreads()
{
    Q_ASSERT(QCoreApplication::instance());
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (kLeftToQt)
        return;
    QThreadPool *const pool = QThreadPool::globalInstance();
    Q_ASSERT(pool);
    // Takes effect for the threads made from now on, which is all of them: nothing ran before.
    pool->setExpiryTimeout(-1);
    const int count = pool->maxThreadCount();
    // Each task holds its thread until every task has started, so that none can take a second
    // task and every task gets a thread of its own. Shared: a task given to a thread that failed
    // to start is kept by the pool and outlives this function.
    const auto started = std::make_shared<QSemaphore>();
    const auto release = std::make_shared<QSemaphore>();
    for (int i = 0; i < count; ++i) {
        pool->start([started, release] {
            started->release();
            release->acquire();
        });
    }
    started->tryAcquire(count, kStartTimeoutMs);
    release->release(count);
}

} // namespace shell
