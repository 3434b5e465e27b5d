#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace engines {

// Blocks of memory for one writer thread, every page of them present and touched once. Making
// a page ready costs the kernel's zeroing and, on a virtual machine, the host's first mapping
// of it: a tenth of a load or more if the writer paid for it. Blocks are mapped in runs of
// BlocksPerRun, placed so that the system can back them with large pages, which cost a small
// part of that. After the writer's first run (a small result never starts a thread), a helper
// thread maps runs ahead of it, a few blocks at most, and the writer takes them ready; when
// the helper has fallen behind, the writer maps a run of its own. Each block is unmapped on
// its own.
//
// The blocks of a closed snapshot are not unmapped at once but retired (Retire): a load that
// starts before the UI thread's event loop next turns (a reload: the buttons close the data
// set and open it again in one handler) takes them first, their pages present and written
// already, and pays neither the kernel's zeroing nor, on a virtual machine that hands freed
// memory back to its host, the host's return of every page (at 10,000,000 rows more than
// half of what SQLite's own reading costs, on one processor). When the event loop turns, the
// retired blocks no load has begun to take are unmapped; those a load began to take before
// then stay for it until it stops (its Stop), and what it did not take is unmapped then. So
// a closed data set holds no memory once its handler has returned, and a reload holds no
// more than the larger of the two loads.
class BlockSupply {
public:
    // `blockBytes` is a multiple of the system's page.
    explicit BlockSupply(std::size_t blockBytes);
    ~BlockSupply();
    BlockSupply(const BlockSupply &) = delete;
    BlockSupply &operator=(const BlockSupply &) = delete;

    // A block of blockBytes, every page present; the caller unmaps or retires it. Zeroed,
    // unless it is a retired block of the same size, which holds what its last owner wrote.
    // Throws std::bad_alloc.
    char *Take();
    // No more blocks will be taken soon: the helper stops and the spare blocks are unmapped;
    // retired blocks this supply began to take and did not are unmapped once the event loop
    // has turned since. Take() still works afterwards (the writer maps its own).
    void Stop();
    // Blocks mapped and not taken (at most SpareLimit).
    std::size_t Spares() const;
    // Zeroed memory of any size (a multiple of the system's page), every page present and
    // touched once, mapped on the calling thread; in large pages where the size allows.
    static char *MapPresent(std::size_t bytes);
    // Hands back a block of `bytes` (a multiple of the system's page) that its owner no longer
    // uses, for a load that starts before the UI thread's event loop turns; unmapped then, or
    // at once without an application object (no event loop) or while FailMappingsAfter
    // refuses mappings. Any thread.
    static void Retire(char *block, std::size_t bytes);
    // Unmaps the retired blocks now, whoever was to take them: after a shortage of memory,
    // when the next allocation (the box that says why) must not wait for the event loop.
    static void GiveBackRetired();
    // Retired blocks not unmapped yet, for tests.
    static std::size_t RetiredBlocks();

    // For tests, in every build: after `mappings` more mappings of MapPresent (on any thread),
    // every one fails as the system's refusal does, with std::bad_alloc, until this is called
    // with a negative count (the default state). A shortage of memory that does not depend on
    // the machine, nor on how much address space a sanitizer reserves: retired blocks are
    // unmapped when it is armed and not kept while it is, so none stands in for a mapping.
    static void FailMappingsAfter(int mappings);

    static constexpr std::size_t SpareLimit = 4;
    // How many blocks the writer maps itself before the helper starts.
    static constexpr std::size_t BlocksBeforeHelper = 2;
    // Blocks mapped together (two blocks of 1 MiB: one large page).
    static constexpr std::size_t BlocksPerRun = 2;
    static_assert(SpareLimit % BlocksPerRun == 0 && BlocksBeforeHelper % BlocksPerRun == 0);

private:
    void KeepSpares(char *run, std::size_t from, std::size_t blocks);
    void Supply();
    void StartHelper();

    const std::size_t blockBytes_;
    std::size_t taken_ = 0;     // writer only
    bool drawsRetired_ = false; // writer only: has taken a retired block and not stopped
    mutable std::mutex mutex_;
    std::condition_variable wanted_;
    std::vector<char *> spares_;
    bool stopped_ = false; // no helper runs from now on
    std::thread helper_;
};

} // namespace engines
