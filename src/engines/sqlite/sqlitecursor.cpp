#include "sqlitecursor.h"

#include "sqliteaffinity.h"
#include "sqlitecells.h"
#include "sqliteerror.h"
#include "sqliterowid.h"

#include "core/exceptions.h"
#include "engines/snapshotrows.h"
#include "engines/uiwait.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <QCoreApplication>

namespace engines::sqlite {

namespace {

QString Utf8OrEmpty(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

CellType DeclaredCellType(const char *declaredType)
{
    if (!declaredType)
        return CellType::Null;
    switch (AffinityOf(QString::fromUtf8(declaredType))) {
    case Affinity::Integer:
        return CellType::Integer;
    case Affinity::Text:
        return CellType::Text;
    case Affinity::Real:
        return CellType::Real;
    case Affinity::Numeric:
        // DATE, BOOLEAN, DECIMAL(10,2) and the like: SQLite keeps numbers as numbers and
        // anything else (an ISO date) as text, so no one type can be promised.
        return CellType::Null;
    case Affinity::Blob:
        return QByteArray(declaredType).trimmed().isEmpty() ? CellType::Null : CellType::Blob;
    }
    return CellType::Null;
}

sqlite3_stmt *PrepareText(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &stmt, nullptr)
        != SQLITE_OK)
        ThrowLastError(db);
    return stmt;
}

bool FromTable(sqlite3_stmt *stmt, int column, const QString &table)
{
    const char *name = sqlite3_column_table_name(stmt, column);
    return name && QString::fromUtf8(name).compare(table, Qt::CaseInsensitive) == 0;
}

// Whether the result holds every column of `key`, a key of `table`: then the key names each
// row, and the rowid is not needed.
bool HoldsKey(sqlite3_stmt *stmt, const QString &table, const QStringList &key)
{
    if (key.isEmpty())
        return false;
    QStringList held;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (const char *origin = sqlite3_column_origin_name(stmt, i);
            origin && FromTable(stmt, i, table))
            held << QString::fromUtf8(origin);
    }
    return std::all_of(key.begin(), key.end(), [&](const QString &column) {
        return held.contains(column, Qt::CaseInsensitive);
    });
}

// Prepares `sql`, and where its rows need the rowid of their table to be told apart (no key in
// the result) and it is safe to ask for it (see WithRowid), `sql` with that rowid as a last,
// hidden column instead. Returns the statement and how many of its columns are hidden. A
// failure of `sql` itself throws, as the user wrote it.
std::pair<sqlite3_stmt *, int> Prepare(sqlite3 *db, const QString &sql)
{
    // The table's columns are read first: that brings the connection's idea of the schema up
    // to date, so that both statements are prepared against the same one.
    const std::optional<RowidSelect> select = WithRowid(db, sql);
    sqlite3_stmt *const plain = PrepareText(db, sql);
    if (!plain || !select || HoldsKey(plain, select->table, select->key))
        return {plain, 0};
    sqlite3_stmt *identified = nullptr;
    const QByteArray text = select->sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &identified,
                           nullptr)
            == SQLITE_OK
        && identified) {
        // A view answers to "rowid" as well, with nulls: only a rowid of the table itself
        // names a row.
        const int n = sqlite3_column_count(identified);
        if (n == sqlite3_column_count(plain) + 1 && FromTable(identified, n - 1, select->table)) {
            sqlite3_finalize(plain);
            return {identified, 1};
        }
    }
    // (A table without a rowid, a result with as many columns as SQLite allows.)
    sqlite3_finalize(identified);
    return {plain, 0};
}

} // namespace

