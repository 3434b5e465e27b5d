#pragma once

#include "snapshot.h"

#include <QVariant>

namespace engines {

// A snapshot cell as the edit path's QVariant (see engine.h for the types). Date-times are
// wall-clock values without a zone and come back in UTC, so that no zone shifts them.
QVariant CellToVariant(const CellView &cell);

} // namespace engines
