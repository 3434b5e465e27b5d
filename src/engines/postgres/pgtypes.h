#pragma once

#include "engines/snapshot.h"

#include <QByteArray>
#include <QTimeZone>

#include <cstdint>
#include <string>
#include <vector>

namespace engines::postgres {

using TypeOid = unsigned int;

// The built-in types this engine reads natively (their OIDs are fixed in every PostgreSQL).
namespace oid {
constexpr TypeOid Bool = 16, Bytea = 17, Name = 19, Int8 = 20, Int2 = 21, Int4 = 23, Text = 25, Json = 114,
                  Float4 = 700, Float8 = 701, Bpchar = 1042, Varchar = 1043, Date = 1082, Timestamp = 1114,
                  TimestampTz = 1184, Numeric = 1700;
}

// The kind of cell a column of the type becomes; everything without its own kind is Text.
CellType CellTypeOf(TypeOid type);

// Whether values of the type can be read from binary COPY data; the others are fetched as
// their text form (cast to text on the server).
bool HasBinaryDecoder(TypeOid type);

// Wall-clock time in the session's time zone for a UTC instant, as timestamptz values are shown
// by the server itself. Offsets are cached per quarter hour, which every zone's transitions
// fall on, so a column of timestamps costs one zone lookup per distinct quarter hour.
class WallClock {
public:
    explicit WallClock(QTimeZone zone = QTimeZone::utc()) : zone_(std::move(zone)) {}
    std::int64_t FromUtcMs(std::int64_t utcMs);

private:
    QTimeZone zone_;
    std::int64_t cachedBucket_ = INT64_MIN;
    std::int64_t cachedOffsetMs_ = 0;
};

// Decoders of one value into a cell. `scratch` holds bytes the cell points at (a numeric's
// decimal text, bytea decoded from hex) until the row is appended. Return false when the bytes
// are not a value of the type.
bool DecodeBinary(TypeOid type, const char *data, std::size_t size, CellView &cell, std::string &scratch,
                  WallClock &clock);
bool DecodeText(TypeOid type, const char *data, std::size_t size, CellView &cell, std::string &scratch);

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

// Days since 1970-01-01 of a proleptic Gregorian date (astronomical year numbering).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);

} // namespace engines::postgres
