/*
 * Runs the real main window against an empty temporary folder and checks what it reports, how it
 * is laid out and how it closes. The test functions form one sequence, not independent cases:
 * initTestCase moves into the folder, the first test creates and shows the shared Form1, and the
 * later ones read its geometry and focus before the last closes it. Error reports go to a capture
 * object, which also notes whether the window was visible at that moment. Only the screen density
 * test builds a second form of its own.
 */
#include "support/reportcapture.h"

#include "Unit1.h"
#include "shell/application.h"
#include "shell/guiapplication.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>

// The real main window, started in a folder without 1.mdb.
class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs these slots in the order declared. This one must stay first, because it creates
    // Form1 for the others.
    void startsWithReportsBeforeTheWindowIsShown();
    void controlsAtTheirStoredPlaces_data();
    void controlsAtTheirStoredPlaces();
    void tabOrderAndFirstFocus();
    void controlsGrowWithTheScreenDensity();
    void closingEndsTheLoop();

private:
    QTemporaryDir dir_;
    // Runs at the moment of each report, so it records the window's state then, which a check
    // after CreateForm could no longer see.
    ReportCapture capture_{[this](const ReportCapture::Report &) {
        // A report can come while CreateForm is still at work, so the form and its widget are
        // tested before visibility is asked for.
        shownWhenReported_ << (Form1 && Form1->Widget() && Form1->Visible());
    }};
    QList<bool> shownWhenReported_;
};

void TestMainForm::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The expected message names the folder the program was started in, so the change of folder
    // has to come before the form is created.
    QVERIFY(QDir::setCurrent(dir_.path()));
    Application->Initialize();
}

void TestMainForm::startsWithReportsBeforeTheWindowIsShown()
{
    Application->CreateForm(Form1);
    QVERIFY(Form1);
    QCOMPARE(Application->MainForm(), Form1);
    // The connection reports that the file cannot be opened, once, naming the folder searched;
    // the data set does not try again only to say the same.
    const QString missing
        = QStringLiteral("%1/1.mdb could not be opened: No such file or directory. The program "
                         "opens 1.mdb in the folder it was started in, %1.")
              .arg(dir_.path());
    QCOMPARE(capture_.Texts(), QStringList{missing});
    // One entry, false: a single report, made while the window was not yet visible.
    QCOMPARE(shownWhenReported_, (QList<bool>{false}));
    QCOMPARE(capture_.reports.front().caption, QStringLiteral("tst_mainform"));
    QCOMPARE(Form1->Caption(), QStringLiteral("Form1"));
    QVERIFY(!Form1->Visible());
    QCOMPARE(Form1->ProgressBar1->Min(), 0);
    QCOMPARE(Form1->ProgressBar1->Max(), 100);
    QCOMPARE(Form1->ProgressBar1->Position(), 0);
    QCOMPARE(Form1->Button1->Caption(), QStringLiteral("同步"));
    QCOMPARE(Form1->Button2->Caption(), QStringLiteral("非同步"));
    QCOMPARE(Form1->DBGrid1->DataSource(), Form1->DataSource1);
    QCOMPARE(Form1->DataSource1->DataSet(), Form1->ADODataSet1);
    QCOMPARE(Form1->ADODataSet1->Connection(), Form1->ADOConnection1);
    QCOMPARE(Form1->ADOCommand1->Connection(), Form1->ADOConnection1);
    QVERIFY(!Form1->ADODataSet1->Active());
    QCOMPARE(Form1->ADODataSet1->CommandText(), QStringLiteral("select * from Table1"));
    QCOMPARE(Form1->ADOCommand1->CommandText(), QStringLiteral("select count(*) from Table1"));
    QVERIFY(Form1->ADODataSet1->OnFetchProgress);
    QVERIFY(Form1->ADODataSet1->OnFetchComplete);
    QVERIFY(Form1->OnActivate);

    Form1->Show();
    QVERIFY(QTest::qWaitForWindowActive(Form1->Widget()));
    QCOMPARE(Form1->Widget()->frameGeometry(), QRect(282, 168, 476, 357));
    QCOMPARE(Form1->Width(), 476);
    QCOMPARE(Form1->Height(), 357);
    // The first activation has nothing to count: no second box; the caption and the bar's
    // range stay as stored.
    QCoreApplication::processEvents();
    QCOMPARE(capture_.reports.size(), size_t(1));
    QCOMPARE(Form1->Caption(), QStringLiteral("Form1"));
    QCOMPARE(Form1->ProgressBar1->Max(), 100);
    // Each button tries again and says why in its one box.
    for (TButton *button : {Form1->Button1, Form1->Button2}) {
        // Counted anew for each button, so each press must add exactly one report: 1 to 2, then 2
        // to 3.
        const size_t before = capture_.reports.size();
        button->Click();
        QCOMPARE(capture_.reports.size(), before + 1);
        QCOMPARE(capture_.reports.back().text, missing);
    }
    // The focus test that follows needs the window to be active again after the reports.
    QVERIFY(QTest::qWaitForWindowActive(Form1->Widget()));
}

