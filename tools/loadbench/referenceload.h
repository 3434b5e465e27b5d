#pragma once

#include "benchoptions.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace loadbench {

struct ReferenceSample {
    double loadMs = 0.0;
    std::size_t bytes
        = 0; // what the reference's copy of the result holds (0 when it does not tell)
    std::int64_t rows = 0;
    // The values read, folded into one word (CellChecksum): the floor's as it read them, the
    // engine's from its arena after the clock stopped; 0 for the Qt model.
    std::uint64_t checksum = 0;
};

// A way of loading the same statement outside the program's components, timed in the same
// run: the engine's loop storing every value, the engine's fastest loop storing none, or what
// a plain Qt model does. Connecting is not timed (the
// program's connection stays open between loads too).
class ReferenceLoad {
public:
    virtual ~ReferenceLoad() = default;
    virtual QString Name() const = 0;
    virtual ReferenceSample Run() = 0; // throws std::exception on a failure
};

// The bare engine loop for the target's engine, copying every value into one arena; null with `why` set when there is none for it.
std::unique_ptr<ReferenceLoad> MakeEngineReference(const BenchTarget &target, QString *why);
// The fastest loop the engine offers, reading every value and storing none: the engine's own
// cost, whose checksum must be the engine reference's.
std::unique_ptr<ReferenceLoad> MakeFloorReference(const BenchTarget &target, QString *why);
// The floor's loop over two connections, each reading half of the rowid range on a thread of
// its own: `store` false folds the values as the floor does (split), true stores them as the
// program's fetch does and publishes the halves in order (split-store). Null with `why` set
// where the engine has no such reference (only SQLite files have one).
std::unique_ptr<ReferenceLoad> MakeSplitReference(const BenchTarget &target, bool store,
                                                  QString *why);
// The database's own client library streaming the table, storing nothing: beside the ODBC
// driver, what the server gives a client at best (MariaDB only); null with `why` set otherwise.
std::unique_ptr<ReferenceLoad> MakeNativeReference(const BenchTarget &target, QString *why);
// Qt's QSqlQueryModel over the same table; null with `why` set when Qt has no driver for it.
std::unique_ptr<ReferenceLoad> MakeQtModelReference(const BenchTarget &target, QString *why);

} // namespace loadbench
