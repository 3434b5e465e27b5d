#include "snapshot.h"

#include "snapshotrows.h"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <new>
#include <QCoreApplication>

namespace engines {

using namespace snapshotrows;

namespace {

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

// The directory's tables: large enough for any result, only their first pages ever touched.
void *MapOnFirstUse(std::size_t bytes)
{
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

} // namespace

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

void Snapshot::AppendRow(const CellView *cells)
{
    Q_ASSERT(cells || StoredColumnCount() == 0);
    if (!AppendRowInBlock([cells](std::size_t i) -> const CellView & { return cells[i]; }))
        AppendRowMakingRoom(cells);
}

void Snapshot::AppendRowMakingRoom(const CellView *cells)
{
    Q_ASSERT(cells || StoredColumnCount() == 0);
    const auto n = static_cast<std::size_t>(StoredColumnCount());
    const auto cellAt = [cells](std::size_t i) -> const CellView & { return cells[i]; };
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
        // The new page's row may still fit into what is left of the current block.
        if (AppendRowInBlock(cellAt))
            return;
    }

    // The row met the end of the current block (or there is none): it is written again where
    // its whole bound fits. At most this many bytes (a number may take fewer); what the cells
    // leave is given back.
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
        throw EDatabaseError(QCoreApplication::translate(
                                 "engines::Snapshot", "A row of %1 bytes is too large to be held")
                                 .arg(bound));
    char *const r = d.Allocate(bound);
    char *const end = WriteCells<false>(r, cellAt, n, index, nullptr, 0);
    d.GiveBack(bound, static_cast<std::size_t>(end - r));
    const std::size_t offset = static_cast<std::size_t>(r - d.blocks[d.lastBlock].base);
    d.top[page].rows[row & (kPageRows - 1)] = static_cast<std::uint32_t>(
        (d.lastBlock - d.top[page].firstBlock) << kOffsetBits | offset);
    appended_ = row + 1;
}

} // namespace engines
