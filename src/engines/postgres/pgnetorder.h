#pragma once

#include <cstdint>

// The integers of the server's binary formats, which are big-endian; `p` points at as many
// bytes as the integer has.
namespace engines::postgres {

inline std::uint16_t Be16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}

inline std::uint32_t Be32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8)
           | u[3];
}

inline std::uint64_t Be64(const char *p)
{
    return (std::uint64_t(Be32(p)) << 32) | Be32(p + 4);
}

} // namespace engines::postgres
