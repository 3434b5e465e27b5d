/*
 * Backs ArenaBuffer with an anonymous private mapping that doubles as it grows and is unmapped on
 * destruction.
 */
#include "cellarena.h"

#include <sys/mman.h>

#include <new>

namespace loadbench {

namespace {
constexpr std::size_t kFirstCapacity = std::size_t(1) << 22;
} // namespace

ArenaBuffer::~ArenaBuffer()
{
    if (base)
        ::munmap(base, capacity);
}

void ArenaBuffer::Grow(std::size_t atLeast)
{
    std::size_t next = capacity ? capacity : kFirstCapacity;
    // From 4 MiB, a request for 5 MiB doubles once and maps 8 MiB.
    while (next < atLeast)
        next *= 2;
    void *p = base ? ::mremap(base, capacity, next, MREMAP_MAYMOVE)
                   : ::mmap(nullptr, next, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                            0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    // A failed mremap leaves the old block mapped and still owned.
    base = static_cast<char *>(p);
    capacity = next;
}

} // namespace loadbench
