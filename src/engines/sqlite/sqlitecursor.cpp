#include "sqlitecursor.h"

#include "sqliteaffinity.h"
#include "sqliteerror.h"

#include "shell/exceptions.h"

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

} // namespace

SqliteCursor::SqliteCursor(std::shared_ptr<SqliteSession> session, const QString &sql,
                           SqliteSession::Priority priority)
    : session_(std::move(session)), priority_(priority)
{
    sqlite3 *db = session_->Db();
    const QByteArray text = sql.toUtf8();
    SqliteSession::Use use(*session_);
    if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &stmt_, nullptr) != SQLITE_OK)
        ThrowLastError(db);
    if (!stmt_)
        return; // only blanks or comments: no columns, no rows

    const int n = sqlite3_column_count(stmt_);
    columns_.reserve(n);
    for (int i = 0; i < n; ++i) {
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
}

SqliteCursor::~SqliteCursor()
{
    if (stmt_) {
        SqliteSession::Use use(*session_);
        sqlite3_finalize(stmt_);
    }
}

void SqliteCursor::Finish()
{
    sqlite3_reset(stmt_);
    hasRow_ = false;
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
    throw EAbort(QStringLiteral("The fetch was cancelled"));
}

bool SqliteCursor::FetchInto(Snapshot &into, std::int64_t maxRows)
{
    if (!hasRow_) {
        if (cancelled_.load(std::memory_order_relaxed))
            throw EAbort(QStringLiteral("The fetch was cancelled"));
        return false;
    }
    if (into.ColumnCount() != static_cast<int>(cells_.size()))
        throw EInvalidOperation(QStringLiteral("The snapshot does not have the result's columns"));

    const int n = static_cast<int>(cells_.size());
    CellView *cells = cells_.data();
    std::int64_t fetched = 0;
    while (fetched < maxRows) {
        SqliteSession::Use use(*session_, priority_);
        const std::int64_t turnEnd = std::min(maxRows, fetched + RowsPerTurn);
        for (; fetched < turnEnd; ++fetched) {
            if (cancelled_.load(std::memory_order_relaxed))
                Abandon();
            for (int i = 0; i < n; ++i) {
                CellView &c = cells[i];
                // The column's value object, read through the value accessors: the column
                // accessors would each take and leave the connection's mutex and check for an
                // allocation failure, a third of the fetch's time. The object is unprotected,
                // which is safe here: this thread holds the session, so no other thread uses
                // the connection meanwhile.
                sqlite3_value *v = sqlite3_column_value(stmt_, i);
                switch (sqlite3_value_type(v)) {
                case SQLITE_INTEGER:
                    c.type = CellType::Integer;
                    c.integer = sqlite3_value_int64(v);
                    break;
                case SQLITE_FLOAT:
                    c.type = CellType::Real;
                    c.real = sqlite3_value_double(v);
                    break;
                case SQLITE_TEXT: {
                    c.type = CellType::Text;
                    const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(v));
                    c.bytes = std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
                    break;
                }
                case SQLITE_BLOB: {
                    c.type = CellType::Blob;
                    const auto *p = static_cast<const char *>(sqlite3_value_blob(v));
                    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(v));
                    c.bytes = p ? std::string_view(p, size) : std::string_view();
                    break;
                }
                default:
                    c.type = CellType::Null;
                    break;
                }
            }
            into.AppendRow(cells);
            if (!StepOnce())
                return false;
        }
    }
    return true;
}

} // namespace engines::sqlite
