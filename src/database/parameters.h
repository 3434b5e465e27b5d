#pragma once

#include <QVariant>

namespace database {

// The commands of this program take no parameters: a stored parameter list must be empty.
// Throws EReadError for a list that is not.
void CheckNoParameters(const QVariant &parameters);

} // namespace database
