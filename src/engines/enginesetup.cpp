#include "engine.h"
#include "postgres/pgengine.h"

#include <sqlite3.h>

namespace engines {

void InitializeEngines()
{
    sqlite3_initialize();
    postgres::InitializeServerEngine();
}

void FinalizeEngines()
{
    // Fetches abandoned last are stopped on their server before the process goes.
    postgres::FinalizeServerEngine();
    sqlite3_shutdown();
}

} // namespace engines
