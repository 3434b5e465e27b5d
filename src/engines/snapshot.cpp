#include "snapshot.h"

#include "blocksupply.h"
#include "core/exceptions.h"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <new>
#include <QCoreApplication>

namespace engines {

namespace {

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

std::size_t IndexBytes(std::size_t columns)
{
    return columns > kStride ? (columns - 1) / kStride * 4 : 0;
}

unsigned IntegerBytes(std::int64_t v)
{
    if (v == 0)
        return 0;
    const auto magnitude = static_cast<std::uint64_t>(v ^ (v >> 63));
    const int bits = 64 - std::countl_zero(magnitude);
    return static_cast<unsigned>(bits + 8) / 8; // and a sign bit
}

unsigned RealBytes(std::uint64_t bits)
{
    return bits == 0 ? 0 : 8 - static_cast<unsigned>(std::countr_zero(bits)) / 8;
}

unsigned VarintBytes(std::uint64_t v)
{
    unsigned n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

char *PutVarint(char *p, std::uint64_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

const char *GetVarint(const char *p, std::uint64_t &v)
{
    v = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*p++);
        v |= std::uint64_t(byte & 0x7f) << shift;
        if (byte < 0x80)
            return p;
    }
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

// The cell after the one at `p`.
const char *SkipCell(const char *p)
{
    const unsigned size = static_cast<unsigned char>(*p++) >> 4;
    if (size != kLongLength)
        return p + size;
    std::uint64_t length;
    p = GetVarint(p, length);
    return p + length;
}

std::size_t RoundUpToSystemPage(std::size_t n)
{
    return (n + kSystemPage - 1) & ~(kSystemPage - 1);
}

bool HasBytes(CellType type)
{
    constexpr unsigned kWithBytes = 1u << unsigned(CellType::Text) | 1u << unsigned(CellType::Blob)
                                    | 1u << unsigned(CellType::Decimal);
    return (kWithBytes >> static_cast<unsigned>(type)) & 1u;
}

// The directory's tables: large enough for any result, only their first pages ever touched.
void *MapOnFirstUse(std::size_t bytes)
{
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

} // namespace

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
            if (b.size == kBlockBytes)
                BlockSupply::Retire(b.base, b.size); // for a reload right after
            else
                ::munmap(b.base, b.size);
        }
        if (top)
            ::munmap(top, kTopEntries * sizeof(Page));
        if (blockBases)
            ::munmap(blockBases, kMaxBlocks * sizeof(const char *));
    }

    // Maps a block, `bytes` long, and numbers it.
    char *MapBlock(std::size_t bytes)
    {
        if (blocks.size() >= kMaxBlocks)
            throw EDatabaseError(QCoreApplication::translate("engines::Snapshot",
                                                             "The result is too large to be held"));
        if (blocks.size() == blocks.capacity())
            blocks.reserve(blocks.size() * 2 + 16); // before the mapping: no block is left unowned
        char *p = bytes == kBlockBytes ? supply.Take() : BlockSupply::MapPresent(bytes);
        blockBases[blocks.size()] = p;
        blocks.push_back({p, bytes});
        return p;
    }

