#pragma once

#include <QString>

namespace engines::postgres {

// The engine's one rule for an identifier in a statement: in double quotes, inner quotes
// doubled, so that its case and every character stay as they are.
QString QuoteIdentifier(const QString &name);

} // namespace engines::postgres
