#pragma once

// The stream that loadtimer-jet-reader writes on its standard output and the Jet engine reads.
// Both ends are built together and run on the same machine, so numbers travel in the machine's
// own byte order and nothing is versioned beyond the magic.
//
//   stream  := magic header (row | keepalive)* (end | error)
//   magic   := "LTJ1"
//   header  := 'H' u32:columns { u8:jetType u8:cellType u32:length bytes:name }*
//   row     := 'R' { cell }*                        one cell per column
//   cell    := u8:cellType payload                  cellType as engines::CellType
//              Null: nothing; Integer, Boolean, Date, DateTime: i64; Real: f64;
//              Text, Blob, Decimal: u32:length bytes
//   keepalive := 'K'                                sent while a long count runs
//   end     := 'E' i64:rows                         rows sent (the count's result for a count)
//   error   := 'X' u8:kind u32:length bytes:message
//
// The reader exits right after an end or error record. A stream that stops anywhere else, or
// an end whose row count disagrees with the rows received, means the reader died or hung.
#include <cstdint>

namespace engines::jet::wire {

inline constexpr char kMagic[4] = {'L', 'T', 'J', '1'};

enum Record : std::uint8_t {
    kHeader = 'H',
    kRow = 'R',
    kKeepAlive = 'K',
    kEnd = 'E',
    kError = 'X',
};

enum ErrorKind : std::uint8_t {
    // The file's structure cannot be read: the engine says the file appears to be damaged.
    kDamaged = 1,
    // Anything else (no such table, a statement that is not supported): the message is shown.
    kMessage = 2,
};

// The cell types as they travel: engines::CellType by value, spelled out here because the reader
// does not link the engine (jetcursor.cpp checks them against engines::CellType at compile time).
namespace cell {
enum CellType : std::uint8_t {
    kNull = 0,
    kInteger = 1,
    kReal = 2,
    kText = 3,
    kBlob = 4,
    kBoolean = 5,
    kDate = 6,
    kDateTime = 7,
    kDecimal = 8,
};
} // namespace cell

// How the reader is started, and with what: jetreaderlaunch.h.

} // namespace engines::jet::wire
