#include "blocksupply.h"

#include <sys/mman.h>

#include <new>
#include <system_error>

namespace engines {

char *BlockSupply::MapPresent(std::size_t bytes)
{
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<char *>(p);
}

BlockSupply::BlockSupply(std::size_t blockBytes)
    : blockBytes_(blockBytes)
{
}

BlockSupply::~BlockSupply()
{
    Stop();
}

char *BlockSupply::Take()
{
    ++taken_;
    {
        std::lock_guard lock(mutex_);
        if (!stopped_ && !helper_.joinable() && taken_ > BlocksBeforeHelper)
            StartHelper();
        if (!spares_.empty()) {
            char *block = spares_.back();
            spares_.pop_back();
            wanted_.notify_one();
            return block;
        }
    }
    return MapPresent(blockBytes_);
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
        if (spares_.size() >= SpareLimit) {
            wanted_.wait(lock);
            continue;
        }
        lock.unlock();
        char *block = nullptr;
        try {
            block = MapPresent(blockBytes_);
        } catch (const std::bad_alloc &) {
            // The writer will meet the same shortage on its own mapping and report it.
            return;
        }
        lock.lock();
        spares_.push_back(block);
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
}

std::size_t BlockSupply::Spares() const
{
    std::lock_guard lock(mutex_);
    return spares_.size();
}

} // namespace engines
