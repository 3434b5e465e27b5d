#pragma once

#include "engines/snapshot.h"

#include <QChar>
#include <QString>
#include <QVariant>

// Conversions between the snapshot's compact cells and the QVariants of the edit path.
namespace database {

// The user's decimal separator, which reals and decimals are shown and typed with: the first
// character of the system locale's decimal point, the same source as the load report's (a
// process reads its locale once, at its first use).
QChar DecimalSeparator();

// What a blob of `size` bytes shows as: "(BLOB, empty)", "(BLOB, 1 byte)", "(BLOB, 5000 bytes)".
QString BlobText(qint64 size);

// A double as the shortest text that reads back as the same double: plain notation while the
// decimal exponent lies in [-4, 15), else "9.007199254740992e+15", "1e-05"; "NaN", "Infinity"
// and "-Infinity" as PostgreSQL spells them. `decimalSeparator` stands between the integer and
// the fractional part.
QString RealText(double value, QChar decimalSeparator = QChar(u'.'));

// The text a value shows as: empty for NULL, BlobText for raw bytes, RealText for doubles,
// ISO dates and times, "True"/"False", other values as stored. Reals, and in a column of type
// Decimal the texts that are decimal numbers, carry `decimalSeparator`.
QString DisplayText(const QVariant &value, engines::CellType columnType = engines::CellType::Null,
                    QChar decimalSeparator = QChar(u'.'));

// The most characters a grid cell shows of a value.
constexpr qsizetype ShownTextLength = 1000;

// The text a grid cell shows, on one line: DisplayText of `start` (a value's start as
// TCustomADODataSet::RowValueStart gives it for ShownTextLength), each line break shown as a
// space, and cut after ShownTextLength characters with "…" when the value goes on. The start
// of a blob does not tell its size: the caller shows BlobText for it.
QString ShownText(const QVariant &start, engines::CellType columnType = engines::CellType::Null,
                  QChar decimalSeparator = QChar(u'.'));

// A value as the column takes it: text typed by the user becomes the column's type where it
// reads as one (empty text is NULL except in text columns); numeric columns pass other text
// on for the engine to judge, and so do date and date-and-time columns for the forms a server
// writes that Qt's types do not hold exactly (BC, microseconds, an offset, infinity). Numbers
// are read with `decimalSeparator` or a full stop as the decimal point (not both in one number;
// no group separators), and "NaN", "Infinity", "-Infinity" (in any case) in real and decimal
// columns; a decimal goes on as text with a full stop, and so does a number typed with
// `decimalSeparator` into a column of no one type. Throws EConvertError naming the field for
// text that is not a boolean, date, date and time or decimal in a column of that type.
QVariant ValueForColumn(const QVariant &value, engines::CellType type, const QString &fieldName,
                        QChar decimalSeparator = DecimalSeparator());

} // namespace database
