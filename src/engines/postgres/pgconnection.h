#pragma once

#include "pgfetchpool.h"
#include "pgsession.h"

#include "engines/engine.h"

#include <memory>

namespace engines {
class ConnectionString;
}

namespace engines::postgres {

// A PostgreSQL server reached through libpq. The main connection serves the UI thread (the
// start-up open, the count, the writes); background fetches stream on a connection of their
// own (PgFetchPool), opened at the first fetch with the main connection's parameters.
class PgConnection final : public Connection {
public:
    // Connects with the "Data Source", "User ID" and "Password" of the string. Nothing of the
    // password stays in this engine's memory once connected (libpq keeps its own copy inside
    // each connection, to connect again). Throws EOleException with the server's refusal.
    explicit PgConnection(const ConnectionString &settings);
    ~PgConnection() override;

    bool CanUpdate() const override { return true; }
    QString SourceName() const override;

    // How long a statement of the main connection that is given up may take to stop before
    // the connection is dropped and made anew.
    static constexpr int MainDrainTimeoutMs = 2000;

private:
    std::unique_ptr<Cursor> DoExecute(const QString &sql) override;
    std::unique_ptr<Cursor> DoExecuteForBackground(const QString &sql) override;
    std::vector<QVariant> DoApply(const RowChange &change) override;

    std::shared_ptr<PgSession> main_;
    std::shared_ptr<PgFetchPool> fetches_;
};

} // namespace engines::postgres
