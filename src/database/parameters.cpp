/*
 * Accepts a parameter value in one of its empty forms, tried in turn, and throws for anything
 * else.
 */
#include "parameters.h"

#include "core/exceptions.h"

#include <QCoreApplication>
#include <QVariantList>

namespace database {

void CheckNoParameters(const QVariant &parameters)
{
    if (!parameters.isValid() || parameters.isNull())
        return;
    if (parameters.canConvert<QVariantList>() && parameters.toList().isEmpty())
        return;
    // The type is compared exactly: toString() also gives an empty string for a value it cannot
    // convert.
    if (parameters.metaType() == QMetaType::fromType<QString>() && parameters.toString().isEmpty())
        return;
    throw EReadError(QCoreApplication::translate("database::Parameters",
                                                 "Command parameters are not supported"));
}

} // namespace database
