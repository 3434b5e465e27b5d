#pragma once

#include "snapshot.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

// The interface between the database components and the database engines (SQLite files,
// PostgreSQL servers, and Jet files read-only). Engines report failures as EOleException with
// their own error text. Values on the edit path travel as QVariant:
//   null QVariant, qint64, double, QString, QByteArray (blob), bool, QDate, QDateTime,
//   and exact decimals as QString.
//
// The calls that may take long (Connect, Execute, ExecuteForBackground, Apply, FetchInto) are
// not virtual: each makes the wait of the calling thread (UiWait) around the engine's own work,
// its Do... function, which an engine implements and nobody else calls. So on the UI thread
// every such call is one wait for the user, with the box after a moment, and whatever the wait
// lets run meanwhile is put off until it has ended (see UiWait).
namespace engines {

// A statement that is running and yields rows. Destroy it only when no FetchInto() runs (join
// the worker first); it may outlive its connection.
class Cursor {
public:
    virtual ~Cursor() = default;

    virtual const std::vector<Column> &Columns() const = 0;

    // How many cells each row carries after its Columns(): the row's identity where the engine
    // fetches one beside the statement's own columns (SQLite: the rowid of the one table of a
    // plain select), never a column of the result. A snapshot made with that many hidden
    // columns gets them filled; one made without gets the columns alone.
    virtual int HiddenColumns() const { return 0; }

    // Appends up to maxRows further rows to `into` (without publishing them). Returns false
    // once the result is exhausted. Throws EOleException on an engine error, and EAbort when
    // Cancel() stopped it.
    bool FetchInto(Snapshot &into, std::int64_t maxRows);

    // Asks a FetchInto() that runs on another thread to stop within a few rows. Thread-safe,
    // and it never waits.
    virtual void Cancel() = 0;

private:
    // FetchInto(), inside its wait.
    virtual bool DoFetchInto(Snapshot &into, std::int64_t maxRows) = 0;
};

// The text of the EAbort that every engine throws when Cancel() stopped a fetch, translated.
// Thread-safe (a fetch stops on its worker thread).
QString FetchCancelledText();

enum class ChangeKind { Update, Insert, Delete };

// One row written back from the grid. Columns are the result's columns (with their source
// table and column); `original` holds the values as read, `current` the values to write and
// `changed` marks the columns the user changed (Update) or entered (Insert).
struct RowChange {
    ChangeKind kind = ChangeKind::Update;
    std::vector<Column> columns;
    std::vector<QVariant> original;
    std::vector<QVariant> current;
    std::vector<bool> changed;
    // The caller's running background result that the row belongs to (the result its view
    // of the table is fetched from), or null. That result does not step again a row written
    // here (a new row, a row moved ahead of the fetch by a key change): the caller has it.
    const Cursor *fetchedBy = nullptr;
    // Whether the row comes from a result with a hidden identity (Cursor::HiddenColumns is 1),
    // and that identity as read with the row (its hidden cell; for an update or a delete, null
    // where it is not known; for an insert, null). The engine then finds the row by it, and
    // Apply returns the row's identity after its values (for an insert, the new row's).
    bool identified = false;
    QVariant identity;
};

class Connection {
public:
    virtual ~Connection() = default;

    // Runs a statement on this connection, on the calling thread, and returns its result.
    // Every failure to start it (a statement the engine rejects, a missing table, a locked
    // or damaged file) throws from here; FetchInto() throws only for failures further on.
    std::unique_ptr<Cursor> Execute(const QString &sql);

    // Runs a statement whose rows another thread may fetch (FetchInto) while the calling
    // thread goes on using this connection (Execute, Apply). Failures to start it throw from
    // here, on the calling thread. Engines that cannot share a connection between threads
    // open a second one here.
    std::unique_ptr<Cursor> ExecuteForBackground(const QString &sql);

    // Whether rows of results of this connection can be written back. Never waits.
    virtual bool CanUpdate() const = 0;

    // Writes one change optimistically: the row is found by its key (or by all its original
    // values where its table has no key) and must match the original values of the changed
    // columns; exactly one row may be touched, or nothing is written and EOleException says
    // the row was changed or removed by someone else. Returns the row as stored afterwards
    // (for Insert: with generated keys and defaults; for Delete: empty), followed by its
    // identity where the change is `identified`.
    std::vector<QVariant> Apply(const RowChange &change);

    // The file or server the rows come from, as the engine's own messages name it ("1.mdb",
    // "sales on dbhost"), for the messages the engine does not make itself: a load that ran out
    // of memory. Never holds a password. Empty where the engine names nothing. Never waits.
    virtual QString SourceName() const { return {}; }

private:
    // Execute(), ExecuteForBackground() and Apply(), each inside its wait.
    virtual std::unique_ptr<Cursor> DoExecute(const QString &sql) = 0;
    virtual std::unique_ptr<Cursor> DoExecuteForBackground(const QString &sql) = 0;
    virtual std::vector<QVariant> DoApply(const RowChange &change) = 0;
};

// Process-wide set-up and tear-down of every engine library.
void InitializeEngines();
void FinalizeEngines();

// Opens a connection for an ADO-style connection string ("Provider=...;Data Source=..."), as
// one wait of the calling thread (UiWait). Throws EOleException when the engine refuses,
// EDatabaseError for a malformed string.
std::unique_ptr<Connection> Connect(const QString &connectionString);

// The connection string as it reads once connected. Unless "Persist Security Info" is true (as
// in ADO), without its secrets: no "Password" or "Pwd", and for a PostgreSQL server no password
// inside the Data Source (which is then written as libpq keyword=value settings). The text itself
// when there is nothing to drop. Throws EDatabaseError for a malformed string.
QString ConnectionStringWithoutSecrets(const QString &connectionString);

} // namespace engines
