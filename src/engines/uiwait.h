#pragma once

#include <QString>

#include <chrono>
#include <functional>

class QObject;

namespace engines {

// What the UI thread shows while an engine call it made takes longer than a moment: a file
// another program holds locked, a statement that runs long, a server that does not answer.
// The application shell installs one (a box that says what is being waited for and offers to
// give up); without one the UI thread waits silently, as a worker thread always does.
class WaitHook {
public:
    virtual ~WaitHook() = default;

    // The call has lasted a moment: tell the user `text` and offer to give up.
    virtual void Begin(const QString &text) = 0;
    // What is being waited for has changed (a lock met while reading): tell `text` instead.
    virtual void Retell(const QString &text) = 0;
    // Lets the UI thread handle its events for about `ms` milliseconds (0: the events pending
    // now); false once the user has given up. The engine call stays under way meanwhile:
    // whatever runs must leave the connection and its data sets alone (user input to the
    // program's windows is blocked by the box; the rest puts itself off, see UiWait).
    virtual bool Pause(int ms) = 0;
    // The wait is over: the call returned, or the user gave up and it is ending.
    virtual void End() = 0;
};

// Installs the process-wide hook (not owned; null removes it) and returns the one before.
WaitHook *SetWaitHook(WaitHook *hook);
WaitHook *CurrentWaitHook();

// Whether the calling thread is the one of the application object (the UI thread).
bool OnUiThread();

// One engine call that the UI thread waits for, from its start to its end. Every call through
// the engine interface (engine.h: Connect, Execute, ExecuteForBackground, Apply, FetchInto)
// makes one at the engine boundary, so no call of the UI thread into an engine runs outside a
// wait; an engine makes further ones inside to say what it is doing. Waits nest: an inner one
// joins the outermost, whose clock and box it shares, and while it lasts the box tells the
// inner one's words. A component whose one step makes several engine calls (an open: the
// statement, then its rows) makes one around them, so that the user sees one wait with one
// clock; the calls are just as safe without it. Made on another thread, or without a hook, it
// tells nothing: there every wait is silent.
//
// The engine calls Check() between pieces of its work and Pause() where it would sleep; where
// it blocks on a descriptor it blocks for at most Slice() at a time and calls Check() between.
// Once the user gives up, both return false and the engine ends its work as a failure
// (GaveUpMessage()), leaving everything as after any failed call.
//
// Re-entrance. Once the box is shown, Check() and Pause() let the UI thread handle its events
// (the hook's Pause): it paints, and its timers and queued calls run, while the user's input is
// blocked by the box. These are the only places where events are handled inside an engine call
// of the UI thread (the hook is called from here only), and the component that made the call is
// in the middle of its work meanwhile. So whatever runs from the event loop and would use a
// connection or a data set (the progress and the completion of a background fetch, a timer, a
// queued call) asks UnderWay() and, while it is true, hands itself to Afterwards(): it then
// runs once the outermost wait has ended, as a queued call, and is put off again when by then
// another wait is under way. Nothing else puts such work off.
class UiWait {
public:
    // How long a call runs before the user is told.
    static constexpr std::chrono::milliseconds TellAfter{250};

    // `target` is what is waited for (a file's name, a server), `activity` what it is doing
    // ("reading the table"); either may be empty to keep the outer wait's.
    explicit UiWait(const QString &target = {}, const QString &activity = {});
    ~UiWait();
    UiWait(const UiWait &) = delete;
    UiWait &operator=(const UiWait &) = delete;

    // The innermost wait of the calling thread, or null (always null off the UI thread).
    static UiWait *Current();

    // Whether an engine call of the UI thread is under way (false on any other thread).
    static bool UnderWay() { return Current() != nullptr; }
    // Runs `f` on the UI thread after the outermost wait has ended, as a queued call, dropped
    // when `context` (an object of the UI thread) is gone by then; when another wait is under
    // way at that time, `f` is put off again until that one has ended. Only while UnderWay();
    // neither is null.
    static void Afterwards(QObject *context, std::function<void()> f);

    // Whether this wait can tell the user anything (on the UI thread, with a hook installed).
    bool Attended() const { return shared_ != nullptr; }

    // Between pieces of work: after TellAfter the box is shown and the events pending are
    // handled (at most every few milliseconds). False once the user has given up.
    bool Check();
    // Where the engine would sleep `ms` before trying again: handles events meanwhile once the
    // box is shown, sleeps before. False once the user has given up.
    bool Pause(std::chrono::milliseconds ms);
    // How long to block on a descriptor before the next Check().
    std::chrono::milliseconds Slice() const;

    bool GaveUp() const;

    // Tells `text` instead of the usual words while this wait lasts (empty: the usual words
    // again), e.g. that another program holds the file locked.
    void Tell(const QString &text);

    // What the user is told ("Waiting for 1.mdb: reading the table..."), and the failure after
    // giving up ("1.mdb: reading the table was stopped").
    QString Text() const;
    QString GaveUpMessage() const;

private:
    // The outermost wait's state, which the inner ones share.
    struct Shared {
        WaitHook *hook = nullptr;
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point lastEvents;
        bool begun = false;
        bool gaveUp = false;
    };
    void Begin();
    void Retell();
    // The innermost target and activity of the waits out to the outermost.
    void Words(QString &target, QString &activity) const;

    UiWait *outer_ = nullptr;
    Shared *shared_ = nullptr; // the outermost's own_, or null when unattended
    Shared own_;
    QString target_;
    QString activity_;
    QString told_;
};

} // namespace engines
