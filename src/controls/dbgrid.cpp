/*
 * Builds a data-aware grid from a frame, the view inside it and a model, then passes the
 * component's properties on to the view and the model. Once those widgets are gone, the getters
 * return null or false and the setters do nothing.
 */
#include "dbgrid.h"

#include "dbgridframe.h"
#include "dbgridmodel.h"
#include "dbgridview.h"

#include "database/datasource.h"

TDBGrid::TDBGrid(TComponent *owner) : TControl(owner)
{
    // Held by unique_ptr until SetWidget takes it, so an exception in between still frees the
    // frame.
    auto frame = std::make_unique<controls::DBGridFrame>();
    view_ = frame->View();
    model_ = new controls::DBGridModel(view_);
    view_->SetGridModel(model_);
    SetWidget(frame.release());
}

TDBGrid::~TDBGrid() = default;

controls::DBGridView *TDBGrid::View() const
{
    return view_.data();
}

controls::DBGridModel *TDBGrid::Model() const
{
    return model_.data();
}

TDataSource *TDBGrid::DataSource() const
{
    return model_ ? model_->DataSource() : nullptr;
}

void TDBGrid::SetDataSource(TDataSource *dataSource)
{
    if (model_)
        model_->SetDataSource(dataSource);
}

bool TDBGrid::ReadOnly() const
{
    return model_ && model_->ReadOnly();
}

void TDBGrid::SetReadOnly(bool value)
{
    if (model_)
        model_->SetReadOnly(value);
}

void TDBGrid::SetConfirmFunction(ConfirmFunction confirm)
{
    if (view_)
        view_->SetConfirmFunction(std::move(confirm));
}

void TDBGrid::SetStoredProperty(const QString &name, const QVariant &value)
{
    if (name.startsWith(QLatin1String("TitleFont."), Qt::CaseInsensitive))
        return;
    TControl::SetStoredProperty(name, value);
}
