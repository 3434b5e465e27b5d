/*
 * Finds the ODBC drivers of the tests, builds connection strings for them and runs SQL through the
 * mariadb client. Everything about MariaDB hangs on a folder whose path stands in a state file,
 * read again at each use. MariaDbRuns checks for that folder and points the driver manager to it,
 * so it comes before any connection by DSN.
 */
#include "odbctestsource.h"

#include <QFile>
#include <QProcess>

namespace odbctest {

namespace {

// Gives an empty string when the state file cannot be read, which MariaDbRuns takes as "no
// server". The trim drops the line end after the path.
QString StateFolder()
{
    QFile state(QStringLiteral(LOADTIMER_MARIADB_STATE));
    if (!state.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(state.readAll()).trimmed();
}

} // namespace

QString SqliteDriver(QString *why)
{
    const QString path = QStringLiteral(LOADTIMER_SQLITE_ODBC_DRIVER);
    if (!path.isEmpty() && QFile::exists(path))
        return path;
    if (why)
        *why = QStringLiteral(
            "SQLite's ODBC driver is not installed (libsqliteodbc; ./test.sh installs it)");
    return {};
}

// A "}" in the path is doubled because it would otherwise close the braced value: "a}b" becomes
// {a}}b}. The three values go in with one arg() call, so a "%1" inside a path is not replaced in
// turn.
QString SqliteConnectionString(const QString &path, const QString &extra)
{
    // NoCreat: a missing file is an error, as for the program's own SQLite engine.
    return QStringLiteral("Provider=MSDASQL;Driver={%1};Database={%2};NoCreat=1;%3")
        .arg(SqliteDriver(), QString(path).replace(u'}', QStringLiteral("}}")), extra);
}

bool MariaDbRuns(QString *why)
{
    const QString folder = StateFolder();
    if (folder.isEmpty()) {
        *why = QStringLiteral(
            "no MariaDB test server: run the test through ctest, whose fixture starts it, with "
            "mariadb-server and odbc-mariadb installed (./test.sh installs them)");
        return false;
    }
    // ODBCSYSINI names a folder and ODBCINI a file. Both are set in this process's environment,
    // which child processes started later inherit.
    qputenv("ODBCSYSINI", QFile::encodeName(folder));
    qputenv("ODBCINI", QFile::encodeName(folder + QStringLiteral("/odbc.ini")));
    return true;
}

QString MariaDbDsn()
{
    return QStringLiteral("loadtimer-mariadb");
}

QString MariaDbSocket()
{
    return StateFolder() + QStringLiteral("/mysqld.sock");
}

QString MariaDbConnectionString(const QString &database, const QString &extra)
{
    return QStringLiteral("Provider=MSDASQL;DSN=%1;Database=%2;%3")
        .arg(MariaDbDsn(), database, extra);
}

QList<QStringList> MariaDb(const QString &database, const QString &sql)
{
    // The client accepts --no-defaults only as its first argument. -N leaves out the title row; -B
    // prints fields between tabs and escapes tabs and line ends inside values, so the splits below
    // cannot cut a value.
    QStringList arguments{QStringLiteral("--no-defaults"),
                          QStringLiteral("-S"),
                          MariaDbSocket(),
                          QStringLiteral("-u"),
                          QStringLiteral("loadtimer"),
                          QStringLiteral("-N"),
                          QStringLiteral("-B")};
    if (!database.isEmpty())
        arguments << QStringLiteral("-D") << database;
    arguments << QStringLiteral("-e") << sql;
    QProcess process;
    process.start(QStringLiteral("mariadb"), arguments);
    // A client that does not start, takes over two minutes or exits with an error ends the whole
    // test program through qFatal, so callers need no error check.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qFatal("mariadb %s failed: %s", qPrintable(sql),
               qPrintable(QString::fromUtf8(process.readAllStandardError())));
    }
    QList<QStringList> rows;
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
        rows << line.split(u'\t');
    return rows;
}

void CreateMariaDbDatabase(const QString &database)
{
    // Sent without a database, since the one named may not exist yet. Both statements go in one
    // client run.
    MariaDb({}, QStringLiteral("drop database if exists `%1`; create database `%1`").arg(database));
}

} // namespace odbctest
