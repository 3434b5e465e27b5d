#include "pgtypes.h"
#include "pgnetorder.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace engines::postgres {

namespace {

// PostgreSQL counts dates and times from 2000-01-01.
constexpr std::int64_t kPgEpochDays = 10957;
constexpr std::int64_t kUsPerDay = 86400000000LL;
constexpr std::int64_t kFirstTimestampUs = -211813488000000000LL;
constexpr std::int64_t kEndTimestampUs = 9223371331200000000LL;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

void SetText(CellView &cell, std::string_view text)
{
    cell.type = CellType::Text;
    cell.bytes = text;
}

// Sets the cell to the text form of a special value (infinity, NaN), kept in `scratch`.
void SetSpecial(CellView &cell, std::string &scratch, const char *text)
{
    scratch.assign(text);
    SetText(cell, scratch);
}

// The four decimal digits of a base-10000 digit (0..9999).
void PutGroup(char *out, int d)
{
    out[0] = static_cast<char>('0' + d / 1000);
    out[1] = static_cast<char>('0' + d / 100 % 10);
    out[2] = static_cast<char>('0' + d / 10 % 10);
    out[3] = static_cast<char>('0' + d % 10);
}

bool DecodeNumeric(const char *data, std::size_t size, CellView &cell, std::string &scratch)
{
    if (size < 8)
        return false;
    const int ndigits = Be16(data);
    const int weight = static_cast<std::int16_t>(Be16(data + 2));
    const std::uint16_t sign = Be16(data + 4);
    const int dscale = Be16(data + 6);
    if (size != 8 + 2 * std::size_t(ndigits))
        return false;
    switch (sign) {
    case 0xC000:
        SetSpecial(cell, scratch, "NaN");
        return true;
    case 0xD000:
        SetSpecial(cell, scratch, "Infinity");
        return true;
    case 0xF000:
        SetSpecial(cell, scratch, "-Infinity");
        return true;
    case 0x0000:
    case 0x4000:
        break;
    default:
        return false;
    }
    auto digit = [&](int i) -> int { return i >= 0 && i < ndigits ? Be16(data + 8 + 2 * i) : 0; };
    // The server writes base-10000 digits, at most 16383 decimals (its own limit) and nothing
    // beyond them: anything else would come out as some other number.
    if (dscale > 0x3FFF)
        return false;
    for (int i = 0; i < ndigits; ++i) {
        const int d = digit(i);
        if (d > 9999)
            return false;
        const long first = (long(i) - weight - 1) * 4; // the group's first decimal place
        if (first + 4 > dscale) {
            const long dropped = first + 4 - dscale; // trailing places of the group not written
            static constexpr int kPowers[] = {1, 10, 100, 1000, 10000};
            if (d % kPowers[std::min(dropped, 4L)] != 0)
                return false;
        }
    }

    // Written digit by digit into room made once (formatting each group with snprintf was a
    // fifth of the fetch of a table with one numeric column, appending each group a tenth).
    const std::size_t room = 2 + std::size_t(std::max(weight + 1, 1)) * 4 + std::size_t(dscale);
    if (scratch.size() < room)
        scratch.resize(room);
    char *const text = scratch.data();
    char *p = text;
    if (sign == 0x4000)
        *p++ = '-';
    // The integer part: groups 0..weight of base 10000, the first without leading zeros.
    if (weight < 0) {
        *p++ = '0';
    } else {
        for (int i = 0; i <= weight; ++i) {
            char group[4];
            const int d = digit(i);
            PutGroup(group, d);
            const int leadingZeros = i > 0 ? 0 : d >= 1000 ? 0 : d >= 100 ? 1 : d >= 10 ? 2 : 3;
            std::memcpy(p, group + leadingZeros, static_cast<std::size_t>(4 - leadingZeros));
            p += 4 - leadingZeros;
        }
    }
    // The fraction: exactly dscale digits, from the groups after the weight.
    if (dscale > 0) {
        *p++ = '.';
        int written = 0;
        for (int i = weight + 1; written < dscale; ++i) {
            char group[4];
            PutGroup(group, digit(i));
            const int n = std::min(4, dscale - written);
            std::memcpy(p, group, static_cast<std::size_t>(n));
            p += n;
            written += n;
        }
    }
    Q_ASSERT(std::size_t(p - text) <= room);
    cell.type = CellType::Decimal;
    cell.bytes = std::string_view(text, static_cast<std::size_t>(p - text));
    return true;
}

// ---- text forms (DateStyle ISO) -------------------------------------------------------------

// Reads `digits` decimal digits (at least that many with `atLeast`); false past `limit`, so that
// no count of digits can wrap the value.
bool ParseUnsigned(std::string_view &s, std::size_t digits, unsigned &value, bool atLeast = false,
                   unsigned limit = 999'999'999)
{
    std::size_t n = 0;
    value = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && (atLeast || n < digits)) {
        value = value * 10 + unsigned(s[n] - '0');
        if (value > limit)
            return false;
        ++n;
    }
    if (n < digits)
        return false;
    s.remove_prefix(n);
    return true;
}

