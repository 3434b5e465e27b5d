#pragma once

#include "odbccredentials.h"
#include "odbcsession.h"

#include "engines/engine.h"

#include <functional>
#include <memory>

namespace engines {
class ConnectionString;
}

namespace engines::odbc {

// A data source reached through the ODBC driver manager (Provider=MSDASQL). The main connection
// serves the UI thread (the start-up open, the count); each background fetch runs on a
// connection of its own, made with the main one's credentials, which this object keeps for its
// life, password included, in secret buffers only (OdbcCredentials), as libpq keeps a
// PostgreSQL connection's inside it. Rows are written back on the main connection
// (OdbcRowWriter), by their table's primary key. The UI thread never waits in the driver: every
// call runs in RunAttended, and one that the user gives up is cancelled or left.
class OdbcConnection final : public Connection {
public:
    // Connects with the string's ODBC keywords (OdbcConnectionString). The password stays only
    // in this object's secret buffers, which go with it. Throws EOleException.
    explicit OdbcConnection(const ConnectionString &settings);
    ~OdbcConnection() override;

    bool CanUpdate() const override { return true; }
    QString SourceName() const override { return main_->Name(); }

private:
    std::unique_ptr<Cursor> DoExecute(const QString &sql) override;
    std::unique_ptr<Cursor> DoExecuteForBackground(const QString &sql) override;
    std::vector<QVariant> DoApply(const RowChange &change) override;
    // The main connection; one given up while a call was under way, or found lost after a call
    // failed, is made again first.
    const std::shared_ptr<OdbcSession> &Main();
    // A job for RunAttended that connects into `made` with a copy of the credentials of its own,
    // which goes with the job (which may outlive this object: a connect given up).
    std::function<void()> ConnectJob(std::shared_ptr<std::shared_ptr<OdbcSession>> made,
                                     const QString &name) const;

    OdbcCredentials credentials_;
    std::shared_ptr<OdbcSession> main_;
};

} // namespace engines::odbc
