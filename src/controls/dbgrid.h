#pragma once

#include "control.h"

#include <QPointer>

#include <functional>

namespace controls {
class DBGridModel;
class DBGridView;
} // namespace controls
class TDataSource;

// A data-aware grid: shows the data set of its data source, one column per field, and lets the
// user edit, insert and delete rows in place.
class TDBGrid : public TControl {
    Q_OBJECT
    Q_MOC_INCLUDE("database/datasource.h")
    Q_PROPERTY(TDataSource *DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)

public:
    explicit TDBGrid(TComponent *owner);
    ~TDBGrid() override;

    TDataSource *DataSource() const;
    void SetDataSource(TDataSource *dataSource);
    bool ReadOnly() const;
    void SetReadOnly(bool value);

    controls::DBGridView *View() const;
    controls::DBGridModel *Model() const;

    // Asks the user a yes/no question (the delete confirmation); tests replace it.
    using ConfirmFunction
        = std::function<bool(QWidget *parent, const QString &caption, const QString &text)>;
    void SetConfirmFunction(ConfirmFunction confirm);

    // TitleFont.* settings: the titles always use the grid's font, which is the window's.
    void SetStoredProperty(const QString &name, const QVariant &value) override;

private:
    // The control's widget is the frame that holds the view (DBGridFrame); the view owns the
    // model. Either may go with the window's widgets before this component.
    QPointer<controls::DBGridModel> model_;
    QPointer<controls::DBGridView> view_;
};
