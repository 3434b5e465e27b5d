/*
 * Checks three behaviours of the form controls: the range of a progress bar, when a form's
 * OnActivate fires, and where a form's stored frame lands on the screen. The two small form
 * classes load their settings from text built in their constructors, so the tests go through the
 * same reading of stored properties as a stored form. The forms are owned by the global
 * Application, so main creates the application objects before it runs the tests. The placement
 * rows depend on the screen's scale and are chosen at run time.
 */
#include "support/reportcapture.h"

#include "controls/form.h"
#include "controls/progressbar.h"
#include "shell/application.h"
#include "core/classregistry.h"
#include "core/exceptions.h"
#include "shell/guiapplication.h"

#include <QProgressBar>
#include <QScreen>
#include <QtTest>

class TActivationForm : public TForm {
    Q_OBJECT

public:
    int activations = 0;
    // The stored text names this method as a string, so it must be invokable through the
    // meta-object; renaming it means changing the text too.
    Q_INVOKABLE void FormActivate(QObject *) { ++activations; }

    TActivationForm(TComponent *owner, const QString &name) : TForm(owner)
    {
        ReadStoredSettings(QStringLiteral("object %1: TActivationForm\n"
                                          "  Left = 10\n  Top = 10\n  Width = 200\n  Height = 100\n"
                                          "  OnActivate = FormActivate\n"
                                          "end\n")
                               .arg(name));
    }
};

// A form whose stored frame is given.
class TPlacedForm : public TForm {
    Q_OBJECT

public:
    // The rectangle's x, y, width and height become Left, Top, Width and Height. They describe the
    // outer frame, which the placement test compares with frameGeometry().
    TPlacedForm(TComponent *owner, const QRect &frame) : TForm(owner)
    {
        ReadStoredSettings(QStringLiteral("object Placed: TPlacedForm\n"
                                          "  Left = %1\n  Top = %2\n  Width = %3\n  Height = %4\n"
                                          "end\n")
                               .arg(frame.x())
                               .arg(frame.y())
                               .arg(frame.width())
                               .arg(frame.height()));
    }
};

class TestFormControls : public QObject {
    Q_OBJECT

private slots:
    void progressBarRange_data();
    void progressBarRange();
    void progressBarRefusesMaxBelowMin();
    void activateFiresOnlyWhenTheFocusedFormChanges();
    void frameIsPlacedOnTheScreen_data();
    void frameIsPlacedOnTheScreen();
};

// Each maximum is also used as a position. 0 makes the range empty, 70000 does not fit in 16 bits,
// and 2147483647 leaves no room for adding one in an int.
void TestFormControls::progressBarRange_data()
{
    QTest::addColumn<int>("max");
    QTest::newRow("empty table") << 0;
    QTest::newRow("100 rows, unchanged") << 100;
    QTest::newRow("beyond 16 bits") << 70000;
    QTest::newRow("a million and more") << 1234567;
    QTest::newRow("largest 32-bit value") << 2147483647;
}

void TestFormControls::progressBarRange()
{
    QFETCH(int, max);
    TComponent owner;
    auto *bar = new TProgressBar(&owner);
    QCOMPARE(bar->Min(), 0);
    QCOMPARE(bar->Max(), 100);
    QCOMPARE(bar->Position(), 0);
    bar->SetMax(max);
    QCOMPARE(bar->Max(), max);
    bar->SetPosition(max);
    QCOMPARE(bar->Position(), max);
    QVERIFY(bar->Bar()->value() <= bar->Bar()->maximum()); // drawn full, never "busy"
    // Qt draws a bar whose minimum and maximum are both 0 as busy. For the row with max 0 the
    // widget therefore needs a range of its own, while Max() still answers 0.
    QVERIFY(bar->Bar()->maximum() > bar->Bar()->minimum());
    // Integer division: 1234567 gives 617283, and 0 stays 0.
    bar->SetPosition(max / 2);
    QCOMPARE(bar->Position(), max / 2);
    bar->SetPosition(-5); // kept within the range
    QCOMPARE(bar->Position(), 0);
}

void TestFormControls::progressBarRefusesMaxBelowMin()
{
    TComponent owner;
    auto *bar = new TProgressBar(&owner);
    bar->SetPosition(40);
    // The refused call must change nothing: the maximum stays at 100 and the position at 40.
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, bar->SetMax(-1));
    QCOMPARE(bar->Max(), 100);
    QCOMPARE(bar->Position(), 40);
    QCOMPARE(bar->Widget()->focusPolicy(), Qt::NoFocus);
    bar->SetMax(20); // a smaller range keeps the position inside it
    QCOMPARE(bar->Position(), 20);
}

