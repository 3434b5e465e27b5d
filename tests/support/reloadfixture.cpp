/*
 * Makes SQLite tables, checks a data set against them, and puts test doubles in place of the
 * clock, the fetch handlers and the background cursor. For a steered reload, SteerFetches gives
 * the connection a SteeredConnection, whose background queries return a SteeredCursor. That cursor
 * obeys the FetchControl which the test holds, so the test thread and the worker meet only in its
 * atomics. The two comparison functions read the file through sqlite3 directly, so a fault in the
 * engine cannot hide itself.
 */
#include "reloadfixture.h"

#include "sqlitefile.h"

#include "database/adoconnection.h"
#include "core/exceptions.h"
#include "runtime/tickcount.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <sqlite3.h>

#include <bit>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace reload {

namespace {

// Takes the message from the handle's latest error, so call it before another sqlite3 call on `db`
// replaces that.
void Check(sqlite3 *db, int rc)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// Needs a living QCoreApplication, whose thread counts as the UI thread.
bool OnUiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Hands the real cursor's rows on, stopping at the control's hold and fail rows. A FetchInto
// ends at such a row, so that the rows before it are published before the worker waits.
class SteeredCursor : public engines::Cursor {
public:
    SteeredCursor(std::unique_ptr<engines::Cursor> inner, std::shared_ptr<FetchControl> control)
        : inner_(std::move(inner)), control_(std::move(control))
    {}

    const std::vector<engines::Column> &Columns() const override { return inner_->Columns(); }

    bool DoFetchInto(engines::Snapshot &into, std::int64_t maxRows) override
    {
        // The position is the number of rows already in the snapshot. A stop set at a row already
        // passed has no effect, and the default of -1 matches no position.
        const std::int64_t at = into.AppendedRows();
        // Polls, so that a change of holdAt or a cancel is noticed within about a millisecond. The
        // cancel check comes after the loop because a cancel also ends the hold; a row marked both
        // hold and fail waits first and then fails.
        while (control_->holdAt.load() == at && !control_->cancelled.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (control_->cancelled.load())
            throw EAbort(QStringLiteral("cancelled"));
        if (control_->failAt.load() == at)
            throw EOleException(QStringLiteral("disk I/O error"), 0x80004005);
        // Shortens the step to end exactly at the nearest stop ahead. With 900 rows there, maxRows
        // 256 and holdAt 1000, the step is 100; the next call starts at 1000 and waits.
        std::int64_t step = maxRows;
        for (std::int64_t stop : {control_->holdAt.load(), control_->failAt.load()})
            if (stop > at)
                step = std::min(step, stop - at);
        const bool more = inner_->FetchInto(into, step);
        // Stored after the inner fetch, so a test that sees the number knows those rows are
        // already in the snapshot.
        control_->delivered.store(into.AppendedRows());
        return more;
    }

    // The flag goes first: it releases a worker waiting in the hold loop, which the inner cursor
    // knows nothing of.
    void Cancel() override
    {
        control_->cancelled.store(true);
        inner_->Cancel();
    }

    const engines::Cursor *Inner() const { return inner_.get(); }

private:
    std::unique_ptr<engines::Cursor> inner_;
    std::shared_ptr<FetchControl> control_;
};

} // namespace

// Row 7 is (7, 'name-7', 1.75, NULL) and row 8 is (8, 'name-8', 2.0, 'f8'), as 8 * 31 is 248.
// Amounts are quarters, which a double holds exactly, so comparisons need no tolerance.
void MakeTable1(const QString &file, std::int64_t rows)
{
    QFile::remove(file);
    testdb::SqliteFile sqlite(file);
    // No journal and no syncing: speed matters here, and a file left broken by a crash is simply
    // made again.
    sqlite.Run(QStringLiteral(
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
        "CREATE TABLE Table1 (ID INTEGER PRIMARY KEY, Name TEXT NOT NULL, Amount REAL, Note TEXT)"));
    sqlite3 *const db = sqlite.Handle();
    sqlite3_stmt *stmt = nullptr;
    // The condition on the first SELECT makes `rows` = 0 give an empty table; without it row 1
    // would always be there.
    Check(db,
          sqlite3_prepare_v2(db,
                             "WITH RECURSIVE n(i) AS (SELECT 1 WHERE ?1 > 0 "
                             "  UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                             "INSERT INTO Table1 SELECT i, 'name-' || i, i * 0.25, "
                             "  CASE WHEN i % 7 = 0 THEN NULL ELSE printf('%x', i * 31) END FROM n",
                             -1, &stmt, nullptr));
    sqlite3_bind_int64(stmt, 1, rows);
    const int rc = sqlite3_step(stmt);
    // Finalized before the result is checked, so the statement is released even when Check throws.
    sqlite3_finalize(stmt);
    Check(db, rc);
}

// Rows are matched by position, with no ORDER BY, so the data set must show them in the order
// SQLite returns them. After a sort or an edit that moves rows, use RowsOnceAsInFile.
QString DifferenceFromFile(const TCustomADODataSet &dataSet, const QString &file)
{
    testdb::SqliteFile sqlite(file, testdb::SqliteFile::Open::ReadOnly);
    sqlite3 *const db = sqlite.Handle();
    sqlite3_stmt *stmt = nullptr;
    Check(db, sqlite3_prepare_v2(db, "select * from Table1", -1, &stmt, nullptr));
    // Declared after `sqlite`, so it is destroyed first: the statement must be finalized before
    // its database closes.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> guard(stmt, sqlite3_finalize);
    const int columns = sqlite3_column_count(stmt);
    if (columns != dataSet.FieldCount())
        return QStringLiteral("%1 fields, the file has %2 columns")
            .arg(dataSet.FieldCount())
            .arg(columns);
    int row = 0;
    for (; sqlite3_step(stmt) == SQLITE_ROW; ++row) {
        // Checked before RowValue, so a data set that is too short is reported instead of read
        // past its end. One that is too long shows up after the loop, when `row` holds the file's
        // count.
        if (row >= dataSet.RecordCount())
            return QStringLiteral("the data set ends after %1 rows").arg(row);
        for (int c = 0; c < columns; ++c) {
            const QVariant got = dataSet.RowValue(row, c);
            bool same = false;
            // SQLite types belong to the value, not the column, so the type is asked for in each
            // cell. The null tests matter because a null QVariant converts to 0 or "" and would
            // pass for a real one.
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_NULL:
                same = got.isNull();
                break;
            case SQLITE_INTEGER:
                same = !got.isNull() && got.toLongLong() == sqlite3_column_int64(stmt, c);
                break;
            case SQLITE_FLOAT:
                same = !got.isNull() && got.toDouble() == sqlite3_column_double(stmt, c);
                break;
            default:
                same = !got.isNull()
                       && got.toString()
                              == QString::fromUtf8(
                                  reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)));
            }
            if (!same)
                return QStringLiteral("row %1, column %2: got %3")
                    .arg(row)
                    .arg(c)
                    .arg(got.toString());
        }
    }
    if (row != dataSet.RecordCount())
        return QStringLiteral("the data set has %1 rows, the file %2")
            .arg(dataSet.RecordCount())
            .arg(row);
    return {};
}

