/*
 * Hands callers an OdbcConnection as a plain Connection, which they then own.
 */
#include "odbcengine.h"

#include "odbcconnection.h"

namespace engines::odbc {

std::unique_ptr<Connection> ConnectOdbc(const ConnectionString &settings)
{
    return std::make_unique<OdbcConnection>(settings);
}

} // namespace engines::odbc
