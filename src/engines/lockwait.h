#pragma once

#include <QString>

namespace engines {

// What the UI thread does while a statement waits for a database file that another program
// holds locked. The application shell installs one (a box that names the file, says another
// program holds it and offers to stop waiting); without one the UI thread waits silently, up
// to the engine's busy timeout. A worker thread never calls it: it just waits.
class LockWaitHook {
public:
    virtual ~LockWaitHook() = default;

    // The wait for `file` has lasted a moment: tell the user, and offer to stop waiting.
    virtual void Begin(const QString &file) = 0;
    // Lets the UI thread handle its events (painting, timers, queued calls) for about `ms`
    // milliseconds; false once the user has asked to stop waiting. The connection stays held
    // meanwhile: whatever runs must leave the connection and its data sets alone (user input
    // to the program's windows is blocked by the box; see database::EngineCall).
    virtual bool Pause(int ms) = 0;
    // The wait is over: the lock went, or the user gave up.
    virtual void End() = 0;
};

// Installs the process-wide hook (not owned; null removes it) and returns the one before.
LockWaitHook *SetLockWaitHook(LockWaitHook *hook);
LockWaitHook *CurrentLockWaitHook();

// Whether the calling thread is the one of the application object (the UI thread).
bool OnUiThread();

} // namespace engines
