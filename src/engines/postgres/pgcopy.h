#pragma once

#include "pgtypes.h"

#include "engines/snapshot.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engines::postgres {

// The rows of a binary COPY, fed one message at a time as the server sends them: the
// signature and header before the first row, rows of one field per type, then the trailer.
class BinaryCopyRows {
public:
    BinaryCopyRows(std::vector<TypeOid> types, WallClock clock);

    // Decodes the message's rows into `into`, counting them in `appended`; false when the bytes
    // are not rows of these types (rows before the fault are appended).
    bool Append(const char *data, std::size_t size, Snapshot &into, std::int64_t &appended);
    bool TrailerSeen() const { return trailerSeen_; }

private:
    std::vector<TypeOid> types_;
    std::vector<CellView> cells_;
    std::vector<std::string> scratch_;
    WallClock clock_;
    bool headerSeen_ = false;
    bool trailerSeen_ = false;
};

} // namespace engines::postgres
