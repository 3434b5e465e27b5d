#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace loadbench {

// A buffer that grows by remapping, so that growing never copies.
struct ArenaBuffer {
    char *base = nullptr;
    std::size_t used = 0;
    std::size_t capacity = 0;

    ArenaBuffer() = default;
    ArenaBuffer(const ArenaBuffer &) = delete;
    ArenaBuffer &operator=(const ArenaBuffer &) = delete;
    ~ArenaBuffer();

    void Grow(std::size_t atLeast); // throws std::bad_alloc
    char *Take(std::size_t n)
    {
        if (used + n > capacity)
            Grow(used + n);
        char *p = base + used;
        used += n;
        return p;
    }
};

// The engine reference's store: one plain arena of values (integers and reals native, 8
// bytes each; text and bytes as they are) with an `Offset`-wide offset and a one-byte type per
// cell. The reference pays only for writing each value once, the least a client-side copy of a
// result can cost, and its bytes are the memory the snapshot is measured against, so a cell
// costs what it would in a plain client: a 32-bit offset, not a 64-bit one.
//
// The offsets are the values' positions modulo 2^bits of `Offset`: the arena holds any amount
// (100,000,000 sample rows are 9 GiB) as long as each value is shorter than 2^bits (SQLite's
// and PostgreSQL's are below 2 GiB), and it is read in order (ForEachCell), which adds the
// sizes up again in 64 bits. `Offset` other than 32 bits is for the tests, which cross the
// wrap with a few hundred bytes.
template <class Offset>
class BasicCellArena {
    static_assert(std::is_unsigned_v<Offset>);

public:
    enum CellKind : std::uint8_t { Null, Integer, Real, Text, Blob };

    BasicCellArena() = default;
    BasicCellArena(const BasicCellArena &) = delete;
    BasicCellArena &operator=(const BasicCellArena &) = delete;

    void AppendInteger(std::int64_t v) { AppendBytes(Integer, &v, sizeof v); }
    void AppendReal(double v) { AppendBytes(Real, &v, sizeof v); }
    // Throws std::length_error for a value of 2^bits of `Offset` bytes or more.
    void AppendBytes(CellKind kind, const void *data, std::size_t size);
    void AppendNull() { AppendBytes(Null, nullptr, 0); }

    std::size_t Cells() const { return kinds_.used; }
    // Calls f(kind, data, size) for every cell in order; an integer's or a real's data are its
    // 8 native bytes, a null's size is 0.
    template <class F>
    void ForEachCell(F &&f) const;
    // The bytes written: values, offsets and types.
    std::size_t ByteCount() const { return values_.used + offsets_.used + kinds_.used; }

private:
    ArenaBuffer values_;
    ArenaBuffer offsets_;
    ArenaBuffer kinds_;
};

using CellArena = BasicCellArena<std::uint32_t>;

template <class Offset>
inline void BasicCellArena<Offset>::AppendBytes(CellKind kind, const void *data, std::size_t size)
{
    if (size > std::numeric_limits<Offset>::max())
        throw std::length_error("a value too long for the engine reference's offsets");
    const auto offset = static_cast<Offset>(values_.used); // modulo 2^bits: see the class
    std::memcpy(offsets_.Take(sizeof offset), &offset, sizeof offset);
    *kinds_.Take(1) = static_cast<char>(kind);
    if (size)
        std::memcpy(values_.Take(size), data, size);
}

template <class Offset>
template <class F>
void BasicCellArena<Offset>::ForEachCell(F &&f) const
{
    const std::size_t n = kinds_.used;
    std::size_t begin = 0; // the full position of cell i's value
    for (std::size_t i = 0; i < n; ++i) {
        Offset size;
        if (i + 1 < n) {
            Offset from, to;
            std::memcpy(&from, offsets_.base + i * sizeof from, sizeof from);
            std::memcpy(&to, offsets_.base + (i + 1) * sizeof to, sizeof to);
            size = static_cast<Offset>(to - from); // unsigned: right across a wrap too
        } else {
            size = static_cast<Offset>(values_.used - begin);
        }
        f(static_cast<CellKind>(kinds_.base[i]), values_.base + begin, std::size_t(size));
        begin += size;
    }
}

} // namespace loadbench
