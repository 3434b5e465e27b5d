#pragma once

#include "cellarena.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace loadbench {

// The floor reference's sink: takes every value the way a CellArena does and keeps none of
// them, folding each into one 64-bit word instead (a rotate and an xor, one cycle or two a
// value). The result leaves the loop, so the compiler must read every value; a text or a
// blob is folded by its length and its first and last byte, since hashing every byte would
// time the hash rather than the engine, and its first and last byte prove the pointer the
// engine handed out points at the value.
class CellChecksum {
public:
    CellChecksum() = default;

    // A checksum that starts from nothing, for values that follow others folded elsewhere: see
    // Joined.
    static CellChecksum Continuation() { return CellChecksum(0); }
    // The checksum of `first`'s values followed by `rest`'s, where `rest` is a Continuation()
    // that folded `restFolds` values (one a cell). The fold is linear over xor, so the values
    // of a later part can be folded apart, on another thread, and joined in their order.
    static std::uint64_t Joined(std::uint64_t first, std::uint64_t rest, std::uint64_t restFolds)
    {
        return std::rotl(first, static_cast<int>((restFolds % 64) * 5 % 64)) ^ rest;
    }

    void AppendInteger(std::int64_t v) { Fold(static_cast<std::uint64_t>(v)); }
    void AppendReal(double v) { Fold(std::bit_cast<std::uint64_t>(v)); }
    void AppendBytes(CellArena::CellKind kind, const void *data, std::size_t size)
    {
        std::uint64_t v = std::uint64_t(size) << 16 | std::uint64_t(kind) << 8;
        if (size) {
            const auto *p = static_cast<const unsigned char *>(data);
            v ^= std::uint64_t(p[0]) << 56 | std::uint64_t(p[size - 1]) << 48;
        }
        Fold(v);
    }
    void AppendNull() { Fold(0x9e3779b97f4a7c15u); }

    std::uint64_t Value() const { return h_; }
    std::size_t ByteCount() const { return 0; } // it keeps nothing

    // The checksum of what `arena` holds: the same as a CellChecksum that was given the same
    // values, so that a stored copy can be checked against a loop that stored none.
    static std::uint64_t Of(const CellArena &arena)
    {
        CellChecksum checksum;
        arena.ForEachCell([&](CellArena::CellKind kind, const char *data, std::size_t size) {
            switch (kind) {
            case CellArena::Integer: {
                std::int64_t v;
                std::memcpy(&v, data, sizeof v);
                checksum.AppendInteger(v);
                break;
            }
            case CellArena::Real: {
                double v;
                std::memcpy(&v, data, sizeof v);
                checksum.AppendReal(v);
                break;
            }
            case CellArena::Text:
            case CellArena::Blob:
                checksum.AppendBytes(kind, data, size);
                break;
            case CellArena::Null:
                checksum.AppendNull();
                break;
            }
        });
        return checksum.Value();
    }

private:
    explicit CellChecksum(std::uint64_t start) : h_(start) {}
    void Fold(std::uint64_t v) { h_ = std::rotl(h_, 5) ^ v; }

    std::uint64_t h_ = 0xcbf29ce484222325u;
};

} // namespace loadbench
