#include "cellvalue.h"

#include "engines/cellvariant.h"
#include "core/exceptions.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace {

const QDate kEpoch(1970, 1, 1);

QString Quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

[[noreturn]] void NotA(const QString &text, const char *what, const QString &fieldName)
{
    throw EConvertError(QStringLiteral("%1 is not a valid %2 value for field '%3'")
                            .arg(Quoted(text), QLatin1String(what), fieldName));
}

} // namespace

QVariant CellToVariant(const engines::CellView &cell)
{
    return engines::CellToVariant(cell);
}

QString DisplayText(const QVariant &value)
{
    if (value.isNull())
        return QString();
    switch (value.metaType().id()) {
    case QMetaType::QByteArray:
        return QStringLiteral("(BLOB)");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        return dt.toString(dt.time().msec() != 0 ? QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")
                                                  : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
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

QString ShownText(const QVariant &start)
{
    const QString text = DisplayText(start);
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

QVariant ValueForColumn(const QVariant &value, engines::CellType type, const QString &fieldName)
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
    case CellType::Null:
        return text;
    case CellType::Integer: {
        const qint64 n = trimmed.toLongLong(&ok);
        return ok ? QVariant::fromValue<qint64>(n) : QVariant(text);
    }
    case CellType::Real: {
        const double d = QLocale::c().toDouble(trimmed, &ok);
        return ok ? QVariant(d) : QVariant(text);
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
        NotA(text, "boolean", fieldName);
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
        static const QRegularExpression serverDate(QStringLiteral("^(\\d{4,}-\\d\\d-\\d\\d( BC)?|-?infinity)$"),
                                                   QRegularExpression::CaseInsensitiveOption);
        if (!serverDate.match(trimmed).hasMatch())
            NotA(text, "date", fieldName);
        return trimmed;
    }
    case CellType::DateTime: {
        // As text, to the microsecond and with its offset, for the engine's type to read.
        static const QRegularExpression dateTime(
            QStringLiteral("^(\\d{4,}-\\d\\d-\\d\\d([ T]\\d\\d?:\\d\\d(:\\d\\d(\\.\\d+)?)?)?"
                           "( ?([+-]\\d\\d?(:?\\d\\d){0,2}|Z|UTC))?( BC)?|-?infinity)$"),
            QRegularExpression::CaseInsensitiveOption);
        if (!dateTime.match(trimmed).hasMatch())
            NotA(text, "date and time", fieldName);
        return trimmed;
    }
    case CellType::Decimal: {
        static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
        if (!decimal.match(trimmed).hasMatch())
            NotA(text, "decimal", fieldName);
        return trimmed;
    }
    case CellType::Blob:
        return text.toUtf8();
    default:
        return text;
    }
}
