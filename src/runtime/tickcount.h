#pragma once

#include <cstdint>
#include <functional>

// Milliseconds since the system started, as an unsigned 32-bit count that wraps to 0 after
// 4294967295; differences are taken modulo 2^32.
std::uint32_t GetTickCount();

// Replaces the clock (tests use it to reach the wrap); an empty function restores the system's.
void SetTickCountSource(std::function<std::uint32_t()> source);
