#pragma once

#include "engines/uiwait.h"

#include <QObject>

#include <functional>

namespace database {

// Marks a call into an engine that the UI thread makes for a component: a connect, an open
// with its first rows, a count, a write. It is one wait for the user (engines::UiWait): after a
// moment the engine lets the UI thread handle events while it works or waits, with a box that
// says what is being waited for; the user's input is blocked by the box then, but queued calls
// and timers still run. What would use a data set or the connection meanwhile (the progress
// and completion of a background fetch) is put off until the outermost call has ended.
class EngineCall {
public:
    EngineCall(); // on the UI thread only
    ~EngineCall();
    EngineCall(const EngineCall &) = delete;
    EngineCall &operator=(const EngineCall &) = delete;

    // Whether the UI thread is inside such a call now.
    static bool UnderWay();

    // Runs `f` on `context`'s thread after the outermost call has ended, as a queued call
    // (dropped when `context` is gone by then). Only while UnderWay(); neither is null.
    static void Afterwards(QObject *context, std::function<void()> f);

private:
    engines::UiWait wait_; // the clock and the box of every engine call made meanwhile
};

} // namespace database
