#pragma once

#include "engines/engine.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

#include <sqlite3.h>

// The tests' own way into real SQLite files, independent of the engine under test: a
// connection as another program would hold it, and the engine connection the program's stored
// settings would make.
namespace testdb {

// How long another program's connection waits for this one's locks, as a user's program would.
constexpr int kOtherProgramWaitMs = 5000;

// An independent connection to a test database: creates the file when asked to, runs SQL to
// set up a case or to check what was written.
class SqliteFile {
public:
    enum class Open { CreateIfMissing, ExistingOnly, ReadOnly };

    // Throws std::runtime_error naming the file and SQLite's reason when it cannot be opened.
    explicit SqliteFile(const QString &path, Open open = Open::CreateIfMissing);
    ~SqliteFile();
    SqliteFile(const SqliteFile &) = delete;
    SqliteFile &operator=(const SqliteFile &) = delete;

    // Runs one or more statements; false (and the error text in LastError()) when one fails.
    bool Exec(const QString &sql);
    // The same for a setup that cannot go on without it: throws std::runtime_error with
    // SQLite's message.
    void Run(const QString &sql);
    // The first row, and the first column of it (empty / null QVariant when there is none).
    QVariantList Row(const QString &sql);
    QVariant Value(const QString &sql);
    QString LastError() const;
    void SetBusyTimeout(int ms) { sqlite3_busy_timeout(db_, ms); }
    sqlite3 *Handle() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
};

// One statement over an existing-or-new file (Exec) or an existing one (Value, Row), through
// a connection that waits up to five seconds for another one's lock. Exec throws on failure.
void Exec(const QString &file, const QString &sql);
QVariant Value(const QString &file, const QString &sql);
QVariantList Row(const QString &file, const QString &sql);

// The connection string the program's stored settings hold for the file at `path`.
QString ConnectionString(const QString &path);

// Connects the engines to the file at `path` through that connection string.
std::unique_ptr<engines::Connection> ConnectTo(const QString &path);

} // namespace testdb