// Sorting makes the order irrelevant but keeps duplicates, so a row shown twice in place of a lost
// one is still found.
QString RowsOnceAsInFile(const TCustomADODataSet &dataSet, const QString &file)
{
    // Each row as text that tells the types apart, both sides sorted.
    auto text = [](const QVariant &v) {
        // Asked first, because a null QVariant can still carry a type. Row 8 of MakeTable1 becomes
        // "i:8|t:name-8|r:4000000000000000|t:f8", and the NULL note of row 7 becomes "n".
        if (v.isNull())
            return QStringLiteral("n");
        if (v.typeId() == QMetaType::Double)
            return QStringLiteral("r:")
                   + QString::number(std::bit_cast<quint64>(v.toDouble()), 16); // exact, and fast
        if (v.typeId() == QMetaType::QString)
            return QStringLiteral("t:") + v.toString();
        return QStringLiteral("i:") + QString::number(v.toLongLong());
    };
    QStringList shown;
    shown.reserve(dataSet.RecordCount());
    for (int row = 0; row < dataSet.RecordCount(); ++row) {
        QStringList cells;
        for (int c = 0; c < dataSet.FieldCount(); ++c)
            cells << text(dataSet.RowValue(row, c));
        shown << cells.join(u'|');
    }
    testdb::SqliteFile sqlite(file, testdb::SqliteFile::Open::ReadOnly);
    sqlite3 *const db = sqlite.Handle();
    sqlite3_stmt *stmt = nullptr;
    Check(db, sqlite3_prepare_v2(db, "select * from Table1", -1, &stmt, nullptr));
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> guard(stmt, sqlite3_finalize);
    QStringList stored;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList cells;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_NULL:
                cells << text(QVariant());
                break;
            case SQLITE_INTEGER:
                cells << text(QVariant(qlonglong(sqlite3_column_int64(stmt, c))));
                break;
            case SQLITE_FLOAT:
                cells << text(QVariant(sqlite3_column_double(stmt, c)));
                break;
            default:
                cells << text(QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, c))));
            }
        }
        stored << cells.join(u'|');
    }
    shown.sort();
    stored.sort();
    // Compares the common length only; when one list is the start of the other, the size check
    // below reports it.
    for (qsizetype i = 0; i < std::min(shown.size(), stored.size()); ++i) {
        if (shown[i] != stored[i])
            return QStringLiteral("the data set shows %1 where the file has %2")
                .arg(shown[i], stored[i]);
    }
    if (shown.size() != stored.size())
        return QStringLiteral("the data set has %1 rows, the file %2")
            .arg(shown.size())
            .arg(stored.size());
    return {};
}

