#pragma once

#include <QString>

#include <cstdint>

namespace engines {

// The error code of a write that found no row, or more than one, to change.
inline constexpr std::int32_t kConcurrencyViolation = std::int32_t(0x80040E38u);

// An optimistic write must touch exactly one row; otherwise the engine rolls back and this
// throws the conflict error. `table` is the table's name as the message should show it.
void CheckOneRowTouched(std::int64_t touched, const QString &table);

} // namespace engines
