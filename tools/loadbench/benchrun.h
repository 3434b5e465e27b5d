#pragma once

#include "benchoptions.h"
#include "componentload.h"
#include "referenceload.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace loadbench {

struct ModeResult {
    QString name; // "eoAsyncFetch", "eoAsyncFetchNonBlocking" or "startup" (no fetch option)
    std::vector<ComponentSample> samples;
    // Medians over the samples.
    double openMs = 0, loadMs = 0, stallP50Ms = 0, stallP99Ms = 0, stallMaxMs = 0;
    double snapshotBytes = 0, rssAddedBytes = 0;
    double uiCpuMs = 0, otherCpuMs = 0;
    double closeMs = 0;
    std::int64_t rows = 0;
};

struct ReferenceResult {
    QString missing; // why there is none; empty when it ran
    std::vector<ReferenceSample> samples;
    double loadMs = 0, bytes = 0; // medians
    std::uint64_t checksum = 0;   // of the values it read (floor, engine), the same in every sample
    bool Ran() const { return missing.isEmpty(); }
};

struct ReloadResult {
    int count = 0;
    std::size_t rssAfterFirst = 0;
    std::size_t rssAfterLast = 0;
    double GrowthPercent() const
    {
        return rssAfterFirst
                   ? 100.0 * (double(rssAfterLast) - double(rssAfterFirst)) / double(rssAfterFirst)
                   : 0.0;
    }
};

// The window's count of the rows (the caption's), timed like the loads.
struct CountResult {
    std::vector<double> samplesMs;
    double ms = 0; // median
    std::int64_t rows = 0;
};

struct RunResult {
    QString target;
    int repeat = 0;
    std::vector<ModeResult> modes;
    ReferenceResult engine;
    ReferenceResult floor;
    ReferenceResult split;      // the floor's loop over two connections, a half each
    ReferenceResult splitStore; // the same, storing the rows as the fetch does, in order
    ReferenceResult qtModel;
    ReferenceResult native; // the database's own client, streaming (MariaDB)
    CountResult count;
    std::optional<ReloadResult> reloads;

    bool Empty() const { return !modes.empty() && modes.front().rows == 0; }
    // Ratios of medians; empty when they mean nothing (an empty table, a missing reference).
    std::optional<double> LoadOverEngine(const ModeResult &m) const;
    std::optional<double> LoadOverFloor(const ModeResult &m) const;
    std::optional<double> LoadOverQtModel(const ModeResult &m) const;
    std::optional<double> LoadOverSplitStore(const ModeResult &m) const;
    std::optional<double> LoadOverNative(const ModeResult &m) const;
    std::optional<double> MemoryOverEngine(const ModeResult &m) const;
    std::optional<double> SnapshotOverEngine(const ModeResult &m) const;
};

// Checks that the target can be loaded at all (the file, its Table1); throws std::runtime_error
// with a message for a person.
void CheckTarget(const BenchTarget &target);

// Loads the target `repeat` times in each background mode and in the synchronous open of the
// start-up, alternating with the count and the references (count, mode A, mode B, startup,
// engine, floor, native, split, split-store, qt-model, count, A, ...). Throws std::runtime_error when
// the floor's values differ from the engine's or the split ones' (their checksums), or any's
// from one repeat to the next.
// `note` hears what is being done.
RunResult RunBenchmark(const RunOptions &options, const std::function<void(const QString &)> &note);

} // namespace loadbench
