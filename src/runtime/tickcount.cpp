#include "tickcount.h"

#include <time.h>

namespace {
std::function<std::uint32_t()> &Source()
{
    static std::function<std::uint32_t()> source;
    return source;
}
} // namespace

std::uint32_t GetTickCount()
{
    if (const auto &source = Source())
        return source();
    // CLOCK_BOOTTIME keeps counting while the machine sleeps, as "since the system started" means.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u
                    + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

void SetTickCountSource(std::function<std::uint32_t()> source)
{
    Source() = std::move(source);
}
