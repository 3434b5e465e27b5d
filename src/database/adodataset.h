#pragma once

#include "adoconnection.h"
#include "adotypes.h"
#include "fetchdriver.h"
#include "field.h"
#include "rowbuffer.h"
#include "rownumbering.h"
#include "rowoverlay.h"
#include "core/component.h"

#include <QPointer>
#include <QVariantList>

#include <memory>
#include <vector>

namespace engines {
class Connection;
class Snapshot;
} // namespace engines

class TCustomADODataSet;

// The status a recordset event hands to its handler and takes back (in and out).
enum class TEventStatus { esOK = 1, esErrorsOccured, esCantDeny, esCancel, esUnwantedEvent };

using TFetchProgressEvent = TEvent<TCustomADODataSet *, int, int, TEventStatus *>;
using TRecordsetEvent = TEvent<TCustomADODataSet *, const Exception *, TEventStatus *>;

// A data set over the result of a command: at each open the whole result is copied into a
// client-side snapshot, one field per column, and the data set browses it row by row. Edits go
// through a row buffer (Edit/Insert, field values, Post or Cancel) and are written back through
// the connection one row at a time; what was written is kept in an overlay over the snapshot,
// which itself never changes.
//
// Rows are numbered 0..RecordCount()-1 in the order the user sees them (ActiveRow); RecNo is the
// same number counted from 1 (database::RowNumbering maps them to the overlay's rows and the
// snapshot's). Everything runs on the thread that owns the data set; the signals below let
// views follow every change (they are emitted before and after each change of the row set,
// in the manner of a Qt item model).
//
// The data set keeps the settings, the open result and the position in it; the pending row
// is its RowBuffer's, and a fetch that goes on after the open is driven by its FetchDriver.
class TCustomADODataSet : public TComponent,
                          private TFieldSource,
                          private database::FetchDriver::Host {
    Q_OBJECT
    Q_PROPERTY(TADOConnection *Connection READ Connection WRITE SetConnection)
    Q_PROPERTY(QString CommandText READ CommandText WRITE SetCommandText)
    Q_PROPERTY(TCommandType CommandType READ CommandType WRITE SetCommandType)
    Q_PROPERTY(TCursorType CursorType READ CursorType WRITE SetCursorType)
    Q_PROPERTY(TADOLockType LockType READ LockType WRITE SetLockType)
    Q_PROPERTY(TCursorLocation CursorLocation READ CursorLocation WRITE SetCursorLocation)
    Q_PROPERTY(int CacheSize READ CacheSize WRITE SetCacheSize)
    Q_PROPERTY(int MaxRecords READ MaxRecords WRITE SetMaxRecords)
    Q_PROPERTY(TExecuteOptions ExecuteOptions READ ExecuteOptions WRITE SetExecuteOptions)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(bool EnableBCD READ EnableBCD WRITE SetEnableBCD)
    Q_PROPERTY(QVariantList Parameters READ Parameters WRITE SetParameters)

public:
    explicit TCustomADODataSet(TComponent *owner);
    ~TCustomADODataSet() override;

    // Settings.
    TADOConnection *Connection() const { return connection_.data(); }
    void SetConnection(TADOConnection *connection);
    QString CommandText() const { return commandText_; }
    void SetCommandText(const QString &text);
    TCommandType CommandType() const { return commandType_; }
    void SetCommandType(TCommandType type);
    TCursorType CursorType() const { return cursorType_; }
    void SetCursorType(TCursorType type);
    TADOLockType LockType() const { return lockType_; }
    void SetLockType(TADOLockType type);
    TCursorLocation CursorLocation() const { return cursorLocation_; }
    void SetCursorLocation(TCursorLocation location);
    int CacheSize() const { return cacheSize_; }
    void SetCacheSize(int size) { cacheSize_ = size; }
    int MaxRecords() const { return maxRecords_; }
    void SetMaxRecords(int count) { maxRecords_ = count; }
    // Stored for the next open; never fails and changes nothing at once.
    TExecuteOptions ExecuteOptions() const { return executeOptions_; }
    void SetExecuteOptions(TExecuteOptions options) { executeOptions_ = options; }
    bool EnableBCD() const { return enableBCD_; }
    void SetEnableBCD(bool value) { enableBCD_ = value; }
    // Only an empty parameter list is supported (the command texts take no parameters).
    QVariantList Parameters() const { return {}; }
    void SetParameters(const QVariantList &parameters);

    // Events; bound from stored settings by BindEvent.
    TFetchProgressEvent OnFetchProgress;
    TRecordsetEvent OnFetchComplete;

    // Opening and closing. While loading, Active = True is only noted; Loaded() opens.
    bool Active() const { return active_; }
    void SetActive(bool value);
    void Open(); // does nothing when open; connects on demand; a failure leaves it closed
    // Does nothing when closed; keeps the connection. A pending edit is written first (an
    // untouched new row is dropped); when that fails, the error propagates and the data set
    // stays open in edit or insert state with the input.
    void Close();

    TDataSetState State() const { return active_ ? buffer_.State() : dsInactive; }

    // Whether a background fetch (eoAsyncFetch, eoAsyncFetchNonBlocking) is still bringing rows.
    bool Fetching() const { return fetch_.Running(); }

    // Fields of the open result (none while closed).
    TFields *Fields() { return &fields_; }
    const TFields *Fields() const { return &fields_; }
    int FieldCount() const { return fields_.Count(); }
    TField *FieldByName(const QString &name) const { return fields_.FieldByName(name); }

    // Rows and navigation. Moving first writes a pending edit (or drops an untouched new
    // row); when that fails, the position does not change and the error propagates.
    int RecordCount() const; // rows the user sees, a row being inserted included
    bool IsEmpty() const { return RecordCount() == 0; }
    int ActiveRow() const { return activeRow_; } // -1 when closed or empty
    int RecNo() const { return activeRow_ + 1; }
    void SetRecNo(int recNo) { MoveTo(recNo - 1); }
    void MoveTo(int row); // clamps to the rows there are
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance); // returns the distance moved
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }

    // Takes the rows published into the snapshot since the last call (by a fetch that goes
    // on after the open) into the rows the user sees, at the end, and tells the views.
    // Returns how many rows were added. UI thread only.
    int AbsorbPublishedRows() override; // FetchDriver::Host too

    // Memory held by the open result's snapshot (0 while closed), for the load benchmark.
    std::size_t SnapshotByteCount() const;

    // A cell of any visible row, from memory only (the pending row buffer for the active row).
    QVariant RowValue(int row, int column) const;
    // The start of a cell, for showing it: as RowValue, but text cut after maxChars + 1
    // characters (so that a longer value can be told) and raw bytes after maxChars bytes. Its
    // cost does not grow with the value's length.
    QVariant RowValueStart(int row, int column, qsizetype maxChars) const;
    // The length in bytes of a cell that holds raw bytes (a blob), -1 for any other value. Its
    // cost does not grow with the value's length.
    qint64 RowBlobSize(int row, int column) const;

    // Editing.
    bool CanModify() const; // whether the open result can be written back
    bool Modified() const { return buffer_.Modified(); } // the row buffer holds changes
    bool FieldModified(int column) const { return buffer_.FieldModified(column); }
    void Edit();   // throws EDatabaseError ("... read-only ...") when it cannot modify
    void Insert(); // a new row before the active one
    void Append(); // a new row after the last one
    void Post();   // writes the row buffer; on failure stays in Edit/Insert with the input
    void Cancel(); // drops the row buffer (and a row being inserted)
    void Delete(); // deletes the active row in the database and from the view
    // Posts a pending edit, or drops an untouched new row; nothing in browse state. Views
    // hand over their pending input first (PendingInputWanted).
    void CheckBrowseMode();

    void Loaded() override;
    void SetStoredProperty(const QString &name, const QVariant &value) override;
    void BindEvent(const QString &eventName, QObject *target, const QMetaMethod &method) override;

