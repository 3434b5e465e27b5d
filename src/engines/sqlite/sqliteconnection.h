#pragma once

#include "sqlitesession.h"

#include "engines/engine.h"

#include <memory>

namespace engines::sqlite {

// A SQLite database file opened for reading and writing, shared with other programs. One
// connection serves the UI thread and a fetch worker at the same time: they take turns on it
// (SqliteSession), so an edit or a count of the UI thread during a background fetch never
// waits for the file lock of our own reader, as a second connection would.
class SqliteConnection final : public Connection {
public:
    // Opens an existing file, never creating one. Throws EOleException with SQLite's text
    // ("unable to open database file", "file is not a database"), or, for a file another
    // program holds locked, LockedMessage's (as do Execute and Apply).
    explicit SqliteConnection(const QByteArray &fileName);

    std::unique_ptr<Cursor> Execute(const QString &sql) override;
    std::unique_ptr<Cursor> ExecuteForBackground(const QString &sql) override;
    bool CanUpdate() const override { return true; }
    std::vector<QVariant> Apply(const RowChange &change) override;

    // How long a statement waits for a lock held by another program before it fails, where
    // the user is not asked (a worker thread, or no LockWaitHook installed).
    static constexpr int BusyTimeoutMs = 5000;

private:
    QString file_; // as the user named it, for messages
    std::shared_ptr<SqliteSession> session_; // shared with the cursors, which may outlive this object
};

} // namespace engines::sqlite
