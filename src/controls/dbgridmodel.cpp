/*
 * Presents a data set as a Qt table model. Rebind follows the data source to its current data set
 * and turns that data set's paired notices into Qt's begin and end calls, with changing_ raised in
 * between so that a view can ignore selection moves the change itself causes. Reads go to the data
 * set by row and column, with no cell values kept here. Writes run from setData or SetNull through
 * PrepareEdit, which makes the row active and starts the edit before a field is set.
 */
#include "dbgridmodel.h"

#include "database/adodataset.h"
#include "database/cellvalue.h"
#include "database/datasource.h"
#include "core/reporting.h"

namespace controls {

DBGridModel::DBGridModel(QObject *parent) : QAbstractTableModel(parent) {}

void DBGridModel::SetDataSource(TDataSource *dataSource)
{
    if (dataSource_ == dataSource)
        return;
    if (dataSource_)
        disconnect(dataSource_, nullptr, this, nullptr);
    dataSource_ = dataSource;
    if (dataSource_) {
        connect(dataSource_, &TDataSource::DataSetReplaced, this, &DBGridModel::Rebind);
        // The guarded pointer is already null when destroyed arrives, so Rebind finds no source
        // and lets go of the data set.
        connect(dataSource_, &QObject::destroyed, this, &DBGridModel::Rebind);
    }
    Rebind();
}

void DBGridModel::Rebind()
{
    TCustomADODataSet *next = dataSource_ ? dataSource_->DataSet() : nullptr;
    // Only an unchanged live data set ends here. Two nulls go on to the reset, because a destroyed
    // data set also leaves dataSet_ null.
    if (next == dataSet_.data() && next)
        return;
    beginResetModel();
    if (dataSet_)
        disconnect(dataSet_, nullptr, this, nullptr);
    dataSet_ = next;
    if (TCustomADODataSet *ds = dataSet_.data()) {
        connect(ds, &TCustomADODataSet::StructureAboutToChange, this, [this] {
            // Raised before the begin call and lowered after the end call, so slots that run
            // inside either one already see Changing() as true.
            ++changing_;
            beginResetModel();
        });
        connect(ds, &TCustomADODataSet::StructureChanged, this, [this] {
            endResetModel();
            --changing_;
            // Sent after the count has dropped, so a view that follows the active row is no longer
            // held back by Changing().
            emit ActiveRowChanged(dataSet_ ? dataSet_->ActiveRow() : -1);
        });
        connect(ds, &TCustomADODataSet::RowsAboutToBeInserted, this, [this](int first, int count) {
            ++changing_;
            // Qt wants the last row inclusive: 2 rows inserted at row 3 are announced as 3 to 4.
            beginInsertRows(QModelIndex(), first, first + count - 1);
        });
        connect(ds, &TCustomADODataSet::RowsInserted, this, [this] {
            endInsertRows();
            --changing_;
        });
        connect(ds, &TCustomADODataSet::RowsAboutToBeRemoved, this, [this](int first, int count) {
            ++changing_;
            beginRemoveRows(QModelIndex(), first, first + count - 1);
        });
        connect(ds, &TCustomADODataSet::RowsRemoved, this, [this] {
            endRemoveRows();
            --changing_;
        });
        connect(ds, &TCustomADODataSet::RowDataChanged, this, [this](int row) {
            if (row < 0 || row >= rowCount())
                return;
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
            HeaderRowChanged(row);
        });
        connect(ds, &TCustomADODataSet::PendingInputWanted, this, &DBGridModel::PendingInputWanted);
        connect(ds, &TCustomADODataSet::StateChanged, this,
                [this] { HeaderRowChanged(dataSet_ ? dataSet_->ActiveRow() : -1); });
        connect(ds, &TCustomADODataSet::CurrentRowChanged, this, [this](int previous, int current) {
            // Both rows are refreshed, as the mark leaves one and appears on the other. A row of
            // -1, or one past the end, is dropped by HeaderRowChanged.
            HeaderRowChanged(previous);
            HeaderRowChanged(current);
            emit ActiveRowChanged(current);
        });
        // The data set may go before the data source; the pointer is null by then.
        connect(ds, &QObject::destroyed, this, [this] {
            // An empty reset makes views ask again; with dataSet_ null they now get no rows and
            // one blank column.
            beginResetModel();
            endResetModel();
        });
    }
    endResetModel();
    emit ActiveRowChanged(dataSet_ ? dataSet_->ActiveRow() : -1);
}

bool DBGridModel::IsOpen() const
{
    // An active data set without fields counts as closed, so columnCount falls back to the single
    // blank column.
    return dataSet_ && dataSet_->Active() && dataSet_->FieldCount() > 0;
}

void DBGridModel::HeaderRowChanged(int row)
{
    if (row >= 0 && row < rowCount())
        emit headerDataChanged(Qt::Vertical, row, row);
}

int DBGridModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children, so a valid parent has no rows.
    if (parent.isValid() || !IsOpen())
        return 0;
    return dataSet_->RecordCount();
}

int DBGridModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return IsOpen() ? dataSet_->FieldCount() : 1;
}

engines::CellType DBGridModel::ColumnType(int column) const
{
    // Callers check IsOpen first; the column must be one of the data set's fields.
    Q_ASSERT(IsOpen() && column >= 0 && column < dataSet_->FieldCount());
    return dataSet_->Fields()->Item(column)->DataType();
}

