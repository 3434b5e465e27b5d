#include "adodataset.h"

#include "backgroundfetch.h"
#include "cellvalue.h"
#include "engines/blocksupply.h"
#include "engines/cellvariant.h"
#include "engines/engine.h"
#include "engines/uiwait.h"
#include "parameters.h"
#include "core/reporting.h"
#include "core/exceptions.h"

#include <QThread>

#include <algorithm>
#include <climits>
#include <optional>
#include <QCoreApplication>

namespace {

// Rows are fetched in batches so that a huge result does not sit in the engine's buffers.
constexpr std::int64_t kFetchBatch = 65536;
// What a background open fetches before it returns: enough for the first screen of the grid.
constexpr std::int64_t kFirstRows = 256;

int ClampToInt(std::int64_t value)
{
    return static_cast<int>(std::min<std::int64_t>(value, INT_MAX));
}

bool Is(const QString &name, const char *expected)
{
    return name.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}

} // namespace

TCustomADODataSet::TCustomADODataSet(TComponent *owner) : TComponent(owner) {}

TCustomADODataSet::~TCustomADODataSet()
{
    // Nothing can be reported from here: a pending edit is dropped. Whoever ends the program
    // with input pending (the window's closing) writes it first.
    CloseDiscarding();
}

void TCustomADODataSet::SetConnection(TADOConnection *connection)
{
    connection_ = connection;
}

void TCustomADODataSet::SetCommandText(const QString &text)
{
    commandText_ = text;
}

void TCustomADODataSet::SetCommandType(TCommandType type)
{
    commandType_ = type;
}

void TCustomADODataSet::SetCursorType(TCursorType type)
{
    cursorType_ = type;
}

void TCustomADODataSet::SetLockType(TADOLockType type)
{
    lockType_ = type;
}

void TCustomADODataSet::SetCursorLocation(TCursorLocation location)
{
    cursorLocation_ = location;
}

