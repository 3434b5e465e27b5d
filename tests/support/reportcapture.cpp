/*
 * Rethrows each reported exception to read its message into the list; the destructor clears the
 * reporter because the lambda holds this object.
 */
#include "reportcapture.h"

#include "database/reporting.h"

namespace testdb {

ReportCatcher::ReportCatcher()
{
    database::SetExceptionReporter([this](const std::exception_ptr &error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            messages << QString::fromUtf8(e.what());
        }
    });
}

ReportCatcher::~ReportCatcher()
{
    database::SetExceptionReporter(nullptr);
}

} // namespace testdb
