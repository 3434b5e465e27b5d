#pragma once

#include <QChar>
#include <QString>

// The general floating-point format: at most 15 significant digits, plain notation while the
// decimal exponent allows it, no trailing zeros, `decimalSeparator` between the integer and the
// fractional part; exponent notation ("1.5E20", "1E-5") only for very large or small values.
QString FloatToStr(double value, QChar decimalSeparator);

// The first character of the user's decimal symbol, or "." where the locale gives none.
QChar LocaleDecimalSeparator();
