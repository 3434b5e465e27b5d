#pragma once

#include <exception>
#include <functional>
#include <utility>

// The way the data components hand a failure to the application's default reporting: a
// failed open while loading, and the grid's editing and navigation.
namespace database {

void ReportException(const std::exception_ptr &error);

// Tests take the reports themselves instead of the application; null restores the default.
using ExceptionReporter = std::function<void(const std::exception_ptr &)>;
ExceptionReporter SetExceptionReporter(ExceptionReporter reporter);

// Reports a failure once control is back in the event loop. For failures met inside Qt's own
// handlers (a scroll bar's step, a move of the current cell, an editor's commit), where a
// modal box would run a nested event loop in the middle of Qt's code and let the action that
// failed repeat behind it. A failure whose message is that of one still pending or being
// shown is dropped, so an action that repeats (a held scroll bar, a held key) reports once;
// others are shown one after the other. EAbort is dropped. Without an event loop (no
// application object) the failure is reported at once.
void ReportLater(const std::exception_ptr &error);

// Runs f; an exception that leaves it goes to the default reporting. Returns whether f
// completed.
template <class F>
bool Guarded(F &&f)
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        ReportException(std::current_exception());
        return false;
    }
}

} // namespace database
