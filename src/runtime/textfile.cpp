#include "textfile.h"

#include "core/exceptions.h"
#include "core/filename.h"
#include "core/systemerror.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
[[noreturn]] void Fail(const QByteArray &path, int error)
{
    throw EInOutError(
        QStringLiteral("%1: %2").arg(core::DisplayFileName(path), core::SystemErrorText(error)),
        error);
}

// Creates a new file beside `target` with `mode`, which the process's umask trims as for any
// new file. The name is made here rather than by mkstemp, whose fixed mode would have to be
// changed afterwards and whose umask cannot be read without changing it for every thread.
int CreateTemporary(const QByteArray &target, mode_t mode, QByteArray &temp)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = target + '.';
        for (int i = 0; i < 6; ++i)
            temp += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

void ReplaceFileContents(const QByteArray &path, const QByteArray &bytes)
{
    bool keepMode = false;
    struct stat existing {};
    if (::stat(path.constData(), &existing) == 0) {
        // Renaming would replace a read-only file too; honour its protection instead. A file
        // without any write permission counts as read-only even for root, whom access() lets
        // through.
        if (::access(path.constData(), W_OK) != 0)
            Fail(path, errno);
        if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            Fail(path, EACCES);
        keepMode = true;
    }
    const mode_t mode = keepMode ? (existing.st_mode & 07777) : 0666;

    QByteArray temp;
    const int fd = CreateTemporary(path, mode, temp);
    if (fd < 0)
        Fail(path, errno);
    auto discard = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        Fail(path, error);
    };
    // The file that takes the old one's place keeps its mode exactly, whatever the umask.
    if (keepMode && ::fchmod(fd, mode) != 0)
        discard(errno);
    // One write of the whole line, as the report is meant to reach the disk in one piece.
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            discard(errno);
        }
        data += written;
        left -= written;
    }
    if (::fsync(fd) != 0)
        discard(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        Fail(path, error);
    }
    if (::rename(temp.constData(), path.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        Fail(path, error);
    }
}
