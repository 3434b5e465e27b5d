#include "exceptions.h"

#include "systemerror.h"

#include <cstring>
#include <QCoreApplication>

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

    // Only codes that look like operating-system error numbers have a system text, and of those
    // only the ones the system knows (it has a name for), whatever the locale's language.
    if (errorCode > 0 && errorCode < 4096 && strerrorname_np(errorCode))
        return core::SystemErrorText(errorCode);
    return QCoreApplication::translate("core::Exceptions", "OLE error %1")
        .arg(static_cast<std::uint32_t>(errorCode), 8, 16, QLatin1Char('0'));
}