signals:
    // Open and close replace the whole structure (fields and rows).
    void StructureAboutToChange();
    void StructureChanged();
    void RowsAboutToBeInserted(int first, int count);
    void RowsInserted(int first, int count);
    void RowsAboutToBeRemoved(int first, int count);
    void RowsRemoved(int first, int count);
    void RowDataChanged(int row);
    void CurrentRowChanged(int previous, int current);
    void StateChanged(TDataSetState state);
    // Before a close or a check of the browse mode writes the row buffer: a view that holds
    // the user's input outside the buffer (an open cell editor) puts it into the buffer now.
    void PendingInputWanted();

private:
    // TFieldSource: the fields read and write the active row.
    QVariant FieldValue(int index) const override;
    void SetFieldValue(int index, const QVariant &value) override;

    // FetchDriver::Host (besides AbsorbPublishedRows): a fetch that goes on after the open.
    // A handler's failure is discarded here, never reported (but for a load-time report that
    // could not be written).
    void RaiseFetchProgress() override;
    void RaiseFetchComplete(const Exception *error) override;

    void CheckActive() const;
    void CheckEditable() const;
    void SetActiveRow(int row);
    void BeginInsertAt(int row);
    void DropInsertedRow();
    // Posts a pending edit or drops an untouched new row; returns the data-set row `row` (any
    // number, a move's target) as numbered after that.
    int LeaveEditState(int row);
    // Asks the views for their pending input, then posts it (or drops an untouched new row).
    void WritePendingRow();
    // Closes without writing a pending edit (it is dropped); never fails.
    void CloseDiscarding();
    QString StatementText() const;
    // The connection's engine connection, connecting on demand.
    engines::Connection &EngineConnection() const;
    // The numberings of the rows as they are now: the overlay's, with the row being inserted.
    database::RowNumbering Rows() const;
    QVariant StoredValue(int row, int column) const; // ignoring the row buffer
    std::vector<QVariant> StoredRow(int row) const;
    // Gives a change of `row` (-1 for a new row) the row's hidden identity, where the result
    // has one (the snapshot's hidden column).
    void Identify(engines::RowChange &change, int row) const;
    // In the blocking fetch mode a move to a row that has not arrived waits for it; in the
    // non-blocking mode it stops at the rows there are.
    void WaitForRow(int row);

    QPointer<TADOConnection> connection_;
    QString commandText_;
    TCommandType commandType_ = cmdText;
    TCursorType cursorType_ = ctKeyset;
    TADOLockType lockType_ = ltOptimistic;
    TCursorLocation cursorLocation_ = clUseClient;
    int cacheSize_ = 1;
    int maxRecords_ = 0;
    TExecuteOptions executeOptions_;
    bool enableBCD_ = true;
    bool storedActive_ = false;

    bool active_ = false;
    TFields fields_;
    std::shared_ptr<engines::Snapshot> snapshot_;
    database::FetchDriver fetch_{this, *this};
    database::RowOverlay overlay_;
    bool canModify_ = false;
    int activeRow_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    database::RowBuffer
        buffer_; // the row of Edit/Insert, and whether the data set browses, edits or inserts
};

// The data set as stored settings create it.
class TADODataSet : public TCustomADODataSet {
    Q_OBJECT

public:
    explicit TADODataSet(TComponent *owner) : TCustomADODataSet(owner) {}
};
