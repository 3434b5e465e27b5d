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
