#include "support/reloadfixture.h"
#include "support/reportcapture.h"
#include "support/sqlitefile.h"

#include "Unit1.h"
#include "controls/dbgridview.h"
#include "shell/application.h"
#include "shell/guiapplication.h"
#include "shell/translators.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

using controls::DBGridView;

namespace {

// Answers the question boxes the program shows while it lives, with the button of the given
// text, from inside the box's own event loop, and keeps what each box showed.
class QuestionAnswerer : public QObject {
public:
    explicit QuestionAnswerer(QString answer) : answer_(std::move(answer))
    {
        connect(&poll_, &QTimer::timeout, this, &QuestionAnswerer::AnswerShownBox);
        poll_.start(5);
    }

    struct Question {
        QString text;
        QStringList buttons;
        QString defaultButton;
        QString escapeButton;
    };
    std::vector<Question> questions;

private:
    void AnswerShownBox()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            Question question{box->text(), {}, {}, {}};
            QAbstractButton *chosen = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                question.buttons << button->text();
                if (button->text() == answer_)
                    chosen = button;
            }
            if (box->defaultButton())
                question.defaultButton = box->defaultButton()->text();
            if (box->escapeButton())
                question.escapeButton = box->escapeButton()->text();
            questions.push_back(question);
            // A box without that answer is ended as Esc ends it, so that the test goes on.
            if (chosen)
                chosen->click();
            else
                box->reject();
            return;
        }
    }

    QString answer_;
    QTimer poll_;
};

// The grid's open cell editor, if any (an editor that was closed may wait to be deleted).
QLineEdit *OpenEditor(const DBGridView *view)
{
    for (QLineEdit *editor : view->viewport()->findChildren<QLineEdit *>())
        if (editor->isVisible())
            return editor;
    return nullptr;
}

} // namespace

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
    void closingWithARowThatCannotBeWrittenAsks_data();
    void closingWithARowThatCannotBeWrittenAsks();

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
    return testdb::Value(Database(),
                         QStringLiteral("SELECT \"%1\" FROM Table1 WHERE ID = 1").arg(name));
}

void TestPendingInput::reloadWritesTypedTextFirst_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>(
        "cause"); // "written"; "value": the column refuses it; "conflict": another program changed the row
    QTest::addColumn<bool>("leftFirst"); // the user first left the row, and that write failed
    QTest::newRow("Button1, written") << 1 << "written" << false;
    QTest::newRow("Button2, written") << 2 << "written" << false;
    QTest::newRow("Button1, refused") << 1 << "value" << false;
    QTest::newRow("Button2, refused") << 2 << "value" << false;
    QTest::newRow("Button1, refused after a failed leave") << 1 << "value" << true;
    QTest::newRow("Button2, changed by another program") << 2 << "conflict" << false;
    QTest::newRow("Button1, changed by another program, after a failed leave")
        << 1 << "conflict" << true;
}

