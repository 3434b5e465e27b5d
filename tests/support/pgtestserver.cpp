/*
 * Drives the PostgreSQL test server from outside the engine: psql for SQL, and a bash script to
 * halt and resume the server. Each program goes through RunOrFail, which ends the test program on
 * failure, so the callers handle only good output. SocketDir supplies the host for both psql and
 * the engine's connection string, so both reach the same server.
 */
#include "pgtestserver.h"

#include <QFile>
#include <QProcess>
#include <QTest>

namespace pgtest {

namespace {

// Returns standard output only; standard error appears just in the failure message. A program that
// cannot start fails the wait and ends in the same qFatal as a timeout, a crash or a non-zero
// exit.
QString RunOrFail(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qFatal("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(u' ')),
               qPrintable(QString::fromUtf8(process.readAllStandardError())));
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

QString SocketDir()
{
    QFile state(QStringLiteral(LOADTIMER_PG_STATE));
    if (!state.open(QIODevice::ReadOnly))
        qFatal(
            "No test server runs (%s is missing): run the test through ctest, whose fixture starts it",
            LOADTIMER_PG_STATE);
    return QString::fromUtf8(state.readAll()).trimmed();
}

// The control character at the end keeps a NULL apart from an empty string and from a stored text
// "<null>".
QString NullMarker()
{
    return QStringLiteral("<null>\x01");
}

QList<QStringList> Psql(const QString &database, const QString &sql)
{
    // -X skips the user's psqlrc, which could change the output format. -A and -t leave bare rows
    // without titles or padding, and the control characters as separators let fields hold blanks,
    // bars and line ends.
    const QString out = RunOrFail(QStringLiteral("psql"),
                                  {QStringLiteral("-X"), QStringLiteral("-q"),
                                   QStringLiteral("-A"), QStringLiteral("-t"),
                                   QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                   QStringLiteral("-h"), SocketDir(),
                                   QStringLiteral("-U"), QStringLiteral("loadtimer"),
                                   QStringLiteral("-d"), database,
                                   QStringLiteral("-F"), QStringLiteral("\x1f"),
                                   QStringLiteral("-R"), QStringLiteral("\x1e"),
                                   QStringLiteral("-P"), QStringLiteral("null=") + NullMarker(),
                                   QStringLiteral("-c"), sql});
    QList<QStringList> rows;
    QString text = out;
    // psql closes its output with a line end, not a record separator. Just one is cut, so a last
    // field that itself ends in a line end keeps it: "1\x1fa\x1e2\x1fb\n" gives the rows {1, a}
    // and {2, b}.
    if (text.endsWith(u'\n'))
        text.chop(1);
    for (const QString &record : text.split(u'\x1e', Qt::SkipEmptyParts))
        rows << record.split(u'\x1f');
    return rows;
}

void CreateDatabase(const QString &database)
{
    // Two psql runs, because statements in one -c share a transaction and neither of these may run
    // inside one. Both connect to `postgres`, as a session cannot drop its own database; force
    // ends sessions still open on the old one.
    Psql(QStringLiteral("postgres"),
         QStringLiteral("drop database if exists \"%1\" with (force)").arg(database));
    Psql(QStringLiteral("postgres"), QStringLiteral("create database \"%1\"").arg(database));
}

QString ConnectionString(const QString &database, const QString &extra)
{
    // The quotes keep the inner host, dbname and user settings together as one Data Source value.
    return QStringLiteral("Provider=PostgreSQL;Data Source='host=%1 dbname=%2 user=loadtimer';%3")
        .arg(SocketDir(), database, extra);
}

void Halt()
{
    RunOrFail(QStringLiteral("bash"), {QStringLiteral(LOADTIMER_PG_SCRIPT), QStringLiteral("halt"),
                                       QStringLiteral(LOADTIMER_PG_STATE)});
}

void Resume()
{
    RunOrFail(QStringLiteral("bash"),
              {QStringLiteral(LOADTIMER_PG_SCRIPT), QStringLiteral("resume"),
               QStringLiteral(LOADTIMER_PG_STATE)});
}

} // namespace pgtest
