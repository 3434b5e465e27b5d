#pragma once

#include "adodataset.h"
#include "core/component.h"

#include <QPointer>

// The link between a data set and the controls that show it. With AutoEdit a change typed into
// a control puts the data set into edit state by itself.
class TDataSource : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TCustomADODataSet *DataSet READ DataSet WRITE SetDataSet)
    Q_PROPERTY(bool AutoEdit READ AutoEdit WRITE SetAutoEdit)

public:
    explicit TDataSource(TComponent *owner);

    TCustomADODataSet *DataSet() const { return dataSet_.data(); }
    void SetDataSet(TCustomADODataSet *dataSet);
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool value) { autoEdit_ = value; }

    TDataSetState State() const { return dataSet_ ? dataSet_->State() : dsInactive; }

    // Puts the data set into edit state for a change typed into a control: with AutoEdit from
    // browse state, otherwise only when it already is editing. Returns whether the data set
    // now accepts field changes; throws what Edit() throws.
    bool Edit();

signals:
    // The data source now links another data set (or none).
    void DataSetReplaced();

private:
    QPointer<TCustomADODataSet> dataSet_;
    bool autoEdit_ = true;
};
