#pragma once

#include <QString>

namespace engines::sqlite {

// The type affinity SQLite gives a column for its declared type.
enum class Affinity { Integer, Text, Blob, Real, Numeric };

Affinity AffinityOf(const QString &declaredType);

} // namespace engines::sqlite
