#include "pgerror.h"

#include "shell/exceptions.h"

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

void ThrowResultError(const PGresult *result, PGconn *conn)
{
    throw EOleException(ResultMessage(result, conn), kFail);
}

void ThrowConnectionError(PGconn *conn)
{
    throw EOleException(ConnectionMessage(conn), kFail);
}

} // namespace engines::postgres