// The press of a button takes the focus from the grid's editor, and the reload closes the
// data set: the typed text is written before the rows go. When it cannot be written, the one
// message says why and how to go on (Esc gives the change up), the rows and the input stay,
// the grid has the focus back for Esc, and no reload starts.
void TestPendingInput::reloadWritesTypedTextFirst()
{
    QFETCH(int, button);
    QFETCH(QString, cause);
    QFETCH(bool, leftFirst);
    const bool written = cause == u"written";
    const int column = cause == u"value" ? 2 : 1;
    const QString typed = cause == u"value" ? QStringLiteral("abc") : QStringLiteral("typed name");
    if (cause == u"conflict")
        testdb::Exec(Database(), "UPDATE Table1 SET Name = 'theirs' WHERE ID = 1");
    const QVariant before = StoredValue(column);
    TypeIntoFirstRow(column, typed);
    DBGridView *view = form_->DBGrid1->View();
    std::size_t reports = 0;
    if (leftFirst) {
        QTest::keyClick(view->viewport()->findChild<QLineEdit *>(), Qt::Key_Down);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(capture_.reports.size(), std::size_t(1));
        reports = 1;
    }
    reload::FetchRecorder recorder(form_->ADODataSet1);
    TButton *pressed = button == 1 ? form_->Button1 : form_->Button2;

    QTest::mouseClick(pressed->Widget(), Qt::LeftButton);
    TCustomADODataSet *dataSet = form_->ADODataSet1;
    if (written) {
        QVERIFY(pressed->Widget()->hasFocus());
        QCOMPARE(StoredValue(column).toString(), typed);
        QTRY_COMPARE(recorder.completions, 1);
        QCOMPARE(dataSet->RecordCount(), kRows);
        QCOMPARE(dataSet->RowValue(0, column).toString(), typed);
        QCOMPARE(capture_.Texts(), QStringList());
        return;
    }
    QCOMPARE(capture_.reports.size(), reports + 1);
    const QString text = capture_.reports.back().text;
    QVERIFY2(text.contains(cause == u"value" ? typed : QStringLiteral("by someone else")),
             qPrintable(text));
    QVERIFY2(text.contains(
                 QLatin1String("The table was not reloaded: press Esc to give the change up, or "
                               "correct it and leave the row.")),
             qPrintable(text));
    QCOMPARE(capture_.reports.back().caption, Application->Title());
    QVERIFY(view->hasFocus());
    QCOMPARE(StoredValue(column), before);
    QVERIFY(dataSet->Active());
    QVERIFY(!dataSet->Fetching());
    QCOMPARE(dataSet->State(), dsEdit);
    QCOMPARE(dataSet->ActiveRow(), 0);
    QCOMPARE(dataSet->RowValue(0, column).toString(), typed);
    QCOMPARE(dataSet->RecordCount(), kRows);
    QCOMPARE(view->currentIndex(), view->ViewIndex(0, column));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.completions, 0);
    QCOMPARE(capture_.reports.size(), reports + 1);

    // Esc, as the message says, gives the change up; the next press reloads.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(dataSet->State(), dsBrowse);
    QTest::mouseClick(pressed->Widget(), Qt::LeftButton);
    QTRY_COMPARE(recorder.completions, 1);
    QCOMPARE(StoredValue(column), before);
    QCOMPARE(capture_.reports.size(), reports + 1);
}

void TestPendingInput::closingTheWindowWritesTypedTextFirst_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed"); // empty: nothing typed
    QTest::newRow("typed and written") << 1 << "typed name";
    QTest::newRow("nothing typed") << 1 << "";
}

// Closing the window writes the row being edited, the open editor's text included; with
// nothing pending, or a row that is written, nothing is asked and the window closes.
void TestPendingInput::closingTheWindowWritesTypedTextFirst()
{
    QFETCH(int, column);
    QFETCH(QString, typed);
    if (!typed.isEmpty())
        TypeIntoFirstRow(column, typed);
    const QVariant before = StoredValue(column);
    QuestionAnswerer answerer(TForm::DiscardButtonText());
    QSignalSpy closed(form_.get(), &TForm::Closed);

    form_->Close();
    QVERIFY(!form_->Visible());
    QCOMPARE(closed.size(), 1);
    QCOMPARE(answerer.questions.size(), std::size_t(0));
    QCOMPARE(capture_.Texts(), QStringList());
    QCOMPARE(StoredValue(column), typed.isEmpty() ? before : QVariant(typed));
}

void TestPendingInput::closingWithARowThatCannotBeWrittenAsks_data()
{
    QTest::addColumn<QString>(
        "cause"); // "value": the column refuses it; "conflict": another program changed the row
    QTest::addColumn<bool>("leftFirst");   // the user first left the row, and that write failed
    QTest::addColumn<bool>("discard");     // the answer
    QTest::addColumn<QString>("language"); // of the program's texts; empty for English
    for (const char *cause : {"value", "conflict"}) {
        for (const bool leftFirst : {false, true}) {
            for (const bool discard : {false, true})
                QTest::addRow("%s%s, %s", cause, leftFirst ? ", after a failed leave" : "",
                              discard ? "Discard the change" : "Keep editing")
                    << QString::fromLatin1(cause) << leftFirst << discard << QString();
        }
    }
    QTest::newRow("conflict, Keep editing, in Chinese") << "conflict" << false << false << "zh_CN";
    QTest::newRow("value, Discard the change, in Chinese") << "value" << false << true << "zh_CN";
}

