#include "confinement.h"

#include "engines/jet/jetreaderlaunch.h"

#include <glib.h>
#include <seccomp.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>

namespace reader {

namespace {

namespace launch = engines::jet::launch;

bool limited = false;

// In English and ASCII: the reader runs in the "C" locale (main), and the program reads its
// words as UTF-8.
std::string SystemError(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Writes one report record; nothing can be done if it fails, the way the reader ends says the
// rest. Async-signal-safe.
void WriteReport(const void *record, std::size_t size)
{
    [[maybe_unused]] const ssize_t n = ::write(launch::kReportFd, record, size);
}

[[noreturn]] void OutOfMemory()
{
    const auto kind = static_cast<std::uint8_t>(launch::kReportOutOfMemory);
    WriteReport(&kind, sizeof kind);
    ::_exit(launch::kExitOutOfMemory);
}

// GLib ends the process with an error-level message when an allocation fails (g_malloc and
// whatever grows through it: arrays, hash tables, strings). Those are the only error-level
// messages the reader can meet; anything milder is dropped, as it would only go to a standard
// error that the reader does not have.
bool IsAllocationFailure(GLogLevelFlags level, const char *message)
{
    return (level & G_LOG_LEVEL_ERROR) && message && std::strstr(message, "allocate");
}

void OnLogMessage(const gchar *, GLogLevelFlags level, const gchar *message, gpointer)
{
    if (IsAllocationFailure(level, message))
        OutOfMemory();
}

GLogWriterOutput OnStructuredLog(GLogLevelFlags level, const GLogField *fields, gsize count,
                                 gpointer)
{
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0
            && IsAllocationFailure(level, static_cast<const char *>(fields[i].value)))
            OutOfMemory();
    }
    return G_LOG_WRITER_HANDLED;
}

// A system call that the filter refuses traps here instead of running. The reader says which
// call it was and dies of SIGSYS: the handler was installed to reset itself, so the SIGSYS
// raised here, held back until the handler returns, takes the default action. Async-signal-safe.
void OnForbiddenCall(int, siginfo_t *info, void *)
{
    unsigned char record[1 + sizeof(std::uint32_t)];
    record[0] = launch::kReportSystemCall;
    const auto number = static_cast<std::uint32_t>(info->si_syscall);
    std::memcpy(record + 1, &number, sizeof number);
    WriteReport(record, sizeof record);
    ::raise(SIGSYS);
}

// A condition on argument `arg` of a call (SCMP_A0..5 leave the second datum for the compiler
// to complain about).
scmp_arg_cmp Argument(unsigned arg, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0)
{
    return scmp_arg_cmp{arg, op, a, b};
}

bool SetLimit(int resource, rlim_t value, const char *name, std::string &error)
{
    // The hard limit as well: no reader gets its limits back, even one running as root (which
    // the filter would stop anyway).
    const rlimit limit{value, value};
    if (::setrlimit(resource, &limit) == 0)
        return true;
    error = SystemError(name, errno);
    return false;
}

} // namespace

#if LOADTIMER_SANITIZER_BUILD
// mdbtools crashes on some damaged files, inside its own library; the reader exists so that this
// costs only the reader, which the engine then reports as a damaged file. Left to the sanitizer,
// the crash would be written up, with calls (a terminal check, a symbolizer started) that the
// filter refuses, and end as a broken rule. So the crash signals keep their default action, as
// in the product build. A sanitizer's finding in the reader's own code still stops it, through
// the filter, as a broken rule that no test accepts.
extern "C" const char *__asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
extern "C" const char *__tsan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
#endif

