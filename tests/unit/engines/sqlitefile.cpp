/*
 * Owns one SQLite handle from constructor to destructor and converts text between QString and
 * UTF-8 around it. A failed open aborts the process, so the other methods can rely on an open
 * connection.
 */
#include "sqlitefile.h"

#include <QFile>
#include <QTest>

SqliteFile::SqliteFile(const QString &path)
{
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        qFatal("cannot open %s: %s", qPrintable(path), sqlite3_errmsg(db_));
}

SqliteFile::~SqliteFile()
{
    // If statements prepared through Handle() are still unfinalized, close_v2 defers freeing the
    // connection until the last one is finalized.
    sqlite3_close_v2(db_);
}

bool SqliteFile::Exec(const QString &sql)
{
    return sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

QVariant SqliteFile::Value(const QString &sql)
{
    sqlite3_stmt *stmt = nullptr;
    QVariant result;
    // The null tail pointer means only the first statement in sql is compiled and run.
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        qWarning("%s: %s", qPrintable(sql), sqlite3_errmsg(db_));
        return result;
    }
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_INTEGER:
            result = qlonglong(sqlite3_column_int64(stmt, 0));
            break;
        case SQLITE_FLOAT:
            result = sqlite3_column_double(stmt, 0);
            break;
        case SQLITE_TEXT:
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
            break;
        case SQLITE_BLOB:
            // Copies the bytes, since SQLite's pointer dies with sqlite3_finalize below.
            result = QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, 0)), sqlite3_column_bytes(stmt, 0));
            break;
        // SQL NULL leaves result null, just as no row does.
        default:
            break;
        }
    }
    sqlite3_finalize(stmt);
    return result;
}

QString SqliteFile::LastError() const
{
    return QString::fromUtf8(sqlite3_errmsg(db_));
}
