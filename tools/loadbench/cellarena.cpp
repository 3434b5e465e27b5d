#include "cellarena.h"

#include <sys/mman.h>

#include <new>
#include <stdexcept>

namespace loadbench {

namespace {
constexpr std::size_t kFirstCapacity = std::size_t(1) << 22;
constexpr std::size_t kLimit = std::size_t(1) << 32; // the offsets are 32-bit
} // namespace

CellArena::CellArena() = default;
CellArena::~CellArena() = default;

CellArena::Buffer::~Buffer()
{
    if (base)
        ::munmap(base, capacity);
}

void CellArena::Buffer::Grow(std::size_t atLeast)
{
    if (atLeast > kLimit)
        throw std::runtime_error("the engine reference holds at most 4 GiB of values");
    std::size_t next = capacity ? capacity : kFirstCapacity;
    while (next < atLeast)
        next *= 2;
    void *p = base ? ::mremap(base, capacity, next, MREMAP_MAYMOVE)
                   : ::mmap(nullptr, next, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                            0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    base = static_cast<char *>(p);
    capacity = next;
}

} // namespace loadbench
