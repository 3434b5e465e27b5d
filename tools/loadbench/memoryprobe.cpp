/*
 * Reads the resident page count from /proc/self/statm and converts it to bytes, with 0 for a
 * failed reading.
 */
#include "memoryprobe.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace loadbench {

std::size_t ResidentBytes()
{
    ::malloc_trim(0);
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    if (read != 2)
        return 0;
    // With 4096-byte pages, 1000 resident pages give 4,096,000.
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace loadbench