void TCustomADODataSet::SetParameters(const QVariantList &parameters)
{
    database::CheckNoParameters(parameters);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TCustomADODataSet::SetActive(bool value)
{
    if (IsLoading()) {
        storedActive_ = value;
        return;
    }
    if (value)
        Open();
    else
        Close();
}

QString TCustomADODataSet::StatementText() const
{
    if (commandType_ != cmdText && commandType_ != cmdUnknown)
        throw EDatabaseError(
            QCoreApplication::translate("TADODataSet", "%1: only text commands are supported")
                .arg(Name()));
    return commandText_;
}

engines::Connection &TCustomADODataSet::EngineConnection() const
{
    if (!connection_)
        throw EDatabaseError(
            QCoreApplication::translate("TADODataSet", "%1: Missing Connection or ConnectionString")
                .arg(Name()));
    return connection_->EngineConnection();
}

void TCustomADODataSet::Open()
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (Active())
        return;
    const QString statement = StatementText();
    engines::Connection &connection = EngineConnection();

    const bool background = maxRecords_ <= 0
                            && (executeOptions_.Contains(eoAsyncFetch)
                                || executeOptions_.Contains(eoAsyncFetchNonBlocking));

    // Everything is built in locals first, so that a failure keeps nothing.
    std::shared_ptr<engines::Snapshot> snapshot;
    std::unique_ptr<engines::Cursor> backgroundCursor;
    // The statement and its first rows (or all of them) are one wait for the user, with one clock.
    std::optional<engines::UiWait> wait(std::in_place);
    {
        std::unique_ptr<engines::Cursor> cursor;
        try {
            if (background) {
                // The first rows come now; the worker fetches the rest after the open has returned.
                backgroundCursor = connection.ExecuteForBackground(statement);
                snapshot = std::make_shared<engines::Snapshot>(backgroundCursor->Columns(),
                                                               backgroundCursor->HiddenColumns());
                backgroundCursor->FetchInto(*snapshot, kFirstRows);
                snapshot->Publish();
            } else {
                cursor = connection.Execute(statement);
                snapshot = std::make_shared<engines::Snapshot>(cursor->Columns(),
                                                               cursor->HiddenColumns());
                const std::int64_t limit = maxRecords_ > 0 ? maxRecords_
                                                           : database::RowNumbering::kMaxRows;
                while (snapshot->AppendedRows() < limit) {
                    const std::int64_t batch = std::min(kFetchBatch,
                                                        limit - snapshot->AppendedRows());
                    if (!cursor->FetchInto(*snapshot, batch))
                        break;
                }
                if (snapshot->AppendedRows() >= database::RowNumbering::kMaxRows
                    && maxRecords_ <= 0)
                    throw EDatabaseError(QCoreApplication::translate(
                                             "TADODataSet", "%1: the result has too many rows")
                                             .arg(Name()));
                snapshot->EndAppending();
                snapshot->Publish();
            }
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            if (!database::BackgroundFetch::IsMemoryShortage(error))
                throw;
            // Said with the file, the table and how far the open got, as a background load
            // says it. The rows go before the message is made: the memory is short now.
            const engines::Cursor *shape = backgroundCursor ? backgroundCursor.get() : cursor.get();
            std::vector<engines::Column> columns;
            std::int64_t rows = 0;
            if (snapshot) {
                rows = snapshot->AppendedRows();
                snapshot.reset();
            }
            // Its blocks, and those of the rows closed before it, are not kept for a reload.
            engines::BlockSupply::GiveBackRetired();
            try {
                if (shape)
                    columns = shape->Columns();
            } catch (...) {
                // Without the columns the message names no table.
            }
            cursor.reset();
            backgroundCursor.reset();
            std::rethrow_exception(database::BackgroundFetch::StoppedPartWay(
                error, columns, rows, {connection.SourceName(), statement}));
        }
    }
    const bool canModify = lockType_ != ltReadOnly && connection.CanUpdate();
    wait.reset();
    // The open shows the rows fetched so far; what the worker publishes from here on comes in
    // through its progress, as every later batch does.
    const std::int64_t firstRows = snapshot->PublishedRows();
    // The worker starts before the views hear of the new structure: starting a thread can
    // fail, and a failure between the two notifications would leave the views in a reset
    // that never ends. Its calls are queued, so none arrives before the open has returned.
    std::unique_ptr<database::BackgroundFetch> fetch;
    if (backgroundCursor)
        fetch = fetch_.Launch(std::move(backgroundCursor), snapshot,
                              {connection.SourceName(), statement});

    emit StructureAboutToChange();
    snapshot_ = std::move(snapshot);
    overlay_.Clear();
    overlay_.SetSnapshotRows(firstRows);
    fields_.Build(this, snapshot_->Columns());
    canModify_ = canModify;
    active_ = true;
    activeRow_ = Rows().Nearest(0);
    bof_ = true;
    eof_ = activeRow_ < 0;
    fetch_.Attach(std::move(fetch), !executeOptions_.Contains(eoAsyncFetchNonBlocking));
    emit StructureChanged();
    emit StateChanged(State());
    emit CurrentRowChanged(-1, activeRow_);
}

void TCustomADODataSet::Close()
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (!Active())
        return;
    // The user's pending input is written before its rows go. When the write fails the data
    // set stays open as it was, with the input, and the failure passes on.
    WritePendingRow();
    CloseDiscarding();
}

void TCustomADODataSet::CloseDiscarding()
{
    if (!Active())
        return;
    // Stopping the worker first: no event of this fetch reaches a handler after the close.
    fetch_.Stop();
    emit StructureAboutToChange();
    buffer_.Clear();
    active_ = false;
    fields_.Clear();
    overlay_.Clear();
    snapshot_.reset();
    canModify_ = false;
    const int previous = activeRow_;
    activeRow_ = -1;
    bof_ = eof_ = true;
    emit StructureChanged();
    emit StateChanged(State());
    emit CurrentRowChanged(previous, -1);
}

void TCustomADODataSet::Loaded()
{
    TComponent::Loaded();
    if (storedActive_) {
        storedActive_ = false;
        // A connection that could not connect when it was loaded has said why; opening would
        // only try again and say it a second time. The data set stays closed until opened.
        if (connection_ && connection_->FailedWhenLoaded())
            return;
        core::Guard([this] { Open(); });
    }
}

