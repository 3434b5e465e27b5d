#include "sqliteaffinity.h"

namespace engines::sqlite {

// SQLite's own rules, in their order: the first that matches decides.
Affinity AffinityOf(const QString &declaredType)
{
    const QString t = declaredType.toUpper();
    if (t.contains(u"INT"))
        return Affinity::Integer;
    if (t.contains(u"CHAR") || t.contains(u"CLOB") || t.contains(u"TEXT"))
        return Affinity::Text;
    if (t.contains(u"BLOB") || t.trimmed().isEmpty())
        return Affinity::Blob;
    if (t.contains(u"REAL") || t.contains(u"FLOA") || t.contains(u"DOUB"))
        return Affinity::Real;
    return Affinity::Numeric;
}

} // namespace engines::sqlite
