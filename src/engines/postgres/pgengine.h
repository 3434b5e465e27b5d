#pragma once

#include "engines/engine.h"

#include <QString>

#include <memory>

namespace engines {
class ConnectionString;
}

// The PostgreSQL engine as the rest of the engines library sees it: what the connection factory
// and the process-wide set-up need, without libpq's headers, which stay inside this folder.
namespace engines::postgres {

// A connection to the server the settings name (Provider=PostgreSQL); throws as PgConnection's
// constructor does.
std::unique_ptr<Connection> ConnectServer(const ConnectionString &settings);

// The engine's part of InitializeEngines and FinalizeEngines: abandoned fetches may be stopped
// on their server from the start, and are waited for (a bounded time) at the end.
void InitializeServerEngine();
void FinalizeServerEngine();

// The Data Source without the secrets libpq would read from it (password=, sslpassword=, the
// password of a URI's user part), as libpq keyword=value settings; a null string when it holds
// none or does not parse (libpq then refuses it when connecting, and nothing was kept of it).
QString DataSourceWithoutSecrets(const QString &dataSource);

} // namespace engines::postgres