// ---------------------------------------------------------------------------------------------
// Rows and navigation

int TCustomADODataSet::RecordCount() const
{
    if (!Active())
        return 0;
    return Rows().Count();
}

void TCustomADODataSet::CheckActive() const
{
    Q_ASSERT(thread() == QThread::currentThread()); // everything runs on the data set's thread
    if (!Active())
        throw EDatabaseError(
            QCoreApplication::translate("TADODataSet",
                                        "%1: Cannot perform this operation on a closed dataset")
                .arg(Name()));
}

database::RowNumbering TCustomADODataSet::Rows() const
{
    return {overlay_, buffer_.Inserting() ? activeRow_ : -1};
}

QVariant TCustomADODataSet::StoredValue(int row, int column) const
{
    const database::RowOverlay::RowRef ref = Rows().Origin(row);
    if (const database::RowOverlay::Values *values = overlay_.Replaced(ref))
        return (*values)[static_cast<std::size_t>(column)];
    return engines::CellToVariant(snapshot_->Cell(ref.SnapshotRow(), column));
}

std::vector<QVariant> TCustomADODataSet::StoredRow(int row) const
{
    const int columns = FieldCount();
    std::vector<QVariant> values(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c)
        values[static_cast<std::size_t>(c)] = StoredValue(row, c);
    return values;
}

void TCustomADODataSet::Identify(engines::RowChange &change, int row) const
{
    Q_ASSERT(snapshot_ && row < RecordCount());
    if (snapshot_->HiddenColumnCount() == 0)
        return;
    change.identified = true;
    if (row < 0)
        return;
    // A row written from here holds its identity after its values, as the engine returned it
    // (none where it returned the values alone).
    const database::RowOverlay::RowRef ref = Rows().Origin(row);
    const auto column = static_cast<std::size_t>(FieldCount());
    if (const database::RowOverlay::Values *values = overlay_.Replaced(ref))
        change.identity = values->size() > column ? (*values)[column] : QVariant();
    else
        change.identity = engines::CellToVariant(snapshot_->Cell(ref.SnapshotRow(), FieldCount()));
}

QVariant TCustomADODataSet::RowValue(int row, int column) const
{
    if (!Active() || row < 0 || row >= RecordCount() || column < 0 || column >= FieldCount())
        return {};
    if (buffer_.Editing() && row == activeRow_)
        return buffer_.Value(column);
    return StoredValue(row, column);
}

QVariant TCustomADODataSet::RowValueStart(int row, int column, qsizetype maxChars) const
{
    if (!Active() || row < 0 || row >= RecordCount() || column < 0 || column >= FieldCount())
        return {};
    const auto startOf = [maxChars](const QVariant &value) -> QVariant {
        if (value.metaType() == QMetaType::fromType<QString>()) {
            const QString text = value.toString(); // shared, not copied
            return text.size() > maxChars + 1 ? QVariant(text.left(maxChars + 1)) : value;
        }
        return value;
    };
    if (buffer_.Editing() && row == activeRow_)
        return startOf(buffer_.Value(column));
    const database::RowOverlay::RowRef ref = Rows().Origin(row);
    if (const database::RowOverlay::Values *values = overlay_.Replaced(ref))
        return startOf((*values)[static_cast<std::size_t>(column)]);
    engines::CellView cell = snapshot_->Cell(ref.SnapshotRow(), column);
    // A UTF-8 character is at most 4 bytes and gives at least one UTF-16 unit, so this many
    // bytes give maxChars + 1 characters whenever the value has them; a character cut in two
    // at the end lies past them.
    const auto wanted = static_cast<std::size_t>(maxChars + 1) * 4;
    if (cell.type == engines::CellType::Text && cell.bytes.size() > wanted) {
        cell.bytes = cell.bytes.substr(0, wanted);
        return startOf(engines::CellToVariant(cell));
    }
    if (cell.type == engines::CellType::Blob)
        cell.bytes = cell.bytes.substr(
            0, std::min(cell.bytes.size(), static_cast<std::size_t>(maxChars)));
    return startOf(engines::CellToVariant(cell));
}

