/*
 * Gives tests a way into SQLite files that bypasses the ADO components, and sets up those
 * components for them. RawConnection owns one database handle and turns SQLite's errors into
 * std::runtime_error; the free functions open such a connection for a single statement and close
 * it again. DataSide and ReportCatcher tie their set-up to their own lifetime.
 */
#include "testdb.h"

#include "database/adoconnection.h"
#include "database/adodataset.h"
#include "core/reporting.h"

#include <sqlite3.h>

#include <stdexcept>

namespace testdb {

RawConnection::RawConnection(const QString &file, bool create)
{
    // Without the create flag a missing file is an error instead of a new, empty database.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.toUtf8().constData(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The message is copied before
        // the handle is closed, and closing must happen here, as the destructor does not run when
        // a constructor throws.
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw std::runtime_error(message);
    }
    // Waits up to 5 seconds for a lock held by another connection before reporting the database as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
}

RawConnection::~RawConnection()
{
    sqlite3_close(db_);
}

void RawConnection::Exec(const QString &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied first, because the text belongs to SQLite and is freed on the next line.
        const std::string message = error ? error : "error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

QVariantList RawConnection::Row(const QString &sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    QVariantList row;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            // Goes by the type of the stored value, not the column's declared type, so one column
            // may give different types in different rows.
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
                // The bytes are copied, since SQLite's pointer is no longer valid once the
                // statement is finalized.
                row << QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)),
                                  sqlite3_column_bytes(stmt, i));
                break;
            default:
                row << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)));
            }
        }
    }
    sqlite3_finalize(stmt);
    return row;
}

QVariant RawConnection::Value(const QString &sql)
{
    const QVariantList row = Row(sql);
    // A missing row and a NULL in the first column both give an invalid QVariant.
    return row.isEmpty() ? QVariant() : row.first();
}

void Exec(const QString &file, const QString &sql)
{
    // Creates the file if it is missing, unlike Value() and Row() below.
    RawConnection(file).Exec(sql);
}

QVariant Value(const QString &file, const QString &sql)
{
    return RawConnection(file, false).Value(sql);
}

QVariantList Row(const QString &file, const QString &sql)
{
    return RawConnection(file, false).Row(sql);
}

QString ConnectionString(const QString &file)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Persist Security Info=False")
        .arg(file);
}

DataSide::DataSide(const QString &file) : root(std::make_unique<TComponent>())
{
    // Owned by root, as is the data set; the plain pointers must not be deleted.
    connection = new TADOConnection(root.get());
    connection->SetName(QStringLiteral("ADOConnection1"));
    connection->SetConnectionString(ConnectionString(file));
    connection->SetLoginPrompt(false);
    connection->SetMode(cmShareDenyNone);
    dataSet = new TADODataSet(root.get());
    dataSet->SetName(QStringLiteral("ADODataSet1"));
    dataSet->SetConnection(connection);
    dataSet->SetCommandText(QStringLiteral("select * from Table1"));
    dataSet->SetCursorType(ctStatic);
}

// Defined here because the header only declares TComponent, and unique_ptr needs the complete type
// to delete it.
DataSide::~DataSide() = default;

ReportCatcher::ReportCatcher()
{
    // The callback holds this object's address, so the destructor has to remove it.
    core::SetReporter([this](const std::exception_ptr &error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            messages << QString::fromUtf8(e.what());
        }
    });
}

ReportCatcher::~ReportCatcher()
{
    // Sets no reporter rather than the previous one, so catchers must not be nested.
    core::SetReporter(nullptr);
}

} // namespace testdb
