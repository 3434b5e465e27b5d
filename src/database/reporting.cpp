#include "reporting.h"

#include "controls/form.h" // before application.h, which needs TForm complete
#include "shell/application.h"

#include "shell/exceptions.h"

#include <QCoreApplication>
#include <QDebug>
#include <QString>

#include <deque>

namespace database {

namespace {
ExceptionReporter &Reporter()
{
    static ExceptionReporter reporter;
    return reporter;
}
struct LaterReport {
    QString text;
    std::exception_ptr error;
};

struct LaterReports {
    std::deque<LaterReport> queue;
    QString showing;
    bool isShowing = false;
    bool delivering = false; // a delivery is queued or running
};

LaterReports &Later()
{
    static LaterReports later;
    return later;
}

// The text that identifies a failure for the dropping of repeats; false for a silent abort.
bool TextOf(const std::exception_ptr &error, QString &text)
{
    try {
        std::rethrow_exception(error);
    } catch (const EAbort &) {
        return false;
    } catch (const Exception &e) {
        text = e.Message();
    } catch (const std::exception &e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text.clear();
    }
    return true;
}

void DeliverLaterReports()
{
    LaterReports &later = Later();
    // Reports that come while a box is shown wait in the queue; this loop shows them next.
    while (!later.queue.empty()) {
        LaterReport report = std::move(later.queue.front());
        later.queue.pop_front();
        later.showing = report.text;
        later.isShowing = true;
        ReportException(report.error);
        later.isShowing = false;
        later.showing.clear();
    }
    later.delivering = false;
}

} // namespace

void ReportLater(const std::exception_ptr &error)
{
    if (!error)
        return;
    QString text;
    if (!TextOf(error, text))
        return;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        ReportException(error);
        return;
    }
    LaterReports &later = Later();
    if (later.isShowing && later.showing == text)
        return;
    for (const LaterReport &pending : later.queue)
        if (pending.text == text)
            return;
    later.queue.push_back({text, error});
    if (later.delivering)
        return;
    later.delivering = true;
    QMetaObject::invokeMethod(application, &DeliverLaterReports, Qt::QueuedConnection);
}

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