qint64 TCustomADODataSet::RowBlobSize(int row, int column) const
{
    if (!Active() || row < 0 || row >= RecordCount() || column < 0 || column >= FieldCount())
        return -1;
    const auto sizeOf = [](const QVariant &value) -> qint64 {
        return value.metaType() == QMetaType::fromType<QByteArray>() ? value.toByteArray().size()
                                                                     : -1;
    };
    if (buffer_.Editing() && row == activeRow_)
        return sizeOf(buffer_.Value(column));
    const database::RowOverlay::RowRef ref = Rows().Origin(row);
    if (const database::RowOverlay::Values *values = overlay_.Replaced(ref))
        return sizeOf((*values)[static_cast<std::size_t>(column)]);
    const engines::CellView cell = snapshot_->Cell(ref.SnapshotRow(), column);
    return cell.type == engines::CellType::Blob ? static_cast<qint64>(cell.bytes.size()) : -1;
}

int TCustomADODataSet::AbsorbPublishedRows()
{
    Q_ASSERT(engines::OnUiThread());
    if (!Active())
        return 0;
    const database::RowNumbering rows = Rows();
    const int added = rows.RowsToTakeIn(snapshot_->PublishedRows());
    if (added == 0)
        return 0;
    const int first = rows.Count();
    emit RowsAboutToBeInserted(first, added);
    overlay_.SetSnapshotRows(overlay_.SnapshotRows() + added);
    emit RowsInserted(first, added);
    if (activeRow_ < 0) {
        bof_ = true;
        eof_ = false;
        SetActiveRow(0);
    }
    return added;
}

std::size_t TCustomADODataSet::SnapshotByteCount() const
{
    return snapshot_ ? snapshot_->ByteCount() : 0;
}

void TCustomADODataSet::WaitForRow(int row)
{
    if (!fetch_.Running() || row < RecordCount())
        return;
    fetch_.WaitForRows(Rows().SnapshotRowsFor(row));
}

void TCustomADODataSet::SetActiveRow(int row)
{
    if (row == activeRow_)
        return;
    const int previous = activeRow_;
    activeRow_ = row;
    emit CurrentRowChanged(previous, row);
}

void TCustomADODataSet::MoveTo(int row)
{
    CheckActive();
    row = LeaveEditState(row);
    WaitForRow(row);
    const int count = RecordCount();
    bof_ = eof_ = count == 0;
    if (count == 0)
        return;
    SetActiveRow(Rows().Nearest(row));
}

int TCustomADODataSet::MoveBy(int distance)
{
    CheckActive();
    const int target = LeaveEditState(activeRow_ + distance);
    WaitForRow(target);
    const int count = RecordCount();
    if (count == 0) {
        bof_ = eof_ = true;
        return 0;
    }
    const int from = std::max(activeRow_, 0);
    bof_ = distance < 0 && target < 0;
    eof_ = distance > 0 && target > count - 1;
    SetActiveRow(Rows().Nearest(target));
    return activeRow_ - from;
}

void TCustomADODataSet::First()
{
    MoveTo(0);
    bof_ = true;
}

void TCustomADODataSet::Last()
{
    MoveTo(INT_MAX);
    eof_ = true;
}

void TCustomADODataSet::Next()
{
    MoveBy(1);
}

void TCustomADODataSet::Prior()
{
    MoveBy(-1);
}

// ---------------------------------------------------------------------------------------------
// Events of a background fetch (FetchDriver raises them)

void TCustomADODataSet::RaiseFetchProgress()
{
    if (!snapshot_)
        return;
    const int progress = ClampToInt(snapshot_->PublishedRows());
    TEventStatus status = TEventStatus::esOK;
    try {
        // The number of rows to expect is not known while they arrive.
        OnFetchProgress(this, progress, 0, &status);
    } catch (...) {
        // A fetch handler's failure is discarded: it must not stop the fetch or reach the user.
    }
}

