/*
 * Formats a double with to_chars, then rewrites the exponent and the decimal separator.
 */
#include "floattostr.h"

#include <QLocale>

#include <cmath>
#include <charconv>

QString FloatToStr(double value, QChar decimalSeparator)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");

    // to_chars, unlike printf, ignores the C library's LC_NUMERIC: the separator is ours alone.
    char buffer[64];
    // 64 bytes hold the longest result, a sign, 15 digits, a point and an exponent, so the error
    // code is not looked at.
    const auto end
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15).ptr;
    QString text = QString::fromLatin1(buffer, end - buffer);

    const qsizetype e = text.indexOf(u'e');
    if (e >= 0) {
        // "1.5e+20" -> "1.5E20", "1e-05" -> "1E-5"
        QString mantissa = text.left(e);
        // Going through an int drops the plus sign and leading zeros: "+20" becomes 20, "-05"
        // becomes -5.
        const int exponent = text.mid(e + 1).toInt();
        text = mantissa + u'E' + QString::number(exponent);
    }
    // Comes last so that the mantissa of an exponent form gets the separator too.
    return text.replace(u'.', decimalSeparator);
}

QChar LocaleDecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.front();
}
