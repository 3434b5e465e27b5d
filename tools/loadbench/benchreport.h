#pragma once

#include "benchrun.h"

#include <QTextStream>

namespace loadbench {

// The plain table for a person.
void PrintTable(const RunResult &result, QTextStream &out);
// One JSON object per line: one per mode, then one for the reload series when there was one.
void PrintJson(const RunResult &result, QTextStream &out);

} // namespace loadbench