void TCustomADODataSet::RaiseFetchComplete(const Exception *error)
{
    TEventStatus status = error ? TEventStatus::esErrorsOccured : TEventStatus::esOK;
    // A load that ran out of memory gives back every row it held, not the rows that fit: at
    // the limit, the next allocation anywhere (a repaint, the box that says why) would fail
    // as well. The data set closes, the user's pending input written first as at any close.
    if (dynamic_cast<const EOutOfMemory *>(error)) {
        try {
            Close();
        } catch (...) {
            core::Report(std::current_exception());
            CloseDiscarding();
        }
        engines::BlockSupply::GiveBackRetired(); // not kept for a reload either
    }
    try {
        OnFetchComplete(this, error, &status);
    } catch (const EInOutError &) {
        // A file the handler could not write (the load-time report): the user would otherwise
        // take what the old file says for this load's result. It goes to the default
        // reporting; this runs from the event loop, not inside a handler of Qt's.
        core::Report(std::current_exception());
    } catch (...) {
        // Discarded, as for progress.
    }
}

// ---------------------------------------------------------------------------------------------
// Fields of the active row

QVariant TCustomADODataSet::FieldValue(int index) const
{
    CheckActive();
    if (activeRow_ < 0)
        return {};
    return RowValue(activeRow_, index);
}

void TCustomADODataSet::SetFieldValue(int index, const QVariant &value)
{
    CheckActive();
    if (!buffer_.Editing())
        throw EDatabaseError(
            QCoreApplication::translate("TADODataSet", "%1: Dataset not in edit or insert mode")
                .arg(Name()));
    buffer_.SetValue(index, value);
    emit RowDataChanged(activeRow_);
}

// ---------------------------------------------------------------------------------------------
// Editing

bool TCustomADODataSet::CanModify() const
{
    return Active() && canModify_;
}

void TCustomADODataSet::CheckEditable() const
{
    CheckActive();
    if (!canModify_) {
        // Read-only by the connection (a file this program can only read), not by LockType:
        // the user is told why the edit is refused.
        if (lockType_ != ltReadOnly)
            throw EDatabaseError(QCoreApplication::translate(
                "TADODataSet",
                "Cannot modify a read-only dataset: the database file is opened read-only"));
        throw EDatabaseError(
            QCoreApplication::translate("TADODataSet", "Cannot modify a read-only dataset"));
    }
}

void TCustomADODataSet::Edit()
{
    CheckActive();
    if (buffer_.Editing())
        return;
    CheckEditable();
    if (IsEmpty()) {
        Insert();
        return;
    }
    buffer_.BeginEdit(StoredRow(activeRow_));
    emit StateChanged(State());
    emit RowDataChanged(activeRow_);
}

void TCustomADODataSet::Insert()
{
    CheckActive();
    const int row = LeaveEditState(activeRow_);
    CheckEditable();
    BeginInsertAt(std::max(row, 0));
}

void TCustomADODataSet::Append()
{
    CheckActive();
    LeaveEditState(activeRow_);
    CheckEditable();
    BeginInsertAt(Rows().Count());
}

void TCustomADODataSet::BeginInsertAt(int row)
{
    emit RowsAboutToBeInserted(row, 1);
    buffer_.BeginInsert(static_cast<std::size_t>(FieldCount()));
    const int previous = activeRow_;
    activeRow_ = row;
    bof_ = eof_ = false;
    emit RowsInserted(row, 1);
    emit StateChanged(State());
    emit CurrentRowChanged(previous, row);
}

void TCustomADODataSet::DropInsertedRow()
{
    const int row = activeRow_;
    emit RowsAboutToBeRemoved(row, 1);
    buffer_.Clear();
    activeRow_ = Rows().Nearest(row);
    emit RowsRemoved(row, 1);
    emit StateChanged(State());
    emit CurrentRowChanged(row, activeRow_);
}

void TCustomADODataSet::Cancel()
{
    if (buffer_.Inserting()) {
        DropInsertedRow();
    } else if (buffer_.Editing()) {
        buffer_.Clear();
        emit StateChanged(State());
        emit RowDataChanged(activeRow_);
    }
}

