#include "blocksupply.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtGlobal>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it with EINVAL
#endif

namespace engines {

namespace {

constexpr std::size_t kLargePage = std::size_t(2) << 20;

// Mappings left before FailMappingsAfter's refusal; negative: none is refused.
std::atomic<int> mappingsBeforeFailure{-1};

// The retired blocks (see BlockSupply). One size at a time: the snapshot's blocks.
struct Retired {
    std::mutex mutex;
    std::vector<char *> blocks;
    std::size_t bytes = 0;
    int drawing = 0;            // supplies that took a retired block and have not stopped
    bool turnPassed = false;    // the event loop turned while a supply was drawing
    bool releasePosted = false; // a release waits for the event loop's turn

    // Called with the mutex held; unmapping outside it would let a Take() see a block twice.
    void UnmapAll()
    {
        for (char *block : blocks)
            ::munmap(block, bytes);
        blocks.clear();
        turnPassed = false;
    }
};

Retired &TheRetired()
{
    static Retired retired;
    return retired;
}

// The event loop has turned: no load started in the handler that closed the snapshots.
void ReleaseRetired()
{
    Retired &r = TheRetired();
    const std::lock_guard lock(r.mutex);
    r.releasePosted = false;
    if (r.drawing == 0)
        r.UnmapAll();
    else
        r.turnPassed = true;
}

// Counts one mapping against FailMappingsAfter; throws when it is refused.
void CountMapping()
{
    int left = mappingsBeforeFailure.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0)
            throw std::bad_alloc();
        if (mappingsBeforeFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return;
    }
}

std::size_t SystemPage()
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

// One write a page, of the zero that is there. A page the kernel has made present can still
// cost its first touch from this process: on a virtual machine whose host keeps page tables
// of its own for the guest's, the first access through the program's address (the kernel
// zeroed the page through another) has the host build its entry, 5-6 microseconds a small
// page, about 100 ms per 64 MiB, five times the zeroing. Done here, on the thread that maps.
void TouchEveryPage(char *run, std::size_t bytes)
{
    const std::size_t page = SystemPage();
    for (std::size_t at = 0; at < bytes; at += page)
        static_cast<volatile char *>(run)[at] = 0;
}

} // namespace

// Memory that is a whole number of large pages is placed on their boundaries and asked for as
// large pages: one page table entry, one zeroing and one first touch for 2 MiB instead of 512
// (64 MiB made present and touched: 120 ms in small pages, 3 ms in large ones on the machine
// measured). Where the system gives no large pages, it is made of small ones.
char *BlockSupply::MapPresent(std::size_t bytes)
{
    Q_ASSERT(bytes > 0 && bytes % SystemPage() == 0);
    CountMapping();
    const std::size_t align = bytes % kLargePage == 0 ? kLargePage : SystemPage();
    const std::size_t mapped = bytes + align - SystemPage();
    void *raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    char *const start = static_cast<char *>(raw);
    char *const run = reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(start) + align - 1)
                                               & ~(align - 1));
    if (run != start)
        ::munmap(start, static_cast<std::size_t>(run - start));
    if (char *const end = run + bytes; end != start + mapped)
        ::munmap(end, static_cast<std::size_t>(start + mapped - end));

    if (align == kLargePage)
        ::madvise(run, bytes, MADV_HUGEPAGE); // a wish: refused, the memory stays in small pages
    if (::madvise(run, bytes, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
        // Not enough memory: said now, not by a fault in the middle of a row.
        ::munmap(run, bytes);
        throw std::bad_alloc();
    }
    // Populates the pages where the kernel could not be asked to, and makes every page's first
    // touch here in any case.
    TouchEveryPage(run, bytes);
    return run;
}

void BlockSupply::FailMappingsAfter(int mappings)
{
    mappingsBeforeFailure.store(mappings < 0 ? -1 : mappings, std::memory_order_relaxed);
    if (mappings >= 0)
        GiveBackRetired();
}

