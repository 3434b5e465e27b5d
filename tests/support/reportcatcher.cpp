/*
 * Rethrowing gives the exception_ptr its type back; an exception not derived from std::exception
 * passes on to the reporter's caller.
 */
#include "reportcatcher.h"

#include "core/reporting.h"

namespace testdb {

ReportCatcher::ReportCatcher()
{
    core::SetReporter([this](const std::exception_ptr &error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            messages << QString::fromUtf8(e.what());
        }
    });
}

ReportCatcher::~ReportCatcher()
{
    core::SetReporter(nullptr);
}

} // namespace testdb
