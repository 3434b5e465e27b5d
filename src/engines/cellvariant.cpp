/*
 * Converts one typed cell to a QVariant that owns its data, reading either the integer, the real
 * or the bytes as the cell's type says.
 */
#include "cellvariant.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

namespace engines {

QVariant CellToVariant(const CellView &cell)
{
    static const QDate epoch(1970, 1, 1);
    switch (cell.type) {
    case CellType::Null:
        return {};
    case CellType::Integer:
        return QVariant::fromValue<qint64>(cell.integer);
    case CellType::Real:
        return cell.real;
    case CellType::Text:
        return QString::fromUtf8(cell.bytes.data(), static_cast<qsizetype>(cell.bytes.size()));
    case CellType::Blob:
        return QByteArray(cell.bytes.data(), static_cast<qsizetype>(cell.bytes.size()));
    case CellType::Boolean:
        return cell.integer != 0;
    case CellType::Date:
        // The integer counts days from 1970-01-01: 31 gives 1970-02-01, -1 gives 1969-12-31.
        return epoch.addDays(cell.integer);
    case CellType::DateTime:
        // Milliseconds from the epoch, negative before it: 86400000 gives 1970-01-02 00:00.
        return QDateTime(epoch, QTime(0, 0), QTimeZone::utc()).addMSecs(cell.integer);
    case CellType::Decimal:
        return QString::fromLatin1(cell.bytes.data(), static_cast<qsizetype>(cell.bytes.size()));
    }
    return {};
}

} // namespace engines