void TCustomADODataSet::Post()
{
    CheckActive();
    if (!buffer_.Editing())
        return;
    if (buffer_.PostIsCancel()) {
        Cancel();
        return;
    }

    engines::RowChange change = buffer_.Change(snapshot_->Columns(), fetch_.Source());
    Identify(change, buffer_.Inserting() ? -1 : activeRow_);

    // Throws the engine's error (a conflict, a rejected value): the row stays as it is, in
    // edit or insert state with the user's input.
    std::vector<QVariant> stored = EngineConnection().Apply(change);
    // The values, and the row's identity where the result has one (kept after them).
    if (stored.size() != change.current.size() + (change.identified ? 1 : 0))
        stored = change.current;

    const database::RowNumbering rows = Rows();
    if (rows.Inserting())
        overlay_.InsertAt(rows.OverlayRowOfInserted(), std::move(stored));
    else
        overlay_.Replace(rows.Origin(activeRow_), std::move(stored));
    buffer_.Clear();
    emit StateChanged(State());
    emit RowDataChanged(activeRow_);
}

void TCustomADODataSet::Delete()
{
    CheckActive();
    if (buffer_.Inserting()) {
        Cancel();
        return;
    }
    CheckEditable();
    if (IsEmpty())
        throw EDatabaseError(
            QCoreApplication::translate("TADODataSet",
                                        "%1: Cannot perform this operation on an empty dataset")
                .arg(Name()));
    const int row = activeRow_;
    engines::RowChange change = database::RowBuffer::Deletion(snapshot_->Columns(), StoredRow(row),
                                                              fetch_.Source());
    Identify(change, row);
    EngineConnection().Apply(change);

    emit RowsAboutToBeRemoved(row, 1);
    buffer_.Clear();
    overlay_.RemoveAt(Rows().OverlayRow(row));
    activeRow_ = Rows().Nearest(row);
    eof_ = activeRow_ < 0;
    emit RowsRemoved(row, 1);
    emit StateChanged(State());
    emit CurrentRowChanged(row, activeRow_);
}

int TCustomADODataSet::LeaveEditState(int row)
{
    switch (buffer_.OnLeave()) {
    case database::RowBuffer::Leave::Drop: {
        const int kept = Rows().AfterDroppingInserted(row);
        DropInsertedRow();
        return kept;
    }
    case database::RowBuffer::Leave::Post:
        // A written row keeps its place: no row changes its number.
        Post();
        return row;
    case database::RowBuffer::Leave::Nothing:
        break;
    }
    return row;
}

void TCustomADODataSet::WritePendingRow()
{
    // A view may hold typed text that is not in the row buffer yet (an open editor).
    emit PendingInputWanted();
    if (Active())
        LeaveEditState(activeRow_);
}

void TCustomADODataSet::CheckBrowseMode()
{
    if (Active())
        WritePendingRow();
}

// ---------------------------------------------------------------------------------------------
// Stored settings

void TCustomADODataSet::SetStoredProperty(const QString &name, const QVariant &value)
{
    if (Is(name, "CommandType"))
        SetCommandType(database::CommandTypeFromIdentifier(value.toString()));
    else if (Is(name, "CursorType"))
        SetCursorType(database::CursorTypeFromIdentifier(value.toString()));
    else if (Is(name, "LockType"))
        SetLockType(database::LockTypeFromIdentifier(value.toString()));
    else if (Is(name, "CursorLocation"))
        SetCursorLocation(database::CursorLocationFromIdentifier(value.toString()));
    else if (Is(name, "ExecuteOptions"))
        SetExecuteOptions(TExecuteOptions::FromIdentifiers(value.toStringList()));
    else if (Is(name, "Parameters"))
        database::CheckNoParameters(value);
    else
        TComponent::SetStoredProperty(name, value);
}

void TCustomADODataSet::BindEvent(const QString &eventName, QObject *target,
                                  const QMetaMethod &method)
{
    if (Is(eventName, "OnFetchProgress"))
        OnFetchProgress.Bind(target, method);
    else if (Is(eventName, "OnFetchComplete"))
        OnFetchComplete.Bind(target, method);
    else
        TComponent::BindEvent(eventName, target, method);
}
