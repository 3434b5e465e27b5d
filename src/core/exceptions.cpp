#include "exceptions.h"

#include <cstring>

QString EOleException::ProviderMessage(const QString &description, std::int32_t errorCode)
{
    qsizetype end = description.size();
    while (end > 0) {
        const QChar c = description.at(end - 1);
        if (c.unicode() <= 0x20 || c == u'.')
            --end;
        else
            break;
    }
    if (end > 0)
        return description.left(end);

    // Only codes that look like operating-system error numbers have a system text.
    if (errorCode > 0 && errorCode < 4096) {
        const char *text = std::strerror(errorCode);
        if (text && *text && std::strncmp(text, "Unknown error", 13) != 0)
            return QString::fromLocal8Bit(text);
    }
    return QStringLiteral("OLE error %1")
        .arg(static_cast<std::uint32_t>(errorCode), 8, 16, QLatin1Char('0'));
}
