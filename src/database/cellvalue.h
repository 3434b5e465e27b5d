#pragma once

#include "engines/snapshot.h"

#include <QString>
#include <QVariant>

// Conversions between the snapshot's compact cells and the QVariants of the edit path.

// A snapshot cell as a QVariant (null for NULL).
QVariant CellToVariant(const engines::CellView &cell);

// The text a grid cell shows: empty for NULL, "(BLOB)" for raw bytes, numbers and text as
// stored.
QString DisplayText(const QVariant &value);

// The most characters a grid cell shows of a value.
constexpr qsizetype ShownTextLength = 1000;

// The text a grid cell shows, on one line: DisplayText of `start` (a value's start as
// TCustomADODataSet::RowValueStart gives it for ShownTextLength), each line break shown as a
// space, and cut after ShownTextLength characters with "…" when the value goes on.
QString ShownText(const QVariant &start);

// A value as the column takes it: text typed by the user becomes the column's type where it
// reads as one (empty text is NULL except in text columns); numeric columns pass other text
// on for the engine to judge, and so do date and date-and-time columns for the forms a server
// writes that Qt's types do not hold exactly (BC, microseconds, an offset, infinity). Throws
// EConvertError naming the field for text that is not a boolean, date, date and time or
// decimal in a column of that type.
QVariant ValueForColumn(const QVariant &value, engines::CellType type, const QString &fieldName);
