#pragma once

// How the snapshot lays out its rows and writes them, for the snapshot itself and for a fetch
// loop that writes each value as it reads it (Snapshot::AppendRowOf): the row's cells are
// then never gathered first. Not for the snapshot's readers.

#include "blocksupply.h"
#include "core/exceptions.h"
#include "snapshot.h"

#include <QCoreApplication>

#include <sys/mman.h>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace engines {

namespace snapshotrows {

// Rows are packed into blocks of this size; a row that does not fit into one gets a block of
// its own. Blocks come straight from mmap, so a closed snapshot gives its memory back to the
// system (the heap would keep it, and twenty reloads in a row would creep): its blocks of
// this size once the UI thread's event loop has turned, unless a load started meanwhile
// takes them (a reload; see BlockSupply::Retire), the others at once. They are
// mapped with all their pages present: a block is filled at once anyway, and taking its pages
// one fault at a time costs nearly twice as much (on a virtual machine, a tenth of a load);
// the blocks of a longer result come ready from another thread (BlockSupply).
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

// The row directory: a fixed top-level table of pages, each page holding where kPageRows rows
// are, 32 bits a row: the row's offset in its block (kOffsetBits) and how many blocks after the
// page's first block that block comes. Blocks are numbered in a fixed table of their addresses.
// Pages are taken from the blocks, so they never move either; they are aligned there, since
// rows before them leave the block's fill at any byte.
//
// A page's first block is the newest block when the page is taken (the block being filled is
// closed then if rows of their own have been mapped since, so that every row of the page lies
// in that block or a later one). Each row maps at most one block (a new block to fill or one of
// its own), so row i of a page lies at most i + 1 blocks on: kPageRows blocks at most, which
// the bits beside the offset must hold.
constexpr unsigned kOffsetBits = 20;
constexpr int kPageShift = 11;
constexpr std::int64_t kPageRows = std::int64_t(1) << kPageShift;
constexpr std::size_t kTopEntries = std::size_t(1) << 17; // 268,435,456 rows
constexpr std::size_t kMaxBlocks = std::size_t(1) << 20;  // a TiB of rows
constexpr std::size_t kSystemPage = 4096;
static_assert(kBlockBytes <= std::size_t(1) << kOffsetBits);
static_assert(kPageRows < std::int64_t(1) << (32 - kOffsetBits));

// Row layout: a cell is a tag byte, the cell's type in the low four bits and a size in the
// high four, then that many bytes: nothing for NULL; for Integer, Boolean, Date and DateTime
// the value's shortest two's-complement form, little-endian (0 takes no byte, any other value
// of -128..127 one, of -32768..32767 two, and so on up to eight); for Real the high bytes of its bit pattern, the low bytes that are zero left out (0.5
// takes one byte, and every bit, NaN payloads and -0.0 included, comes back as it went in); for
// Text, Blob and Decimal the length when it is under 15, else 15 and the length as a varint
// before the bytes. A cell is found by walking the row from its start; a row of more than
// kStride columns starts with the 32-bit offsets of cells kStride, 2 kStride, ... so that the
// walk stays short in wide rows (a quarter of a byte a column; every 16th rather than every
// 32nd reads a cell of a 60-column row in half the time for 2 % more memory). Everything is
// read with memcpy, so rows need no alignment.
constexpr std::size_t kStride = 16;
constexpr unsigned kLongLength = 15;

static_assert(std::endian::native == std::endian::little, "cells are stored little-endian");

inline std::size_t IndexBytes(std::size_t columns)
{
    return columns > kStride ? (columns - 1) / kStride * 4 : 0;
}

inline unsigned IntegerBytes(std::int64_t v)
{
    if (v == 0)
        return 0;
    const auto magnitude = static_cast<std::uint64_t>(v ^ (v >> 63));
    const int bits = 64 - std::countl_zero(magnitude);
    return static_cast<unsigned>(bits + 8) / 8; // and a sign bit
}

inline unsigned RealBytes(std::uint64_t bits)
{
    return bits == 0 ? 0 : 8 - static_cast<unsigned>(std::countr_zero(bits)) / 8;
}

inline unsigned VarintBytes(std::uint64_t v)
{
    unsigned n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

inline char *PutVarint(char *p, std::uint64_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

// Copies a value of fewer than 32 bytes with loads and stores of a fixed width, overlapping
// where the length falls between them: no call into the C library for the short texts that
// make most of a table, and never a byte read outside the value.
inline void CopyShort(char *to, const char *from, std::size_t n)
{
    if (n >= 16) {
        char a[16], b[16];
        std::memcpy(a, from, 16);
        std::memcpy(b, from + n - 16, 16);
        std::memcpy(to, a, 16);
        std::memcpy(to + n - 16, b, 16);
    } else if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}
constexpr std::size_t kShortCopy = 32;

inline std::size_t RoundUpToSystemPage(std::size_t n)
{
    return (n + kSystemPage - 1) & ~(kSystemPage - 1);
}

inline bool HasBytes(CellType type)
{
    constexpr unsigned kWithBytes = 1u << unsigned(CellType::Text) | 1u << unsigned(CellType::Blob)
                                    | 1u << unsigned(CellType::Decimal);
    return (kWithBytes >> static_cast<unsigned>(type)) & 1u;
}

// The most a number takes written: its tag and its eight bytes (see WriteCells).
constexpr std::size_t kNumberRoom = 1 + 8;
// The most a value with bytes takes beside its bytes: its tag and a varint of 64 bits.
constexpr std::size_t kBytesOverhead = 1 + 10;

// Writes the cells of a row that starts at `r`, its cell offsets included, and returns the end
// of the row. With `limit`, no byte is written at or past it: the row needs room of `room`,
// kNumberRoom a cell, before the first cell's bytes (the caller checks that), and a cell with
// bytes is written only while its bytes and `room` more still fit before `limit` (so that the
// numbers after it always fit); where they do not, nothing more is written and null is
// returned, for the caller to find the room and write the row again. Without `limit` the
// caller has room for the row's whole bound.
//
// A number is written as its eight bytes, of which the tag keeps `size`: one store of a fixed
// width instead of a copy of a length known only at run time (a call into the C library for
// every cell, a fifth of the snapshot's time). Eight bytes a number are reserved, so the bytes
// written past the cell stay inside the row's room; the next cell, or the row after, writes
// over them.
template <bool Checked, class CellAt>
inline char *WriteCells(char *r, const CellAt &cellAt, std::size_t n, std::size_t index,
                        const char *limit, std::size_t room)
{
    char *p = r + index;
    // The cells in runs of kStride, so that the offset of each run's first cell is written
    // between them, not looked for at every cell.
    for (std::size_t start = 0; start < n; start += kStride) {
        if (start != 0) {
            const auto offset = static_cast<std::uint32_t>(p - r);
            std::memcpy(r + (start / kStride - 1) * 4, &offset, 4);
        }
        const std::size_t end = n - start > kStride ? start + kStride : n;
        for (std::size_t i = start; i < end; ++i) {
            const CellView &c = cellAt(i);
            const auto type = static_cast<unsigned>(c.type);
            switch (c.type) {
            case CellType::Null:
                *p++ = static_cast<char>(type);
                break;
            case CellType::Real: {
                const auto bits = std::bit_cast<std::uint64_t>(c.real);
                const unsigned size = RealBytes(bits);
                *p++ = static_cast<char>(type | size << 4);
                // The high `size` bytes, lowest first.
                const std::uint64_t high = size ? bits >> (64 - 8 * size) : 0;
                std::memcpy(p, &high, sizeof high);
                p += size;
                break;
            }
            case CellType::Text:
            case CellType::Blob:
            case CellType::Decimal: {
                const std::size_t length = c.bytes.size();
                if (Checked && static_cast<std::size_t>(limit - p) < room + kBytesOverhead + length)
                    return nullptr;
                if (length < kLongLength) {
                    *p++ = static_cast<char>(type | length << 4);
                } else {
                    *p++ = static_cast<char>(type | kLongLength << 4);
                    p = PutVarint(p, length);
                }
                if (length < kShortCopy)
                    CopyShort(p, c.bytes.data(), length);
                else
                    std::memcpy(p, c.bytes.data(), length);
                p += length;
                break;
            }
            default: {
                const unsigned size = IntegerBytes(c.integer);
                *p++ = static_cast<char>(type | size << 4);
                std::memcpy(p, &c.integer, sizeof c.integer);
                p += size;
                break;
            }
            }
        }
    }
    return p;
}

} // namespace snapshotrows

struct Snapshot::Impl {
    struct Block {
        char *base;
        std::size_t size;
    };

    struct Page {
        std::uint32_t *rows;
        std::size_t firstBlock;
    };

    ~Impl()
    {
        // Stopped first: blocks it began to take from the retired ones, and did not, go now
        // when their time has come, not the blocks retired here.
        supply.Stop();
        for (const Block &b : blocks) {
            if (b.size == snapshotrows::kBlockBytes)
                BlockSupply::Retire(b.base, b.size); // for a reload right after
            else
                ::munmap(b.base, b.size);
        }
        if (top)
            ::munmap(top, snapshotrows::kTopEntries * sizeof(Page));
        if (blockBases)
            ::munmap(blockBases, snapshotrows::kMaxBlocks * sizeof(const char *));
    }

    // Maps a block, `bytes` long, and numbers it.
    char *MapBlock(std::size_t bytes)
    {
        if (blocks.size() >= snapshotrows::kMaxBlocks)
            throw EDatabaseError(QCoreApplication::translate("engines::Snapshot",
                                                             "The result is too large to be held"));
        if (blocks.size() == blocks.capacity())
            blocks.reserve(blocks.size() * 2 + 16); // before the mapping: no block is left unowned
        char *p = bytes == snapshotrows::kBlockBytes ? supply.Take()
                                                     : BlockSupply::MapPresent(bytes);
        blockBases[blocks.size()] = p;
        blocks.push_back({p, bytes});
        return p;
    }

    // Writer side only. `align` (a power of two) matters for what is stored as a wider type
    // there, the directory's pages of row addresses; rows themselves are read with memcpy and
    // are packed without padding.
    char *Allocate(std::size_t bytes, std::size_t align = 1)
    {
        if (bytes > snapshotrows::kBlockBytes) {
            // Its own block, handed over whole; the current block stays open for later rows.
            const std::size_t size = snapshotrows::RoundUpToSystemPage(bytes);
            char *p = MapBlock(size);
            lastBlock = blocks.size() - 1;
            heldBeforeCurrent += size;
            Account();
            return p;
        }
        std::size_t at = (used + align - 1) & ~(align - 1);
        if (!current || at + bytes > snapshotrows::kBlockBytes) {
            if (current)
                heldBeforeCurrent += snapshotrows::kBlockBytes;
            current = MapBlock(snapshotrows::kBlockBytes);
            currentBlock = blocks.size() - 1;
            used = at = 0; // a block starts on a system page
            Account();
        }
        lastBlock = currentBlock;
        char *p = current + at;
        used = at + bytes;
        return p;
    }

    // Hands back the tail of the last allocation, `bytes` long, that only `kept` bytes of were
    // used. A block of its own is kept whole: it was mapped for this one allocation.
    void GiveBack(std::size_t bytes, std::size_t kept)
    {
        if (bytes <= snapshotrows::kBlockBytes)
            used -= bytes - kept;
    }

    // The memory held changes only when a block is mapped or the directory grows, not with
    // every row.
    void Account()
    {
        const std::size_t tablesTouched = snapshotrows::RoundUpToSystemPage(pages * sizeof(Page))
                                          + snapshotrows::RoundUpToSystemPage(
                                              blocks.size() * sizeof(const char *));
        byteCount.store(heldBeforeCurrent + (current ? snapshotrows::kBlockBytes : 0)
                            + tablesTouched,
                        std::memory_order_relaxed);
    }

    BlockSupply supply{snapshotrows::kBlockBytes};
    std::vector<Block> blocks;
    char *current = nullptr;
    std::size_t used = 0;              // bytes used of the current block
    std::size_t heldBeforeCurrent = 0; // whole blocks other than the current one
    std::size_t pages = 0;             // directory pages in use
    std::size_t currentBlock = 0;      // the current block's number
    std::size_t lastBlock = 0;         // the number of the block Allocate() last took from
    // Written by the writer before the release store of the published count, read by readers
    // after its acquire load: plain memory is enough.
    Page *top = nullptr;
    const char **blockBases = nullptr;
    std::atomic<std::size_t> byteCount{0};
};

// Most rows fit into what is left of the current block: they are written there at once, each
// value's room checked as it is written, without a pass over the cells for the row's size
// first. Writes the row in what is left of the current block, where it fits, and returns true;
// false where the row needs room made first (AppendRowMakingRoom: no current block, a new
// directory page, or the block's end met), with nothing of the snapshot changed.
template <class CellAt>
inline bool Snapshot::AppendRowInBlock(const CellAt &cellAt)
{
    using namespace snapshotrows;
    Impl &d = *impl_;
    const std::int64_t row = appended_;
    const auto page = static_cast<std::size_t>(row >> kPageShift);
    if (page >= d.pages || !d.current)
        return false;
    const auto n = static_cast<std::size_t>(StoredColumnCount());
    const std::size_t index = IndexBytes(n);
    // The room kept free beyond a value: never less than what the numbers after it take.
    const std::size_t room = kNumberRoom * n;
    if (kBlockBytes - d.used < index + room)
        return false;
    char *const r = d.current + d.used;
    char *const end = WriteCells<true>(r, cellAt, n, index, d.current + kBlockBytes, room);
    if (!end)
        return false;
    d.lastBlock = d.currentBlock;
    d.used = static_cast<std::size_t>(end - d.current);
    const Impl::Page &p = d.top[page];
    p.rows[row & (kPageRows - 1)] = static_cast<std::uint32_t>(
        (d.currentBlock - p.firstBlock) << kOffsetBits | static_cast<std::size_t>(r - d.current));
    appended_ = row + 1;
    return true;
}

template <class CellAt>
inline void Snapshot::AppendRowOf(const CellAt &cellAt, CellView *spill)
{
    Q_ASSERT(spill || StoredColumnCount() == 0);
    if (AppendRowInBlock(cellAt))
        return;
    const int n = StoredColumnCount();
    for (int i = 0; i < n; ++i)
        spill[i] = cellAt(static_cast<std::size_t>(i));
    AppendRowMakingRoom(spill);
}

} // namespace engines
