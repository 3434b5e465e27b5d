/*
 * Forwards the engine's entry points to PgConnection and PgFetchPool; initializing again reopens
 * the recyclers that finalizing closed.
 */
#include "pgengine.h"

#include "pgconnection.h"
#include "pgfetchpool.h"

namespace engines::postgres {

std::unique_ptr<Connection> ConnectServer(const ConnectionString &settings)
{
    return std::make_unique<PgConnection>(settings);
}

void InitializeServerEngine()
{
    PgFetchPool::AllowRecyclers();
}

void FinalizeServerEngine()
{
    PgFetchPool::WaitForRecyclers(PgFetchPool::ShutdownWaitMs);
}

} // namespace engines::postgres
