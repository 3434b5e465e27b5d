/*
 * Declares the form that times how long a table takes to load. A button closes the data set, notes
 * the start tick and reopens it with an asynchronous fetch; progress events move the bar, and the
 * completion event takes the end tick and reports the difference. Components and handlers are
 * exposed by name through Qt's meta-object system, so renaming one changes that name too.
 */
#pragma once

#include "controls/button.h"
#include "controls/dbgrid.h"
#include "controls/form.h"
#include "controls/progressbar.h"
#include "database/adocommand.h"
#include "database/adoconnection.h"
#include "database/adodataset.h"
#include "database/datasource.h"

#include <cstdint>

class TForm1 : public TForm {
    Q_OBJECT
    Q_PROPERTY(TADOConnection *ADOConnection1 MEMBER ADOConnection1)
    Q_PROPERTY(TADODataSet *ADODataSet1 MEMBER ADODataSet1)
    Q_PROPERTY(TDBGrid *DBGrid1 MEMBER DBGrid1)
    Q_PROPERTY(TDataSource *DataSource1 MEMBER DataSource1)
    Q_PROPERTY(TProgressBar *ProgressBar1 MEMBER ProgressBar1)
    Q_PROPERTY(TButton *Button1 MEMBER Button1)
    Q_PROPERTY(TButton *Button2 MEMBER Button2)
    Q_PROPERTY(TADOCommand *ADOCommand1 MEMBER ADOCommand1)

public:
    TADOConnection *ADOConnection1 = nullptr;
    TADODataSet *ADODataSet1 = nullptr;
    TDBGrid *DBGrid1 = nullptr;
    TDataSource *DataSource1 = nullptr;
    TProgressBar *ProgressBar1 = nullptr;
    TButton *Button1 = nullptr;
    TButton *Button2 = nullptr;
    TADOCommand *ADOCommand1 = nullptr;

    /* Sets the bar's maximum from a count query; the progress handler ignores its own MaxProgress
       and relies on this. */
    Q_INVOKABLE void FormActivate(QObject *Sender);
    Q_INVOKABLE void Button2Click(QObject *Sender);
    Q_INVOKABLE void Button1Click(QObject *Sender);
    Q_INVOKABLE void ADODataSet1FetchProgress(TCustomADODataSet *DataSet, int Progress,
                                              int MaxProgress, TEventStatus *EventStatus);
    /* A non-null `Error` means the load stopped early, and no time is reported. */
    Q_INVOKABLE void ADODataSet1FetchComplete(TCustomADODataSet *DataSet, const Exception *Error,
                                              TEventStatus *EventStatus);

    explicit TForm1(TComponent *Owner);
};

extern TForm1 *Form1;
/* Unsigned, so the difference survives a wrap of the tick counter: 704 - 4294967000 gives 1000. */
extern std::uint32_t FetchStartTick;
extern std::uint32_t FetchEndTick;