bool Expect(std::string_view &s, char c)
{
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

bool EndsWithBc(std::string_view &s)
{
    if (s.size() >= 3 && s.substr(s.size() - 3) == " BC") {
        s.remove_suffix(3);
        return true;
    }
    return false;
}

// Far beyond any year the server writes (dates end in 5874897, timestamps in 294276), and near
// enough that a timestamp's milliseconds stay well inside 64 bits.
constexpr unsigned kLatestYear = 9'999'999;

bool IsLeapYear(std::int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned DaysInMonth(std::int64_t year, unsigned month)
{
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A date as the server writes it: a day that exists, of a year from 1 on (1 BC is year 0).
bool ParseDate(std::string_view &s, std::int64_t &days, bool bc)
{
    unsigned y, m, d;
    if (!ParseUnsigned(s, 4, y, true, kLatestYear) || !Expect(s, '-') || !ParseUnsigned(s, 2, m)
        || !Expect(s, '-') || !ParseUnsigned(s, 2, d))
        return false;
    const std::int64_t year = bc ? 1 - std::int64_t(y) : std::int64_t(y);
    if (y == 0 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(year, m))
        return false;
    days = DaysFromCivil(year, m, d);
    return true;
}

// What follows a timestamptz's time: the zone's offset, "+05", "-03:30" or "+05:53:28".
bool IsUtcOffset(std::string_view s)
{
    if (s.empty() || (s.front() != '+' && s.front() != '-'))
        return false;
    s.remove_prefix(1);
    unsigned hh, mm, ss;
    if (!ParseUnsigned(s, 2, hh) || hh > 15)
        return false;
    if (!s.empty() && (!Expect(s, ':') || !ParseUnsigned(s, 2, mm) || mm > 59))
        return false;
    if (!s.empty() && (!Expect(s, ':') || !ParseUnsigned(s, 2, ss) || ss > 59))
        return false;
    return s.empty();
}

// A numeric as the server writes it: "-12.340", never with an exponent.
bool IsDecimalText(std::string_view s)
{
    if (!s.empty() && s.front() == '-')
        s.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9')
        ++digits;
    if (digits == 0)
        return false;
    s.remove_prefix(digits);
    if (s.empty())
        return true;
    if (s.front() != '.' || s.size() == 1)
        return false;
    return s.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

bool IsInfinityText(std::string_view s)
{
    return s == "infinity" || s == "-infinity";
}

// A timestamp as the server writes it; the cell holds the text itself, which is exact to the
// microsecond and, for a timestamptz, carries the offset of the session's zone.
bool DecodeTimestampText(std::string_view text, CellView &cell)
{
    std::string_view s = text;
    const bool bc = EndsWithBc(s);
    std::int64_t days;
    unsigned hh, mi, ss;
    if (!ParseDate(s, days, bc) || !Expect(s, ' ') || !ParseUnsigned(s, 2, hh) || !Expect(s, ':')
        || !ParseUnsigned(s, 2, mi) || !Expect(s, ':') || !ParseUnsigned(s, 2, ss) || hh > 23
        || mi > 59 || ss > 59)
        return false;
    if (!s.empty() && s.front() == '.') {
        s.remove_prefix(1);
        std::size_t k = 0;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9')
            ++k;
        if (k == 0 || k > 6)
            return false;
        s.remove_prefix(k);
    }
    if (!s.empty() && !IsUtcOffset(s))
        return false;
    SetText(cell, text);
    return true;
}

// ---- the server's text forms, written here from binary values ----------------------------

// The proleptic Gregorian date of a day count since 1970-01-01 (astronomical years).
void CivilFromDays(std::int64_t z, std::int64_t &year, unsigned &month, unsigned &day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = std::int64_t(yoe) + era * 400 + (month <= 2);
}

// The texts below are written into a buffer of the caller's and copied out once: appended
// character by character to a std::string, the text of a timestamp was a fifth of the fetch of
// a table with one timestamptz column.

// `value` in decimal, at least `width` digits; returns the end.
char *PutNumber(char *out, std::uint64_t value, int width)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (; n < width; --width)
        *out++ = '0';
    while (n)
        *out++ = digits[--n];
    return out;
}

// The two digits of 0..99.
char *Put2(char *out, unsigned value)
{
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// Room for the longest text of a date, a timestamp or a timestamptz the server writes, the
// 9,999,999 years ParseDate allows included: "9999999-12-31 23:59:59.999999+15:59:59 BC".
constexpr std::size_t kDateTimeRoom = 48;

// "YYYY-MM-DD" as the server writes a date (the year 1 BC is year 0); " BC" is the caller's,
// told by `bc`. Returns the end.
char *PutDate(char *out, std::int64_t daysSince1970, bool &bc)
{
    std::int64_t year;
    unsigned month, day;
    CivilFromDays(daysSince1970, year, month, day);
    bc = year <= 0;
    const std::int64_t shown = year > 0 ? year : 1 - year;
    if (shown < 10000) {
        out = Put2(out, static_cast<unsigned>(shown / 100));
        out = Put2(out, static_cast<unsigned>(shown % 100));
    } else {
        out = PutNumber(out, static_cast<std::uint64_t>(shown), 4);
    }
    *out++ = '-';
    out = Put2(out, month);
    *out++ = '-';
    return Put2(out, day);
}

// A zone's offset as the server writes it: "+01", "-03:30", "+00:53:28".
char *PutOffset(char *out, int offset)
{
    *out++ = offset >= 0 ? '+' : '-';
    const auto abs = static_cast<unsigned>(offset >= 0 ? offset : -std::int64_t(offset));
    out = abs / 3600 < 100 ? Put2(out, abs / 3600) : PutNumber(out, abs / 3600, 2);
    if (abs % 3600) {
        *out++ = ':';
        out = Put2(out, abs / 60 % 60);
        if (abs % 60) {
            *out++ = ':';
            out = Put2(out, abs % 60);
        }
    }
    return out;
}

// The text of a timestamp of `us` microseconds since 2000-01-01, as the server writes it with
// DateStyle ISO: the fraction without its trailing zeros; for a timestamptz, the wall-clock time
// `offset` seconds east of UTC and that offset. `us` is within the server's range.
void PutTimestamp(std::string &out, std::int64_t us, const int *offset, WallClock &clock)
{
    if (offset)
        us += std::int64_t(*offset) * 1000000;
    std::int64_t days = FloorDiv(us, kUsPerDay);
    std::int64_t inDay = us - days * kUsPerDay;
    char text[kDateTimeRoom];
    bool bc;
    char *p = clock.PutDay(text, days + kPgEpochDays, bc);
    const auto seconds = static_cast<unsigned>(inDay / 1000000);
    auto fraction = static_cast<unsigned>(inDay % 1000000);
    *p++ = ' ';
    p = Put2(p, seconds / 3600);
    *p++ = ':';
    p = Put2(p, seconds / 60 % 60);
    *p++ = ':';
    p = Put2(p, seconds % 60);
    if (fraction) {
        int width = 6;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --width;
        }
        *p++ = '.';
        p = PutNumber(p, fraction, width);
    }
    if (offset)
        p = PutOffset(p, *offset);
    if (bc) {
        std::memcpy(p, " BC", 3);
        p += 3;
    }
    out.assign(text, static_cast<std::size_t>(p - text));
}

// The Date cells hold the years whose ISO text everyone writes alike; the rest stay text.
constexpr std::int64_t kFirstDateCellDay = -719162; // 0001-01-01
constexpr std::int64_t kLastDateCellDay = 2932896;  // 9999-12-31

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

bool DecodeByteaText(std::string_view s, CellView &cell, std::string &scratch)
{
    scratch.clear();
    if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
        s.remove_prefix(2);
        if (s.size() % 2)
            return false;
        scratch.reserve(s.size() / 2);
        for (std::size_t i = 0; i < s.size(); i += 2) {
            const int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            scratch.push_back(static_cast<char>(hi * 16 + lo));
        }
    } else {
        // The older escape format: "\\" and "\ooo" stand for bytes, anything else for itself.
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\\') {
                scratch.push_back(s[i]);
            } else if (i + 1 < s.size() && s[i + 1] == '\\') {
                scratch.push_back('\\');
                ++i;
            } else if (i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && IsOctal(s[i + 2])
                       && IsOctal(s[i + 3])) {
                scratch.push_back(static_cast<char>(((s[i + 1] - '0') << 6)
                                                    | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
                i += 3;
            } else {
                return false;
            }
        }
    }
    cell.type = CellType::Blob;
    cell.bytes = scratch;
    return true;
}

} // namespace

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CellType CellTypeOf(TypeOid type)
{
    switch (type) {
    case oid::Int2:
    case oid::Int4:
    case oid::Int8:
        return CellType::Integer;
    case oid::Float4:
    case oid::Float8:
        return CellType::Real;
    case oid::Numeric:
        return CellType::Decimal;
    case oid::Bool:
        return CellType::Boolean;
    case oid::Date:
        return CellType::Date;
    case oid::Timestamp:
    case oid::TimestampTz:
        return CellType::DateTime;
    case oid::Bytea:
        return CellType::Blob;
    default:
        return CellType::Text;
    }
}

bool HasBinaryDecoder(TypeOid type)
{
    switch (type) {
    case oid::Bool:
    case oid::Bytea:
    case oid::Name:
    case oid::Int8:
    case oid::Int2:
    case oid::Int4:
    case oid::Text:
    case oid::Json:
    case oid::Float4:
    case oid::Float8:
    case oid::Bpchar:
    case oid::Varchar:
    case oid::Date:
    case oid::Timestamp:
    case oid::TimestampTz:
    case oid::Numeric:
        return true;
    default:
        return false;
    }
}

bool IsUtcZone(const char *setting)
{
    if (!setting)
        return false;
    static constexpr const char *kUtc[] = {
        "UTC",       "Etc/UTC",       "UCT",   "Etc/UCT",  "GMT",           "Etc/GMT",
        "Universal", "Etc/Universal", "Zulu",  "Etc/Zulu", "Etc/Greenwich", "Greenwich",
        "GMT0",      "Etc/GMT0",      "GMT+0", "GMT-0",    "Etc/GMT+0",     "Etc/GMT-0"};
    for (const char *name : kUtc) {
        if (std::strcmp(setting, name) == 0)
            return true;
    }
    return false;
}

int WallClock::OffsetAt(std::int64_t utcMs)
{
    if (!zone_)
        return 0;
    if (utcMs >= from_ && utcMs < until_)
        return offset_;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone::utc());
    offset_ = zone_->offsetFromUtc(at);
    const QTimeZone::OffsetData before = zone_->previousTransition(at.addMSecs(1));
    const QTimeZone::OffsetData after = zone_->nextTransition(at);
    from_ = before.atUtc.isValid() ? before.atUtc.toMSecsSinceEpoch() : INT64_MIN;
    until_ = after.atUtc.isValid() ? after.atUtc.toMSecsSinceEpoch() : INT64_MAX;
    if (utcMs < from_ || utcMs >= until_) { // (never, but then this instant alone)
        from_ = utcMs;
        until_ = utcMs + 1;
    }
    return offset_;
}

