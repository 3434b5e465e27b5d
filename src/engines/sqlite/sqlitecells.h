#pragma once

#include "engines/snapshot.h"

#include <sqlite3.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engines::sqlite {

// A value of a result as the snapshot holds it: the one conversion of the fetch, shared by
// whatever must compare with what the fetch steps. The value object is read through the value
// accessors (the column accessors would each take and leave the connection's mutex); the
// caller holds the session, so no other thread uses the connection meanwhile. The bytes point
// into the statement's row and stay valid until its next step.
inline void ReadCell(sqlite3_value *v, CellView &c)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        c.type = CellType::Integer;
        c.integer = sqlite3_value_int64(v);
        break;
    case SQLITE_FLOAT:
        c.type = CellType::Real;
        c.real = sqlite3_value_double(v);
        break;
    case SQLITE_TEXT: {
        c.type = CellType::Text;
        const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(v));
        c.bytes = std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
        break;
    }
    case SQLITE_BLOB: {
        c.type = CellType::Blob;
        const auto *p = static_cast<const char *>(sqlite3_value_blob(v));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(v));
        c.bytes = p ? std::string_view(p, size) : std::string_view();
        break;
    }
    default:
        c.type = CellType::Null;
        break;
    }
}

// Cell `column` of a statement's current row, read as ReadCell reads it (its bytes valid until
// the statement's next step): what a fetch loop hands Snapshot::AppendRowOf, through a lambda
// of its own, whose type only its file knows, so that the row's writer is inlined into the
// loop (for a named type it was not, 16 instructions a row more).
inline CellView ColumnCell(sqlite3_stmt *stmt, std::size_t column)
{
    CellView c;
    ReadCell(sqlite3_column_value(stmt, static_cast<int>(column)), c);
    return c;
}

// A cell that owns its bytes, for a row kept after its statement has moved on.
struct KeptCell {
    CellType type = CellType::Null;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string bytes;
};

using KeptRow = std::vector<KeptCell>;

inline KeptCell Keep(const CellView &c)
{
    return {c.type, c.integer, c.real, std::string(c.bytes)};
}

// Exactly the same value: the same type and the same bits (a real is not equal to an integer
// of the same value, nor -0.0 to 0.0), as two reads of one stored value give.
inline bool SameCell(const KeptCell &kept, const CellView &c)
{
    if (kept.type != c.type)
        return false;
    switch (c.type) {
    case CellType::Null:
        return true;
    case CellType::Real:
        return std::bit_cast<std::uint64_t>(kept.real) == std::bit_cast<std::uint64_t>(c.real);
    case CellType::Text:
    case CellType::Blob:
    case CellType::Decimal:
        return std::string_view(kept.bytes) == c.bytes;
    default:
        return kept.integer == c.integer;
    }
}

inline bool SameRow(const KeptRow &kept, const CellView *cells)
{
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!SameCell(kept[i], cells[i]))
            return false;
    }
    return true;
}

inline bool SameRow(const KeptRow &a, const KeptRow &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const CellView view{b[i].type, b[i].integer, b[i].real, b[i].bytes};
        if (!SameCell(a[i], view))
            return false;
    }
    return true;
}

} // namespace engines::sqlite
