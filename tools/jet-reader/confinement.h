#pragma once

// The reader's confinement. mdbtools reads a file that anyone may have made, and loops,
// crashes or allocates without bound on some damaged ones: the reader limits and confines
// itself before mdbtools sees more than the file's first page, so that whatever the file
// makes mdbtools do, it can only read that file, write its two pipes and end.
#include <cstdint>
#include <string>

namespace reader {

struct Limits {
    std::uint64_t addressSpaceBytes = 0;
    std::uint64_t cpuSeconds = 0;
};

// Called first, before anything of the file is read. Closes every descriptor but standard
// output, the database and the report pipe; sets the limits (the address space only where the
// build can, see launch::kCanLimitAddressSpace), no core files, no file written, few
// descriptors; forbids new privileges; and makes running out of memory, in operator new or in
// GLib's allocator, end the reader with the out-of-memory report. Returns false, with the
// reason in `error`, when one of these cannot be done: the reader must then not go on.
bool LimitProcess(const Limits &limits, std::string &error);

// Called once the database is open and every file the conversions need is loaded: from then on
// the reader may only read the database, write standard output and the report pipe, manage its
// memory and end. Any other system call stops it with the system-call report and SIGSYS.
// LimitProcess must have succeeded before. Returns false, with the reason in `error`, when the
// filter cannot be installed.
bool FilterSystemCalls(std::string &error);

} // namespace reader
