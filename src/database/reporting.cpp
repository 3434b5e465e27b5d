#include "reporting.h"

#include "controls/form.h" // before application.h, which needs TForm complete
#include "shell/application.h"

#include "shell/exceptions.h"

#include <QDebug>

namespace database {

namespace {
ExceptionReporter &Reporter()
{
    static ExceptionReporter reporter;
    return reporter;
}
} // namespace

ExceptionReporter SetExceptionReporter(ExceptionReporter reporter)
{
    return std::exchange(Reporter(), std::move(reporter));
}

void ReportException(const std::exception_ptr &error)
{
    if (Reporter()) {
        Reporter()(error);
        return;
    }
    if (Application) {
        Application->HandleException(error);
        return;
    }
    // Without an application object (unit tests) the failure is only logged.
    try {
        std::rethrow_exception(error);
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        qWarning("%s", e.what());
    }
}

} // namespace database
