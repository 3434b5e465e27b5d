#pragma once

#include "engines/engine.h"

#include <QString>

#include <memory>

namespace engines {
class ConnectionString;
}

// The ODBC engine as the rest of the engines library sees it (Provider=MSDASQL), without the
// driver manager's headers, which stay inside this folder.
namespace engines::odbc {

// A connection to the data source the settings name: "DSN=..." (or ADO's "Data Source=...") or
// "Driver={...};Server=...;Database=...", every ODBC keyword handed to the driver manager as
// written. Throws EOleException with the driver's diagnostic, the source named.
std::unique_ptr<Connection> ConnectOdbc(const ConnectionString &settings);

// The settings as an ODBC connection string: every pair but the provider's own (Provider,
// Persist Security Info), ADO's "Data Source", "User ID" and "Password" as ODBC's DSN, UID and
// PWD, each value as ODBC's grammar reads it back (QuoteValue).
QString OdbcConnectionString(const ConnectionString &settings);

// A value as ODBC's connection-string grammar reads it back: bare where it can stand so, else
// braced, "{...}" with every "}" doubled. A driver's name is braced always, as ODBC writes it.
QString QuoteValue(const QString &value, bool braced = false);

// An identifier quoted with the driver's quote character (SQL_IDENTIFIER_QUOTE_CHAR), the
// quote doubled inside; as it is where the driver quotes nothing (a blank).
QString QuoteIdentifier(const QString &identifier, const QString &quote);

// How messages name the source of the settings: "sales on dbhost" (Database and Server, or the
// DSN in place of the server), one of them alone, else the driver's name. Never a password.
QString SourceName(const ConnectionString &settings);

} // namespace engines::odbc
