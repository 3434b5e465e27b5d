#include "jetreaderprocess.h"

#include "core/exceptions.h"
#include "engines/uiwait.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

extern char **environ;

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

} // namespace

JetReaderProcess::JetReaderProcess(const QString &reader, const QByteArray &fileName,
                                   const QString &statement, QString displayName)
    : displayName_(std::move(displayName)), buffer_(kBufferBytes)
{
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw EOleException(QStringLiteral("%1 could not be read: %2").arg(displayName_, QString::fromLocal8Bit(std::strerror(errno))), kFail);
    output_ = pipeFds[0];
    int writeEnd = pipeFds[1];
    cancel_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancel_ < 0) {
        const int error = errno;
        CloseQuietly(output_);
        CloseQuietly(writeEnd);
        throw EOleException(QStringLiteral("%1 could not be read: %2").arg(displayName_, QString::fromLocal8Bit(std::strerror(error))), kFail);
    }

    // The child starts with default signal handling and no blocked signals (a thread of ours
    // may block some), its output into the pipe, nothing to read, its complaints discarded
    // (a looping mdbtools writes to stderr without end), and no other descriptor of ours.
    SpawnSetup setup;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    const QByteArray program = QFile::encodeName(reader);
    const QByteArray sql = statement.toUtf8();
    QByteArray file = fileName;
    char *argv[] = {const_cast<char *>(program.constData()), file.data(), const_cast<char *>(sql.constData()),
                    nullptr};
    const int rc = ::posix_spawn(&pid_, program.constData(), &setup.actions, &setup.attr, argv, environ);
    CloseQuietly(writeEnd); // the child holds its own copy; our end would keep the pipe open
    if (rc != 0) {
        pid_ = -1;
        CloseQuietly(output_);
        CloseQuietly(cancel_);
        throw EOleException(QStringLiteral("%1 could not be read: the reader program %2 could not be started: %3")
                                .arg(displayName_, reader, QString::fromLocal8Bit(std::strerror(rc))),
                            kFail);
    }
}

JetReaderProcess::JetReaderProcess(int output, QString displayName)
    : displayName_(std::move(displayName)), output_(output), buffer_(kBufferBytes)
{
    cancel_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancel_ < 0) {
        const int error = errno;
        CloseQuietly(output_);
        throw EOleException(QStringLiteral("%1 could not be read: %2").arg(displayName_, QString::fromLocal8Bit(std::strerror(error))), kFail);
    }
}

JetReaderProcess::~JetReaderProcess()
{
    Stop();
    CloseQuietly(cancel_);
}

void JetReaderProcess::Stop()
{
    CloseQuietly(output_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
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
    throw EOleException(QStringLiteral("%1 could not be read: the file appears to be damaged").arg(displayName_),
                        kFail);
}

void JetReaderProcess::Fill()
{
    if (output_ < 0)
        ThrowDamaged();
    begin_ = end_ = 0;
    // On the UI thread with the user told, the user decides how long a silent reader is waited
    // for; elsewhere the silence limit does.
    UiWait wait(displayName_, QStringLiteral("reading the file"));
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
            throw EAbort(QStringLiteral("The fetch was cancelled"));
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
