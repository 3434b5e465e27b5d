#include "cellvalue.h"

#include "engines/cellvariant.h"
#include "core/exceptions.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace database {

namespace {

QString Quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

[[noreturn]] void NotA(const QString &text, const char *what, const QString &fieldName)
{
    throw EConvertError(QCoreApplication::translate("database::CellValue",
                                                    "%1 is not a valid %2 value for field '%3'")
                            .arg(Quoted(text),
                                 QCoreApplication::translate("database::CellValue", what),
                                 fieldName));
}

} // namespace

QChar DecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.front();
}

QString BlobText(qint64 size)
{
    if (size <= 0)
        return QCoreApplication::translate("database::CellValue", "(BLOB, empty)");
    if (size == 1)
        return QCoreApplication::translate("database::CellValue", "(BLOB, 1 byte)");
    return QCoreApplication::translate("database::CellValue", "(BLOB, %1 bytes)").arg(size);
}

QString RealText(double value, QChar decimalSeparator)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // to_chars without a precision writes the shortest digits that read back as the same
    // double, and ignores the C library's LC_NUMERIC. The shortest scientific form tells the
    // exponent; within the range of plain notation the shortest plain form is written instead.
    char buffer[400];
    const auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value,
                                          std::chars_format::scientific);
    Q_ASSERT(scientific.ec == std::errc());
    const std::string_view text(buffer, static_cast<std::size_t>(scientific.ptr - buffer));
    const std::size_t e = text.find('e');
    Q_ASSERT(e != std::string_view::npos);
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    QString shown;
    if (exponent < -4 || exponent >= 15) {
        // "9.007199254740992e+15", "1e-05": the exponent with two digits at least, as printf.
        shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(e)) + u'e'
                + (exponent < 0 ? u'-' : u'+')
                + QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
    } else {
        const auto plain = std::to_chars(buffer, buffer + sizeof buffer, value,
                                         std::chars_format::fixed);
        Q_ASSERT(plain.ec == std::errc());
        shown = QString::fromLatin1(buffer, static_cast<qsizetype>(plain.ptr - buffer));
    }
    if (decimalSeparator != u'.')
        shown.replace(u'.', decimalSeparator);
    return shown;
}

namespace {

// A decimal number as the engines write it ("-12.340"), which alone shows the user's separator.
bool IsDecimalNumber(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    return decimal.match(text).hasMatch();
}

} // namespace