char *WallClock::PutDay(char *out, std::int64_t daysSince1970, bool &bc)
{
    if (daysSince1970 != day_) {
        char *const end = PutDate(dayText_, daysSince1970, dayBc_);
        dayLength_ = static_cast<unsigned char>(end - dayText_);
        day_ = daysSince1970;
    }
    bc = dayBc_;
    std::memcpy(out, dayText_, sizeof dayText_);
    return out + dayLength_;
}

double Float4AsDouble(float value)
{
    // A whole number below 2^24 is its own shortest text: the floats around it are less than
    // 1 apart, so no other integer (a text of fewer digits is one) reads as it.
    if (!std::isfinite(value) || (std::fabs(value) < 16777216.0f && std::trunc(value) == value))
        return double(value);
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    // The text is at most nine significant digits. Read as an integer m and a power of ten e,
    // m times (or over) 10^|e| is one rounding of two exact doubles, hence the double nearest
    // to the text, while m < 2^53 and |e| <= 22; the rest (the subnormals, the largest) goes
    // through from_chars, which was as long as the formatting.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *p = text;
    const bool negative = *p == '-';
    p += negative;
    std::uint64_t m = 0;
    int digits = 0, exponent = 0;
    bool point = false;
    for (; p != written.ptr && *p != 'e'; ++p) {
        if (*p == '.') {
            point = true;
            continue;
        }
        m = m * 10 + unsigned(*p - '0');
        digits += m != 0;
        exponent -= point;
    }
    if (p != written.ptr) { // "e+38", "e-07"
        int e = 0;
        const bool below = p[1] == '-';
        for (p += 2; p != written.ptr; ++p)
            e = e * 10 + (*p - '0');
        exponent += below ? -e : e;
    }
    if (digits <= 15 && exponent >= -22 && exponent <= 22) {
        const double d = exponent < 0 ? double(m) / kPowers[-exponent]
                                      : double(m) * kPowers[exponent];
        return negative ? -d : d;
    }
    double d = 0;
    std::from_chars(text, written.ptr, d);
    return d;
}

