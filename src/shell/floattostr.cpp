/*
 * Turns a double into text with the caller's decimal separator and a compact exponent;
 * LocaleDecimalSeparator supplies the system's separator, or a point when the locale names none.
 */
#include "floattostr.h"

#include <QLocale>

#include <cmath>
#include <cstdio>

QString FloatToStr(double value, QChar decimalSeparator)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");

    char buffer[64];
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives "0.3".
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    QString text = QString::fromLatin1(buffer);

    const qsizetype e = text.indexOf(u'e');
    if (e >= 0) {
        // "1.5e+20" -> "1.5E20", "1e-05" -> "1E-5"
        QString mantissa = text.left(e);
        const int exponent = text.mid(e + 1).toInt();
        text = mantissa + u'E' + QString::number(exponent);
    }
    return text.replace(u'.', decimalSeparator);
}

QChar LocaleDecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.front();
}
