#pragma once

#include "sqlitesession.h"

#include "engines/databasefile.h"
#include "engines/engine.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace engines::sqlite {

// A SQLite database file opened for reading and writing, shared with other programs. One
// connection serves the UI thread and a fetch worker at the same time: they take turns on it
// (SqliteSession), so an edit or a count of the UI thread during a background fetch never
// waits for the file lock of our own reader, as a second connection would.
//
// The connection follows the file's name, not the file: when another program deletes the file
// or puts another in its place, the next statement says so or opens the new file, and a write
// is refused instead of going to a file no one will see again.
class SqliteConnection final : public Connection {
public:
    // Opens an existing file, never creating one. `displayName` is its name as the connection
    // string gives it, for messages. Throws EOleException naming the file and the reason
    // ("1.mdb: file is not a database", "1.mdb is a directory, not a database file"), or, for
    // a file another program holds locked, LockedMessage's (as do Execute and Apply).
    SqliteConnection(const QByteArray &fileName, const QString &displayName);

    bool CanUpdate() const override { return true; }
    QString SourceName() const override { return displayName_; }

    // How long a statement waits for a lock held by another program before it fails, where
    // the user is not asked (a worker thread, or no WaitHook installed).
    static constexpr int BusyTimeoutMs = 5000;

    // The engine's one open sequence, for the first open and every reopen: the file checked to
    // be a regular file, opened, set up, and its schema read once. Throws as the constructor.
    static std::shared_ptr<SqliteSession>
    OpenSession(const QByteArray &fileName, const QString &displayName, FileIdentity &identity);

private:
    std::unique_ptr<Cursor> DoExecute(const QString &sql) override;
    std::unique_ptr<Cursor> DoExecuteForBackground(const QString &sql) override;
    std::vector<QVariant> DoApply(const RowChange &change) override;

    // Before a statement: reopens when another file has taken the name; throws when there is
    // none any more.
    void FollowTheFile();

    QByteArray fileName_;
    QString displayName_;
    FileIdentity identity_; // of the file session_ has open
    std::shared_ptr<SqliteSession>
        session_; // shared with the cursors, which may outlive this object
};

} // namespace engines::sqlite
