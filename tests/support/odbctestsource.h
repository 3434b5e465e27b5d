#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The ODBC drivers of the tests: SQLite's (libsqliteodbc), which needs no server, and MariaDB's
// over the throwaway server that the ctest fixture starts (tests/odbc/mariadb-test-server.sh),
// with the driver manager reading that server's own odbcinst.ini and odbc.ini.
namespace odbctest {

// The SQLite ODBC driver's library, by its full path (no odbcinst.ini needed), or empty with
// `why` set where it is not installed.
QString SqliteDriver(QString *why = nullptr);

// "Provider=MSDASQL;Driver={...};Database=<path>;NoCreat=1" plus `extra`: an existing SQLite
// file through SQLite's ODBC driver.
QString SqliteConnectionString(const QString &path, const QString &extra = QString());

// Whether the MariaDB test server runs; else false with the reason in `why`. Once true, the
// driver manager of this process reads the server's odbcinst.ini and odbc.ini (ODBCSYSINI,
// ODBCINI): nothing of the system's. The driver manager reads where they are once, at the
// process's first connection: a test calls this before it connects through ODBC.
bool MariaDbRuns(QString *why);

// The DSN of the test server ("loadtimer-mariadb") and the folder of its socket.
QString MariaDbDsn();
QString MariaDbSocket();

// "Provider=MSDASQL;DSN=loadtimer-mariadb;Database=<database>" plus `extra`.
QString MariaDbConnectionString(const QString &database, const QString &extra = QString());

// Runs the statements through the mariadb client (independent of the engine) as `loadtimer`,
// in `database` (none where empty), and returns the rows it prints, one list of fields per row.
// Fails on any error.
QList<QStringList> MariaDb(const QString &database, const QString &sql);

// Drops and creates the database.
void CreateMariaDbDatabase(const QString &database);

} // namespace odbctest
