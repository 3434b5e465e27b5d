#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace loadbench {

// The engine reference's store: one plain arena of values (integers and reals native, 8
// bytes each; text and bytes as they are) with a 32-bit offset and a one-byte type per cell.
// Its buffers grow by remapping, so growing never copies: the reference pays only for
// writing each value once, the least a client-side copy of a result can cost.
class CellArena {
public:
    enum CellKind : std::uint8_t { Null, Integer, Real, Text, Blob };

    CellArena();
    ~CellArena();
    CellArena(const CellArena &) = delete;
    CellArena &operator=(const CellArena &) = delete;

    void AppendInteger(std::int64_t v) { AppendFixed(Integer, &v, sizeof v); }
    void AppendReal(double v) { AppendFixed(Real, &v, sizeof v); }
    void AppendBytes(CellKind kind, const void *data, std::size_t size);
    void AppendNull();

    std::size_t Cells() const { return kinds_.used; }
    // Calls f(kind, data, size) for every cell in order; an integer's or a real's data are its
    // 8 native bytes, a null's size is 0.
    template <class F>
    void ForEachCell(F &&f) const;
    // The bytes written: values, offsets and types.
    std::size_t ByteCount() const { return values_.used + offsets_.used + kinds_.used; }

private:
    struct Buffer {
        char *base = nullptr;
        std::size_t used = 0;
        std::size_t capacity = 0;
        void Grow(std::size_t atLeast);
        char *Take(std::size_t n)
        {
            if (used + n > capacity)
                Grow(used + n);
            char *p = base + used;
            used += n;
            return p;
        }
        ~Buffer();
    };

    void AppendFixed(CellKind kind, const void *value, std::size_t size)
    {
        AppendBytes(kind, value, size);
    }

    Buffer values_;
    Buffer offsets_;
    Buffer kinds_;
};

inline void CellArena::AppendBytes(CellKind kind, const void *data, std::size_t size)
{
    const auto offset = static_cast<std::uint32_t>(values_.used);
    std::memcpy(offsets_.Take(sizeof offset), &offset, sizeof offset);
    *kinds_.Take(1) = static_cast<char>(kind);
    if (size)
        std::memcpy(values_.Take(size), data, size);
}

template <class F>
void CellArena::ForEachCell(F &&f) const
{
    const std::size_t n = kinds_.used;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t begin, end;
        std::memcpy(&begin, offsets_.base + i * sizeof begin, sizeof begin);
        if (i + 1 < n)
            std::memcpy(&end, offsets_.base + (i + 1) * sizeof end, sizeof end);
        else
            end = static_cast<std::uint32_t>(values_.used);
        f(static_cast<CellKind>(kinds_.base[i]), values_.base + begin, std::size_t(end - begin));
    }
}

inline void CellArena::AppendNull()
{
    AppendBytes(Null, nullptr, 0);
}

} // namespace loadbench
