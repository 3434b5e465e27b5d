#include "form.h"

#include "formwindow.h"
#include "core/exceptions.h"
#include "core/reporting.h"
#include "core/systemerror.h"
#include "database/adodataset.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

// The closing of a form: the rows its data sets still hold unwritten are written first, and a
// row that cannot be written is given up only when the user says so.

QString TForm::DiscardButtonText()
{
    return QCoreApplication::translate("TForm", "&Discard the change");
}

QString TForm::KeepEditingButtonText()
{
    return QCoreApplication::translate("TForm", "&Keep editing");
}

bool TForm::WritePendingRowBeforeClosing(TCustomADODataSet &dataSet)
{
    std::exception_ptr error;
    QString why;
    try {
        dataSet.CheckBrowseMode();
        return true;
    } catch (const Exception &e) {
        error = std::current_exception();
        why = e.Message();
    } catch (const std::exception &e) {
        error = std::current_exception();
        why = core::ExceptionText(e);
    } catch (...) {
        error = std::current_exception();
        why = QCoreApplication::translate("TForm", "Unknown exception");
    }
    // A failure that left nothing pending has nothing to keep: it is shown, and the window
    // closes.
    if (dataSet.State() != dsEdit && dataSet.State() != dsInsert) {
        core::Report(error);
        return true;
    }
    if (why.isEmpty())
        why = QCoreApplication::translate("TForm", "the change was given up before it was written");
    else if (!why.endsWith(u'.') && !why.endsWith(u'\u3002'))
        // the reason ends its sentence, whatever its last character ("... "Age"")
        why = QCoreApplication::translate("TForm", "%1.", "the full stop after a reason").arg(why);
    const QString text = QCoreApplication::translate(
                             "TForm",
                             "Your change to row %1 could not be written.\n\n%2\n\n"
                             "Discard the change and close the window, or keep editing the row?")
                             .arg(dataSet.RecNo())
                             .arg(why);
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::NoButton, window_.get());
    // Engine texts may contain markup characters; they are shown as they are.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton *discard = box.addButton(DiscardButtonText(), QMessageBox::DestructiveRole);
    QPushButton *keep = box.addButton(KeepEditingButtonText(), QMessageBox::RejectRole);
    // Enter, Esc and the box's own close button all keep the input: only a deliberate choice
    // gives it up.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    if (box.clickedButton() != discard)
        return false;
    dataSet.Cancel();
    return true;
}

void TForm::HandleCloseRequest(QCloseEvent *event)
{
    // The main form's closing ends the program. The user's pending rows are written first, as
    // leaving them does (a grid's open editor included): the data sets drop them when they are
    // destroyed. A row that cannot be written is not dropped unasked: the user is told why and
    // either discards the change or keeps editing, which cancels the close. With nothing
    // pending nothing is asked.
    for (int i = 0; i < ComponentCount(); ++i) {
        auto *dataSet = qobject_cast<TCustomADODataSet *>(Components(i));
        if (dataSet && !WritePendingRowBeforeClosing(*dataSet)) {
            event->ignore();
            return;
        }
    }
    event->accept();
    emit Closed();
}
