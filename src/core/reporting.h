#pragma once

#include <exception>
#include <functional>
#include <utility>

// The one way a failure caught in our layers reaches the user. Whatever runs a handler or an
// action on the user's behalf (a button's click, a form's activation, a grid's edit, an open
// while loading) runs it through Guard, or hands a caught failure to Report or ReportLater.
// Where the failure then goes is the reporter's business: the application installs its
// default reporting (a stop box); tests install a capture. Without a reporter a failure is
// logged.
namespace core {

using Reporter = std::function<void(const std::exception_ptr &)>;

// Installs the reporter and returns the one it replaces (null: none); put the previous one
// back to undo.
Reporter SetReporter(Reporter reporter);

// Hands the failure to the reporter now. EAbort reaches the reporter too: it decides.
void Report(const std::exception_ptr &error);

// Reports a failure once control is back in the event loop. For failures met inside Qt's own
// handlers (a scroll bar's step, a move of the current cell, an editor's commit), where a
// modal box would run a nested event loop in the middle of Qt's code and let the action that
// failed repeat behind it. A failure whose message is that of one still pending or being
// shown is dropped, so an action that repeats (a held scroll bar, a held key) reports once;
// others are shown one after the other. EAbort is dropped. Without an event loop (no Qt
// application object) the failure is reported at once.
void ReportLater(const std::exception_ptr &error);

// Runs f; an exception that leaves it is reported, so that none unwinds through Qt's frames.
// Returns whether f completed.
template <class F>
bool Guard(F &&f)
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        Report(std::current_exception());
        return false;
    }
}

} // namespace core
