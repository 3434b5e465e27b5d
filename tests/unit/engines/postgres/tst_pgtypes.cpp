// The decoders of the server's values, fed directly: what the server writes, and what it never
// writes but a damaged stream or another engine might.
#include "engines/postgres/pgtypes.h"

#include <QLocale>
#include <QTest>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using engines::CellType;
using engines::CellView;
namespace pg = engines::postgres;

namespace {

// Feeds the value decoders hand-built bytes and compares what they make of them with expected
// strings, without any server. Be and Numeric build the binary wire forms, while Describe turns
// the outcome of a decoder into one string that Integer, Bytes and kRefused can spell out in
// advance. The two table-driven tests give every value a fresh cell and scratch; a third decodes a
// chosen sequence through one shared scratch and clock. The last compares Float4AsDouble bit by
// bit with the standard library over about three million floats.
QByteArray Be(std::uint64_t value, int bytes)
{
    QByteArray out;
    // Highest byte first, the order of the wire. Be(5, 3) gives 00 00 05, and bytes of the value
    // above the requested count are dropped. Negative values are cast to the unsigned type of
    // their width by the caller: -5 as an int4 becomes ff ff ff fb.
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A numeric's binary form: ndigits, weight, sign, dscale, then the base-10000 digits.
QByteArray Numeric(int weight, std::uint16_t sign, int dscale, std::initializer_list<int> digits)
{
    // Numeric(0, 0, 1, {12, 5000}) gives 0002 0000 0000 0001 000c 1388. The count is taken from
    // the list and so agrees with it; a header that disagrees has to be made by cutting bytes off
    // or by hand. A weight of -1 is written as ffff.
    QByteArray out = Be(digits.size(), 2) + Be(std::uint16_t(weight), 2) + Be(sign, 2)
                     + Be(dscale, 2);
    // Digits are not checked here, so that values of 10000 and above can be built for the decoder
    // to refuse.
    for (int d : digits)
        out += Be(std::uint16_t(d), 2);
    return out;
}

// Folds the result, the cell's type and its value into one string, so a single comparison covers
// all three. After a refusal the cell is not looked at.
QString Describe(bool ok, const CellView &cell)
{
    if (!ok)
        return QStringLiteral("refused");
    switch (cell.type) {
    case CellType::Null:
        return QStringLiteral("null");
    // The shortest text that reads back as the same double exposes a lost bit: a float 0.1 merely
    // widened would show as 0.10000000149011612.
    case CellType::Real:
        return QStringLiteral("real ")
               + QString::number(cell.real, 'g', QLocale::FloatingPointShortest);
    // Hex keeps null bytes and unprintable ones visible; the text "7" shows as 37. The type number
    // keeps a Decimal from passing for a Text of the same bytes.
    case CellType::Text:
    case CellType::Blob:
    case CellType::Decimal:
        return QStringLiteral("type %1 '%2'")
            .arg(int(cell.type))
            .arg(QString::fromLatin1(
                QByteArray(cell.bytes.data(), qsizetype(cell.bytes.size())).toHex()));
    // The remaining types carry their value in `integer`: numbers, booleans as 0 or 1, dates as
    // days since 1970-01-01.
    default:
        return QStringLiteral("type %1 %2").arg(int(cell.type)).arg(cell.integer);
    }
}

// Must spell its result exactly as the default branch of Describe does, or every row that uses it
// fails.
QString Integer(CellType type, std::int64_t value)
{
    return QStringLiteral("type %1 %2").arg(int(type)).arg(value);
}

// The counterpart of the branch of Describe for Text, Blob and Decimal; the two formats have to
// change together.
QString Bytes(CellType type, const QByteArray &bytes)
{
    return QStringLiteral("type %1 '%2'").arg(int(type)).arg(QString::fromLatin1(bytes.toHex()));
}

const QString kRefused = QStringLiteral("refused");

} // namespace

// The data tests check values in isolation; valuesInOneScratch exists for faults that show only
// when one value follows another.
class TestPgTypes : public QObject {
    Q_OBJECT

private slots:
    void textForms_data();
    void textForms();
    void binaryForms_data();
    void binaryForms();
    void valuesInOneScratch();
    void float4AsDoubleIsItsShortestText();
};

void TestPgTypes::textForms_data()
{
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected"); // "refused": the engine shows the server's text
    // The expected day counts come from the engine's own calendar function. The binary rows
    // further down write theirs as plain numbers, such as 2932896 for 9999-12-31.
    const auto days = [](std::int64_t y, unsigned m, unsigned d) {
        return pg::DaysFromCivil(y, m, d);
    };

    QTest::newRow("date") << pg::oid::Date << QByteArray("2023-12-31")
                          << Integer(CellType::Date, days(2023, 12, 31));
    QTest::newRow("date 29 February of a leap year")
        << pg::oid::Date << QByteArray("2024-02-29") << Integer(CellType::Date, days(2024, 2, 29));
    // Dates outside the years 1 to 9999 stay the server's text, as psql prints them.
    QTest::newRow("date of the year 1")
        << pg::oid::Date << QByteArray("0001-01-01") << Integer(CellType::Date, days(1, 1, 1));
    QTest::newRow("date of the year 9999")
        << pg::oid::Date << QByteArray("9999-12-31") << Integer(CellType::Date, days(9999, 12, 31));
    QTest::newRow("date BC") << pg::oid::Date << QByteArray("0044-03-15 BC")
                             << Bytes(CellType::Text, "0044-03-15 BC");
    // 1 BC is year 0 when counted astronomically, which divides by 400 and so has a 29 February. 2
    // BC is year -1 and has none, hence the refusal below: a date that stays text is still checked
    // for existing.
    QTest::newRow("date 29 February 1 BC (year 0 is a leap year)")
        << pg::oid::Date << QByteArray("0001-02-29 BC") << Bytes(CellType::Text, "0001-02-29 BC");
    QTest::newRow("date of the server's last year")
        << pg::oid::Date << QByteArray("5874897-12-31") << Bytes(CellType::Text, "5874897-12-31");
    QTest::newRow("date 29 February 2 BC (a common year)")
        << pg::oid::Date << QByteArray("0002-02-29 BC") << kRefused;
    QTest::newRow("date infinity")
        << pg::oid::Date << QByteArray("infinity") << Bytes(CellType::Text, "infinity");
    QTest::newRow("date month 13") << pg::oid::Date << QByteArray("2023-13-45") << kRefused;
    QTest::newRow("date month and day 0") << pg::oid::Date << QByteArray("2023-00-00") << kRefused;
    QTest::newRow("date 31 April") << pg::oid::Date << QByteArray("2023-04-31") << kRefused;
    // 1900 divides by 100 but not by 400, so it is a common year.
    QTest::newRow("date 29 February of a common year")
        << pg::oid::Date << QByteArray("1900-02-29") << kRefused;
    QTest::newRow("date year 0") << pg::oid::Date << QByteArray("0000-01-01") << kRefused;
    // 4294967296 is one more than 32 bits can hold; the year has to be bounded while its digits
    // are read, not after it has wrapped.
    QTest::newRow("date year 2^32 (would wrap to 0)")
        << pg::oid::Date << QByteArray("4294967296-01-01") << kRefused;
    QTest::newRow("date year of 30 digits")
        << pg::oid::Date << QByteArray("999999999999999999999999999999-01-01") << kRefused;
    // The whole text must be used up; a valid date at its start is not enough.
    QTest::newRow("date with trailing text")
        << pg::oid::Date << QByteArray("2023-01-01x") << kRefused;

    // Timestamps are the server's text: every microsecond, and the offset of a timestamptz.
    QTest::newRow("timestamp") << pg::oid::Timestamp << QByteArray("2023-06-01 12:34:56.789")
                               << Bytes(CellType::Text, "2023-06-01 12:34:56.789");
    QTest::newRow("timestamp microseconds")
        << pg::oid::Timestamp << QByteArray("1970-01-01 00:00:00.123456")
        << Bytes(CellType::Text, "1970-01-01 00:00:00.123456");
    QTest::newRow("timestamptz with offset")
        << pg::oid::TimestampTz << QByteArray("2023-06-01 00:00:00+05:30")
        << Bytes(CellType::Text, "2023-06-01 00:00:00+05:30");
    // Offsets may carry seconds, as local mean time does, and are passed on like the rest of the
    // text.
    QTest::newRow("timestamptz local mean time")
        << pg::oid::TimestampTz << QByteArray("1850-01-01 00:00:00+00:53:28")
        << Bytes(CellType::Text, "1850-01-01 00:00:00+00:53:28");
    QTest::newRow("timestamptz BC")
        << pg::oid::TimestampTz << QByteArray("0044-03-15 12:00:00+00 BC")
        << Bytes(CellType::Text, "0044-03-15 12:00:00+00 BC");
    // The server keeps microseconds, so six decimals are the most it writes.
    QTest::newRow("timestamp of seven decimals")
        << pg::oid::Timestamp << QByteArray("2023-01-01 10:00:00.1234567") << kRefused;
    // The text is read straight into a double. Going through a float first would give
    // 0.10000000149011612.
    QTest::newRow("real 0.1 is the double 0.1")
        << pg::oid::Float4 << QByteArray("0.1") << QStringLiteral("real 0.1");
    QTest::newRow("real 3.4028235e+38")
        << pg::oid::Float4 << QByteArray("3.4028235e+38") << QStringLiteral("real 3.4028235e+38");
    // 300,000,000 years are about 9.5e21 microseconds, roughly a thousand times what a signed
    // 64-bit count can hold.
    QTest::newRow("timestamp year near 300,000,000 (would overflow)")
        << pg::oid::Timestamp << QByteArray("300000000-01-01 00:00:00") << kRefused;
    QTest::newRow("timestamp on a day that does not exist")
        << pg::oid::Timestamp << QByteArray("2023-02-30 00:00:00") << kRefused;
    QTest::newRow("timestamp hour 24")
        << pg::oid::Timestamp << QByteArray("2023-01-01 24:00:00") << kRefused;
    QTest::newRow("timestamp minute 60")
        << pg::oid::Timestamp << QByteArray("2023-01-01 10:60:00") << kRefused;
    QTest::newRow("timestamp point without digits")
        << pg::oid::Timestamp << QByteArray("2023-01-01 10:00:00.") << kRefused;
    QTest::newRow("timestamptz offset of letters")
        << pg::oid::TimestampTz << QByteArray("2023-01-01 10:00:00+ab") << kRefused;
    QTest::newRow("timestamptz zone name")
        << pg::oid::TimestampTz << QByteArray("2023-01-01 10:00:00 CET") << kRefused;

    // The literal is split because "\xffA" would be read as one long hex escape, and the length is
    // given because the first byte is null.
    QTest::newRow("bytea hex") << pg::oid::Bytea << QByteArray("\\x00ff41")
                               << Bytes(CellType::Blob, QByteArray("\0\xff"
                                                                   "A",
                                                                   3));
    // In the escape form a doubled backslash stands for one and a backslash with three octal
    // digits for a byte, so the input decodes to five bytes: a, backslash, b, 00 and ff.
    QTest::newRow("bytea escape") << pg::oid::Bytea << QByteArray("a\\\\b\\000\\377")
                                  << Bytes(CellType::Blob, QByteArray("a\\b\0\xff", 5));
    QTest::newRow("bytea escape of non-octal digits")
        << pg::oid::Bytea << QByteArray("\\0zz") << kRefused;
    QTest::newRow("bytea escape with 8") << pg::oid::Bytea << QByteArray("\\018") << kRefused;
    // An octal escape needs three digits; here the text ends after two, and the decoder must not
    // read on past its end.
    QTest::newRow("bytea escape cut short") << pg::oid::Bytea << QByteArray("ab\\01") << kRefused;
    QTest::newRow("bytea hex odd length") << pg::oid::Bytea << QByteArray("\\x0") << kRefused;

    // The last zero is part of the value's scale and has to survive, which is why the cell keeps
    // the digits as text.
    QTest::newRow("numeric") << pg::oid::Numeric << QByteArray("-12.340")
                             << Bytes(CellType::Decimal, "-12.340");
    // NaN has no digits, so the cell turns into Text even though the column is numeric.
    QTest::newRow("numeric NaN") << pg::oid::Numeric << QByteArray("NaN")
                                 << Bytes(CellType::Text, "NaN");
    QTest::newRow("numeric with exponent") << pg::oid::Numeric << QByteArray("1e5") << kRefused;
    QTest::newRow("numeric of letters") << pg::oid::Numeric << QByteArray("abc") << kRefused;
    QTest::newRow("numeric point alone") << pg::oid::Numeric << QByteArray("1.") << kRefused;

    QTest::newRow("int8") << pg::oid::Int8 << QByteArray("-9223372036854775808")
                          << Integer(CellType::Integer, std::numeric_limits<std::int64_t>::min());
    // One above the largest int64, 9223372036854775807; it must be refused, not wrapped or
    // clamped.
    QTest::newRow("int8 beyond 64 bits")
        << pg::oid::Int8 << QByteArray("9223372036854775808") << kRefused;
    QTest::newRow("bool") << pg::oid::Bool << QByteArray("t") << Integer(CellType::Boolean, 1);
    QTest::newRow("bool of another word") << pg::oid::Bool << QByteArray("yes") << kRefused;
}

void TestPgTypes::textForms()
{
    QFETCH(uint, type);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    // The cell holds a view of its bytes, which may lie in `text` or in `scratch`; both stay alive
    // until Describe has read them.
    CellView cell;
    std::string scratch;
    const bool ok = pg::DecodeText(type, text.constData(), std::size_t(text.size()), cell, scratch);
    QCOMPARE(Describe(ok, cell), expected);
}

// Rows come in families: wrong lengths, the ends of each range with their neighbours just outside,
// and the special values.
void TestPgTypes::binaryForms_data()
{
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected"); // "refused": the fetch fails as malformed

    QTest::newRow("int4") << pg::oid::Int4 << Be(std::uint32_t(-5), 4)
                          << Integer(CellType::Integer, -5);
    // The length has to match the type exactly; a shorter or longer field is refused, not padded
    // or cut.
    QTest::newRow("int4 of 3 bytes") << pg::oid::Int4 << Be(5, 3) << kRefused;
    QTest::newRow("int8 of 9 bytes") << pg::oid::Int8 << Be(5, 8) + '\0' << kRefused;
    QTest::newRow("float8 of 4 bytes") << pg::oid::Float8 << Be(5, 4) << kRefused;
    QTest::newRow("bool") << pg::oid::Bool << Be(1, 1) << Integer(CellType::Boolean, 1);
    QTest::newRow("bool 2") << pg::oid::Bool << Be(2, 1) << kRefused;
    // The server counts from 2000-01-01, which is day 10957 since 1970, so -1 becomes 10956.
    QTest::newRow("date") << pg::oid::Date << Be(std::uint32_t(-1), 4)
                          << Integer(CellType::Date, 10956);
    // The largest and the smallest int32 are no dates but the two infinities.
    QTest::newRow("date infinity")
        << pg::oid::Date << Be(0x7FFFFFFF, 4) << Bytes(CellType::Text, "infinity");
    QTest::newRow("date -infinity")
        << pg::oid::Date << Be(0x80000000u, 4) << Bytes(CellType::Text, "-infinity");
    // Days since 2000-01-01: the first and last the server takes, and both ends of the Date cells.
    QTest::newRow("date 4713-01-01 BC") << pg::oid::Date << Be(std::uint32_t(-2451507), 4)
                                        << Bytes(CellType::Text, "4713-01-01 BC");
    QTest::newRow("date 0001-12-31 BC")
        << pg::oid::Date << Be(std::uint32_t(-730120), 4) << Bytes(CellType::Text, "0001-12-31 BC");
    // The first day that fits a Date cell: -730119 + 10957 = -719162. One day earlier, in the row
    // above, is already text.
    QTest::newRow("date 0001-01-01")
        << pg::oid::Date << Be(std::uint32_t(-730119), 4) << Integer(CellType::Date, -719162);
    QTest::newRow("date 9999-12-31")
        << pg::oid::Date << Be(2921939, 4) << Integer(CellType::Date, 2932896);
    // One day after the last Date cell, so the year of five digits comes out as text.
    QTest::newRow("date 10000-01-01")
        << pg::oid::Date << Be(2921940, 4) << Bytes(CellType::Text, "10000-01-01");
    QTest::newRow("date 5874897-12-31")
        << pg::oid::Date << Be(2145031948, 4) << Bytes(CellType::Text, "5874897-12-31");
    // 3dcccccd is the float nearest to 0.1.
    QTest::newRow("real 0.1 is the double 0.1")
        << pg::oid::Float4 << Be(0x3DCCCCCD, 4) << QStringLiteral("real 0.1");
    QTest::newRow("real NaN") << pg::oid::Float4 << Be(0x7FC00000, 4) << QStringLiteral("real nan");
    QTest::newRow("date of 8 bytes") << pg::oid::Date << Be(0, 8) << kRefused;
    // The day has to be rounded down, not towards zero: -1 microsecond is day -1 with
    // 86,399,999,999 microseconds of that day gone.
    QTest::newRow("timestamp a microsecond before 2000")
        << pg::oid::Timestamp << Be(std::uint64_t(-1), 8)
        << Bytes(CellType::Text, "1999-12-31 23:59:59.999999");
    QTest::newRow("timestamp 2000-01-01")
        << pg::oid::Timestamp << Be(0, 8) << Bytes(CellType::Text, "2000-01-01 00:00:00");
    // 120,000 microseconds are .120000; the zeros at the end are dropped, as in the server's text.
    QTest::newRow("timestamp with 0.12 seconds")
        << pg::oid::Timestamp << Be(120000, 8) << Bytes(CellType::Text, "2000-01-01 00:00:00.12");
    // One hour and five microseconds. Zeros in front of the 5 must stay, and the zone of a UTC
    // session is written as +00.
    QTest::newRow("timestamptz of a UTC session")
        << pg::oid::TimestampTz << Be(3600000000ull + 5, 8)
        << Bytes(CellType::Text, "2000-01-01 01:00:00.000005+00");
    QTest::newRow("timestamp 4713-01-01 BC (the first)")
        << pg::oid::Timestamp << Be(0xfd0f7fbdaf17e000ull, 8)
        << Bytes(CellType::Text, "4713-01-01 00:00:00 BC");
    QTest::newRow("timestamptz 0044-03-15 BC")
        << pg::oid::TimestampTz << Be(0xff1af9e8fb46d000ull, 8)
        << Bytes(CellType::Text, "0044-03-15 12:00:00+00 BC");
    QTest::newRow("timestamp 294276-12-31 23:59:59.999999 (the last)")
        << pg::oid::Timestamp << Be(0x7fffff5bb3b29fffull, 8)
        << Bytes(CellType::Text, "294276-12-31 23:59:59.999999");
    // -211813488000000000 is midnight of 4714-11-24 BC, the server's lowest timestamp; this is one
    // microsecond below it.
    QTest::newRow("timestamp before the server's first")
        << pg::oid::Timestamp << Be(std::uint64_t(-211813488000000001ll), 8) << kRefused;
    // Midnight of 294277-01-01, one microsecond after the last timestamp accepted above.
    QTest::newRow("timestamp past the server's last")
        << pg::oid::TimestampTz << Be(9223371331200000000ull, 8) << kRefused;
    // Next to the value that means -infinity but not equal to it, so it counts as an ordinary
    // timestamp far out of range.
    QTest::newRow("timestamp of the smallest microseconds but one")
        << pg::oid::Timestamp << Be(0x8000000000000001ull, 8) << kRefused;
    QTest::newRow("timestamp -infinity")
        << pg::oid::Timestamp << Be(0x8000000000000000ull, 8) << Bytes(CellType::Text, "-infinity");

    // Each digit is worth 10000 to the power of the weight, which falls by one from digit to
    // digit: 12 + 5000/10000. The scale of 1 cuts the group "5000" down to "5".
    QTest::newRow("numeric 12.5") << pg::oid::Numeric << Numeric(0, 0, 1, {12, 5000})
                                  << Bytes(CellType::Decimal, "12.5");
    QTest::newRow("numeric -0.0001")
        << pg::oid::Numeric << Numeric(-1, 0x4000, 4, {1}) << Bytes(CellType::Decimal, "-0.0001");
    // A weight of 1 promises two groups before the point but only one is sent; the missing one is
    // filled in as 0000.
    QTest::newRow("numeric 10000 (weight past the digits)")
        << pg::oid::Numeric << Numeric(1, 0, 0, {1}) << Bytes(CellType::Decimal, "10000");
    QTest::newRow("numeric NaN") << pg::oid::Numeric << Numeric(0, 0xC000, 0, {})
                                 << Bytes(CellType::Text, "NaN");
    // Every group width at the front, zeros inside and at the ends of groups, cut fractions.
    QTest::newRow("numeric zero") << pg::oid::Numeric << Numeric(0, 0, 0, {})
                                  << Bytes(CellType::Decimal, "0");
    QTest::newRow("numeric zero with scale")
        << pg::oid::Numeric << Numeric(0, 0, 3, {}) << Bytes(CellType::Decimal, "0.000");
    QTest::newRow("numeric 7") << pg::oid::Numeric << Numeric(0, 0, 0, {7})
                               << Bytes(CellType::Decimal, "7");
    QTest::newRow("numeric -42.0")
        << pg::oid::Numeric << Numeric(0, 0x4000, 1, {42}) << Bytes(CellType::Decimal, "-42.0");
    // The second group is 0900 once padded to four places, and the scale of 3 leaves 090 of it.
    QTest::newRow("numeric 909.090")
        << pg::oid::Numeric << Numeric(0, 0, 3, {909, 900}) << Bytes(CellType::Decimal, "909.090");
    // Only the first group is written without leading zeros; those after it take four places each,
    // even when they are 0.
    QTest::newRow("numeric 9999 0001 0000 0200")
        << pg::oid::Numeric << Numeric(3, 0, 0, {9999, 1, 0, 200})
        << Bytes(CellType::Decimal, "9999000100000200");
    QTest::newRow("numeric 1000.00012345") << pg::oid::Numeric << Numeric(0, 0, 8, {1000, 1, 2345})
                                           << Bytes(CellType::Decimal, "1000.00012345");
    // A weight of -2 means that the first group after the point was left out as zero, so 0000 has
    // to be written before 0001.
    QTest::newRow("numeric 0.00000001 (a zero group before)")
        << pg::oid::Numeric << Numeric(-2, 0, 8, {1}) << Bytes(CellType::Decimal, "0.00000001");
    QTest::newRow("numeric digit 10000")
        << pg::oid::Numeric << Numeric(0, 0, 0, {10000}) << kRefused;
    QTest::newRow("numeric digit 65535")
        << pg::oid::Numeric << Numeric(0, 0, 0, {65535}) << kRefused;
    // 5500 is .55, but the scale allows one decimal. The value is refused instead of losing its
    // last digit silently.
    QTest::newRow("numeric digits beyond the scale")
        << pg::oid::Numeric << Numeric(0, 0, 1, {12, 5500}) << kRefused;
    QTest::newRow("numeric fraction with no scale")
        << pg::oid::Numeric << Numeric(-1, 0, 0, {5000}) << kRefused;
    // 0x4000 is 16384, one more than the largest scale the server's format has.
    QTest::newRow("numeric scale past the server's")
        << pg::oid::Numeric << Numeric(0, 0, 0x4000, {1}) << kRefused;
    QTest::newRow("numeric unknown sign")
        << pg::oid::Numeric << Numeric(0, 0x1234, 0, {1}) << kRefused;
    // Two digits are announced, but the last byte of the second is missing.
    QTest::newRow("numeric length unlike its digits")
        << pg::oid::Numeric << Numeric(0, 0, 0, {1, 2}).chopped(1) << kRefused;
    QTest::newRow("numeric header cut short") << pg::oid::Numeric << Be(0, 6) << kRefused;
    // The header announces 131,070 bytes of digits and none follow, so the length must be checked
    // before any digit is read.
    QTest::newRow("numeric claiming 65535 digits")
        << pg::oid::Numeric << Be(0xFFFF, 2) + Be(0, 6) << kRefused;
}

void TestPgTypes::binaryForms()
{
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    CellView cell;
    std::string scratch;
    // The clock carries state from one timestamp to the next; here it is new for each row, so no
    // row depends on another.
    pg::WallClock clock;
    const bool ok = pg::DecodeBinary(type, data.constData(), std::size_t(data.size()), cell,
                                     scratch, clock);
    QCOMPARE(Describe(ok, cell), expected);
}

// A column's values are decoded one after another into the same scratch and clock, as a fetch
// does: a value never shows a rest of a longer one before it, of a special value's text, or the
// day (or era) of the timestamp before it.
void TestPgTypes::valuesInOneScratch()
{
    struct Value {
        pg::TypeOid type;
        QByteArray data;
        QString expected;
    };
    // The order is the test. A long numeric comes before "7", Infinity before 0.0001, and year
    // 294276 before 2000. Then follow two times of one day, the next midnight, -infinity, a BC
    // date and an AD one, so that a stale length, day or era would show. 86,400,000,000
    // microseconds make a day, and 366 of them reach 2001-01-01 because 2000 is a leap year.
    const Value values[] = {
        {pg::oid::Numeric, Numeric(3, 0x4000, 8, {9999, 1, 0, 200, 1234, 5678}),
         Bytes(CellType::Decimal, "-9999000100000200.12345678")},
        {pg::oid::Numeric, Numeric(0, 0, 0, {7}), Bytes(CellType::Decimal, "7")},
        {pg::oid::Numeric, Numeric(0, 0xD000, 0, {}), Bytes(CellType::Text, "Infinity")},
        {pg::oid::Numeric, Numeric(-1, 0, 4, {1}), Bytes(CellType::Decimal, "0.0001")},
        {pg::oid::Timestamp, Be(0x7fffff5bb3b29fffull, 8),
         Bytes(CellType::Text, "294276-12-31 23:59:59.999999")},
        {pg::oid::Timestamp, Be(0, 8), Bytes(CellType::Text, "2000-01-01 00:00:00")},
        {pg::oid::Timestamp, Be(86399000000ull, 8), Bytes(CellType::Text, "2000-01-01 23:59:59")},
        {pg::oid::Timestamp, Be(86400000000ull, 8), Bytes(CellType::Text, "2000-01-02 00:00:00")},
        {pg::oid::Timestamp, Be(0x8000000000000000ull, 8), Bytes(CellType::Text, "-infinity")},
        {pg::oid::TimestampTz, Be(0xff1af9e8fb46d000ull, 8),
         Bytes(CellType::Text, "0044-03-15 12:00:00+00 BC")},
        {pg::oid::TimestampTz, Be(86400000000ull * 366 + 1, 8),
         Bytes(CellType::Text, "2001-01-01 00:00:00.000001+00")},
        {pg::oid::Date, Be(2145031948, 4), Bytes(CellType::Text, "5874897-12-31")},
        {pg::oid::Date, Be(std::uint32_t(-2451507), 4), Bytes(CellType::Text, "4713-01-01 BC")},
        {pg::oid::Date, Be(2921940, 4), Bytes(CellType::Text, "10000-01-01")},
    };
    std::string scratch;
    pg::WallClock clock;
    for (const Value &value : values) {
        CellView cell;
        const bool ok = pg::DecodeBinary(value.type, value.data.constData(),
                                         std::size_t(value.data.size()), cell, scratch, clock);
        // Described before the next round, because the cell may point into the scratch that the
        // next value overwrites.
        QCOMPARE(Describe(ok, cell), value.expected);
    }
}

// A real is the double that the float's shortest text reads as, to the last bit: the float's
// text read by from_chars, over a spread of every float's bit patterns and the ends of each
// range (the subnormals, the largest, the powers of ten the quick reading stops at).
void TestPgTypes::float4AsDoubleIsItsShortestText()
{
    // to_chars on a float writes the fewest digits that identify it: "0.1" for 0.1f, which then
    // reads as the double 0.1. It adds no terminating null, so the end is taken from written.ptr.
    auto expected = [](float f) {
        char text[32];
        const auto written = std::to_chars(text, text + sizeof text, f);
        double d = 0;
        std::from_chars(text, written.ptr, d);
        return d;
    };
    // Chosen for the borders: both zeros, 2^24, where floats stop holding every integer, the
    // smallest subnormals and normals, and the largest float. 1e22 is the last power of ten that a
    // double holds exactly, and 1e23 the first that it does not.
    std::vector<float> floats = {0.0f,
                                 -0.0f,
                                 0.1f,
                                 -0.1f,
                                 1.0f / 3,
                                 16777216.0f,
                                 1e22f,
                                 1e23f,
                                 1e-22f,
                                 1e-23f,
                                 1.5e-7f,
                                 123456790000.0f,
                                 1e-45f,
                                 -1e-45f,
                                 1.17549435e-38f,
                                 3.4028235e+38f,
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::max()};
    // The odd step varies the low bits too and gives about three million patterns. The counter has
    // 64 bits because a 32-bit one would wrap before reaching the limit and never end.
    for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 1429)
        floats.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    int mismatches = 0;
    for (const float f : floats) {
        // The stride also hits infinities and NaNs, which have no shortest decimal text to compare
        // with.
        if (!std::isfinite(f))
            continue;
        const double got = pg::Float4AsDouble(f);
        // Comparing bits tells -0.0 from 0.0, which == would not.
        if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(expected(f))) {
            // Every mismatch is counted but only the first five are printed, so a general fault
            // does not flood the log; the one check after the loop then reports the total.
            if (++mismatches <= 5)
                qWarning("float %.9g (bits %08x): got %.17g, expected %.17g", double(f),
                         std::bit_cast<std::uint32_t>(f), got, expected(f));
        }
    }
    QCOMPARE(mismatches, 0);
}

QTEST_GUILESS_MAIN(TestPgTypes)
#include "tst_pgtypes.moc"
