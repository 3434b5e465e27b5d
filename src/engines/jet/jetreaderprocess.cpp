#include "jetreaderprocess.h"

#include "jetreaderlaunch.h"

#include "core/exceptions.h"
#include "core/filename.h"
#include "core/systemerror.h"
#include "engines/engine.h"
#include "engines/uiwait.h"

#include <seccomp.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <QCoreApplication>

namespace engines::jet {

namespace {

constexpr std::int32_t kFail = std::int32_t(0x80004005u);
constexpr std::size_t kBufferBytes = 64 * 1024;

void CloseQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// posix_spawn's attributes and file actions, released however the start ends.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Moves `fd` to a number above the reader's fixed ones, so that no move into place in the child
// overwrites a descriptor still to be moved. Returns false, with errno, when it cannot.
bool AboveReaderDescriptors(int &fd)
{
    if (fd > launch::kReportFd)
        return true;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, launch::kReportFd + 1);
    if (moved < 0)
        return false;
    ::close(fd);
    fd = moved;
    return true;
}

// Starts the reader with nothing of this process but what jetreaderlaunch.h lists: standard
// output into `output`, the database on kDatabaseFd, the report pipe on kReportFd, an empty
// environment, default signal handling and no blocked signals (a thread of ours may block
// some). The three must be above the reader's fixed descriptors. Returns posix_spawn's error.
int SpawnReader(const QByteArray &program, char *const argv[], int output, int database, int report,
                pid_t &pid)
{
    Q_ASSERT(output > launch::kReportFd && database > launch::kReportFd
             && report > launch::kReportFd);
    SpawnSetup setup;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&setup.actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, database, launch::kDatabaseFd);
    posix_spawn_file_actions_adddup2(&setup.actions, report, launch::kReportFd);
    // No standard input or error: nothing to read there, and a looping mdbtools that writes
    // to standard error without end has nowhere to write.
    posix_spawn_file_actions_addclose(&setup.actions, STDIN_FILENO);
    posix_spawn_file_actions_addclose(&setup.actions, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, launch::kReportFd + 1);
    char *noEnvironment[] = {nullptr};
    return ::posix_spawn(&pid, program.constData(), &setup.actions, &setup.attr, argv,
                         noEnvironment);
}

// A signal's name, "SIGSEGV".
QString SignalName(int signal)
{
    const char *abbreviation = sigabbrev_np(signal);
    return abbreviation ? QStringLiteral("SIG") + QLatin1String(abbreviation)
                        : QString::number(signal);
}

// The name of a system call of this machine, "socket", or its number.
QString SystemCallName(std::uint32_t number)
{
    char *name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, static_cast<int>(number));
    const QString text = name ? QString::fromLatin1(name) : QString::number(number);
    std::free(name);
    return text;
}

} // namespace

ReaderLimits JetReaderProcess::LimitsFor(std::int64_t fileBytes)
{
    Q_ASSERT(fileBytes >= 0);
    ReaderLimits limits;
    limits.addressSpaceBytes = std::uint64_t(1) << 30;
    limits.cpuSeconds = 10 + static_cast<std::uint64_t>(fileBytes) / (std::uint64_t(1) << 20);
    return limits;
}