void TestMainForm::controlsAtTheirStoredPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("DBGrid1") << "DBGrid1" << QRect(7, 14, 450, 249);
    QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(8, 272, 449, 16);
    QTest::newRow("Button1") << "Button1" << QRect(136, 296, 75, 25);
    QTest::newRow("Button2") << "Button2" << QRect(248, 296, 75, 25);
}

void TestMainForm::controlsAtTheirStoredPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    // A text height of 13 is the base at which stored coordinates apply unscaled; the density test
    // divides by the same 13.
    QCOMPARE(Form1->MeasuredTextHeight(), 13);
    QCOMPARE(Form1->Font().pixelSize(), 11);
    auto *control = qobject_cast<TControl *>(Form1->FindComponent(name));
    QVERIFY(control);
    QCOMPARE(control->Widget()->geometry(), rect);
    QCOMPARE(control->Widget()->parentWidget(), Form1->ClientArea());
    if (name != u"ProgressBar1") // shows no text
        QCOMPARE(control->Widget()->font(), Form1->Font());
    // Everything fits: no scroll bars at the stored size.
    QVERIFY(!Form1->ScrollArea()->horizontalScrollBar()->isVisible());
    QVERIFY(!Form1->ScrollArea()->verticalScrollBar()->isVisible());
}

void TestMainForm::tabOrderAndFirstFocus()
{
    QWidget *grid = Form1->DBGrid1->Widget();
    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    // The focus may sit on a child widget inside the grid, which counts as the grid having it.
    QVERIFY2(focused == grid || grid->isAncestorOf(focused), "DBGrid1 has the focus");
    QCOMPARE(Form1->ProgressBar1->Widget()->focusPolicy(), Qt::NoFocus);

    const QList<QWidget *> controls = {grid, Form1->ProgressBar1->Widget(),
                                       Form1->Button1->Widget(), Form1->Button2->Widget()};
    QList<QWidget *> order;
    QWidget *w = grid;
    do {
        // The chain also passes through inner widgets and the progress bar; only the listed
        // controls that accept Tab are kept.
        if (controls.contains(w) && (w->focusPolicy() & Qt::TabFocus))
            order << w;
        w = w->nextInFocusChain();
    } while (w != grid && order.size() < 8);
    QCOMPARE(order, (QList<QWidget *>{grid, Form1->Button1->Widget(), Form1->Button2->Widget()}));
}

void TestMainForm::controlsGrowWithTheScreenDensity()
{
    // The override is in force only while the form is created; 0 ends it, and the form keeps its
    // scaled font afterwards.
    TForm::SetScreenPixelsPerInchOverride(120);
    TForm1 *form = nullptr;
    Application->CreateForm(form);
    TForm::SetScreenPixelsPerInchOverride(0);
    const int h = form->MeasuredTextHeight();
    // 11 * 120 / 96 = 13.75, which rounds to 14.
    QCOMPARE(form->Font().pixelSize(), 14); // 11 pixels at 96 dpi
    QVERIFY2(h > 13, qPrintable(QString::number(h)));
    const auto scaled = [h](int v) { return int(std::lround(double(v) * h / 13)); };
    const QRect stored(7, 14, 450, 249);
    // Edges are scaled, not widths. With h = 16, left 7 becomes 9 and the right edge 457 becomes
    // 562, a width of 553, whereas scaling 450 directly would give 554. The 1 is taken off because
    // QRect's corner point lies inside the rectangle.
    const QRect expected(QPoint(scaled(stored.left()), scaled(stored.top())),
                         QPoint(scaled(stored.left() + stored.width()) - 1,
                                scaled(stored.top() + stored.height()) - 1));
    QCOMPARE(form->DBGrid1->Widget()->geometry(), expected);
    QCOMPARE(form->Button2->Widget()->geometry().right() + 1, scaled(248 + 75));

    form->Show();
    QVERIFY(QTest::qWaitForWindowExposed(form->Widget()));
    // The outer size stays as stored while the controls grow, so they no longer fit and both
    // scroll bars must appear.
    QCOMPARE(form->Widget()->frameGeometry().size(), QSize(476, 357));
    QTRY_VERIFY(form->ScrollArea()->horizontalScrollBar()->isVisible());
    QTRY_VERIFY(form->ScrollArea()->verticalScrollBar()->isVisible());
    delete form;
}

void TestMainForm::closingEndsTheLoop()
{
    bool closed = false;
    // Queued before Run, which blocks: the close is carried out once the loop is handling events.
    QTimer::singleShot(0, [&] { closed = Form1->Widget()->close(); });
    Application->Run(); // shows the window again and returns when it is closed
    QVERIFY(closed);
    QVERIFY(Application->Terminated());
    QVERIFY(!Form1->Visible());
}

int main(int argc, char *argv[])
{
    // The Qt application object must exist before any widget, and being declared first it is
    // destroyed last.
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    TestMainForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform.moc"
