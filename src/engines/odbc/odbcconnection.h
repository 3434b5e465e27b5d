#pragma once

#include "odbcsession.h"

#include "engines/engine.h"

#include <memory>

namespace engines {
class ConnectionString;
}

namespace engines::odbc {

// A data source reached through the ODBC driver manager (Provider=MSDASQL). The main connection
// serves the UI thread (the start-up open, the count); each background fetch runs on a
// connection of its own, made with the main one's connection string, which it can be only where
// that string holds no password (the program keeps none): a DSN whose entry holds the
// credentials, or a login the server trusts. Rows are written back on the main connection
// (OdbcRowWriter), by their table's primary key. The UI thread never waits in the driver: every
// call runs in RunAttended, and one that the user gives up is cancelled or left.
class OdbcConnection final : public Connection {
public:
    // Connects with the string's ODBC keywords (OdbcConnectionString). Nothing of the password
    // stays in this engine's memory once connected. Throws EOleException.
    explicit OdbcConnection(const ConnectionString &settings);
    ~OdbcConnection() override;

    bool CanUpdate() const override { return true; }
    QString SourceName() const override { return main_->Name(); }

private:
    std::unique_ptr<Cursor> DoExecute(const QString &sql) override;
    std::unique_ptr<Cursor> DoExecuteForBackground(const QString &sql) override;
    std::vector<QVariant> DoApply(const RowChange &change) override;
    // The main connection; one given up while a call was under way, or found lost after a call
    // failed, is made again first, where the connection string holds no password (else that
    // throws).
    const std::shared_ptr<OdbcSession> &Main();

    std::shared_ptr<OdbcSession> main_;
    // The ODBC connection string for the fetch connections, where it holds no password.
    QString again_;
    bool withPassword_ = false;
};

} // namespace engines::odbc