// The fixed parts are given as hex, so neither the encoding of this source nor a text codec can
// alter the expected bytes. `number` goes in unchanged.
QByteArray ReportBytes(const QByteArray &number)
{
    return QByteArray::fromHex("D4D8C8EBC8ABB2BFB5C4D7CAC1CFB9B2BBA8C1CB") + number
           + QByteArray::fromHex("C3EB0D0A");
}

QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The source captures `this`, so the clock must stay where it is while installed. `now` and
// `calls` are plain fields: use them from the thread that takes the ticks.
TestClock::TestClock()
{
    SetTickCountSource([this] {
        ++calls;
        return now;
    });
}

// Installs an empty source, not the one set before, so two clocks must not overlap.
TestClock::~TestClock()
{
    SetTickCountSource({});
}

// The old handlers are saved before the new ones replace them. Each new handler records first and
// then calls the old one, so the record is up to date while the window's handler runs. The thread
// flags stay true once set.
FetchRecorder::FetchRecorder(TCustomADODataSet *dataSet)
    : dataSet_(dataSet), previousProgress_(dataSet->OnFetchProgress),
      previousComplete_(dataSet->OnFetchComplete)
{
    dataSet->OnFetchProgress = [this](TCustomADODataSet *set, int rows, int max,
                                      TEventStatus *status) {
        progress.push_back(rows);
        progressOffUiThread = progressOffUiThread || !OnUiThread();
        previousProgress_(set, rows, max, status);
    };
    dataSet->OnFetchComplete = [this](TCustomADODataSet *set, const Exception *error,
                                      TEventStatus *status) {
        ++completions;
        completionOffUiThread = completionOffUiThread || !OnUiThread();
        if (error)
            errors << error->Message();
        previousComplete_(set, error, status);
    };
}

// The data set must outlive the recorder. Recorders on the same data set must go in reverse order
// of creation, or an older handler is put back wrongly.
FetchRecorder::~FetchRecorder()
{
    dataSet_->OnFetchProgress = previousProgress_;
    dataSet_->OnFetchComplete = previousComplete_;
}

SteeredConnection::SteeredConnection(std::unique_ptr<engines::Connection> inner,
                                     std::shared_ptr<FetchControl> control)
    : inner_(std::move(inner)), control_(std::move(control))
{}

std::unique_ptr<engines::Cursor> SteeredConnection::DoExecute(const QString &sql)
{
    return inner_->Execute(sql);
}

// The control is shared by successive fetches, so a cancel or count left from the last one is
// cleared here. holdAt and failAt are kept: a test sets them before the fetch starts, and they
// apply to later fetches until changed.
std::unique_ptr<engines::Cursor> SteeredConnection::DoExecuteForBackground(const QString &sql)
{
    control_->cancelled.store(false);
    control_->delivered.store(0);
    return std::make_unique<SteeredCursor>(inner_->ExecuteForBackground(sql), control_);
}

bool SteeredConnection::CanUpdate() const
{
    return inner_->CanUpdate();
}

// The inner connection must get its own cursor in `fetchedBy`, not the wrapper, so a copy of the
// change is altered. Rows from DoExecute come from an unwrapped cursor; the cast then gives null
// and the change passes as it is.
std::vector<QVariant> SteeredConnection::DoApply(const engines::RowChange &change)
{
    // The row was fetched by the real cursor inside the steered one.
    if (const auto *steered = dynamic_cast<const SteeredCursor *>(change.fetchedBy)) {
        engines::RowChange inner = change;
        inner.fetchedBy = steered->Inner();
        return inner_->Apply(inner);
    }
    return inner_->Apply(change);
}

// Connects at once with the connection string, which must therefore be set before. The control is
// shared, so it stays valid for the test, the connection and its cursors, whichever goes last.
std::shared_ptr<FetchControl> SteerFetches(TADOConnection *connection)
{
    auto control = std::make_shared<FetchControl>();
    connection->AdoptEngineConnection(std::make_unique<SteeredConnection>(
        engines::Connect(connection->ConnectionString()), control));
    return control;
}

} // namespace reload
