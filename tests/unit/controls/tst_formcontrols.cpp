#include "support/reportcapture.h"

#include "controls/form.h"
#include "controls/progressbar.h"
#include "shell/application.h"
#include "core/classregistry.h"
#include "core/exceptions.h"
#include "shell/guiapplication.h"

#include <QProgressBar>
#include <QtTest>

class TActivationForm : public TForm {
    Q_OBJECT

public:
    int activations = 0;
    Q_INVOKABLE void FormActivate(QObject *) { ++activations; }

    TActivationForm(TComponent *owner, const QString &name) : TForm(owner)
    {
        ReadStoredSettings(QStringLiteral("object %1: TActivationForm\n"
                                          "  Left = 10\n  Top = 10\n  Width = 200\n  Height = 100\n"
                                          "  OnActivate = FormActivate\n"
                                          "end\n").arg(name));
    }
};

class TestFormControls : public QObject {
    Q_OBJECT

private slots:
    void progressBarRange_data();
    void progressBarRange();
    void progressBarRefusesMaxBelowMin();
    void activateFiresOnlyWhenTheFocusedFormChanges();
};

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
    QVERIFY(bar->Bar()->maximum() > bar->Bar()->minimum());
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
    box.show();
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.close();
    first.Widget()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(first.Widget()));
    QCOMPARE(first.activations, 1);

    // Minimising and restoring.
    first.Widget()->showMinimized();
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
    QCOMPARE(first.activations, 2);
    QVERIFY(capture.reports.empty());
}

int main(int argc, char *argv[])
{
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    TestFormControls test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_formcontrols.moc"
