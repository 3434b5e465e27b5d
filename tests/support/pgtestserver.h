#pragma once

#include "snapshotfetch.h"

#include <QString>
#include <QStringList>

#include <memory>

// The throwaway PostgreSQL server that the ctest fixture starts (tests/pg/pg-test-server.sh),
// and a database of its own for each test program.
namespace pgtest {

// The folder of the server's socket; fails the test when no server runs.
QString SocketDir();

// Drops and creates the database, as the trusted superuser.
void CreateDatabase(const QString &database);

// "Provider=PostgreSQL;Data Source=host=... dbname=... user=loadtimer" plus `extra`.
QString ConnectionString(const QString &database, const QString &extra = QString());

// Runs the statements through psql (a client independent of the engine) and returns the rows
// it prints, one list of fields per row; NULL comes as NullMarker(). Fails on any error.
QList<QStringList> Psql(const QString &database, const QString &sql);
QString NullMarker();

// Stops the server (keeping its cluster) and starts it again.
void Halt();
void Resume();

using testsupport::CellValue;
using testsupport::FetchAll;

} // namespace pgtest
