/*
 * Links controls to at most one data set, announces each change of that link, and lets typed
 * changes through only in suitable states.
 */
#include "datasource.h"

TDataSource::TDataSource(TComponent *owner) : TComponent(owner) {}

void TDataSource::SetDataSet(TCustomADODataSet *dataSet)
{
    if (dataSet_ == dataSet)
        return;
    if (dataSet_)
        disconnect(dataSet_, nullptr, this, nullptr);
    dataSet_ = dataSet;
    // QPointer is cleared before destroyed is emitted, so listeners already find no data set.
    if (dataSet_)
        connect(dataSet_, &QObject::destroyed, this, &TDataSource::DataSetReplaced);
    emit DataSetReplaced();
}

bool TDataSource::Edit()
{
    if (!dataSet_)
        return false;
    switch (dataSet_->State()) {
    case dsEdit:
    case dsInsert:
        return true;
    case dsBrowse:
        if (!autoEdit_)
            return false;
        dataSet_->Edit();
        return true;
    case dsInactive:
        return false;
    }
    return false;
}
