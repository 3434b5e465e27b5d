#pragma once

#include "benchoptions.h"

#include <QTextStream>

#include <functional>

namespace loadbench {

// Load time against rows as CSV, one line per table and mode:
//   rows,mode,open_ms,load_ms,stall_p99_ms,stall_max_ms,engine_load_ms,qt_model_load_ms,floor_load_ms
// (the floor last, so that curves written before it keep their columns)
// Tables that are not given are made with make-sample-db (beside this program).
void PrintLoadCurve(const CurveOptions &options, QTextStream &out,
                    const std::function<void(const QString &)> &note);

} // namespace loadbench
