#include "pgerror.h"

#include "core/exceptions.h"

#include <QStringList>

namespace engines::postgres {

QString ConnectionMessage(PGconn *conn)
{
    const QString text = QString::fromUtf8(conn ? PQerrorMessage(conn) : "out of memory").trimmed();
    // libpq puts hints on lines of their own, indented by a tab.
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    return lines.isEmpty() ? QStringLiteral("The connection to the server failed") : lines.join(u' ');
}

QString ResultMessage(const PGresult *result, PGconn *conn)
{
    if (result) {
        if (const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
            return QString::fromUtf8(primary);
        const QString text = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return ConnectionMessage(conn);
}

QString ServerName(PGconn *conn)
{
    if (!conn)
        return {};
    const QString database = QString::fromUtf8(PQdb(conn));
    QString host = QString::fromUtf8(PQhost(conn));
    const QString port = QString::fromUtf8(PQport(conn));
    if (host.isEmpty())
        host = QStringLiteral("the local server");
    else if (!port.isEmpty() && port != u"5432" && !host.startsWith(u'/'))
        host += u':' + port;
    return database.isEmpty() ? host : database + QStringLiteral(" on ") + host;
}

QString OnServer(PGconn *conn, const QString &message)
{
    const QString server = ServerName(conn);
    return server.isEmpty() ? message : server + QStringLiteral(": ") + message;
}

void ThrowResultError(const PGresult *result, PGconn *conn)
{
    throw EOleException(OnServer(conn, ResultMessage(result, conn)), kFail);
}

void ThrowConnectionError(PGconn *conn)
{
    throw EOleException(OnServer(conn, ConnectionMessage(conn)), kFail);
}

} // namespace engines::postgres
