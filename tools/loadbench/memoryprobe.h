#pragma once

#include <cstddef>

namespace loadbench {

// Resident memory of this process, after handing the heap's free pages back to the system:
// what the process holds, not what the allocator happens to keep cached.
std::size_t ResidentBytes();

} // namespace loadbench