JetReaderProcess::JetReaderProcess(const QByteArray &reader, int database, const QString &statement,
                                   QString displayName)
    : displayName_(std::move(displayName)), buffer_(kBufferBytes)
{
    Q_ASSERT(database >= 0);
    const auto fail = [&](int error) {
        CloseQuietly(database);
        CloseQuietly(output_);
        CloseQuietly(report_);
        CloseQuietly(cancel_);
        throw EOleException(QCoreApplication::translate("engines::jet::JetReaderProcess",
                                                        "%1 could not be read: %2")
                                .arg(displayName_, core::SystemErrorText(error)),
                            kFail);
    };
    struct stat st {};
    if (::fstat(database, &st) != 0)
        fail(errno);
    limits_ = LimitsFor(st.st_size);

    int outputFds[2] = {-1, -1};
    if (::pipe2(outputFds, O_CLOEXEC) != 0)
        fail(errno);
    output_ = outputFds[0];
    int outputWrite = outputFds[1];
    int reportFds[2] = {-1, -1};
    if (::pipe2(reportFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        CloseQuietly(outputWrite);
        fail(error);
    }
    report_ = reportFds[0];
    int reportWrite = reportFds[1];
    cancel_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancel_ < 0 || !AboveReaderDescriptors(outputWrite) || !AboveReaderDescriptors(reportWrite)
        || !AboveReaderDescriptors(database)) {
        const int error = errno;
        CloseQuietly(outputWrite);
        CloseQuietly(reportWrite);
        fail(error);
    }

    const QByteArray sql = statement.toUtf8();
    QByteArray addressSpace = QByteArray::number(qulonglong(limits_.addressSpaceBytes));
    QByteArray cpu = QByteArray::number(qulonglong(limits_.cpuSeconds));
    char *argv[] = {const_cast<char *>(reader.constData()), const_cast<char *>(sql.constData()),
                    addressSpace.data(), cpu.data(), nullptr};
    const int rc = SpawnReader(reader, argv, outputWrite, database, reportWrite, pid_);
    // The child holds its own copies; ours would keep the pipes open after it ended.
    CloseQuietly(outputWrite);
    CloseQuietly(reportWrite);
    CloseQuietly(database);
    if (rc != 0) {
        pid_ = -1;
        CloseQuietly(output_);
        CloseQuietly(report_);
        CloseQuietly(cancel_);
        throw EOleException(
            QCoreApplication::translate(
                "engines::jet::JetReaderProcess",
                "%1 could not be read: the reader program %2 could not be started: %3")
                .arg(displayName_, core::DisplayFileName(reader), core::SystemErrorText(rc)),
            kFail);
    }
}

JetReaderProcess::JetReaderProcess(int output, QString displayName)
    : displayName_(std::move(displayName)), output_(output), buffer_(kBufferBytes)
{
    Q_ASSERT(output >= 0);
    cancel_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancel_ < 0) {
        const int error = errno;
        CloseQuietly(output_);
        throw EOleException(QCoreApplication::translate("engines::jet::JetReaderProcess",
                                                        "%1 could not be read: %2")
                                .arg(displayName_, core::SystemErrorText(error)),
                            kFail);
    }
}

JetReaderProcess::~JetReaderProcess()
{
    Stop();
    CloseQuietly(report_);
    CloseQuietly(cancel_);
}

void JetReaderProcess::Stop()
{
    CloseQuietly(output_);
    if (pid_ > 0) {
        // A reader that already ended keeps the status it ended with.
        ::kill(pid_, SIGKILL);
        rusage usage{};
        int status = 0;
        pid_t reaped;
        while ((reaped = ::wait4(pid_, &status, 0, &usage)) < 0 && errno == EINTR) {
        }
        if (reaped == pid_) {
            reaped_ = true;
            waitStatus_ = status;
            cpuSeconds_ = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                          + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        }
        pid_ = -1;
    }
}

void JetReaderProcess::Cancel()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(cancel_, &one, sizeof one);
}

void JetReaderProcess::ThrowDamaged()
{
    Stop();
    throw EOleException(
        QCoreApplication::translate("engines::jet::JetReaderProcess", "%1 could not be read: %2")
            .arg(displayName_, WhyItEnded()),
        kFail);
}

