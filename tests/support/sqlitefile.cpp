/*
 * Reaches SQLite files directly through the C API to prepare data and check what was written.
 * Opening, Run and a failed prepare in Row throw std::runtime_error, while the member Exec returns
 * false and leaves the message to LastError. The free functions each open a connection for one
 * call, set its busy timeout before the SQL runs and close it on return.
 */
#include "sqlitefile.h"

#include <QFile>

#include <stdexcept>

namespace testdb {

SqliteFile::SqliteFile(const QString &path, Open open)
{
    const int flags = open == Open::ReadOnly          ? SQLITE_OPEN_READONLY
                      : open == Open::CreateIfMissing ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                                      : SQLITE_OPEN_READWRITE;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr) != SQLITE_OK) {
        const QString message = QStringLiteral("cannot open %1: %2")
                                    .arg(path, QString::fromUtf8(sqlite3_errmsg(db_)));
        // SQLite usually hands back a handle even when opening fails, and a throwing constructor
        // never reaches the destructor, so the handle is closed here, after its message was
        // copied.
        sqlite3_close(db_);
        throw std::runtime_error(message.toStdString());
    }
}

SqliteFile::~SqliteFile()
{
    // Unlike sqlite3_close, this accepts unfinished statements, such as ones prepared through
    // Handle(), and frees the connection once they are finalized.
    sqlite3_close_v2(db_);
}

bool SqliteFile::Exec(const QString &sql)
{
    return sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

void SqliteFile::Run(const QString &sql)
{
    if (!Exec(sql))
        throw std::runtime_error(LastError().toStdString());
}

QVariantList SqliteFile::Row(const QString &sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    QVariantList row;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_NULL:
                row << QVariant();
                break;
            case SQLITE_INTEGER:
                row << QVariant::fromValue<qint64>(sqlite3_column_int64(stmt, i));
                break;
            case SQLITE_FLOAT:
                row << sqlite3_column_double(stmt, i);
                break;
            case SQLITE_BLOB:
                // The explicit length keeps embedded zero bytes, so x'0001' gives two bytes; the
                // copy outlives the finalize below.
                row << QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)),
                                  sqlite3_column_bytes(stmt, i));
                break;
            default:
                row << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)));
            }
        }
    }
    sqlite3_finalize(stmt);
    return row;
}

QVariant SqliteFile::Value(const QString &sql)
{
    const QVariantList row = Row(sql);
    // A null result means either no row or a NULL in the first column.
    return row.isEmpty() ? QVariant() : row.first();
}

QString SqliteFile::LastError() const
{
    return QString::fromUtf8(sqlite3_errmsg(db_));
}

void Exec(const QString &file, const QString &sql)
{
    SqliteFile db(file);
    db.SetBusyTimeout(kOtherProgramWaitMs);
    db.Run(sql);
}

QVariant Value(const QString &file, const QString &sql)
{
    // With ExistingOnly a wrong path throws here instead of creating an empty database.
    SqliteFile db(file, SqliteFile::Open::ExistingOnly);
    db.SetBusyTimeout(kOtherProgramWaitMs);
    return db.Value(sql);
}

QVariantList Row(const QString &file, const QString &sql)
{
    SqliteFile db(file, SqliteFile::Open::ExistingOnly);
    db.SetBusyTimeout(kOtherProgramWaitMs);
    return db.Row(sql);
}

QString ConnectionString(const QString &path)
{
    QString quoted = path;
    // A doubled quote stays inside the quoted value: a"b.db becomes a""b.db.
    quoted.replace(u'"', QStringLiteral("\"\""));
    return QStringLiteral(
               "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"%1\";Persist Security Info=False")
        .arg(quoted);
}

std::unique_ptr<engines::Connection> ConnectTo(const QString &path)
{
    return engines::Connect(ConnectionString(path));
}

} // namespace testdb
