#include "Unit1.h"

#include "core/filename.h"
#include "shell/application.h"
#include "shell/errorbox.h"
#include "runtime/codepage.h"
#include "runtime/floattostr.h"
#include "runtime/reportplace.h"
#include "runtime/tickcount.h"
#include "runtime/tryfinally.h"

#include <QCoreApplication>

namespace {

// A reload closes the data set, and the close first writes the row being edited, as leaving
// the row does. When that row cannot be written the table is not reloaded: the one message
// says why and how to go on, and the grid takes the focus back, where Esc gives the change up.
void CloseForReload(TCustomADODataSet *dataSet, TDBGrid *grid)
{
    Q_ASSERT(dataSet);
    try {
        dataSet->Close();
    } catch (const EAbort &) {
        throw;
    } catch (const Exception &e) {
        if (dataSet->State() != dsEdit && dataSet->State() != dsInsert)
            throw;
        if (QWidget *view = grid ? grid->Widget() : nullptr)
            view->setFocus(Qt::OtherFocusReason);
        // The reason ends its sentence, whatever its last character ("... the column "Age"").
        QString why = e.Message();
        if (!why.endsWith(u'.') && !why.endsWith(u'\u3002'))
            why = QCoreApplication::translate("TForm1", "%1.", "the full stop after a reason")
                      .arg(why);
        throw EDatabaseError(
            QCoreApplication::translate("TForm1",
                                        "%1 The table was not reloaded: press Esc to give the "
                                        "change up, or correct it and leave the row.",
                                        "%1 is the reason, a sentence")
                .arg(why));
    }
}

} // namespace

TForm1 *Form1;
std::uint32_t FetchStartTick = 0;
std::uint32_t FetchEndTick = 0;

TForm1::TForm1(TComponent *Owner) : TForm(Owner)
{
    ReadStoredSettings();
}

void TForm1::FormActivate(QObject *Sender)
{
    Q_UNUSED(Sender);
    // Without the database the program could not connect to at start-up (its box said why, and
    // each button says it again), there is nothing to count: the caption stays as it is.
    if (ADOConnection1->FailedWhenLoaded())
        return;
    // The result is released when the handler ends, whether it succeeds or fails.
    const std::unique_ptr<TADORecordset> result = ADOCommand1->Execute();
    const int count = result->Fields()->Item(0)->AsInteger();
    ProgressBar1->SetMax(count);
    SetCaption(QStringLiteral(" 共有") + QString::number(ProgressBar1->Max())
               + QStringLiteral(" 笔数据"));
}

void TForm1::Button2Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    TryFinally(
        [this] {
            CloseForReload(ADODataSet1, DBGrid1);
            ADODataSet1->SetExecuteOptions(TExecuteOptions{eoAsyncFetchNonBlocking});
        },
        [this] {
            FetchStartTick = GetTickCount();
            ADODataSet1->Open();
        });
}

void TForm1::Button1Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    TryFinally(
        [this] {
            CloseForReload(ADODataSet1, DBGrid1);
            ADODataSet1->SetExecuteOptions(TExecuteOptions{eoAsyncFetch});
        },
        [this] {
            FetchStartTick = GetTickCount();
            ADODataSet1->Open();
        });
}

void TForm1::ADODataSet1FetchProgress(TCustomADODataSet *DataSet, int Progress, int MaxProgress,
                                      TEventStatus *EventStatus)
{
    Q_UNUSED(DataSet);
    Q_UNUSED(MaxProgress);
    Q_UNUSED(EventStatus);
    ProgressBar1->SetPosition(Progress);
}

void TForm1::ADODataSet1FetchComplete(TCustomADODataSet *DataSet, const Exception *Error,
                                      TEventStatus *EventStatus)
{
    Q_UNUSED(DataSet);
    Q_UNUSED(EventStatus);
    FetchEndTick = GetTickCount();

    // A load that stopped on an error is no measurement: the last report stays, and the user
    // learns why the grid holds only part of the table.
    if (Error) {
        Application->ShowException(Error->Message());
        return;
    }

    const std::uint32_t elapsed = FetchEndTick - FetchStartTick;
    const QString seconds = FloatToStr(elapsed / 1000.0, LocaleDecimalSeparator());
    const QString line = QStringLiteral("载入全部的资料共花了") + seconds + QStringLiteral("秒");
    // Paths stay the system's bytes up to the write: a folder whose name is not UTF-8 would
    // not survive a QString.
    const ReportOutcome report = WriteLoadReport(Application->ExeFile(),
                                                 ReportEnvironment::OfProcess(),
                                                 ToCodePage936(line) + QByteArrayLiteral("\r\n"));
    // The time is what the user came for: when it has nowhere to go, the box gives it.
    if (!report.written)
        throw EInOutError(
            tr("The load time could not be written to %1: %2. The load took %3 seconds.")
                .arg(core::DisplayFileName(report.path), report.reason, seconds),
            report.error);
    if (!report.firstInStateFolder)
        return;
    const QString written = core::DisplayFileName(report.path);
    if (report.besideError)
        shell::ShowInformationBox(
            Application->Title(),
            tr("The load time was written to %1, because %2 could not be written: %3.")
                .arg(written,
                     core::DisplayFileName(core::FileBeside(Application->ExeFile(), "1.txt")),
                     report.besideReason));
    else
        shell::ShowInformationBox(
            Application->Title(),
            tr("The load time was written to %1, because the program's folder %2 is not "
               "yours to write into.")
                .arg(written, core::DisplayFileName(report.programFolder)));
}
