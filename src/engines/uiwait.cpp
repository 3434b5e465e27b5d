#include "uiwait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace engines {

namespace {

std::atomic<WaitHook *> hook{nullptr};
thread_local UiWait *innermost = nullptr;

// Events are handled at most this often while the engine works: often enough to paint and
// to notice the user's answer, rarely enough to cost the call nothing it would notice.
constexpr std::chrono::milliseconds kEventsEvery{15};
constexpr std::chrono::milliseconds kAttendedSlice{20};
constexpr std::chrono::milliseconds kUnattendedSlice{200};

// What was put off until the outermost wait ends. UI thread only, as the waits that fill it.
using PutOff = std::vector<std::pair<QPointer<QObject>, std::function<void()>>>;
PutOff &Pending()
{
    static PutOff pending;
    return pending;
}

// Queued, not run from the wait's end: the component that made the call has not finished its
// own work yet (a write is taken into the view after the engine has returned). By the time the
// call is delivered, the component may have begun another engine call whose wait handles
// events: then it waits for the end of that one.
void Deliver(PutOff pending)
{
    for (auto &[context, f] : pending) {
        if (!context)
            continue;
        QObject *const target = context.data();
        QMetaObject::invokeMethod(
            target,
            [target, f = std::move(f)]() mutable {
                if (UiWait::UnderWay())
                    UiWait::Afterwards(target, std::move(f));
                else
                    f();
            },
            Qt::QueuedConnection);
    }
}

} // namespace

WaitHook *SetWaitHook(WaitHook *h)
{
    return hook.exchange(h);
}

WaitHook *CurrentWaitHook()
{
    return hook.load();
}

bool OnUiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

UiWait::UiWait(const QString &target, const QString &activity)
{
    if (!OnUiThread())
        return; // (a fetch worker makes one per batch: nothing to copy there)
    target_ = target;
    activity_ = activity;
    outer_ = innermost;
    innermost = this;
    if (outer_) {
        shared_ = outer_->shared_;
        if (shared_ && shared_->begun && (!target.isEmpty() || !activity.isEmpty()))
            Retell();
        return;
    }
    if (WaitHook *h = CurrentWaitHook()) {
        own_.hook = h;
        own_.start = std::chrono::steady_clock::now();
        shared_ = &own_;
    }
}

UiWait::~UiWait()
{
    if (innermost != this)
        return; // made off the UI thread: never registered
    innermost = outer_;
    if (shared_ && shared_->begun) {
        if (!outer_)
            shared_->hook->End();
        else if (!told_.isEmpty())
            outer_->Retell();
        // (Otherwise its words stay until the next wait's: the batches of a load each make
        // one, and the box would flicker between the load's words and theirs.)
    }
    if (!outer_ && !Pending().empty())
        Deliver(std::exchange(Pending(), {}));
}

UiWait *UiWait::Current()
{
    return innermost;
}

void UiWait::Afterwards(QObject *context, std::function<void()> f)
{
    Q_ASSERT(UnderWay() && context && f);
    Q_ASSERT(context->thread() == QThread::currentThread());
    Pending().emplace_back(context, std::move(f));
}

void UiWait::Begin()
{
    Q_ASSERT(shared_ && !shared_->begun);
    shared_->begun = true;
    shared_->lastEvents = std::chrono::steady_clock::now();
    shared_->hook->Begin(Text());
}

bool UiWait::Check()
{
    if (!shared_)
        return true;
    if (shared_->gaveUp)
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (!shared_->begun) {
        if (now - shared_->start < TellAfter)
            return true;
        Begin();
    } else if (now - shared_->lastEvents < kEventsEvery) {
        return true;
    }
    shared_->lastEvents = now;
    if (!shared_->hook->Pause(0))
        shared_->gaveUp = true;
    return !shared_->gaveUp;
}

bool UiWait::Pause(std::chrono::milliseconds ms)
{
    if (!shared_) {
        std::this_thread::sleep_for(ms);
        return true;
    }
    if (shared_->gaveUp)
        return false;
    if (!shared_->begun) {
        const auto told = shared_->start + TellAfter;
        const auto now = std::chrono::steady_clock::now();
        if (now + ms < told) {
            std::this_thread::sleep_for(ms);
            return true;
        }
        std::this_thread::sleep_until(told);
        Begin();
    }
    if (!shared_->hook->Pause(static_cast<int>(ms.count())))
        shared_->gaveUp = true;
    shared_->lastEvents = std::chrono::steady_clock::now();
    return !shared_->gaveUp;
}

std::chrono::milliseconds UiWait::Slice() const
{
    return shared_ ? kAttendedSlice : kUnattendedSlice;
}

bool UiWait::GaveUp() const
{
    return shared_ && shared_->gaveUp;
}

void UiWait::Tell(const QString &text)
{
    if (told_ == text)
        return;
    told_ = text;
    if (shared_ && shared_->begun)
        Retell();
}

void UiWait::Retell()
{
    Q_ASSERT(shared_ && shared_->begun);
    shared_->hook->Retell(Text());
}

void UiWait::Words(QString &target, QString &activity) const
{
    for (const UiWait *w = this; w; w = w->outer_) {
        if (target.isEmpty())
            target = w->target_;
        if (activity.isEmpty())
            activity = w->activity_;
    }
    if (target.isEmpty())
        target = QCoreApplication::translate("engines::UiWait", "the database");
}

QString UiWait::Text() const
{
    for (const UiWait *w = this; w; w = w->outer_) {
        if (!w->told_.isEmpty())
            return w->told_;
    }
    QString target;
    QString activity;
    Words(target, activity);
    if (activity.isEmpty())
        return QCoreApplication::translate("engines::UiWait", "Waiting for %1...").arg(target);
    return QCoreApplication::translate("engines::UiWait", "Waiting for %1: %2...")
        .arg(target, activity);
}

QString UiWait::GaveUpMessage() const
{
    QString target;
    QString activity;
    Words(target, activity);
    if (activity.isEmpty())
        return QCoreApplication::translate("engines::UiWait", "Stopped waiting for %1").arg(target);
    return QCoreApplication::translate("engines::UiWait", "%1: %2 was stopped")
        .arg(target, activity);
}

} // namespace engines
