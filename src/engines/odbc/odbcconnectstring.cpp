#include "odbcengine.h"

#include "engines/connectionstring.h"

#include <QCoreApplication>

// The ODBC connection string built from the program's, and how messages name its source.
namespace engines::odbc {

namespace {

bool Is(const QString &key, QStringView name)
{
    return key.compare(name, Qt::CaseInsensitive) == 0;
}

// The keys of ADO and of this program that no ODBC driver is to see.
bool IsProviderKey(const QString &key)
{
    return Is(key, u"Provider") || Is(key, u"Persist Security Info");
}

// ADO's names of the keys that ODBC names otherwise (ADO's MSDASQL provider maps them so).
QString OdbcKey(const QString &key)
{
    if (Is(key, u"Data Source"))
        return QStringLiteral("DSN");
    if (Is(key, u"User ID"))
        return QStringLiteral("UID");
    if (Is(key, u"Password"))
        return QStringLiteral("PWD");
    return key;
}

} // namespace

QString QuoteValue(const QString &value, bool braced)
{
    // ODBC ends a bare value at ";" and reads a leading "{" as the start of a braced one; the
    // driver manager drops blanks at the ends of a bare one.
    const bool needed = braced || value.contains(u';') || value.contains(u'{')
                        || value.contains(u'}')
                        || (!value.isEmpty()
                            && (value.front().isSpace() || value.back().isSpace()));
    if (!needed)
        return value;
    QString quoted;
    quoted.reserve(value.size() + 2 + value.count(u'}'));
    quoted += u'{';
    for (const QChar c : value) {
        quoted += c;
        if (c == u'}')
            quoted += u'}';
    }
    quoted += u'}';
    return quoted;
}

QString QuoteIdentifier(const QString &identifier, const QString &quote)
{
    if (quote.trimmed().isEmpty())
        return identifier;
    return quote + QString(identifier).replace(quote, quote + quote) + quote;
}

QString OdbcConnectionString(const ConnectionString &settings)
{
    // Room for the whole at once: growing it would leave copies of the password behind in the
    // memory given back.
    qsizetype room = 0;
    for (const auto &[key, value] : settings.Pairs())
        room += key.size() + 2 * value.size() + 4;
    QString text;
    text.reserve(room);
    for (const auto &[key, value] : settings.Pairs()) {
        if (IsProviderKey(key))
            continue;
        const QString odbcKey = OdbcKey(key);
        if (!text.isEmpty())
            text += u';';
        text += odbcKey;
        text += u'=';
        QString quoted = QuoteValue(value, Is(odbcKey, u"Driver"));
        text += quoted;
        WipeText(quoted); // it may be the password
    }
    return text;
}

QString SourceName(const ConnectionString &settings)
{
    auto first = [&settings](std::initializer_list<QStringView> keys) {
        for (const QStringView key : keys) {
            const QString value = settings.Value(key).trimmed();
            if (!value.isEmpty())
                return value;
        }
        return QString();
    };
    const QString database = first({u"Database", u"DB"});
    const QString server = first({u"Server", u"DSN", u"Data Source"});
    if (!database.isEmpty() && !server.isEmpty())
        return QCoreApplication::translate("engines::odbc::OdbcConnection", "%1 on %2",
                                           "a database on a server")
            .arg(database, server);
    if (!database.isEmpty())
        return database;
    if (!server.isEmpty())
        return server;
    return first({u"Driver"});
}

} // namespace engines::odbc