    // Writer side only. `align` (a power of two) matters for what is stored as a wider type
    // there, the directory's pages of row addresses; rows themselves are read with memcpy and
    // are packed without padding.
    char *Allocate(std::size_t bytes, std::size_t align = 1)
    {
        if (bytes > kBlockBytes) {
            // Its own block, handed over whole; the current block stays open for later rows.
            const std::size_t size = RoundUpToSystemPage(bytes);
            char *p = MapBlock(size);
            lastBlock = blocks.size() - 1;
            heldBeforeCurrent += size;
            Account();
            return p;
        }
        std::size_t at = (used + align - 1) & ~(align - 1);
        if (!current || at + bytes > kBlockBytes) {
            if (current)
                heldBeforeCurrent += kBlockBytes;
            current = MapBlock(kBlockBytes);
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
        if (bytes <= kBlockBytes)
            used -= bytes - kept;
    }

    // The memory held changes only when a block is mapped or the directory grows, not with
    // every row.
    void Account()
    {
        const std::size_t tablesTouched = RoundUpToSystemPage(pages * sizeof(Page))
                                          + RoundUpToSystemPage(blocks.size()
                                                                * sizeof(const char *));
        byteCount.store(heldBeforeCurrent + (current ? kBlockBytes : 0) + tablesTouched,
                        std::memory_order_relaxed);
    }

    BlockSupply supply{kBlockBytes};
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

Snapshot::Snapshot(std::vector<Column> columns, int hiddenColumns)
    : columns_(std::move(columns)), hiddenColumns_(hiddenColumns), impl_(std::make_unique<Impl>())
{
    Q_ASSERT(hiddenColumns >= 0);
    // The directory's top level is large enough for any result; only its first pages are used.
    impl_->top = static_cast<Impl::Page *>(MapOnFirstUse(kTopEntries * sizeof(Impl::Page)));
    impl_->blockBases = static_cast<const char **>(
        MapOnFirstUse(kMaxBlocks * sizeof(const char *)));
}

Snapshot::~Snapshot() = default;

CellView Snapshot::Cell(std::int64_t row, int column) const
{
    Q_ASSERT(column >= 0 && column < StoredColumnCount());
    // A reader's row is published; the writer may read what it appended since (its own count).
    Q_ASSERT(row >= 0 && (row < PublishedRows() || row < appended_));
    const Impl::Page &page = impl_->top[row >> kPageShift];
    const std::uint32_t where = page.rows[row & (kPageRows - 1)];
    const char *r = impl_->blockBases[page.firstBlock + (where >> kOffsetBits)]
                    + (where & ((std::uint32_t(1) << kOffsetBits) - 1));
    const auto c = static_cast<std::size_t>(column);
    const char *p = r + IndexBytes(static_cast<std::size_t>(StoredColumnCount()));
    if (c >= kStride) {
        std::uint32_t offset;
        std::memcpy(&offset, r + (c / kStride - 1) * 4, 4);
        p = r + offset;
    }
    for (std::size_t i = c % kStride; i > 0; --i)
        p = SkipCell(p);

    const auto tag = static_cast<unsigned char>(*p++);
    CellView cell;
    cell.type = static_cast<CellType>(tag & 0x0f);
    const unsigned size = tag >> 4;
    switch (cell.type) {
    case CellType::Null:
        break;
    case CellType::Real: {
        std::uint64_t bits = 0;
        std::memcpy(reinterpret_cast<char *>(&bits) + (8 - size), p, size);
        std::memcpy(&cell.real, &bits, sizeof cell.real);
        break;
    }
    case CellType::Text:
    case CellType::Blob:
    case CellType::Decimal: {
        std::uint64_t length = size;
        if (size == kLongLength)
            p = GetVarint(p, length);
        cell.bytes = std::string_view(p, static_cast<std::size_t>(length));
        break;
    }
    default: {
        std::uint64_t bits = 0;
        std::memcpy(&bits, p, size);
        if (size) {
            const unsigned shift = 64 - 8 * size; // sign-extend from the top stored bit
            cell.integer = static_cast<std::int64_t>(bits << shift) >> shift;
        }
        break;
    }
    }
    return cell;
}

void Snapshot::EndAppending()
{
    impl_->supply.Stop();
}

std::size_t Snapshot::ByteCount() const
{
    return impl_->byteCount.load(std::memory_order_relaxed);
}

namespace {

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
template <bool Checked>
char *WriteCells(char *r, const CellView *cells, std::size_t n, std::size_t index,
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
            const CellView &c = cells[i];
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

} // namespace

void Snapshot::AppendRow(const CellView *cells)
{
    Q_ASSERT(cells || StoredColumnCount() == 0);
    const auto n = static_cast<std::size_t>(StoredColumnCount());
    const std::size_t index = IndexBytes(n);

    Impl &d = *impl_;
    const std::int64_t row = appended_;
    const std::size_t page = static_cast<std::size_t>(row >> kPageShift);
    if (page >= d.pages) {
        if (page >= kTopEntries)
            throw EDatabaseError(QCoreApplication::translate(
                "engines::Snapshot", "The result has too many rows to be held"));
        if (d.current && d.currentBlock + 1 != d.blocks.size()) {
            d.heldBeforeCurrent += kBlockBytes;
            d.current = nullptr;
        }
        d.top[page].rows = reinterpret_cast<std::uint32_t *>(
            d.Allocate(kPageRows * sizeof(std::uint32_t), alignof(std::uint32_t)));
        d.top[page].firstBlock = d.currentBlock;
        d.pages = page + 1;
        d.Account();
    }

    // Most rows fit into what is left of the current block: they are written there at once,
    // each value's room checked as it is written, without a pass over the cells for the row's
    // size first. A row that meets the block's end is written again where its whole bound fits.
    // The room kept free beyond a value: never less than what the numbers after it take.
    const std::size_t room = kNumberRoom * n;
    char *r = d.current ? d.current + d.used : nullptr;
    char *end = nullptr;
    if (r && kBlockBytes - d.used >= index + room) {
        end = WriteCells<true>(r, cells, n, index, d.current + kBlockBytes, room);
        if (end) {
            d.lastBlock = d.currentBlock;
            d.used = static_cast<std::size_t>(end - d.current);
        }
    }
    if (!end) {
        // At most this many bytes (a number may take fewer); what the cells leave is given back.
        std::size_t bound = index;
        for (std::size_t i = 0; i < n; ++i) {
            if (HasBytes(cells[i].type)) {
                const std::size_t length = cells[i].bytes.size();
                bound += 1 + (length < kLongLength ? 0 : VarintBytes(length)) + length;
            } else {
                bound += kNumberRoom;
            }
        }
        // Offsets within a row are 32-bit: a row of 4 GiB or more cannot be held.
        if (bound > 0xFFFFFFFFu)
            throw EDatabaseError(
                QCoreApplication::translate("engines::Snapshot",
                                            "A row of %1 bytes is too large to be held")
                    .arg(bound));
        r = d.Allocate(bound);
        end = WriteCells<false>(r, cells, n, index, nullptr, 0);
        d.GiveBack(bound, static_cast<std::size_t>(end - r));
    }
    const std::size_t offset = static_cast<std::size_t>(r - d.blocks[d.lastBlock].base);
    d.top[page].rows[row & (kPageRows - 1)] = static_cast<std::uint32_t>(
        (d.lastBlock - d.top[page].firstBlock) << kOffsetBits | offset);
    appended_ = row + 1;
}

} // namespace engines
