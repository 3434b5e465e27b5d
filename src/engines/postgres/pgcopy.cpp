#include "pgcopy.h"
#include "pgnetorder.h"

#include <cstring>

namespace engines::postgres {

namespace {

constexpr char kCopySignature[] = "PGCOPY\n\377\r\n";
constexpr std::size_t kCopySignatureSize = 11;

} // namespace

BinaryCopyRows::BinaryCopyRows(std::vector<TypeOid> types, WallClock clock)
    : types_(std::move(types)), cells_(types_.size()), scratch_(types_.size()),
      clock_(std::move(clock))
{}

bool BinaryCopyRows::Append(const char *data, std::size_t size, Snapshot &into,
                            std::int64_t &appended)
{
    const char *p = data;
    const char *const end = data + size;
    if (!headerSeen_) {
        if (size < kCopySignatureSize + 8
            || std::memcmp(p, kCopySignature, kCopySignatureSize) != 0)
            return false;
        p += kCopySignatureSize + 4; // the flags: no OIDs in a COPY of a query
        const auto extension = static_cast<std::int32_t>(Be32(p));
        p += 4;
        if (extension < 0 || end - p < extension)
            return false;
        p += extension;
        headerSeen_ = true;
    }
    const int n = static_cast<int>(types_.size());
    while (p < end) {
        if (end - p < 2)
            return false;
        const auto fields = static_cast<std::int16_t>(Be16(p));
        p += 2;
        if (fields == -1 && !trailerSeen_) {
            trailerSeen_ = true;
            continue;
        }
        if (fields != n || trailerSeen_)
            return false;
        for (int i = 0; i < n; ++i) {
            if (end - p < 4)
                return false;
            const auto length = static_cast<std::int32_t>(Be32(p));
            p += 4;
            CellView &cell = cells_[i];
            if (length < 0) {
                cell.type = CellType::Null;
                continue;
            }
            if (end - p < length
                || !DecodeBinary(types_[i], p, static_cast<std::size_t>(length), cell, scratch_[i],
                                 clock_))
                return false;
            p += length;
        }
        into.AppendRow(cells_.data());
        ++appended;
    }
    return true;
}

} // namespace engines::postgres
