#pragma once

#include "cellarena.h"
#include "cellchecksum.h"
#include "referenceload.h"

#include <QElapsedTimer>

namespace loadbench {

// Times one run of an engine's bare loop into what the reference stands for: every value
// stored in one arena (engine), or read and folded into a checksum (floor). `load(sink)`
// returns the rows it read.
template <class Load>
ReferenceSample TimeBareLoop(bool floor, Load &&load)
{
    ReferenceSample sample;
    QElapsedTimer clock;
    if (floor) {
        CellChecksum checksum;
        clock.start();
        sample.rows = load(checksum);
        sample.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        sample.checksum = checksum.Value();
    } else {
        CellArena arena;
        clock.start();
        sample.rows = load(arena);
        sample.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        sample.bytes = arena.ByteCount();
    }
    return sample;
}

} // namespace loadbench