// Closing the window with a row that cannot be written does not drop the user's input
// unasked: one question says why and offers to discard the change or to keep editing. Keep
// editing (the default, and Esc) refuses the close and leaves the row, the input and an open
// editor as they were; Discard closes without writing.
void TestPendingInput::closingWithARowThatCannotBeWrittenAsks()
{
    QFETCH(QString, cause);
    QFETCH(bool, leftFirst);
    QFETCH(bool, discard);
    QFETCH(QString, language);
    std::optional<shell::Translators> translators;
    if (!language.isEmpty())
        translators.emplace(QStringList{language});
    const bool conflict = cause == u"conflict";
    const int column = conflict ? 1 : 2;
    const QString typed = conflict ? QStringLiteral("MINE2") : QStringLiteral("abc");
    if (conflict)
        testdb::Exec(Database(), "UPDATE Table1 SET Name = 'theirs' WHERE ID = 1");
    const QVariant before = StoredValue(column);
    TypeIntoFirstRow(column, typed);
    DBGridView *view = form_->DBGrid1->View();
    TCustomADODataSet *dataSet = form_->ADODataSet1;
    std::size_t reports = 0;
    if (leftFirst) {
        QTest::keyClick(view->viewport()->findChild<QLineEdit *>(), Qt::Key_Down);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(capture_.reports.size(), std::size_t(1));
        reports = 1;
    }
    QCOMPARE(dataSet->State(), dsEdit);

    QuestionAnswerer answerer(discard ? TForm::DiscardButtonText()
                                      : TForm::KeepEditingButtonText());
    QSignalSpy closed(form_.get(), &TForm::Closed);
    form_->Close();

    QCOMPARE(answerer.questions.size(), std::size_t(1));
    const QuestionAnswerer::Question &question = answerer.questions[0];
    if (language.isEmpty()) {
        QVERIFY2(question.text.contains(conflict ? QStringLiteral("by someone else") : typed)
                     && question.text.contains(QLatin1String("row 1")),
                 qPrintable(question.text));
    } else {
        QVERIFY2(question.text.startsWith(QStringLiteral("无法写入您对第 1 行的更改。\n\n"))
                     && question.text.contains(conflict ? QStringLiteral("已被其他人更改") : typed)
                     && question.text.endsWith(
                         QStringLiteral("\n\n要放弃更改并关闭窗口，还是继续编辑该行？")),
                 qPrintable(question.text));
        QCOMPARE(TForm::DiscardButtonText(), QStringLiteral("放弃更改(&D)"));
        QCOMPARE(TForm::KeepEditingButtonText(), QStringLiteral("继续编辑(&K)"));
    }
    QStringList buttons = question.buttons;
    buttons.sort();
    QCOMPARE(buttons, (QStringList{TForm::DiscardButtonText(), TForm::KeepEditingButtonText()}));
    QCOMPARE(question.defaultButton, TForm::KeepEditingButtonText());
    QCOMPARE(question.escapeButton, TForm::KeepEditingButtonText());
    QCOMPARE(capture_.reports.size(), reports); // the question says why: no box besides
    QCOMPARE(StoredValue(column), before);
    if (discard) {
        QVERIFY(!form_->Visible());
        QCOMPARE(closed.size(), 1);
        QCOMPARE(dataSet->State(), dsBrowse);
        return;
    }
    QVERIFY(form_->Visible());
    QCOMPARE(closed.size(), 0);
    QVERIFY(dataSet->Active());
    QCOMPARE(dataSet->State(), dsEdit);
    QCOMPARE(dataSet->ActiveRow(), 0);
    QCOMPARE(dataSet->RowValue(0, column).toString(), typed);
    QCOMPARE(view->currentIndex(), view->ViewIndex(0, column));
    if (!leftFirst) {
        QLineEdit *editor = OpenEditor(view);
        QVERIFY(editor);
        QCOMPARE(editor->text(), typed);
    }

    // The change given up with Esc (the first one closes an open editor), the window closes
    // without a question.
    if (QLineEdit *editor = OpenEditor(view)) {
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!OpenEditor(view));
    }
    QTest::keyClick(view, Qt::Key_Escape);
    QCOMPARE(dataSet->State(), dsBrowse);
    form_->Close();
    QVERIFY(!form_->Visible());
    QCOMPARE(closed.size(), 1);
    QCOMPARE(answerer.questions.size(), std::size_t(1));
    QCOMPARE(StoredValue(column), before);
    QCOMPARE(capture_.reports.size(), reports);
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
