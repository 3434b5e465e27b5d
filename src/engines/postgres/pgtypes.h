#pragma once

#include "engines/snapshot.h"
#include "pgnetorder.h"

#include <QByteArray>
#include <QTimeZone>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace engines::postgres {

using TypeOid = unsigned int;

// The built-in types this engine reads natively (their OIDs are fixed in every PostgreSQL).
namespace oid {
constexpr TypeOid Bool = 16, Bytea = 17, Name = 19, Int8 = 20, Int2 = 21, Int4 = 23, Text = 25,
                  Json = 114, Float4 = 700, Float8 = 701, Bpchar = 1042, Varchar = 1043,
                  Date = 1082, Timestamp = 1114, TimestampTz = 1184, Numeric = 1700;
}

// The kind of cell a column of the type becomes; everything without its own kind is Text.
CellType CellTypeOf(TypeOid type);

// Whether values of the type can be read from binary COPY data; the others are fetched as
// their text form (cast to text on the server).
bool HasBinaryDecoder(TypeOid type);

// Whether the session's time zone (its TimeZone setting) is UTC all year and in every era, so
// that a timestamptz is shown with "+00" without asking anyone.
bool IsUtcZone(const char *timeZoneSetting);

// The offsets of a time zone, for timestamptz values written out here in the session's zone as
// the server writes them. The zone is one the server was found to agree with
// (PgSession::CheckedZone); without one, UTC. Each offset is kept with the stretch of time
// between the zone's transitions that it holds for, so a column of timestamps costs one zone
// lookup per stretch met.
class WallClock {
public:
    WallClock() = default;
    explicit WallClock(QTimeZone zone) : zone_(std::move(zone)) {}
    // Seconds east of UTC at the instant (milliseconds since 1970-01-01 UTC).
    int OffsetAt(std::int64_t utcMs);
    // Writes the day's "YYYY-MM-DD" (days since 1970-01-01; " BC" is the caller's, told by
    // `bc`) to `out`, which has room for 16 characters, and returns its end. The day last
    // written is kept: a column's timestamps mostly fall on the day of the one before.
    char *PutDay(char *out, std::int64_t daysSince1970, bool &bc);

private:
    std::optional<QTimeZone> zone_;
    std::int64_t from_ = 1, until_ = 0; // the stretch [from_, until_) of offset_
    int offset_ = 0;
    std::int64_t day_ = std::numeric_limits<std::int64_t>::min(); // the day of dayText_
    char dayText_[16] = {};
    unsigned char dayLength_ = 0;
    bool dayBc_ = false;
};

namespace detail {
// The decoder of the types DecodeBinary does not decode where it is called (every type but
// bool, int4, int8, float8, text, varchar and bytea); call DecodeBinary.
bool DecodeBinaryValue(TypeOid type, const char *data, std::size_t size, CellView &cell,
                       std::string &scratch, WallClock &clock);
} // namespace detail

// Decoders of one value into a cell. `scratch` holds bytes the cell points at (a numeric's
// decimal text, bytea decoded from hex, a date's text) until the row is appended. Return false
// when the bytes are not a value of the type.
//
// Every value reads as psql prints it (DateStyle ISO), or as a value that reads back to the same:
// a date of the years 1 to 9999 is a Date cell (shown in the same ISO form); other dates
// (BC, beyond 9999, infinity) and every timestamp are the server's own text, to the microsecond,
// a timestamptz with its offset in `clock`'s zone ("2024-03-30 19:30:00-05"). A real (float4) is the double whose shortest text is the float's shortest text, so
// that "0.1" shows as 0.1 and, written back to the real column, stores the same float.
//
// The integers, bool, float8, texts and bytea are decoded in the caller's loop: a call for each
// of them (the long decoders of the other types make it one that saves many registers) was a
// tenth of the fetch of a table of such columns.
inline bool DecodeBinary(TypeOid type, const char *data, std::size_t size, CellView &cell,
                         std::string &scratch, WallClock &clock)
{
    switch (type) {
    case oid::Bool:
        if (size != 1 || (data[0] != 0 && data[0] != 1))
            return false;
        cell.type = CellType::Boolean;
        cell.integer = data[0];
        return true;
    case oid::Int4:
        if (size != 4)
            return false;
        cell.type = CellType::Integer;
        cell.integer = static_cast<std::int32_t>(Be32(data));
        return true;
    case oid::Int8:
        if (size != 8)
            return false;
        cell.type = CellType::Integer;
        cell.integer = static_cast<std::int64_t>(Be64(data));
        return true;
    case oid::Float8: {
        if (size != 8)
            return false;
        const std::uint64_t bits = Be64(data);
        cell.type = CellType::Real;
        std::memcpy(&cell.real, &bits, 8);
        return true;
    }
    case oid::Text:
    case oid::Varchar:
        cell.type = CellType::Text;
        cell.bytes = std::string_view(data, size);
        return true;
    case oid::Bytea:
        cell.type = CellType::Blob;
        cell.bytes = std::string_view(data, size);
        return true;
    default:
        return detail::DecodeBinaryValue(type, data, size, cell, scratch, clock);
    }
}

bool DecodeText(TypeOid type, const char *data, std::size_t size, CellView &cell,
                std::string &scratch);

// Days since 1970-01-01 of a proleptic Gregorian date (astronomical year numbering).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);

// The double that a float4 stands for: the one its shortest decimal text reads as.
double Float4AsDouble(float value);

} // namespace engines::postgres
