#pragma once

#include <QObject>

#include <functional>

namespace database {

// Marks a call into an engine that the UI thread makes for a component: an open, a count, a
// write. While such a call waits for a file another program holds locked, the engine lets the
// UI thread handle events (engines::LockWaitHook); the user's input is blocked by the box then,
// but queued calls and timers still run. What would use a data set or the connection meanwhile
// (the progress and completion of a background fetch) is put off until the outermost call has
// ended.
class EngineCall {
public:
    EngineCall();
    ~EngineCall();
    EngineCall(const EngineCall &) = delete;
    EngineCall &operator=(const EngineCall &) = delete;

    // Whether the UI thread is inside such a call now.
    static bool UnderWay();

    // Runs `f` on `context`'s thread after the outermost call has ended, as a queued call
    // (dropped when `context` is gone by then). Only while UnderWay().
    static void Afterwards(QObject *context, std::function<void()> f);
};

} // namespace database