bool LimitProcess(const Limits &limits, std::string &error)
{
    assert(limits.cpuSeconds > 0 && limits.addressSpaceBytes > 0);

    // Only what the engine handed over stays open; whatever else the reader was started with
    // (a terminal, when run by hand) is closed before the file is touched.
    ::close(STDIN_FILENO);
    ::close(STDERR_FILENO);
    if (::close_range(launch::kReportFd + 1, ~0u, 0) != 0) {
        error = SystemError("close_range", errno);
        return false;
    }
    // The database must be a regular file open for reading only: the reader writes nothing.
    struct stat st {};
    const int flags = ::fcntl(launch::kDatabaseFd, F_GETFL);
    if (::fstat(launch::kDatabaseFd, &st) != 0 || flags < 0 || !S_ISREG(st.st_mode)
        || (flags & O_ACCMODE) != O_RDONLY) {
        error = "the database must be open for reading only on descriptor "
                + std::to_string(launch::kDatabaseFd);
        return false;
    }

    // Processor time: SIGXCPU at the limit, which ends the reader; SIGKILL a second later in
    // case anything held it off.
    const rlimit cpu{limits.cpuSeconds, limits.cpuSeconds + 1};
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0) {
        error = SystemError("RLIMIT_CPU", errno);
        return false;
    }
    if ((launch::kCanLimitAddressSpace
         && !SetLimit(RLIMIT_AS, limits.addressSpaceBytes, "RLIMIT_AS", error))
        || !SetLimit(RLIMIT_CORE, 0, "RLIMIT_CORE", error)
        || !SetLimit(RLIMIT_FSIZE, 0, "RLIMIT_FSIZE", error)
        || !SetLimit(RLIMIT_NOFILE, launch::kMaxDescriptors, "RLIMIT_NOFILE", error))
        return false;

    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = SystemError("PR_SET_NO_NEW_PRIVS", errno);
        return false;
    }

    std::set_new_handler(OutOfMemory);
    g_log_set_default_handler(OnLogMessage, nullptr);
    g_log_set_writer_func(OnStructuredLog, nullptr, nullptr);

    struct sigaction trap {};
    trap.sa_sigaction = OnForbiddenCall;
    trap.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&trap.sa_mask);
    if (::sigaction(SIGSYS, &trap, nullptr) != 0) {
        error = SystemError("sigaction", errno);
        return false;
    }
    limited = true;
    return true;
}

bool FilterSystemCalls(std::string &error)
{
    assert(limited);

    // Refused calls trap (see OnForbiddenCall); the trap never lets a refused call run. A call
    // through another architecture's entry (int 0x80) kills the reader outright.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
    if (!filter) {
        error = "seccomp_init failed";
        return false;
    }
    int rc = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    const auto add = [&](std::uint32_t action, int call,
                         std::initializer_list<scmp_arg_cmp> args = {}) {
        if (rc == 0)
            rc = seccomp_rule_add_array(filter, action, call, static_cast<unsigned>(args.size()),
                                        args.begin());
    };
    const auto allow = [&](int call, std::initializer_list<scmp_arg_cmp> args = {}) {
        add(SCMP_ACT_ALLOW, call, args);
    };

    // The database: mdbtools reads it page by page through a stdio stream (seek, read).
    for (int call : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(lseek)})
        allow(call, {Argument(0, SCMP_CMP_EQ, launch::kDatabaseFd)});
    // stdio stats the descriptor to seek to the end (mdbtools checks each page against the
    // file's size) and falls back on lseek when that fails. Refused quietly: a stat takes any
    // absolute path, whatever descriptor it is given, and would tell what files exist.
    add(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(newfstatat));
    // The stream and the report. mdbtools complains on standard error, which the reader does
    // not have: that fails as it would anyway, without stopping the reader.
    allow(SCMP_SYS(write), {Argument(0, SCMP_CMP_EQ, STDOUT_FILENO)});
    allow(SCMP_SYS(write), {Argument(0, SCMP_CMP_EQ, launch::kReportFd)});
    add(SCMP_ACT_ERRNO(EBADF), SCMP_SYS(write), {Argument(0, SCMP_CMP_EQ, STDERR_FILENO)});
    // Memory, never executable.
    allow(SCMP_SYS(mmap), {Argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
    allow(SCMP_SYS(mprotect), {Argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
    for (int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise)})
        allow(call);
    // Time for the flushes, locks, and the ways to end: exit, a signal to itself (abort, the
    // trap's SIGSYS) and the return from a signal handler.
    for (int call :
         {SCMP_SYS(clock_gettime), SCMP_SYS(futex), SCMP_SYS(exit), SCMP_SYS(exit_group),
          SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(getpid), SCMP_SYS(gettid)})
        allow(call);
    allow(SCMP_SYS(tgkill), {Argument(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()))});
    // The sanitizers' runtime asks whether it runs on the signal stack before each call that
    // does not return.
    if (launch::kSanitizerBuild)
        allow(SCMP_SYS(sigaltstack), {Argument(0, SCMP_CMP_EQ, 0)});

    if (rc == 0)
        rc = seccomp_load(filter);
    seccomp_release(filter);
    if (rc != 0) {
        error = SystemError("the system call filter could not be installed", -rc);
        return false;
    }
    return true;
}

} // namespace reader
