#include "snapshot.h"

#include "core/exceptions.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace engines {

namespace {

// Rows are packed into blocks of this size; a row that does not fit into one gets a block of
// its own. Blocks come straight from mmap, so a closed snapshot gives its memory back to the
// system at once (the heap would keep it, and twenty reloads in a row would creep). They are
// mapped with all their pages present: a block is filled at once anyway, and taking its pages
// one fault at a time costs nearly twice as much (on a virtual machine, a tenth of a load).
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

// The row directory: a fixed top-level table of pages, each page holding the addresses of
// kPageRows rows. Pages are taken from the blocks, so they never move either; they are
// aligned there, since rows before them leave the block's fill at any byte.
constexpr int kPageShift = 12;
constexpr std::int64_t kPageRows = std::int64_t(1) << kPageShift;
constexpr std::size_t kTopEntries = std::size_t(1) << 16; // 268,435,456 rows
constexpr std::size_t kSystemPage = 4096;

// Row layout: one type byte per column, then one 8-byte slot per column (the value for
// numbers, the offset and length of the bytes within the row for Text, Blob and Decimal),
// then the bytes. Slots are read with memcpy, so rows need no alignment padding.
constexpr std::size_t kSlotBytes = 8;

std::size_t RoundUpToSystemPage(std::size_t n)
{
    return (n + kSystemPage - 1) & ~(kSystemPage - 1);
}

bool HasBytes(CellType type)
{
    return type == CellType::Text || type == CellType::Blob || type == CellType::Decimal;
}

enum class Pages { OnFirstUse, Present };

void *MapZeroed(std::size_t bytes, Pages pages)
{
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (pages == Pages::Present ? MAP_POPULATE : 0);
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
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

    ~Impl()
    {
        for (const Block &b : blocks)
            ::munmap(b.base, b.size);
        if (top)
            ::munmap(top, kTopEntries * sizeof(const char **));
    }

    // Writer side only. `align` (a power of two) matters for what is stored as a wider type
    // there, the directory's pages of row addresses; rows themselves are read with memcpy and
    // are packed without padding.
    char *Allocate(std::size_t bytes, std::size_t align = 1)
    {
        if (bytes > kBlockBytes) {
            // Its own block, handed over whole; the current block stays open for later rows.
            const std::size_t size = RoundUpToSystemPage(bytes);
            char *p = static_cast<char *>(MapZeroed(size, Pages::Present));
            blocks.push_back({p, size});
            heldBeforeCurrent += size;
            Account();
            return p;
        }
        std::size_t at = (used + align - 1) & ~(align - 1);
        if (!current || at + bytes > kBlockBytes) {
            if (current)
                heldBeforeCurrent += kBlockBytes;
            current = static_cast<char *>(MapZeroed(kBlockBytes, Pages::Present));
            blocks.push_back({current, kBlockBytes});
            used = at = 0; // a block starts on a system page
            Account();
        }
        char *p = current + at;
        used = at + bytes;
        return p;
    }

    // The memory held changes only when a block is mapped or the directory grows, not with
    // every row.
    void Account()
    {
        const std::size_t topTouched = RoundUpToSystemPage(pages * sizeof(const char **));
        byteCount.store(heldBeforeCurrent + (current ? kBlockBytes : 0) + topTouched,
                        std::memory_order_relaxed);
    }

    std::vector<Block> blocks;
    char *current = nullptr;
    std::size_t used = 0;              // bytes used of the current block
    std::size_t heldBeforeCurrent = 0; // whole blocks other than the current one
    std::size_t pages = 0;             // directory pages in use
    // Written by the writer before the release store of the published count, read by readers
    // after its acquire load: plain memory is enough.
    const char ***top = nullptr;
    std::atomic<std::size_t> byteCount{0};
};

Snapshot::Snapshot(std::vector<Column> columns)
    : columns_(std::move(columns)), impl_(std::make_unique<Impl>())
{
    // The directory's top level is large enough for any result; only its first pages are used.
    impl_->top = static_cast<const char ***>(MapZeroed(kTopEntries * sizeof(const char **), Pages::OnFirstUse));
}

Snapshot::~Snapshot() = default;

CellView Snapshot::Cell(std::int64_t row, int column) const
{
    const char *r = impl_->top[row >> kPageShift][row & (kPageRows - 1)];
    const std::size_t n = columns_.size();
    CellView cell;
    cell.type = static_cast<CellType>(static_cast<unsigned char>(r[column]));
    const char *slot = r + n + kSlotBytes * static_cast<std::size_t>(column);
    switch (cell.type) {
    case CellType::Null:
        break;
    case CellType::Real:
        std::memcpy(&cell.real, slot, sizeof cell.real);
        break;
    case CellType::Text:
    case CellType::Blob:
    case CellType::Decimal: {
        std::uint32_t offset, length;
        std::memcpy(&offset, slot, 4);
        std::memcpy(&length, slot + 4, 4);
        cell.bytes = std::string_view(r + offset, length);
        break;
    }
    default:
        std::memcpy(&cell.integer, slot, sizeof cell.integer);
        break;
    }
    return cell;
}

std::size_t Snapshot::ByteCount() const
{
    return impl_->byteCount.load(std::memory_order_relaxed);
}

void Snapshot::AppendRow(const CellView *cells)
{
    const std::size_t n = columns_.size();
    const std::size_t fixed = n * (1 + kSlotBytes);
    std::size_t size = fixed;
    for (std::size_t i = 0; i < n; ++i) {
        if (HasBytes(cells[i].type))
            size += cells[i].bytes.size();
    }
    // Offsets and lengths within a row are 32-bit: a row of 4 GiB or more cannot be held.
    if (size > 0xFFFFFFFFu)
        throw EDatabaseError(QStringLiteral("A row of %1 bytes is too large to be held").arg(size));

    Impl &d = *impl_;
    const std::int64_t row = appended_;
    const std::size_t page = static_cast<std::size_t>(row >> kPageShift);
    if (page >= d.pages) {
        if (page >= kTopEntries)
            throw EDatabaseError(QStringLiteral("The result has too many rows to be held"));
        d.top[page] = reinterpret_cast<const char **>(
            d.Allocate(kPageRows * sizeof(const char *), alignof(const char *)));
        d.pages = page + 1;
        d.Account();
    }

    char *r = d.Allocate(size);
    char *slot = r + n;
    std::size_t offset = fixed;
    for (std::size_t i = 0; i < n; ++i, slot += kSlotBytes) {
        const CellView &c = cells[i];
        r[i] = static_cast<char>(c.type);
        switch (c.type) {
        case CellType::Null:
            break;
        case CellType::Real:
            std::memcpy(slot, &c.real, sizeof c.real);
            break;
        case CellType::Text:
        case CellType::Blob:
        case CellType::Decimal: {
            const auto off = static_cast<std::uint32_t>(offset);
            const auto len = static_cast<std::uint32_t>(c.bytes.size());
            std::memcpy(slot, &off, 4);
            std::memcpy(slot + 4, &len, 4);
            if (len)
                std::memcpy(r + offset, c.bytes.data(), len);
            offset += len;
            break;
        }
        default:
            std::memcpy(slot, &c.integer, sizeof c.integer);
            break;
        }
    }
    d.top[page][row & (kPageRows - 1)] = r;
    appended_ = row + 1;
}

} // namespace engines
