#include "Unit1.h"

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
}

void TForm1::Button2Click(QObject *Sender)
{
    Q_UNUSED(Sender);
}

void TForm1::Button1Click(QObject *Sender)
{
    Q_UNUSED(Sender);
}

void TForm1::ADODataSet1FetchProgress(TCustomADODataSet *DataSet, int Progress, int MaxProgress,
                                      TEventStatus *EventStatus)
{
    Q_UNUSED(DataSet);
    Q_UNUSED(Progress);
    Q_UNUSED(MaxProgress);
    Q_UNUSED(EventStatus);
}

void TForm1::ADODataSet1FetchComplete(TCustomADODataSet *DataSet, const Exception *Error,
                                      TEventStatus *EventStatus)
{
    Q_UNUSED(DataSet);
    Q_UNUSED(Error);
    Q_UNUSED(EventStatus);
}