QString DisplayText(const QVariant &value, engines::CellType columnType, QChar decimalSeparator)
{
    if (value.isNull())
        return QString();
    switch (value.metaType().id()) {
    case QMetaType::QByteArray:
        return BlobText(value.toByteArray().size());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        return RealText(value.toDouble(), decimalSeparator);
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        return dt.toString(dt.time().msec() != 0 ? QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")
                                                 : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    case QMetaType::QString:
        if (columnType == engines::CellType::Decimal && decimalSeparator != u'.') {
            QString text = value.toString();
            if (IsDecimalNumber(text))
                text.replace(u'.', decimalSeparator);
            return text;
        }
        return value.toString();
    default:
        return value.toString();
    }
}

namespace {

bool IsLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\r':
    case u'\n':
    case u'\v':
    case u'\f':
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

QString ShownText(const QVariant &start, engines::CellType columnType, QChar decimalSeparator)
{
    const QString text = DisplayText(start, columnType, decimalSeparator);
    qsizetype length = std::min(text.size(), ShownTextLength);
    const bool cut = length < text.size();
    if (cut && text.at(length - 1).isHighSurrogate())
        --length; // not half a character
    // Most cells are short and on one line: they are shown as they are, without a copy.
    if (!cut && std::none_of(text.cbegin(), text.cend(), IsLineBreak))
        return text;
    QString shown;
    shown.reserve(length + 1);
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = text.at(i);
        if (!IsLineBreak(c)) {
            shown += c;
            continue;
        }
        if (c == u'\r' && i + 1 < length && text.at(i + 1) == u'\n')
            ++i; // CR LF is one line break
        shown += u' ';
    }
    if (cut)
        shown += QChar(0x2026);
    return shown;
}

namespace {

// The user's number text with a full stop as the decimal point: the user's separator and the
// full stop both stand for it, but not both in one text, where one of them would have to be a
// group separator.
QString WithFullStop(const QString &text, QChar decimalSeparator)
{
    if (decimalSeparator == u'.' || !text.contains(decimalSeparator) || text.contains(u'.'))
        return text;
    QString plain = text;
    return plain.replace(decimalSeparator, u'.');
}

// NaN and the infinities, in any case, with PostgreSQL's spelling; none for other text.
std::optional<QString> SpecialNumberName(const QString &text)
{
    const auto is = [&](const char *name) {
        return text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("nan"))
        return QStringLiteral("NaN");
    if (is("infinity") || is("+infinity") || is("inf") || is("+inf"))
        return QStringLiteral("Infinity");
    if (is("-infinity") || is("-inf"))
        return QStringLiteral("-Infinity");
    return std::nullopt;
}

// A real number in plain or exponent notation with a full stop, read exactly; none for other
// text and for numbers out of the range of a double.
std::optional<double> ReadReal(const QString &text)
{
    static const QRegularExpression real(
        QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!real.match(text).hasMatch())
        return std::nullopt;
    const QByteArray latin = text.toLatin1();
    const char *begin = latin.constData() + (latin.startsWith('+') ? 1 : 0);
    const char *end = latin.constData() + latin.size();
    double value = 0;
    const auto [stop, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace

QVariant ValueForColumn(const QVariant &value, engines::CellType type, const QString &fieldName,
                        QChar decimalSeparator)
{
    using engines::CellType;
    // Typed values set by code pass as they are; only the user's text is interpreted.
    if (value.metaType() != QMetaType::fromType<QString>())
        return value;
    const QString text = value.toString();
    const QString trimmed = text.trimmed();
    if (type == CellType::Text)
        return text;
    if (trimmed.isEmpty())
        return {};

    // Numbers that parse travel as numbers; other text goes to the engine as it is, and the
    // engine decides whether the column can take it (and says so when it cannot).
    bool ok = false;
    switch (type) {
    case CellType::Null: {
        // What the grid shows with the user's separator goes back as the engine reads it.
        const QString plain = WithFullStop(trimmed, decimalSeparator);
        return plain != trimmed && ReadReal(plain) ? QVariant(plain) : QVariant(text);
    }
    case CellType::Integer: {
        const qint64 n = trimmed.toLongLong(&ok);
        return ok ? QVariant::fromValue<qint64>(n) : QVariant(text);
    }
    case CellType::Real: {
        if (const auto name = SpecialNumberName(trimmed))
            return *name == u"NaN"        ? std::numeric_limits<double>::quiet_NaN()
                   : *name == u"Infinity" ? std::numeric_limits<double>::infinity()
                                          : -std::numeric_limits<double>::infinity();
        const auto real = ReadReal(WithFullStop(trimmed, decimalSeparator));
        return real ? QVariant(*real) : QVariant(text);
    }
    case CellType::Boolean: {
        static const QStringList yes{QStringLiteral("true"), QStringLiteral("yes"),
                                     QStringLiteral("1")};
        static const QStringList no{QStringLiteral("false"), QStringLiteral("no"),
                                    QStringLiteral("0")};
        if (yes.contains(trimmed, Qt::CaseInsensitive))
            return true;
        if (no.contains(trimmed, Qt::CaseInsensitive))
            return false;
        NotA(text, QT_TRANSLATE_NOOP("database::CellValue", "boolean"), fieldName);
    }
    case CellType::Date: {
        QDate d = QDate::fromString(trimmed, Qt::ISODate);
        if (d.isValid() && d.toString(Qt::ISODate) != trimmed)
            d = QDate(); // Qt reads the start of "0044-03-15 BC" alone, as 44 AD
        if (!d.isValid())
            d = QLocale().toDate(trimmed, QLocale::ShortFormat);
        if (d.isValid())
            return d;
        // The dates a server writes that a QDate does not hold (BC, past 9999, infinity) go to
        // the engine as that text.
        static const QRegularExpression serverDate(
            QStringLiteral("^(\\d{4,}-\\d\\d-\\d\\d( BC)?|-?infinity)$"),
            QRegularExpression::CaseInsensitiveOption);
        if (!serverDate.match(trimmed).hasMatch())
            NotA(text, QT_TRANSLATE_NOOP("database::CellValue", "date"), fieldName);
        return trimmed;
    }
    case CellType::DateTime: {
        // As text, to the microsecond and with its offset, for the engine's type to read.
        static const QRegularExpression dateTime(
            QStringLiteral("^(\\d{4,}-\\d\\d-\\d\\d([ T]\\d\\d?:\\d\\d(:\\d\\d(\\.\\d+)?)?)?"
                           "( ?([+-]\\d\\d?(:?\\d\\d){0,2}|Z|UTC))?( BC)?|-?infinity)$"),
            QRegularExpression::CaseInsensitiveOption);
        if (!dateTime.match(trimmed).hasMatch())
            NotA(text, QT_TRANSLATE_NOOP("database::CellValue", "date and time"), fieldName);
        return trimmed;
    }
    case CellType::Decimal: {
        if (const auto name = SpecialNumberName(trimmed))
            return *name;
        const QString plain = WithFullStop(trimmed, decimalSeparator);
        if (!IsDecimalNumber(plain))
            NotA(text, QT_TRANSLATE_NOOP("database::CellValue", "decimal"), fieldName);
        return plain;
    }
    case CellType::Blob:
        return text.toUtf8();
    default:
        return text;
    }
}

} // namespace database
