#pragma once

#include <QString>
#include <QVariant>

#include <sqlite3.h>

// An independent connection to a test database, as another program would hold it: creates the
// file when needed and runs SQL to set up a case or to check what was written.
class SqliteFile {
public:
    explicit SqliteFile(const QString &path);
    ~SqliteFile();
    SqliteFile(const SqliteFile &) = delete;
    SqliteFile &operator=(const SqliteFile &) = delete;

    // Runs one or more statements; false (and the error text in LastError()) when one fails.
    bool Exec(const QString &sql);
    // The first column of the first row (null QVariant when there is none).
    QVariant Value(const QString &sql);
    QString LastError() const;
    void SetBusyTimeout(int ms) { sqlite3_busy_timeout(db_, ms); }
    sqlite3 *Handle() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
};
