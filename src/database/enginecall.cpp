#include "enginecall.h"

#include <QMetaObject>
#include <QPointer>

#include <utility>
#include <vector>

namespace database {

namespace {

// UI thread only, as the calls themselves.
int depth = 0;

std::vector<std::pair<QPointer<QObject>, std::function<void()>>> &Pending()
{
    static std::vector<std::pair<QPointer<QObject>, std::function<void()>>> pending;
    return pending;
}

} // namespace

EngineCall::EngineCall()
{
    Q_ASSERT(engines::OnUiThread());
    ++depth;
}

EngineCall::~EngineCall()
{
    if (--depth > 0)
        return;
    // Queued, not run here: the component that made the call has not finished its own work
    // yet (a write is taken into the view after the engine has returned).
    for (auto &[context, f] : std::exchange(Pending(), {})) {
        if (context)
            QMetaObject::invokeMethod(context.data(), std::move(f), Qt::QueuedConnection);
    }
}

bool EngineCall::UnderWay()
{
    return depth > 0;
}

void EngineCall::Afterwards(QObject *context, std::function<void()> f)
{
    Q_ASSERT(UnderWay() && context && f);
    Pending().emplace_back(context, std::move(f));
}

} // namespace database
