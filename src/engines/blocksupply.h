#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace engines {

// Blocks of memory for one writer thread, every page of them present. Making a page present
// means the kernel zeroing it, about a millisecond a megabyte on a virtual machine: a tenth
// of a load if the writer paid for it. After the writer's first blocks (a small result never
// starts a thread), a helper thread maps blocks ahead of it, a few at most, and the writer
// takes them ready; when the helper has fallen behind, the writer maps its own.
class BlockSupply {
public:
    explicit BlockSupply(std::size_t blockBytes);
    ~BlockSupply();
    BlockSupply(const BlockSupply &) = delete;
    BlockSupply &operator=(const BlockSupply &) = delete;

    // A zeroed block of blockBytes; the caller unmaps it. Throws std::bad_alloc.
    char *Take();
    // No more blocks will be taken soon: the helper stops and the spare blocks are unmapped.
    // Take() still works afterwards (the writer maps its own).
    void Stop();
    // Blocks mapped ahead and not taken (at most SpareLimit).
    std::size_t Spares() const;
    // A zeroed block of any size, every page present, mapped on the calling thread.
    static char *MapPresent(std::size_t bytes);

    static constexpr std::size_t SpareLimit = 4;
    // How many blocks the writer maps itself before the helper starts.
    static constexpr std::size_t BlocksBeforeHelper = 2;

private:
    void Supply();
    void StartHelper();

    const std::size_t blockBytes_;
    std::size_t taken_ = 0; // writer only
    mutable std::mutex mutex_;
    std::condition_variable wanted_;
    std::vector<char *> spares_;
    bool stopped_ = false; // no helper runs from now on
    std::thread helper_;
};

} // namespace engines