bool detail::DecodeBinaryValue(TypeOid type, const char *data, std::size_t size, CellView &cell,
                               std::string &scratch, WallClock &clock)
{
    switch (type) {
    case oid::Int2:
        if (size != 2)
            return false;
        cell.type = CellType::Integer;
        cell.integer = static_cast<std::int16_t>(Be16(data));
        return true;
    case oid::Float4: {
        if (size != 4)
            return false;
        const std::uint32_t bits = Be32(data);
        float f;
        std::memcpy(&f, &bits, 4);
        cell.type = CellType::Real;
        cell.real = Float4AsDouble(f);
        return true;
    }
    case oid::Numeric:
        return DecodeNumeric(data, size, cell, scratch);
    case oid::Date: {
        if (size != 4)
            return false;
        const auto days = static_cast<std::int32_t>(Be32(data));
        if (days == std::numeric_limits<std::int32_t>::max()
            || days == std::numeric_limits<std::int32_t>::min()) {
            SetSpecial(cell, scratch, days > 0 ? "infinity" : "-infinity");
            return true;
        }
        const std::int64_t since1970 = std::int64_t(days) + kPgEpochDays;
        if (since1970 < kFirstDateCellDay || since1970 > kLastDateCellDay) {
            char text[kDateTimeRoom];
            bool bc;
            char *end = PutDate(text, since1970, bc);
            if (bc) {
                std::memcpy(end, " BC", 3);
                end += 3;
            }
            scratch.assign(text, static_cast<std::size_t>(end - text));
            SetText(cell, scratch);
            return true;
        }
        cell.type = CellType::Date;
        cell.integer = since1970;
        return true;
    }
    case oid::Timestamp:
    case oid::TimestampTz: {
        if (size != 8)
            return false;
        const auto us = static_cast<std::int64_t>(Be64(data));
        if (us == std::numeric_limits<std::int64_t>::max()
            || us == std::numeric_limits<std::int64_t>::min()) {
            SetSpecial(cell, scratch, us > 0 ? "infinity" : "-infinity");
            return true;
        }
        // The server's range, 4714-11-24 BC to the end of 294276: nothing else is a timestamp.
        if (us < kFirstTimestampUs || us >= kEndTimestampUs)
            return false;
        if (type == oid::TimestampTz) {
            const int offset = clock.OffsetAt(FloorDiv(us, 1000) + kPgEpochDays * 86400000LL);
            PutTimestamp(scratch, us, &offset, clock);
        } else {
            PutTimestamp(scratch, us, nullptr, clock);
        }
        SetText(cell, scratch);
        return true;
    }
    default:
        // text, varchar, bpchar, name, json, and the text form of everything else
        SetText(cell, std::string_view(data, size));
        return true;
    }
}

