#include "reporting.h"

#include "exceptions.h"
#include "systemerror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QString>

#include <deque>

namespace core {

namespace {
Reporter &Installed()
{
    static Reporter reporter;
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
        text = core::ExceptionText(e);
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
        Report(report.error);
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
        Report(error);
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

Reporter SetReporter(Reporter reporter)
{
    return std::exchange(Installed(), std::move(reporter));
}

void Report(const std::exception_ptr &error)
{
    if (!error)
        return;
    if (Installed()) {
        Installed()(error);
        return;
    }
    // Nobody to tell (a program or test without an application object): only logged.
    try {
        std::rethrow_exception(error);
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        qWarning("%s", e.what());
    }
}

} // namespace core
