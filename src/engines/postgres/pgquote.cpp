/*
 * Spells names for SQL text: a"b becomes "a""b".
 */
#include "pgquote.h"

namespace engines::postgres {

QString QuoteIdentifier(const QString &name)
{
    QString quoted = name;
    // Doubling precedes wrapping, so the outer quotes stay single.
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace engines::postgres
