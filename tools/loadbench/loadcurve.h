#pragma once

#include "benchoptions.h"

#include <QTextStream>

#include <functional>

namespace loadbench {

// Load time against rows as CSV, one line per table and mode:
//   rows,mode,open_ms,load_ms,stall_p99_ms,stall_max_ms,engine_load_ms,qt_model_load_ms,
//   floor_load_ms,references,close_ms,snapshot_bytes,rss_added_bytes,engine_bytes
// (each column added after those before it, so that curves written earlier keep theirs).
// `references` names the references the table was loaded with ("engine floor qt-model"), and
// the cells of one left out (--references) or not available are empty. Medians of the repeats.
// Tables that are not given are made with make-sample-db (beside this program) in
// options.dir, where a later run finds and reuses them.
void PrintLoadCurve(const CurveOptions &options, QTextStream &out,
                    const std::function<void(const QString &)> &note);

} // namespace loadbench