void BlockSupply::Retire(char *block, std::size_t bytes)
{
    Q_ASSERT(block && bytes > 0 && bytes % SystemPage() == 0);
    QCoreApplication *const app = QCoreApplication::instance();
    Retired &r = TheRetired();
    {
        const std::lock_guard lock(r.mutex);
        const bool keep = app && mappingsBeforeFailure.load(std::memory_order_relaxed) < 0
                          && (r.blocks.empty() || r.bytes == bytes);
        if (keep) {
            try {
                r.blocks.push_back(block);
                r.bytes = bytes;
            } catch (const std::bad_alloc &) {
                ::munmap(block, bytes);
                return;
            }
            if (r.releasePosted)
                return;
            r.releasePosted = true;
        } else {
            ::munmap(block, bytes);
            return;
        }
    }
    // Posted to the application object, whose thread's event loop decides when the handler
    // that closed the snapshot has returned.
    QMetaObject::invokeMethod(
        app, [] { ReleaseRetired(); }, Qt::QueuedConnection);
}

void BlockSupply::GiveBackRetired()
{
    Retired &r = TheRetired();
    const std::lock_guard lock(r.mutex);
    r.UnmapAll();
}

std::size_t BlockSupply::RetiredBlocks()
{
    Retired &r = TheRetired();
    const std::lock_guard lock(r.mutex);
    return r.blocks.size();
}

// Called with the mutex held. Blocks beyond the limit are given back at once.
void BlockSupply::KeepSpares(char *run, std::size_t from, std::size_t blocks)
{
    // Taken from the back: the run's earlier blocks first.
    for (std::size_t i = blocks; i-- > from;) {
        char *const block = run + i * blockBytes_;
        if (spares_.size() < SpareLimit)
            spares_.push_back(block);
        else
            ::munmap(block, blockBytes_);
    }
}

BlockSupply::BlockSupply(std::size_t blockBytes) : blockBytes_(blockBytes)
{
    Q_ASSERT(blockBytes > 0 && blockBytes % SystemPage() == 0);
}

BlockSupply::~BlockSupply()
{
    Stop();
}

char *BlockSupply::Take()
{
    ++taken_;
    {
        Retired &r = TheRetired();
        const std::lock_guard lock(r.mutex);
        if (!r.blocks.empty() && r.bytes == blockBytes_) {
            char *const block = r.blocks.back();
            r.blocks.pop_back();
            if (!drawsRetired_) {
                drawsRetired_ = true;
                ++r.drawing;
            }
            return block;
        }
    }
    std::unique_lock lock(mutex_);
    if (!stopped_ && !helper_.joinable() && taken_ > BlocksBeforeHelper)
        StartHelper();
    if (!spares_.empty()) {
        char *block = spares_.back();
        spares_.pop_back();
        wanted_.notify_one();
        return block;
    }
    // The helper has fallen behind, or there is none: a run of the writer's own, whose other
    // blocks wait as spares while the limit allows (the helper may have filled it meanwhile).
    // Once stopped, one block: no spare is kept while nothing takes it.
    const std::size_t blocks = stopped_ ? 1 : BlocksPerRun;
    lock.unlock();
    char *const run = MapPresent(blockBytes_ * blocks);
    lock.lock();
    KeepSpares(run, 1, blocks);
    return run;
}

// Called with the mutex held: the helper waits for it before it looks at anything.
void BlockSupply::StartHelper()
{
    try {
        helper_ = std::thread([this] { Supply(); });
    } catch (const std::system_error &) {
        // No thread to be had: the writer maps its own blocks, as it did before the helper.
        stopped_ = true;
    }
}

void BlockSupply::Supply()
{
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (spares_.size() + BlocksPerRun > SpareLimit) {
            wanted_.wait(lock);
            continue;
        }
        lock.unlock();
        char *run = nullptr;
        try {
            run = MapPresent(blockBytes_ * BlocksPerRun);
        } catch (const std::bad_alloc &) {
            // The writer will meet the same shortage on its own mapping and report it.
            return;
        }
        lock.lock();
        KeepSpares(run, 0, BlocksPerRun);
    }
}

void BlockSupply::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wanted_.notify_one();
    if (helper_.joinable())
        helper_.join();
    for (char *block : spares_)
        ::munmap(block, blockBytes_);
    spares_.clear();
    if (drawsRetired_) {
        drawsRetired_ = false;
        Retired &r = TheRetired();
        const std::lock_guard lock(r.mutex);
        if (--r.drawing == 0 && r.turnPassed)
            r.UnmapAll();
    }
}

std::size_t BlockSupply::Spares() const
{
    std::lock_guard lock(mutex_);
    return spares_.size();
}

} // namespace engines
