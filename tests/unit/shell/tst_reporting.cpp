/*
 * Exceptions are sent into the application object's error reporting by three routes: a direct
 * HandleException call, a throw in a click handler, and a throw in event() during sendEvent. A
 * ReportCapture made at the start of each test collects what would be shown, and its texts and
 * captions are compared. The order in main matters: the Qt application comes first, then the
 * TApplication, which the tests reach through the global Application pointer.
 */
#include "support/reportcapture.h"

#include "controls/button.h"
#include "shell/application.h"
#include "core/exceptions.h"
#include "shell/guiapplication.h"

#include <QPushButton>
#include <QtTest>

#include <stdexcept>

namespace {

// Something whose event handling fails the way a handler without a guard would.
class FailingObject : public QObject {
public:
    bool event(QEvent *event) override
    {
        // Only the User event fails; the rest must reach QObject, which needs its own events to
        // work.
        if (event->type() == QEvent::User)
            throw EConvertError(QStringLiteral("'abc' is not a valid integer value"));
        return QObject::event(event);
    }
};

} // namespace

class TestReporting : public QObject {
    Q_OBJECT

private slots:
    void reportsMessageWithTitleAndFullStop_data();
    void reportsMessageWithTitleAndFullStop();
    void abortFromClickShowsNothingAndProgramGoesOn();
    void notifyIsTheLastNet();
};

void TestReporting::reportsMessageWithTitleAndFullStop_data()
{
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("abort") << std::make_exception_ptr(EAbort(QStringLiteral("x"))) << QStringList();
    // The blank, CR and LF at the end go before the stop is added, giving "Table1." and not
    // "Table1 \r\n.".
    QTest::newRow("framework failure")
        << std::make_exception_ptr(EOleException(QStringLiteral("no such table: Table1 \r\n"), 1))
        << QStringList{"no such table: Table1."};
    QTest::newRow("already ends in a stop")
        << std::make_exception_ptr(EInOutError(QStringLiteral("Disk full."), 28))
        << QStringList{"Disk full."};
    QTest::newRow("standard library failure")
        << std::make_exception_ptr(std::runtime_error("out of range"))
        << QStringList{"out of range."};
}

void TestReporting::reportsMessageWithTitleAndFullStop()
{
    QFETCH(std::exception_ptr, error);
    QFETCH(QStringList, texts);
    ReportCapture capture;
    Application->HandleException(error);
    QCOMPARE(capture.Texts(), texts);
    // For the abort row the list is empty, so no caption is compared.
    for (const auto &report : capture.reports)
        QCOMPARE(report.caption, QStringLiteral("tst_reporting"));
}

void TestReporting::abortFromClickShowsNothingAndProgramGoesOn()
{
    ReportCapture capture;
    TComponent owner;
    auto *button = new TButton(&owner);
    int clicks = 0;
    // QCOMPARE returns from the lambda alone: with a wrong sender nothing is counted or thrown,
    // and the check of clicks after the call fails.
    button->OnClick = [&](QObject *sender) {
        QCOMPARE(sender, button);
        ++clicks;
        if (clicks == 1)
            throw EAbort(QStringLiteral("silent"));
        throw EInvalidOperation(QStringLiteral("Cannot do that"));
    };
    auto *push = qobject_cast<QPushButton *>(button->Widget());
    QVERIFY(push);
    QVERIFY(!push->isDefault() && !push->autoDefault());

    push->click();
    QCOMPARE(clicks, 1);
    QVERIFY(capture.reports.empty());

    push->click(); // the program went on: the next click is handled and its failure reported
    QCOMPARE(clicks, 2);
    QCOMPARE(capture.Texts(), QStringList{"Cannot do that."});
}

void TestReporting::notifyIsTheLastNet()
{
    ReportCapture capture;
    FailingObject object;
    QEvent event(QEvent::User);
    // sendEvent passes through the virtual notify of the application object. An exception caught
    // there leaves no result from event(), so the event counts as not handled.
    const bool handled = QCoreApplication::sendEvent(&object, &event);
    QVERIFY(!handled);
    QCOMPARE(capture.Texts(), QStringList{"'abc' is not a valid integer value."});
}

int main(int argc, char *argv[])
{
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    TestReporting test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reporting.moc"