QString JetReaderProcess::WhyItEnded() const
{
    const QString damaged = QCoreApplication::translate("engines::jet::JetReaderProcess",
                                                        "the file appears to be damaged");
    if (!reaped_)
        return damaged; // a stream with no reader behind it
    // The report says what the reader met when it ended itself: nothing else writes there.
    unsigned char report[1 + sizeof(std::uint32_t)] = {};
    ssize_t size = -1;
    if (report_ >= 0) {
        while ((size = ::read(report_, report, sizeof report)) < 0 && errno == EINTR) {
        }
    }
    const bool signalled = WIFSIGNALED(waitStatus_);
    const int signal = signalled ? WTERMSIG(waitStatus_) : 0;
    if (size == ssize_t(sizeof report) && report[0] == launch::kReportSystemCall
        && signal == SIGSYS) {
        std::uint32_t number = 0;
        std::memcpy(&number, report + 1, sizeof number);
        return QCoreApplication::translate(
                   "engines::jet::JetReaderProcess",
                   "the reader broke its rules (system call %1) and was stopped")
            .arg(SystemCallName(number));
    }
    if (size >= 1 && report[0] == launch::kReportOutOfMemory && WIFEXITED(waitStatus_)
        && WEXITSTATUS(waitStatus_) == launch::kExitOutOfMemory)
        return QCoreApplication::translate("engines::jet::JetReaderProcess",
                                           "the reader ran out of memory (it may use %1 MiB)")
            .arg(limits_.addressSpaceBytes >> 20);
    // SIGXCPU at the soft limit; SIGKILL at the hard one, a second later, or from Stop(). The
    // times of wait4 are sampled, a little under the exact one that the limit is held to.
    const double cpuSeconds = std::round(cpuSeconds_);
    if (signal == SIGXCPU || (signal == SIGKILL && cpuSeconds >= double(limits_.cpuSeconds)))
        return QCoreApplication::translate(
                   "engines::jet::JetReaderProcess",
                   "the reader was stopped after using %1 s of processor time")
            .arg(cpuSeconds);
    if (signal == SIGSYS)
        return QCoreApplication::translate("engines::jet::JetReaderProcess",
                                           "the reader broke its rules and was stopped");
    // A crash of mdbtools (SIGSEGV, SIGBUS, SIGABRT, ...) or our own kill: the file's fault.
    switch (signal) {
    case 0:
    case SIGKILL:
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGTRAP:
        return damaged;
    default:
        return QCoreApplication::translate("engines::jet::JetReaderProcess",
                                           "the reader was ended by the signal %1 from outside")
            .arg(SignalName(signal));
    }
}

void JetReaderProcess::Fill()
{
    if (output_ < 0)
        ThrowDamaged();
    begin_ = end_ = 0;
    // On the UI thread with the user told, the user decides how long a silent reader is waited
    // for; elsewhere the silence limit does.
    UiWait wait(displayName_,
                QCoreApplication::translate("engines::jet::JetReaderProcess", "reading the file"));
    const auto silenceLimit = std::chrono::milliseconds(SilenceLimitMs);
    std::chrono::milliseconds silent{0};
    for (;;) {
        if (!wait.Check()) {
            Stop();
            throw EOleException(wait.GaveUpMessage(), kFail);
        }
        const std::chrono::milliseconds slice = wait.Attended() ? wait.Slice() : silenceLimit;
        pollfd fds[2] = {{cancel_, POLLIN, 0}, {output_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(slice.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ThrowDamaged();
        }
        if (fds[0].revents & POLLIN) {
            Stop();
            throw EAbort(FetchCancelledText());
        }
        if (ready == 0) {
            silent += slice;
            if (!wait.Attended() && silent >= silenceLimit)
                ThrowDamaged(); // silent for too long: looping on a broken page chain
            continue;
        }
        const ssize_t n = ::read(output_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ThrowDamaged(); // the reader ended (or died) before its end record
        end_ = static_cast<std::size_t>(n);
        return;
    }
}

void JetReaderProcess::Read(void *into, std::size_t size)
{
    Q_ASSERT(into || size == 0);
    auto *to = static_cast<char *>(into);
    while (size > 0) {
        if (begin_ == end_)
            Fill();
        const std::size_t take = std::min(size, end_ - begin_);
        std::memcpy(to, buffer_.data() + begin_, take);
        begin_ += take;
        to += take;
        size -= take;
    }
}

} // namespace engines::jet