QVariant DBGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !IsOpen())
        return {};
    const int row = index.row();
    const int column = index.column();
    // What is painted reads only the start of a long value: painting must cost the same
    // whatever a cell holds.
    switch (role) {
    case Qt::DisplayRole: {
        const QVariant start = dataSet_->RowValueStart(row, column, database::ShownTextLength);
        // A blob is shown through its size, which is asked for separately because only the start
        // of the value was read.
        if (start.metaType() == QMetaType::fromType<QByteArray>())
            return database::BlobText(dataSet_->RowBlobSize(row, column));
        return database::ShownText(start, ColumnType(column), database::DecimalSeparator());
    }
    case Qt::EditRole: {
        // Unlike the painted text, this is the full value, since the editor writes back all that
        // it holds. NULL becomes an empty text.
        const QVariant value = dataSet_->RowValue(row, column);
        return value.isNull()
                   ? QString()
                   : database::DisplayText(value, ColumnType(column), database::DecimalSeparator());
    }
    case Qt::TextAlignmentRole: {
        // A length of 0 is enough here, as only the type of the value matters and not its
        // contents.
        const QVariant value = dataSet_->RowValueStart(row, column, 0);
        const int type = value.metaType().id();
        if (type == QMetaType::LongLong || type == QMetaType::Double || type == QMetaType::Int
            || ColumnType(column) == engines::CellType::Decimal)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    case NullRole:
        return dataSet_->RowValueStart(row, column, 0).isNull();
    case WholeRole: {
        const QVariant value = dataSet_->RowValueStart(row, column, 0);
        switch (value.metaType().id()) {
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::Double:
        case QMetaType::Bool:
        case QMetaType::QDate:
        case QMetaType::QDateTime:
            return true;
        case QMetaType::QString:
            // Decimal values can arrive as strings, so the column type decides: 12.50 in a decimal
            // column must stay whole, while a name in a text column may be cut.
            return ColumnType(column) == engines::CellType::Decimal;
        default:
            return false;
        }
    }
    default:
        return {};
    }
}

QVariant DBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal) {
        if (!IsOpen() || section < 0 || section >= dataSet_->FieldCount())
            return QString();
        return dataSet_->Fields()->Item(section)->FieldName();
    }
    // Rows other than the active one get an empty string; the base class would give them row
    // numbers.
    if (!IsOpen() || section != dataSet_->ActiveRow())
        return QString();
    switch (dataSet_->State()) {
    case dsEdit:
        return EditMark();
    case dsInsert:
        return InsertMark();
    default:
        return BrowseMark();
    }
}

Qt::ItemFlags DBGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || !IsOpen())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Raw bytes are not edited as text. A read-only data set still lets the user try, so
    // that the attempt is answered with the data set's message instead of silence.
    const engines::CellType type = dataSet_->Fields()->Item(index.column())->DataType();
    // The cell is tested as well as the column, so bytes held in a column of another type stay out
    // of the editor too.
    if (!readOnly_ && type != engines::CellType::Blob
        && dataSet_->RowValueStart(index.row(), index.column(), 0).metaType()
               != QMetaType::fromType<QByteArray>())
        f |= Qt::ItemIsEditable;
    return f;
}

bool DBGridModel::SetNull(int row, int column)
{
    if (!IsOpen() || column < 0 || column >= dataSet_->FieldCount())
        return false;
    // Tested before PrepareEdit, so a cell that is already NULL neither moves the data set nor
    // starts an edit.
    if (dataSet_->RowValueStart(row, column, 0).isNull())
        return false;
    if (!PrepareEdit(row))
        return false;
    dataSet_->Fields()->Item(column)->SetValue(QVariant());
    return true;
}

bool DBGridModel::PrepareEdit(int row)
{
    if (!IsOpen() || !dataSource_)
        return false;
    if (dataSet_->ActiveRow() != row)
        dataSet_->MoveTo(row);
    // MoveTo can leave the data set on another row without throwing; going on would then edit the
    // wrong record.
    if (dataSet_->ActiveRow() != row)
        return false;
    return dataSource_->Edit();
}

bool DBGridModel::TooLongToEdit(int row, int column) const
{
    if (!IsOpen())
        return false;
    const QVariant start = dataSet_->RowValueStart(row, column, LongestEditedText);
    return start.metaType() == QMetaType::fromType<QString>()
           && start.toString().size() > LongestEditedText;
}

bool DBGridModel::WriteInput(const QModelIndex &index, const QString &text)
{
    const int column = index.column();
    // An editor closed without a change leaves the row untouched.
    if (dataSet_->State() == dsBrowse || dataSet_->ActiveRow() != index.row()) {
        // No edit is open on this row, so equal text ends here before PrepareEdit could move the
        // data set or start one. A NULL reads as empty text, so closing an empty editor on it
        // keeps the NULL.
        if (data(index, Qt::EditRole).toString() == text)
            return false;
    } else if (!dataSet_->FieldModified(column) && data(index, Qt::EditRole).toString() == text) {
        // Equal text is dropped only while the field is unmodified. Once this edit has changed the
        // field, the text is written again even if it matches.
        return false;
    }
    if (!PrepareEdit(index.row()))
        return false;
    dataSet_->Fields()->Item(column)->SetAsString(text);
    return true;
}

bool DBGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !IsOpen())
        return false;
    // Called from inside the view's own handling of its editor: a failure is reported once
    // the view is done, and the view stops what would repeat it.
    try {
        return WriteInput(index, value.toString());
    } catch (...) {
        // The exception is captured here because it cannot be allowed to unwind through Qt's own
        // editor code.
        core::ReportLater(std::current_exception());
        // The view answers this by releasing held scroll bars and ending drags.
        emit InputFailed();
        return false;
    }
}

} // namespace controls
