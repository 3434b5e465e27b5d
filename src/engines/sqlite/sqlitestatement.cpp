/*
 * Wraps one prepared SQLite statement: construction compiles the text, Bind fills the parameters,
 * Step runs it and Value reads the row Step stopped on. Parameters must be bound before the first
 * Step, since SQLite refuses a bind on a statement under way. What goes in is not always what
 * comes back: booleans return as integers, dates and times as text. QuoteIdentifier serves table
 * and column names, which SQL cannot take as parameters.
 */
#include "sqlitestatement.h"

#include "sqliteerror.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <limits>

namespace engines::sqlite {

SqliteStatement::SqliteStatement(sqlite3 *db, const QString &sql) : db_(db)
{
    Q_ASSERT(db);
    const QByteArray text = sql.toUtf8();
    // The length is in bytes, not characters. On failure SQLite leaves stmt_ null, so throwing
    // here leaks nothing although the destructor will not run.
    if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &stmt_, nullptr)
        != SQLITE_OK)
        ThrowLastError(db);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

void SqliteStatement::Bind(int index, const QVariant &value)
{
    Q_ASSERT(index >= 1 && index <= sqlite3_bind_parameter_count(stmt_));
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(stmt_, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int64(stmt_, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            rc = sqlite3_bind_int64(stmt_, index, value.toLongLong());
            break;
        case QMetaType::ULongLong:
        case QMetaType::ULong: {
            const qulonglong u = value.toULongLong();
            // SQLite integers are signed 64-bit. 9223372036854775807 is still bound exactly; one
            // more becomes a real, since the cast would turn it negative, and large values may be
            // rounded.
            rc = u <= qulonglong(std::numeric_limits<qint64>::max())
                     ? sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(u))
                     : sqlite3_bind_double(stmt_, index, static_cast<double>(u));
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt_, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // A zero-length zeroblob stores an empty blob rather than NULL. SQLITE_TRANSIENT makes
            // SQLite copy the bytes at once, which is needed because the local array is gone
            // before Step runs.
            rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                                 : sqlite3_bind_blob64(stmt_, index, bytes.constData(),
                                                       static_cast<sqlite3_uint64>(bytes.size()),
                                                       SQLITE_TRANSIENT);
            break;
        }
        default: {
            QString text;
            if (value.typeId() == QMetaType::QDate)
                text = value.toDate().toString(Qt::ISODate);
            else if (value.typeId() == QMetaType::QDateTime)
                text = value.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz");
            else if (value.typeId() == QMetaType::QTime)
                text = value.toTime().toString(u"HH:mm:ss.zzz");
            else
                text = value.toString();
            const QByteArray utf8 = text.toUtf8();
            // A null pointer would bind NULL: empty text keeps a real (empty) buffer.
            rc = sqlite3_bind_text64(stmt_, index, utf8.isEmpty() ? "" : utf8.constData(),
                                     static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        }
    }
    // Also catches an index out of range in builds where the assertion above is compiled out.
    if (rc != SQLITE_OK)
        ThrowLastError(db_);
}

bool SqliteStatement::Step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    ThrowStepError(db_, stmt_);
}

QVariant SqliteStatement::Value(int column) const
{
    // The count is 0 before a Step that returned true and again after the last row.
    Q_ASSERT(column >= 0 && column < sqlite3_data_count(stmt_)); // a column of the current row
    // SQLite types each value, not the column, so the same column may give different QVariant
    // types from row to row.
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(stmt_, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt_, column));
    case SQLITE_TEXT: {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
        // The length is asked for after the text, because fetching the text settles the UTF-8 form
        // being measured.
        return QVariant(QString::fromUtf8(p, sqlite3_column_bytes(stmt_, column)));
    }
    case SQLITE_BLOB: {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt_, column));
        return QVariant(QByteArray(p, sqlite3_column_bytes(stmt_, column)));
    }
    default:
        return QVariant();
    }
}

QString QuoteIdentifier(const QString &name)
{
    QString quoted = name;
    // The name my"tab becomes "my""tab". A dot stays inside the quotes, so schema and table must
    // be quoted separately.
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace engines::sqlite
