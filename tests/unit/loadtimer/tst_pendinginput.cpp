#include "support/reloadfixture.h"
#include "support/reportcapture.h"
#include "support/sqlitefile.h"

#include "Unit1.h"
#include "controls/dbgridview.h"
#include "shell/application.h"
#include "shell/guiapplication.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Text typed into the grid and not yet written when the user presses a reload button or
// closes the window: it is written first, or, when it cannot be, the user is told.
class TestPendingInput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void reloadWritesTypedTextFirst_data();
    void reloadWritesTypedTextFirst();
    void closingTheWindowWritesTypedTextFirst_data();
    void closingTheWindowWritesTypedTextFirst();

private:
    QString Database() const { return dir_.filePath(QStringLiteral("1.mdb")); }
    // Types into the first row's cell of `column` and leaves the editor open.
    void TypeIntoFirstRow(int column, const QString &text);
    QVariant StoredValue(int column) const;

    static constexpr int kRows = 3000;
    QTemporaryDir dir_;
    ReportCapture capture_;
    std::unique_ptr<TForm1> form_;
};

void TestPendingInput::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    Application->SetExeName(dir_.filePath(QStringLiteral("loadtimer")));
}

void TestPendingInput::init()
{
    QFile::remove(Database());
    reload::MakeTable1(Database(), kRows);
    TForm1 *form = nullptr;
    Application->CreateForm(form);
    form_.reset(form);
    form->Show();
    QVERIFY(QTest::qWaitForWindowActive(form->Widget()));
    QTRY_COMPARE(form->ProgressBar1->Max(), kRows);
    QCOMPARE(form->ADODataSet1->RecordCount(), kRows);
}

void TestPendingInput::cleanup()
{
    form_.reset();
    capture_.reports.clear();
}

void TestPendingInput::TypeIntoFirstRow(int column, const QString &text)
{
    DBGridView *view = form_->DBGrid1->View();
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    view->setCurrentIndex(view->ViewIndex(0, column));
    QTest::keyClick(view, text.at(0).toLatin1());
    QLineEdit *editor = view->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QTest::keyClicks(editor, text.mid(1));
    QCOMPARE(editor->text(), text);
}

QVariant TestPendingInput::StoredValue(int column) const
{
    const QString name = form_->ADODataSet1->Fields()->Item(column)->FieldName();
    return testdb::Value(Database(), QStringLiteral("SELECT \"%1\" FROM Table1 WHERE ID = 1").arg(name));
}

void TestPendingInput::reloadWritesTypedTextFirst_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("column"); // 1 Name, 2 Amount
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("written");
    QTest::newRow("Button1, written") << 1 << 1 << "typed name" << true;
    QTest::newRow("Button2, written") << 2 << 1 << "typed name" << true;
    QTest::newRow("Button1, refused") << 1 << 2 << "abc" << false;
    QTest::newRow("Button2, refused") << 2 << 2 << "abc" << false;
}

// The press of a button takes the focus from the grid's editor, and the reload closes the
// data set: the typed text is written before the rows go. When it cannot be written, the one
// message says why, the rows and the input stay, and no reload starts.
void TestPendingInput::reloadWritesTypedTextFirst()
{
    QFETCH(int, button);
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(bool, written);
    TypeIntoFirstRow(column, typed);
    const QVariant before = StoredValue(column);
    reload::FetchRecorder recorder(form_->ADODataSet1);
    TButton *pressed = button == 1 ? form_->Button1 : form_->Button2;

    QTest::mouseClick(pressed->Widget(), Qt::LeftButton);
    QVERIFY(pressed->Widget()->hasFocus());
    TCustomADODataSet *dataSet = form_->ADODataSet1;
    if (written) {
        QCOMPARE(StoredValue(column).toString(), typed);
        QTRY_COMPARE(recorder.completions, 1);
        QCOMPARE(dataSet->RecordCount(), kRows);
        QCOMPARE(dataSet->RowValue(0, column).toString(), typed);
        QCOMPARE(capture_.Texts(), QStringList());
    } else {
        QCOMPARE(capture_.reports.size(), std::size_t(1));
        QVERIFY2(capture_.reports[0].text.contains(typed), qPrintable(capture_.reports[0].text));
        QCOMPARE(capture_.reports[0].caption, Application->Title());
        QCOMPARE(StoredValue(column), before);
        QVERIFY(dataSet->Active());
        QVERIFY(!dataSet->Fetching());
        QCOMPARE(dataSet->State(), dsEdit);
        QCOMPARE(dataSet->ActiveRow(), 0);
        QCOMPARE(dataSet->RowValue(0, column).toString(), typed);
        QCOMPARE(dataSet->RecordCount(), kRows);
        QCOMPARE(form_->DBGrid1->View()->currentIndex(), form_->DBGrid1->View()->ViewIndex(0, column));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(recorder.completions, 0);
        QCOMPARE(capture_.reports.size(), std::size_t(1));
    }
}

void TestPendingInput::closingTheWindowWritesTypedTextFirst_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("written");
    QTest::newRow("written") << 1 << "typed name" << true;
    QTest::newRow("refused") << 2 << "abc" << false;
}

// Closing the window writes the row being edited, the open editor's text included; a write
// that fails is shown, and the window closes all the same.
void TestPendingInput::closingTheWindowWritesTypedTextFirst()
{
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(bool, written);
    TypeIntoFirstRow(column, typed);
    const QVariant before = StoredValue(column);

    form_->Close();
    QVERIFY(!form_->Visible());
    if (written) {
        QCOMPARE(StoredValue(column).toString(), typed);
        QCOMPARE(capture_.Texts(), QStringList());
    } else {
        QCOMPARE(StoredValue(column), before);
        QCOMPARE(capture_.reports.size(), std::size_t(1));
        QVERIFY2(capture_.reports[0].text.contains(typed), qPrintable(capture_.reports[0].text));
    }
}

int main(int argc, char *argv[])
{
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    application.Initialize();
    TestPendingInput test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pendinginput.moc"
