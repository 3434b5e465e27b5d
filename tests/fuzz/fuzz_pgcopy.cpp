// Binary COPY data as the server would send it, decoded into a snapshot. The input chooses the
// result's columns and cuts the rest into messages:
//   u8:columns (1 + n % 8)  { u8:type }*  { u16le:length bytes }*
#include "engines/postgres/pgcopy.h"
#include "engines/cellvariant.h"
#include "engines/snapshot.h"

#include <cstddef>
#include <cstdint>

namespace pg = engines::postgres;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static constexpr pg::TypeOid kTypes[] = {
        pg::oid::Bool,   pg::oid::Bytea,     pg::oid::Name,        pg::oid::Int8,
        pg::oid::Int2,   pg::oid::Int4,      pg::oid::Text,        pg::oid::Json,
        pg::oid::Float4, pg::oid::Float8,    pg::oid::Bpchar,      pg::oid::Varchar,
        pg::oid::Date,   pg::oid::Timestamp, pg::oid::TimestampTz, pg::oid::Numeric,
    };
    constexpr std::size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
    if (size < 1)
        return 0;
    const std::size_t n = 1 + data[0] % 8;
    if (size < 1 + n)
        return 0;
    std::vector<pg::TypeOid> types;
    std::vector<engines::Column> columns(n);
    for (std::size_t i = 0; i < n; ++i) {
        types.push_back(kTypes[data[1 + i] % kTypeCount]);
        columns[i].declaredType = pg::CellTypeOf(types.back());
    }
    // A zone with transitions, so that the wall clock's stretches are exercised.
    pg::BinaryCopyRows rows(types, pg::WallClock(QTimeZone("Europe/Berlin")));
    engines::Snapshot snapshot(std::move(columns));
    std::int64_t appended = 0;
    std::size_t at = 1 + n;
    while (at < size) {
        std::size_t length = data[at];
        if (at + 1 < size)
            length |= std::size_t(data[at + 1]) << 8;
        at += 2;
        length = std::min(length, size > at ? size - at : 0);
        if (!rows.Append(reinterpret_cast<const char *>(data) + at, length, snapshot, appended))
            break;
        at += length;
    }
    snapshot.Publish();
    if (snapshot.PublishedRows() != appended)
        __builtin_trap();
    for (std::int64_t r = 0; r < snapshot.PublishedRows(); ++r)
        for (int c = 0; c < snapshot.ColumnCount(); ++c)
            (void)engines::CellToVariant(snapshot.Cell(r, c)); // as the grid and the edits see it

    // The text forms of the same types, as the single-row fallback reads them.
    std::string scratch;
    engines::CellView cell;
    const char *rest = reinterpret_cast<const char *>(data) + 1 + n;
    if (pg::DecodeText(types[0], rest, size - 1 - n, cell, scratch))
        (void)engines::CellToVariant(cell);
    return 0;
}