SqliteCursor::SqliteCursor(std::shared_ptr<SqliteSession> session, const QString &sql,
                           SqliteSession::Priority priority)
    : session_(std::move(session)), priority_(priority)
{
    sqlite3 *db = session_->Db();
    SqliteSession::Use use(*session_);
    std::tie(stmt_, hidden_) = Prepare(db, sql);
    if (!stmt_)
        return; // only blanks or comments: no columns, no rows

    const int n = sqlite3_column_count(stmt_);
    const int shown = n - hidden_;
    columns_.reserve(shown);
    for (int i = 0; i < shown; ++i) {
        Column c;
        c.name = Utf8OrEmpty(sqlite3_column_name(stmt_, i));
        c.sourceTable = Utf8OrEmpty(sqlite3_column_table_name(stmt_, i));
        c.sourceColumn = Utf8OrEmpty(sqlite3_column_origin_name(stmt_, i));
        c.declaredType = DeclaredCellType(sqlite3_column_decltype(stmt_, i));
        columns_.push_back(std::move(c));
    }
    cells_.resize(n);

    try {
        hasRow_ = StepOnce();
    } catch (...) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw;
    }
    // Only a statement whose rows another thread steps while this one writes can meet a row
    // of this connection's own writes; a foreground result is read before the next write.
    if (priority_ == SqliteSession::Priority::Background && hasRow_) {
        written_.owner = static_cast<const Cursor *>(this);
        written_.columns.reserve(columns_.size());
        for (const Column &c : columns_)
            written_.columns.emplace_back(c.sourceTable, c.sourceColumn);
        session_->Watch(&written_);
        watching_ = true;
    }
}

SqliteCursor::~SqliteCursor()
{
    if (stmt_) {
        SqliteSession::Use use(*session_);
        if (watching_)
            session_->Unwatch(&written_);
        sqlite3_finalize(stmt_);
    }
}

void SqliteCursor::Finish()
{
    sqlite3_reset(stmt_);
    hasRow_ = false;
    if (watching_) {
        session_->Unwatch(&written_);
        watching_ = false;
        written_.rows.clear();
    }
}

bool SqliteCursor::TakeWritten(const CellView *cells)
{
    std::vector<KeptRow> &rows = written_.rows;
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        if (SameRow(*it, cells)) {
            rows.erase(it);
            return true;
        }
    }
    return false;
}

bool SqliteCursor::StepOnce()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        Finish();
        return false;
    }
    hasRow_ = false;
    ThrowStepError(session_->Db(), stmt_);
}

void SqliteCursor::Abandon()
{
    if (hasRow_)
        Finish();
    throw EAbort(FetchCancelledText());
}

bool SqliteCursor::DoFetchInto(Snapshot &into, std::int64_t maxRows)
{
    if (!hasRow_) {
        if (cancelled_.load(std::memory_order_relaxed))
            throw EAbort(FetchCancelledText());
        return false;
    }
    if (into.ColumnCount() != static_cast<int>(columns_.size())
        || (into.HiddenColumnCount() != 0 && into.HiddenColumnCount() != hidden_))
        throw EInvalidOperation(QCoreApplication::translate(
            "engines::sqlite::SqliteCursor", "The snapshot does not have the result's columns"));

    const UiWait wait(
        session_->displayName,
        QCoreApplication::translate("engines::sqlite::SqliteCursor", "reading the rows"));
    // While this connection has written nothing, each row's values go straight into the
    // snapshot as they are read (the cells the snapshot keeps); otherwise every cell is read
    // first, the hidden ones too, whether or not the snapshot keeps them, since the record of
    // written rows holds them all.
    const int n = static_cast<int>(cells_.size());
    CellView *cells = cells_.data();
    std::int64_t fetched = 0;
    while (fetched < maxRows) {
        SqliteSession::Use use(*session_, priority_);
        // The record changes only while the writer holds the session: one look per turn, and
        // nothing more on the fetch path while nothing was written.
        const bool written = !written_.rows.empty();
        const std::int64_t turnEnd = std::min(maxRows, fetched + RowsPerTurn);
        while (fetched < turnEnd) {
            if (cancelled_.load(std::memory_order_relaxed))
                Abandon();
            if (!written) {
                into.AppendRowOf([this](std::size_t i) { return ColumnCell(stmt_, i); }, cells);
                ++fetched;
            } else {
                for (int i = 0; i < n; ++i)
                    ReadCell(sqlite3_column_value(stmt_, i), cells[i]);
                // A row this connection wrote meanwhile is in the caller's own view already.
                if (!TakeWritten(cells)) {
                    into.AppendRow(cells);
                    ++fetched;
                }
            }
            if (!StepOnce())
                return false;
        }
    }
    return true;
}

} // namespace engines::sqlite
