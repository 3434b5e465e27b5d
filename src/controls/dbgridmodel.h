#pragma once

#include "database/datasource.h"

#include <QAbstractTableModel>
#include <QPointer>

namespace controls {

// The item model of a data-aware grid over the data set of a data source. It reads only what
// the data set holds in memory, so painting never touches the database. While the data set
// is closed it has one blank column and no rows. The vertical header is the grid's indicator
// column: it marks the active row (browse, edit or insert).
class DBGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit DBGridModel(QObject *parent = nullptr);

    TDataSource *DataSource() const { return dataSource_.data(); }
    void SetDataSource(TDataSource *dataSource);
    TCustomADODataSet *DataSet() const { return dataSet_.data(); }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }

    // Indicator marks.
    static QString BrowseMark() { return QStringLiteral("\u25B6"); }
    static QString EditMark() { return QStringLiteral("I"); }
    static QString InsertMark() { return QStringLiteral("*"); }

    // Roles besides Qt's. NullRole: whether the cell holds NULL (its display text is empty; the
    // view draws it apart from an empty text). WholeRole: whether the cell's text must never be
    // cut, as a number's, a date's or a flag's.
    enum Role { NullRole = Qt::UserRole + 1, WholeRole };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Writes the typed text into the row buffer of the data set (starting an edit through the
    // data source when needed). Failures go to the default reporting (ReportLater).
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Sets the cell to NULL in the row buffer, starting the edit through the data source as
    // typing does; the row is written when it is left, like any edit. Returns whether the row
    // buffer changed (a NULL stays as it is). Throws the data set's errors.
    bool SetNull(int row, int column);

    // Moves the data set to `row` and puts it into edit state for the user's typing, as the
    // data source allows. Throws the data set's errors.
    bool PrepareEdit(int row);

    // Whether the rows or the structure are being changed (between the begin and end
    // notifications of the data set).
    bool Changing() const { return changing_ > 0; }

    // Whether the text of a cell is too long for the grid's cell editor (LongestEditedText).
    // Reads at most that many characters of it.
    bool TooLongToEdit(int row, int column) const;
    // The most characters the grid's cell editor takes. A value up to this length is edited
    // whole: the editor holds all of it and writes all of it back. A longer value is not
    // edited in place, and an attempt says so: the editor would lay out the whole text at
    // every keystroke, and a line edit silently cuts what goes past its maximum length.
    static constexpr qsizetype LongestEditedText = 32767;

signals:
    // The data set's active row changed (or was re-established after a reset).
    void ActiveRowChanged(int row);
    // The data set wants the input a view holds outside its row buffer (an open editor).
    void PendingInputWanted();
    // A write of the user's input failed; it is reported once the event loop runs again.
    void InputFailed();

private:
    void Rebind();
    bool IsOpen() const;
    engines::CellType ColumnType(int column) const;
    void HeaderRowChanged(int row);
    // The typed text into the row buffer; returns whether anything was written. Throws.
    bool WriteInput(const QModelIndex &index, const QString &text);

    QPointer<TDataSource> dataSource_;
    QPointer<TCustomADODataSet> dataSet_;
    bool readOnly_ = false;
    int changing_ = 0;
};

} // namespace controls