bool DecodeText(TypeOid type, const char *data, std::size_t size, CellView &cell,
                std::string &scratch)
{
    const std::string_view s(data, size);
    switch (type) {
    case oid::Bool:
        if (s != "t" && s != "f")
            return false;
        cell.type = CellType::Boolean;
        cell.integer = s == "t";
        return true;
    case oid::Int2:
    case oid::Int4:
    case oid::Int8: {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), cell.integer);
        cell.type = CellType::Integer;
        return ec == std::errc() && end == s.data() + s.size();
    }
    case oid::Float4:
    case oid::Float8: {
        cell.type = CellType::Real;
        if (s == "NaN") {
            cell.real = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        if (s == "Infinity" || s == "-Infinity") {
            cell.real = s[0] == '-' ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity();
            return true;
        }
        if (type == oid::Float4) {
            float f = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), f);
            cell.real = Float4AsDouble(f);
            return ec == std::errc() && end == s.data() + s.size();
        }
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), cell.real);
        return ec == std::errc() && end == s.data() + s.size();
    }
    case oid::Numeric:
        if (s == "NaN" || s == "Infinity" || s == "-Infinity") {
            SetText(cell, s);
            return true;
        }
        if (!IsDecimalText(s))
            return false;
        cell.type = CellType::Decimal;
        cell.bytes = s;
        return true;
    case oid::Date: {
        if (IsInfinityText(s)) {
            SetText(cell, s);
            return true;
        }
        std::string_view rest = s;
        const bool bc = EndsWithBc(rest);
        std::int64_t days;
        if (!ParseDate(rest, days, bc) || !rest.empty())
            return false;
        if (days < kFirstDateCellDay || days > kLastDateCellDay) {
            SetText(cell, s);
            return true;
        }
        cell.type = CellType::Date;
        cell.integer = days;
        return true;
    }
    case oid::Timestamp:
    case oid::TimestampTz:
        if (IsInfinityText(s)) {
            SetText(cell, s);
            return true;
        }
        return DecodeTimestampText(s, cell);
    case oid::Bytea:
        return DecodeByteaText(s, cell, scratch);
    default:
        SetText(cell, s);
        return true;
    }
}

} // namespace engines::postgres
