#include "pgerror.h"

#include "core/exceptions.h"
#include "core/systemerror.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QStringList>

namespace engines::postgres {

namespace {

// A message of libpq's: the server's own words come in the session's client encoding, UTF-8,
// but libpq translates what it says itself (a refused connection, a lost server) into the
// locale's character set, GB18030 under zh_CN.GB18030. Text in such a character set is hardly
// ever valid UTF-8, so what is not is read in the locale's.
QString LibpqText(const char *text)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(QByteArrayView(text));
    return utf8.hasError() ? core::LocaleText(text) : decoded;
}

} // namespace

QString ConnectionMessage(PGconn *conn)
{
    const QString text = LibpqText(conn ? PQerrorMessage(conn) : "out of memory").trimmed();
    // libpq puts hints on lines of their own, indented by a tab.
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    return lines.isEmpty() ? QCoreApplication::translate("engines::postgres::PgError",
                                                         "The connection to the server failed")
                           : lines.join(u' ');
}

QString ResultMessage(const PGresult *result, PGconn *conn)
{
    if (result) {
        if (const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
            return QString::fromUtf8(primary);
        const QString text = LibpqText(PQresultErrorMessage(result)).trimmed();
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
        host = QCoreApplication::translate("engines::postgres::PgError", "the local server");
    else if (!port.isEmpty() && port != u"5432" && !host.startsWith(u'/'))
        host += u':' + port;
    return database.isEmpty() ? host
                              : QCoreApplication::translate("engines::postgres::PgError",
                                                            "%1 on %2", "a database on a server")
                                    .arg(database, host);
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
