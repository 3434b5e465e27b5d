#pragma once

// How the Jet engine starts loadtimer-jet-reader, and what a reader that ends itself leaves
// behind to say why. Both ends are built together; nothing here is versioned.
//
//   loadtimer-jet-reader <statement> <address-space-bytes> <cpu-seconds>
//
// The reader starts with an empty environment and these descriptors alone: standard output,
// the stream of jetwire.h; kDatabaseFd, the database file opened read-only by the engine (the
// reader never opens a path); kReportFd, the report pipe. It limits its own address space and
// processor time to the two amounts and confines itself (no new privileges, a system call
// filter) before it reads more of the file than its first page.
//
//   report := 'S' u32:number    a system call the filter forbids; the reader dies of SIGSYS
//           | 'M'               memory ran out; the reader exits with kExitOutOfMemory
//
// The report is written just before the reader ends, and never more than one.
#include <cstdint>

namespace engines::jet::launch {

inline constexpr int kDatabaseFd = 3;
inline constexpr int kReportFd = 4;
// The reader's RLIMIT_NOFILE: its three descriptors, and room for the few files that its
// character set conversions load before the filter is installed.
inline constexpr unsigned kMaxDescriptors = 8;

enum Report : std::uint8_t {
    kReportSystemCall = 'S',
    kReportOutOfMemory = 'M',
};

inline constexpr int kExitOutOfMemory = 86;

// Whether this is a build with a sanitizer. The sanitizers reserve terabytes of address space
// for their shadow memory before main() runs, so such a build cannot limit the reader's
// address space: it runs without that limit (and the tests of the limit skip).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LOADTIMER_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) \
    || __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define LOADTIMER_SANITIZER_BUILD 1
#endif
#endif
#ifndef LOADTIMER_SANITIZER_BUILD
#define LOADTIMER_SANITIZER_BUILD 0
#endif
inline constexpr bool kSanitizerBuild = LOADTIMER_SANITIZER_BUILD;
inline constexpr bool kCanLimitAddressSpace = !kSanitizerBuild;

} // namespace engines::jet::launch
