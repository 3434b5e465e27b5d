#pragma once

#include "cellarena.h"
#include "cellchecksum.h"
#include "referenceload.h"

#include <QElapsedTimer>

namespace loadbench {

// Times one run of an engine's bare loop that folds every value into a checksum and keeps
// none (floor). `load(checksum)` returns the rows it read.
template <class Load>
ReferenceSample TimeFloorLoop(Load &&load)
{
    ReferenceSample sample;
    CellChecksum checksum;
    QElapsedTimer clock;
    clock.start();
    sample.rows = load(checksum);
    sample.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    sample.checksum = checksum.Value();
    return sample;
}

// Times one run of an engine's bare loop that stores every value in one arena (engine);
// `load(arena)` returns the rows it read. The arena's checksum is taken after the clock has
// stopped: it checks the floor's, which read the same values another way.
template <class Load>
ReferenceSample TimeEngineLoop(Load &&load)
{
    ReferenceSample sample;
    CellArena arena;
    QElapsedTimer clock;
    clock.start();
    sample.rows = load(arena);
    sample.loadMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    sample.bytes = arena.ByteCount();
    sample.checksum = CellChecksum::Of(arena);
    return sample;
}

// Either of the two, for a loop written once for both sinks.
template <class Load>
ReferenceSample TimeBareLoop(bool floor, Load &&load)
{
    return floor ? TimeFloorLoop(load) : TimeEngineLoop(load);
}

} // namespace loadbench