void TestFormControls::activateFiresOnlyWhenTheFocusedFormChanges()
{
    ReportCapture capture;
    TActivationForm first(Application, QStringLiteral("First"));
    first.Show();
    QVERIFY(QTest::qWaitForWindowActive(first.Widget()));
    QCOMPARE(first.activations, 1);

    // Another window of the program that is not a form (a message box, say) takes the focus
    // and gives it back: the focused form does not change.
    QWidget box;
    // A plain QWidget, so the program's active window changes while no other form takes the focus.
    box.show();
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.close();
    first.Widget()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(first.Widget()));
    QCOMPARE(first.activations, 1);

    // Minimising and restoring.
    first.Widget()->showMinimized();
    // The window leaves the screen and returns, but no other form was focused in between, so the
    // count stays at 1.
    first.Widget()->showNormal();
    first.Widget()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(first.Widget()));
    QCOMPARE(first.activations, 1);

    // A second form becomes the focused form; coming back is an activation again.
    TActivationForm second(Application, QStringLiteral("Second"));
    second.Show();
    QVERIFY(QTest::qWaitForWindowActive(second.Widget()));
    QCOMPARE(second.activations, 1);
    first.Widget()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(first.Widget()));
    // The count goes from 1 to 2 because the second form held the focus in between.
    QCOMPARE(first.activations, 2);
    QVERIFY(capture.reports.empty());
}

// Registered twice, on an offscreen screen of 1280x1024 pixels unscaled and under
// QT_SCALE_FACTOR=2 (640x512 in Qt's coordinates); each run has the rows of its scale.
void TestFormControls::frameIsPlacedOnTheScreen_data()
{
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<QPoint>("expected");
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    if (screen->devicePixelRatio() == 1) {
        // The expected points below are worked out from this exact area, so another screen size
        // fails here and not in the rows.
        QCOMPARE(screen->availableGeometry(), QRect(0, 0, 1280, 1024));
        QTest::newRow("unscaled: the stored place is kept")
            << QRect(282, 168, 476, 357) << QPoint(282, 168);
        // Moved in just far enough: 1280 - 476 = 804 and 1024 - 357 = 667.
        QTest::newRow("unscaled: off the right and bottom edges")
            << QRect(1000, 900, 476, 357) << QPoint(804, 667);
        QTest::newRow("unscaled: off the left and top edges, on no screen")
            << QRect(-5000, -5000, 476, 357) << QPoint(0, 0);
        // A frame that cannot fit goes to the top left corner, so that its beginning stays in
        // sight.
        QTest::newRow("unscaled: larger than the screen")
            << QRect(100, 50, 1400, 1100) << QPoint(0, 0);
    } else {
        QCOMPARE(screen->devicePixelRatio(), 2.0);
        QCOMPARE(screen->availableGeometry(), QRect(0, 0, 640, 512));
        // The place kept on the unscaled screen no longer fits: 282 + 476 is 758, beyond 640. It
        // moves to 640 - 476 = 164 and 512 - 357 = 155.
        QTest::newRow("scale 2: the program's stored place, moved in")
            << QRect(282, 168, 476, 357) << QPoint(164, 155);
        QTest::newRow("scale 2: a place that fits is kept")
            << QRect(50, 40, 476, 357) << QPoint(50, 40);
        // Here 640 - 200 = 440 and 512 - 100 = 412.
        QTest::newRow("scale 2: off the right and bottom edges")
            << QRect(900, 700, 200, 100) << QPoint(440, 412);
        QTest::newRow("scale 2: larger than the screen") << QRect(10, 10, 700, 600) << QPoint(0, 0);
    }
}

void TestFormControls::frameIsPlacedOnTheScreen()
{
    QFETCH(QRect, stored);
    QFETCH(QPoint, expected);
    TPlacedForm form(Application, stored);
    form.Show();
    QVERIFY(QTest::qWaitForWindowExposed(form.Widget()));
    // The frame's size is the designed one once the frame is known.
    QTRY_COMPARE(form.Widget()->frameGeometry().size(), stored.size());
    QCOMPARE(form.Widget()->frameGeometry().topLeft(), expected);
    // The form's own Left and Top must report the corrected place, not the stored one.
    QCOMPARE(QPoint(form.Left(), form.Top()), expected);
    const QRect available = form.Widget()->screen()->availableGeometry();
    // A frame larger than the screen cannot lie inside it, so only those that fit are checked; the
    // rest rely on the comparison of the corner.
    if (stored.width() <= available.width() && stored.height() <= available.height())
        QVERIFY(available.contains(form.Widget()->frameGeometry()));
    form.Close();
}

int main(int argc, char *argv[])
{
    // The Qt application has to exist before any widget is made, and the forms need Application,
    // so both come ahead of the tests and outlive them. qExec returns the number of failures,
    // which makes the exit code zero only when all pass.
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    TestFormControls test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_formcontrols.moc"
